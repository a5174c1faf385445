#include "ui/console/glib_messages.h"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>

#include "foundation/log.h"

namespace {

std::string FieldText(const GLogField& field) {
    const auto* text = static_cast<const char*>(field.value);
    if (text == nullptr) {
        return {};
    }
    return field.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput WriteToLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string domain;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
            domain = FieldText(fields[i]);
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
            message = FieldText(fields[i]);
        }
    }
    if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str())) {
        return G_LOG_WRITER_HANDLED;
    }
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
        LogWarn("glib [%s]: %s", domain.c_str(), message.c_str());
    } else {
        LogInfo("glib [%s]: %s", domain.c_str(), message.c_str());
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void SendGLibMessagesToLog() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(&WriteToLog, nullptr, nullptr); });
}
