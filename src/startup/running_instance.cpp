#include "startup/running_instance.h"

#include "foundation/log.h"
#include "kiv_window_message.h"
#include "platform/single_instance.h"
#include "skin/skin_window.h"

std::u16string InstanceName(std::u16string_view productName, bool forkMode) {
    std::u16string name(productName);
    name += u"_kiv";
    if (forkMode) {
        name += u"_fork";
    }
    return name;
}

bool ActivateRunningInstance(std::u16string_view name) {
    const std::uint32_t window = SingleInstance::PublishedWindow(name);
    if (window == 0) {
        LogWarn("ActivateRunningInstance, the running instance published no window.");
        return false;
    }
    if (kiv_wm_post(window, kSkinMessageActivate, 0, 0, nullptr, 0) != 0) {
        LogWarn("ActivateRunningInstance, cannot post to window=[%x].", window);
        return false;
    }
    LogInfo("ActivateRunningInstance, asked window=[%x] to come forward.", window);
    return true;
}
