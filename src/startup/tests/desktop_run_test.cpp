// The installer's executable on a desktop (a virtual X server): a user ticks the agreement box and
// presses install with the real pointer, the demo product comes from the demo services, and the run ends
// on the finish page; a second start meanwhile brings the window forward and ends, while a fork instance
// of the same product runs beside it. Each page's picture lands in build/screenshots/.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "catalog/lang_catalog.h"
#include "config/local_xml.h"
#include "install/kiv_mgr.h"
#include "installer_process.h"
#include "platform/resources.h"
#include "skin/headless/headless_backend.h"
#include "skin/skin_ui.h"
#include "testing/private_machine.h"
#include "ui/window/kiv_wnd.h"
#include "x_desktop.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Where the main window's controls lie in its client area: the same window logic on the headless
// backend lays the page out with the same texts and fonts.
SkinRect ControlPlace(const char16_t* name) {
    PrivateMachine machine;
    KivMgr manager;
    InstallerState state = manager.State();
    LocalXmlServices quiet;
    quiet.productSeriesReport = nullptr;
    EXPECT_TRUE(LoadLocalXml(state, quiet));
    manager.UpdateState([&](InstallerState& current) { current = state; });
    LangCatalog catalogue;
    EXPECT_TRUE(catalogue.loadLangXML(state.product.productBrand));
    SkinUi ui(std::make_unique<HeadlessBackend>());
    ui.SetResourceZip(FindEmbeddedResource(u"ZIPRES", 133));
    InstallSession session(manager, catalogue, SessionServices{});
    KivWnd window(catalogue, manager, session, KivWndServices{});
    EXPECT_TRUE(window.Create(ui));
    Control* control = window.FindControl(name);
    return control == nullptr ? SkinRect{} : control->GetPos();
}

SkinPoint Centre(SkinPoint origin, const SkinRect& place) {
    return {origin.x + (place.left + place.right) / 2, origin.y + (place.top + place.bottom) / 2};
}

bool HasEvent(const ServicesEmulator& services, const std::string& event) {
    for (const auto& post : services.Requests("analytics")) {
        for (const auto& record : post.records) {
            if (Contains(record, "\"event\":\"" + event + "\"")) {
                return true;
            }
        }
    }
    return false;
}

TEST(DesktopRunTest, AUserInstallsTheDemoProductThroughTheWindow) {
    XDesktop desktop;
    ASSERT_TRUE(desktop.ok());
    const SkinRect agree = ControlPlace(u"cbx_agree");
    const SkinRect install = ControlPlace(u"btn_install");
    const SkinRect close = ControlPlace(u"btn_close");
    ASSERT_GT(agree.Width(), 0);
    ASSERT_GT(install.Width(), 0);

    InstallerMachine machine;
    DemoServices services(machine);
    ASSERT_NE(services.Emulator(), nullptr);
    // The session's display, its cookie and its bus, as a desktop user's terminal has them.
    // Started through sudo by the desktop's user (nobody here), who gets the pages the installer opens.
    std::vector<std::string> display{"SUDO_USER=nobody", "SUDO_UID=65534", "SUDO_GID=65534"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (const char* value = std::getenv(name)) {
            display.push_back(std::string(name) + "=" + value);
        }
    }
    InstallerProcess run(machine, KIV_EXECUTABLE, {}, {.environment = machine.Environment(display)});

    SkinPoint origin;
    ASSERT_TRUE(
        run.WaitUntil([&] { return desktop.FindWindow("Velmora Lumio", KivWnd::kWidth, origin); }, 60))
        << run.Errors();
    // The start-up worker has asked the server and the page is drawn.
    ASSERT_TRUE(run.WaitUntil([&] { return HasEvent(*services.Emulator(), "downloader_pop"); }, 60));
    EXPECT_TRUE(desktop.SaveScreen(std::string(KIV_SCREENSHOT_DIR) + "/executable-start.png"));

    // A second start of the same product: it ends at once and the first window stays in front.
    {
        InstallerProcess second(machine, KIV_EXECUTABLE, {}, {.environment = machine.Environment(display)});
        const auto status = second.Wait(30);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(ExitCodeOf(*status), 8);
        EXPECT_TRUE(Contains(second.Errors(), "already running")) << second.Errors();
    }
    EXPECT_TRUE(Contains(machine.LogText("vlKIV.log"), "Already exist PreInstance."));
    // The running window hears it when its loop comes round to the message.
    EXPECT_TRUE(run.WaitUntil(
        [&] {
            return Contains(machine.LogText("vlKIV.log"), "KivWnd brought to the front by another start.");
        },
        10));

    // A fork instance of the same product is of another kind: it runs beside the window and ends.
    {
        InstallerProcess fork(machine, KIV_EXECUTABLE, {"OnlyForkInstallDependent=1", "HostLang=English"},
                              {.environment = machine.Environment(display)});
        const auto status = fork.Wait(120);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(ExitCodeOf(*status), 0);
        const std::string forkLog = machine.LogText("vlForkKIV.log");
        EXPECT_FALSE(Contains(forkLog, "Already exist PreInstance.")) << forkLog;
        EXPECT_TRUE(Contains(forkLog, "MessageLoop end")) << forkLog;
    }

    desktop.Click(Centre(origin, agree));
    desktop.Click(Centre(origin, install));
    ASSERT_TRUE(run.WaitUntil([&] { return Contains(machine.LogText("vlKIV.log"), "StartDownTask"); }, 30))
        << machine.LogText("vlKIV.log");
    EXPECT_TRUE(desktop.SaveScreen(std::string(KIV_SCREENSHOT_DIR) + "/executable-progress.png"));
    ASSERT_TRUE(run.WaitUntil([&] { return HasEvent(*services.Emulator(), "downloader_finish_pop"); }, 180))
        << machine.LogText("vlKIV.log");
    // Let the finish page draw before its picture.
    run.WaitUntil([] { return false; }, 1);
    EXPECT_TRUE(desktop.SaveScreen(std::string(KIV_SCREENSHOT_DIR) + "/executable-finish.png"));

    desktop.Click(Centre(origin, close));
    const auto status = run.Wait(60);
    ASSERT_TRUE(status.has_value()) << machine.LogText("vlKIV.log");
    EXPECT_EQ(ExitCodeOf(*status), 0);
    const std::string log = machine.LogText("vlKIV.log");
    EXPECT_TRUE(Contains(log, "MessageLoop end")) << log;
    EXPECT_TRUE(Contains(log, "exit!"));
    EXPECT_TRUE(FileExists(machine.Root() + "/opt/Velmora/Velmora Lumio/lumio")) << log;
    const auto reports = services.Emulator()->WaitForRequests("statistics", 1);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(Contains(reports.back().body, "\"closetype\":\"4\"")) << reports.back().body;
    // Closed on the finish page: the page after the installation opened through the desktop, for its user.
    EXPECT_TRUE(Eventually(
        [&] {
            return Contains(machine.OpenedByDesktop(), "65534 http://127.0.0.1:18080/lumio/thanks.html?");
        },
        10))
        << machine.OpenedByDesktop() << log;

    // The session ends a later window run on its start page: the terminal's code for a cancelled run.
    InstallerProcess ended(machine, KIV_EXECUTABLE, {}, {.environment = machine.Environment(display)});
    ASSERT_TRUE(
        ended.WaitUntil([&] { return desktop.FindWindow("Velmora Lumio", KivWnd::kWidth, origin); }, 60))
        << ended.Errors();
    ASSERT_EQ(::kill(ended.Pid(), SIGTERM), 0);
    const auto endedStatus = ended.Wait(60);
    ASSERT_TRUE(endedStatus.has_value());
    EXPECT_EQ(ExitCodeOf(*endedStatus), 5) << ended.Errors();
    EXPECT_TRUE(Contains(machine.LogText("vlKIV.log"), "window: run ended, exit=[5]."));
}

}  // namespace
