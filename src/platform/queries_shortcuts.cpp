// Desktop shortcuts as desktop entry files.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/safe_file.h"
#include "platform/folder_roots.h"
#include "platform/folders.h"
#include "platform/queries_common.h"
#include "platform/system_queries.h"

using queries::Narrow;

namespace {

// A string value of a desktop entry: backslash and control characters escaped.
std::string EntryString(const std::string& text) {
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case ' ':
                escaped += i == 0 ? "\\s" : " ";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// One Exec argument: quoted with '"', '`', '$' and '\' escaped inside the quotes and '%' doubled (field
// codes); the string escaping of the value applies on top, as the desktop entry rules ask.
std::string ExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return EntryString(quoted + "\"");
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string ShortcutPath(const std::string& desktop, std::u16string_view fileName) {
    return desktop + "/" + Narrow(fileName) + ".desktop";
}

}  // namespace

bool CreateDesktopShortcut(std::u16string_view fileName, std::u16string_view folder) {
    const std::string desktop = DesktopUserDesktopFolder();
    struct stat info {};
    if (fileName.empty() || desktop.empty() || ::stat(desktop.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        return false;
    }
    const std::string workFolder = WithoutTrailingSlashes(Narrow(folder));
    const std::string target = (workFolder == "/" ? "" : workFolder) + "/" + Narrow(fileName);
    const std::string entry =
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + EntryString(Narrow(fileName)) +
        "\nExec=" + ExecArgument(target) + "\nPath=" + EntryString(workFolder) + "\nTerminal=false\n";

    // Written under a fresh name and renamed into place: the shortcut's name is never opened, so a
    // symlink planted there cannot redirect the write, and no half-written shortcut is ever seen.
    const std::string path = ShortcutPath(desktop, fileName);
    ReplacementFile file(path, 0600);
    // Launchers want the executable bit before desktops offer to start them, whatever the umask.
    if (!file.valid() || !WriteAll(file.fd(), entry) || ::fchmod(file.fd(), 0755) != 0 || !file.Commit()) {
        return false;
    }
    GiveToDesktopUser(path);
    return true;
}

bool RemoveDesktopShortcut() {
    const std::string desktop = DesktopUserDesktopFolder();
    if (desktop.empty()) {
        return false;
    }
    return ::unlink(ShortcutPath(desktop, OwnFileName()).c_str()) == 0;
}
