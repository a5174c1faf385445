#include "placeholders.h"

#include <sys/stat.h>

#include "demo_pages.h"
#include "foundation/md5.h"

void Placeholders::SetConfigServer(const std::string& baseUrl, int port) {
    configUrl_ = baseUrl;
    configPort_ = port;
}

void Placeholders::SetCdn(const std::vector<std::string>& baseUrls, int port, const std::string& root) {
    cdnUrls_ = baseUrls;
    cdnPort_ = port;
    cdnRoot_ = root;
}

void Placeholders::SetBannerHost(const std::string& baseUrl) {
    bannerHost_ = baseUrl;
}

std::string Placeholders::Expand(std::string_view text,
                                 const std::map<std::string, std::string>& extra) const {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t open = text.find('{', position);
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(position));
            break;
        }
        out.append(text.substr(position, open - position));
        const std::string name(text.substr(open + 1, close - open - 1));
        bool known = false;
        const std::string value = name.find('{') == std::string::npos ? Lookup(name, extra, known) : "";
        if (known) {
            out += value;
            position = close + 1;
        } else {
            out += '{';
            position = open + 1;
        }
    }
    return out;
}

std::string Placeholders::Lookup(const std::string& name, const std::map<std::string, std::string>& extra,
                                 bool& known) const {
    known = true;
    if (const auto found = extra.find(name); found != extra.end()) {
        return found->second;
    }
    if (name == "config_url") {
        return configUrl_;
    }
    if (name == "banner_url") {
        return (bannerHost_.empty() ? configUrl_ : bannerHost_) + std::string(kDemoBannerPath);
    }
    if (name == "config_port") {
        return std::to_string(configPort_);
    }
    if (name == "cdn_port" && !cdnUrls_.empty()) {
        return std::to_string(cdnPort_);
    }
    if (name == "cdn_url" && !cdnUrls_.empty()) {
        return cdnUrls_.front();
    }
    if (name.rfind("cdn_url:", 0) == 0 && !cdnUrls_.empty()) {
        const std::string index = name.substr(8);
        if (!index.empty() && index.size() < 6 &&
            index.find_first_not_of("0123456789") == std::string::npos) {
            return cdnUrls_[static_cast<std::size_t>(std::stoi(index)) % cdnUrls_.size()];
        }
    }
    if (name.rfind("md5:", 0) == 0) {
        return FileDigest(name.substr(4)).md5;
    }
    if (name.rfind("size:", 0) == 0) {
        const Digest digest = FileDigest(name.substr(5));
        return digest.size < 0 ? std::string() : std::to_string(digest.size);
    }
    known = false;
    return {};
}

Placeholders::Digest Placeholders::FileDigest(const std::string& relativePath) const {
    if (cdnRoot_.empty() || relativePath.find("..") != std::string::npos) {
        return {};
    }
    const std::string path = cdnRoot_ + "/" + relativePath;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    std::lock_guard<std::mutex> lock(digestMutex_);
    Digest& cached = digests_[path];
    if (cached.size == info.st_size && cached.modified == info.st_mtime) {
        return cached;
    }
    Md5Digest digest{};
    if (!MD5::OfFile(path, digest)) {
        return {};
    }
    cached.size = info.st_size;
    cached.modified = info.st_mtime;
    cached.md5 = Md5Hex(digest);
    return cached;
}
