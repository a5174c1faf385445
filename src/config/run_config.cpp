#include "config/run_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "foundation/threads.h"
#include "foundation/xml_document.h"

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and tells whether the close (the last chance to hear of a write error) worked.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// The file's bytes when it is a regular file of a plausible size. The file is opened without following a
// symlink and without blocking, so a pipe or a device planted under the name can neither hang nor feed
// the installer.
bool ReadSmallRegularFile(const std::string& path, std::string& bytes) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxRunConfigBytes) {
        return false;
    }
    bytes.clear();
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof(buffer));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 0) {
            return true;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (bytes.size() > kMaxRunConfigBytes) {
            return false;  // grew while being read
        }
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Writes bytes to path through a new file beside it and a rename.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "." + name + ".XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return false;
    }
    const bool written = WriteAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    if (!file.Close() || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool ReadRunConfig(std::u16string_view path, RunConfig& run) {
    if (path.empty()) {
        return false;
    }
    LogInfo("ReadRunConfig");
    std::string bytes;
    if (ReadSmallRegularFile(WideToUtf8(path), bytes)) {
        CXmlDocument document;
        if (document.SetDocument(CXmlDocument::DecodeUtf8(bytes)) && document.FindElement(u"config")) {
            ReadChildText(document, u"Status", run.status);
            ReadChildText(document, u"JoinExp", run.joinExp);
            ReadChildText(document, u"SelectLang", run.selectLang);
            ReadChildText(document, u"InstallPath", run.installPath);
            ReadChildText(document, u"AgreeExtInstall", run.agreeExtInstall);
        }
    }
    return LeadingInteger(run.status) == 1;
}

std::string RunConfigFileBytes(const RunConfig& run) {
    CXmlDocument document;
    document.SetDocument(kDeclaration);
    if (document.AddElement(u"config") && document.EnterElement()) {
        document.AddElement(u"Status", run.status);
        document.AddElement(u"JoinExp", run.joinExp);
        document.AddElement(u"SelectLang", run.selectLang);
        document.AddElement(u"InstallPath", run.installPath);
        document.AddElement(u"AgreeExtInstall", run.agreeExtInstall);
        document.LeaveElement();
    }
    return CXmlDocument::EncodeUtf8(document.GetDocument());
}

void WriteRunConfig(std::u16string_view path, const RunConfig& run, bool forkMode) {
    if (forkMode || path.empty()) {
        return;
    }
    LogInfo("WriteRunConfig");
    ReplaceFile(WideToUtf8(path), RunConfigFileBytes(run));
}
