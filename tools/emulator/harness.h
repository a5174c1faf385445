// Runs the services emulator (kiv-services-emulator) for a test or a benchmark: starts it with a
// scenario (README.md beside this file describes the format), tells where each service listens, reads
// the requests it recorded, and stops it again.
//
//   std::string error;
//   auto emulator = ServicesEmulator::Start(R"({"statistics":{},"cdn":{"root":"/tmp/pkgs"}})", &error);
//   ASSERT_TRUE(emulator) << error;
//   ... point the client at emulator->ServerHost() and emulator->CdnUrls()[0] ...
//   auto reports = emulator->WaitForRequests("statistics", 1);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct EmulatorEndpoint {
    std::string address;
    int port = 0;
    bool tls = false;
    // A host that holds its port but refuses every connection.
    bool refuse = false;
    // "http://127.0.0.1:PORT" (or https), without a trailing slash.
    std::string url;
};

struct EmulatorUpload {
    std::string field;
    std::string fileName;
    std::string contentType;
    std::string content;
};

struct EmulatorRequest {
    std::uint64_t seq = 0;
    // "config", "statistics", "tracking_id", "analytics", "service_api", "httpdns" or "cdn".
    std::string service;
    std::string localAddress;
    int localPort = 0;
    std::string remoteAddress;
    int remotePort = 0;
    std::string method;
    // Path and query exactly as sent; path percent-decoded without the query.
    std::string target;
    std::string path;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    // Not kept for the CDN.
    std::string body;
    // The parts of a multipart form upload.
    std::vector<EmulatorUpload> files;
    int status = 0;
    // CDN: the Range header as sent and the body bytes written; -1 for the other services.
    std::string range;
    std::int64_t bytesSent = -1;
    // Analytics: the decoded batch, its records byte for byte, and why decoding failed (empty when not).
    bool hasBatch = false;
    bool gzip = false;
    std::string batch;
    std::vector<std::string> records;
    std::string batchError;
    // Why the service answered as it did when that was not plain success.
    std::string note;

    // The first header of that name, in any letter case; empty when absent.
    std::string Header(const std::string& name) const;
    // The percent-decoded value of a query parameter of the target; empty when absent.
    std::string Query(const std::string& name) const;
};

class ServicesEmulator {
  public:
    // Null with the reason in *error when the program could not be started or did not report ready
    // within the bound (for example a fixed port that is taken, or a scenario error). The scenario goes
    // on the command line, so it must stay below 128 KiB: larger documents belong in xml_file members.
    static std::unique_ptr<ServicesEmulator> Start(
        const std::string& scenarioJson, std::string* error = nullptr,
        std::chrono::milliseconds readyBound = std::chrono::seconds(10));
    // Stops the emulator (Stop).
    ~ServicesEmulator();
    ServicesEmulator(const ServicesEmulator&) = delete;
    ServicesEmulator& operator=(const ServicesEmulator&) = delete;

    pid_t Pid() const { return pid_; }
    // The ready report as the program wrote it (JSON).
    const std::string& ReadyReport() const { return readyReport_; }

    const EmulatorEndpoint& ConfigServer() const { return configServer_; }
    // The configuration server as a product configuration names it: base URL with a trailing '/'.
    std::string ServerHost() const { return configServer_.url + "/"; }
    const std::vector<EmulatorEndpoint>& AnalyticsHosts() const { return analyticsHosts_; }
    const std::vector<EmulatorEndpoint>& ServiceApiHosts() const { return serviceApiHosts_; }
    const std::vector<EmulatorEndpoint>& HttpDnsHosts() const { return httpDnsHosts_; }
    // The CDN's shared port (0 without a CDN), its addresses and their base URLs, in scenario order.
    int CdnPort() const { return cdnPort_; }
    const std::vector<std::string>& CdnAddresses() const { return cdnAddresses_; }
    const std::vector<std::string>& CdnUrls() const { return cdnUrls_; }

    // The recorded requests of one service (all when empty), oldest first. A request is recorded once
    // its answer is written; empty when the emulator cannot be asked.
    std::vector<EmulatorRequest> Requests(const std::string& service = {}) const;
    // Requests(service) once it holds at least count requests, or what it holds when the bound passes:
    // the client may see the end of an answer a moment before the emulator records it.
    std::vector<EmulatorRequest> WaitForRequests(
        const std::string& service, std::size_t count,
        std::chrono::milliseconds bound = std::chrono::seconds(5)) const;
    // Forgets the recorded requests (the counters of "first K requests" switches go on).
    bool Reset() const;

    // Ends the emulator: SIGTERM, then SIGKILL when it has not ended within the bound; always reaped.
    // True when it ended by itself with status 0.
    bool Stop(std::chrono::milliseconds bound = std::chrono::seconds(5));

  private:
    ServicesEmulator() = default;
    bool ReadEndpoints(std::string& error);
    std::string Admin(const std::string& pathAndQuery, bool& ok) const;

    pid_t pid_ = -1;
    // The write end of the emulator's standard input: when this process dies the pipe closes and the
    // emulator stops by itself.
    int lifeline_ = -1;
    std::string readyReport_;
    EmulatorEndpoint configServer_;
    std::vector<EmulatorEndpoint> analyticsHosts_;
    std::vector<EmulatorEndpoint> serviceApiHosts_;
    std::vector<EmulatorEndpoint> httpDnsHosts_;
    int cdnPort_ = 0;
    std::vector<std::string> cdnAddresses_;
    std::vector<std::string> cdnUrls_;
};
