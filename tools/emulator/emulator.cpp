#include "emulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include "admin_service.h"
#include "json_util.h"
#include "recorder.h"

namespace {

// Each service host answers small requests; a few workers cover a client's parallel posts.
constexpr ListenerOptions kServiceOptions{4, std::chrono::seconds(5)};

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

cJSON* EndpointNode(const Listener& listener) {
    cJSON* node = cJSON_CreateObject();
    AddText(node, "address", listener.Address());
    AddNumber(node, "port", listener.Port());
    cJSON_AddBoolToObject(node, "tls", listener.Tls());
    cJSON_AddBoolToObject(node, "refuse", listener.Host().refuse);
    AddText(node, "url", listener.BaseUrl());
    return node;
}

void AddEndpoints(cJSON* report, const char* key, const std::vector<std::unique_ptr<Listener>>& listeners) {
    cJSON* array = cJSON_AddArrayToObject(report, key);
    for (const auto& listener : listeners) {
        cJSON_AddItemToArray(array, EndpointNode(*listener));
    }
}

}  // namespace

Emulator::Emulator(Scenario scenario)
    : scenario_(std::move(scenario)),
      log_(scenario_.recordFile),
      config_(scenario_.configServer, placeholders_, stop_),
      receivers_(scenario_.statistics, scenario_.trackingId, stop_),
      analytics_(scenario_.analytics, stop_),
      serviceApi_(scenario_.serviceApi, stop_),
      httpDns_(scenario_.httpDns, stop_),
      cdn_(scenario_.cdn, config_, placeholders_, stop_) {
    const bool echo = scenario_.logRequests;
    main_ = std::make_unique<Listener>("config", scenario_.configServer.host, scenario_.tls, kServiceOptions);
    if (httplib::Server* server = main_->Server()) {
        MountAdmin(*server, log_, [this] { return ReadyReport(); });
        receivers_.Mount(*server);
        config_.Mount(*server);
        AttachRecorder(*server, log_, "config", echo);
    }
    struct HostGroup {
        bool enabled;
        const std::vector<HostSettings>& hosts;
        const char* service;
        std::vector<std::unique_ptr<Listener>>& listeners;
        std::function<void(httplib::Server&, std::size_t)> mount;
    };
    HostGroup groups[] = {
        {scenario_.analytics.enabled, scenario_.analytics.hosts, "analytics", analyticsHosts_,
         [this](httplib::Server& server, std::size_t index) { analytics_.Mount(server, index); }},
        {scenario_.serviceApi.enabled, scenario_.serviceApi.hosts, "service_api", serviceApiHosts_,
         [this](httplib::Server& server, std::size_t index) { serviceApi_.Mount(server, index); }},
        {scenario_.httpDns.enabled, scenario_.httpDns.hosts, "httpdns", httpDnsHosts_,
         [this](httplib::Server& server, std::size_t index) { httpDns_.Mount(server, index); }},
    };
    for (HostGroup& group : groups) {
        if (!group.enabled) {
            continue;
        }
        for (std::size_t index = 0; index < group.hosts.size(); ++index) {
            auto listener =
                std::make_unique<Listener>(group.service, group.hosts[index], scenario_.tls, kServiceOptions);
            if (httplib::Server* server = listener->Server()) {
                group.mount(*server, index);
                AttachRecorder(*server, log_, group.service, echo);
            }
            group.listeners.push_back(std::move(listener));
        }
    }
    if (scenario_.configServer.banner.refuse) {
        HostSettings refusing;
        refusing.refuse = true;
        bannerHost_ = std::make_unique<Listener>("banner", refusing, scenario_.tls, kServiceOptions);
    }
    if (scenario_.cdn.enabled) {
        // A slow reader must not lose a package connection after the default five seconds.
        const ListenerOptions cdnOptions{scenario_.cdn.threads, std::chrono::seconds(30)};
        for (const std::string& address : scenario_.cdn.addresses) {
            HostSettings host;
            host.address = address;
            host.tls = scenario_.cdn.tls;
            auto listener = std::make_unique<Listener>("cdn", host, scenario_.tls, cdnOptions);
            cdn_.Mount(*listener->Server(), address);
            AttachRecorder(*listener->Server(), log_, "cdn", echo);
            cdnHosts_.push_back(std::move(listener));
        }
    }
}

Emulator::~Emulator() {
    Stop();
}

std::vector<Listener*> Emulator::AllListeners() {
    std::vector<Listener*> all{main_.get()};
    if (bannerHost_) {
        all.push_back(bannerHost_.get());
    }
    for (auto* group : {&analyticsHosts_, &serviceApiHosts_, &httpDnsHosts_, &cdnHosts_}) {
        for (auto& listener : *group) {
            all.push_back(listener.get());
        }
    }
    return all;
}

bool Emulator::CheckFolders(std::string& error) const {
    if (!log_.FileOk()) {
        error = "cannot open the record file " + scenario_.recordFile;
        return false;
    }
    if (!scenario_.configServer.pagesDir.empty() && !IsFolder(scenario_.configServer.pagesDir)) {
        error = "the pages folder " + scenario_.configServer.pagesDir + " does not exist";
        return false;
    }
    if (scenario_.cdn.enabled) {
        for (const std::string& address : scenario_.cdn.addresses) {
            const std::string& root = scenario_.cdn.BehaviourOf(address).root;
            if (!root.empty() && !IsFolder(root)) {
                error = "the package folder " + root + " (CDN address " + address + ") does not exist";
                return false;
            }
        }
    }
    return true;
}

bool Emulator::BindCdn(std::string& error) {
    if (cdnHosts_.empty()) {
        return true;
    }
    // All addresses share one port: the first picks it, the others follow. Another program may hold
    // that port on one of the other addresses, so a free choice starts over a bounded number of times.
    const int attempts = scenario_.cdn.port == 0 ? 64 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool bound = cdnHosts_.front()->Bind(scenario_.cdn.port, error);
        for (std::size_t i = 1; bound && i < cdnHosts_.size(); ++i) {
            bound = cdnHosts_[i]->Bind(cdnHosts_.front()->Port(), error);
        }
        if (bound) {
            return true;
        }
        for (auto& listener : cdnHosts_) {
            listener->Unbind();
        }
    }
    return false;
}

bool Emulator::Start(std::string& error) {
    if (!CheckFolders(error)) {
        return false;
    }
    bool bound = main_->Bind(scenario_.configServer.host.port, error);
    if (bannerHost_) {
        bound = bound && bannerHost_->Bind(0, error);
    }
    for (auto* group : {&analyticsHosts_, &serviceApiHosts_, &httpDnsHosts_}) {
        for (auto& listener : *group) {
            bound = bound && listener->Bind(listener->Host().port, error);
        }
    }
    bound = bound && BindCdn(error);
    if (!bound) {
        Stop();
        return false;
    }
    placeholders_.SetConfigServer(main_->BaseUrl(), main_->Port());
    if (bannerHost_) {
        placeholders_.SetBannerHost(bannerHost_->BaseUrl());
    }
    if (!cdnHosts_.empty()) {
        std::vector<std::string> urls;
        for (const auto& listener : cdnHosts_) {
            urls.push_back(listener->BaseUrl());
        }
        placeholders_.SetCdn(urls, cdnHosts_.front()->Port(), scenario_.cdn.defaults.root);
    }
    for (Listener* listener : AllListeners()) {
        if (!listener->Start(error)) {
            Stop();
            return false;
        }
    }
    return true;
}

void Emulator::Stop() {
    stop_.Raise();
    for (Listener* listener : AllListeners()) {
        listener->Stop();
    }
}

std::string Emulator::ReadyReport() const {
    const JsonPtr report(cJSON_CreateObject());
    cJSON_AddBoolToObject(report.get(), "ready", true);
    AddNumber(report.get(), "pid", ::getpid());
    cJSON_AddItemToObject(report.get(), "config_server", EndpointNode(*main_));
    if (scenario_.analytics.enabled) {
        AddEndpoints(report.get(), "analytics", analyticsHosts_);
    }
    if (scenario_.serviceApi.enabled) {
        AddEndpoints(report.get(), "service_api", serviceApiHosts_);
    }
    if (scenario_.httpDns.enabled) {
        AddEndpoints(report.get(), "httpdns", httpDnsHosts_);
    }
    if (!cdnHosts_.empty()) {
        cJSON* cdn = cJSON_AddObjectToObject(report.get(), "cdn");
        AddNumber(cdn, "port", cdnHosts_.front()->Port());
        cJSON_AddBoolToObject(cdn, "tls", scenario_.cdn.tls);
        cJSON* addresses = cJSON_AddArrayToObject(cdn, "addresses");
        cJSON* urls = cJSON_AddArrayToObject(cdn, "urls");
        for (const auto& listener : cdnHosts_) {
            cJSON_AddItemToArray(addresses, cJSON_CreateString(listener->Address().c_str()));
            cJSON_AddItemToArray(urls, cJSON_CreateString(listener->BaseUrl().c_str()));
        }
    }
    return PrintJson(report.get());
}
