#include "install/fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

bool WriteFreshFile(const std::string& path, std::string_view bytes, mode_t mode) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (!closed || written != bytes.size()) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}
