/*
 * Answers signed HTTPDNS queries from the scenario's records. It checks the parameters, account,
 * access key, signature and time stamp in that order, and stops at the first failure with a JSON
 * error. Each host index has its own HostSwitches, so delays and scripted failures come before any
 * check.
 */
#include "httpdns_service.h"

#include <cstdlib>
#include <ctime>

#include "foundation/sha256.h"
#include "json_util.h"
#include "recorder.h"

namespace {

// The error code doubles as the record's note, so a test can see which check refused the query.
void Refuse(httplib::Response& response, int status, const std::string& code, const std::string& message) {
    const JsonPtr answer(cJSON_CreateObject());
    AddText(answer.get(), "code", code);
    AddText(answer.get(), "message", message);
    response.status = status;
    response.set_content(PrintJson(answer.get()), "application/json");
    CurrentRequestNotes().note = code;
}

}  // namespace

HttpDnsService::HttpDnsService(const HttpDnsSettings& settings, const StopSignal& stop)
    : settings_(settings) {
    for (const HostSettings& host : settings_.hosts) {
        // hosts_ follows the order of settings_.hosts, and that order is what Mount's hostIndex
        // refers to.
        hosts_.push_back(std::make_unique<HostSwitches>(host, stop));
    }
}

void HttpDnsService::Mount(httplib::Server& server, std::size_t hostIndex) {
    // at() throws for an index beyond the configured hosts. The handler keeps references to this
    // service and to the host, so both must outlive the server.
    HostSwitches& host = *hosts_.at(hostIndex);
    server.Get("/resolve", [this, &host](const httplib::Request& request, httplib::Response& response) {
        if (!host.Intercept(response)) {
            Answer(request, response);
        }
    });
}

void HttpDnsService::Answer(const httplib::Request& request, httplib::Response& response) const {
    for (const char* name : {"uid", "ak", "name", "ts", "key"}) {
        if (!request.has_param(name)) {
            Refuse(response, 400, "MissingArgument", std::string(name) + " is missing");
            return;
        }
    }
    const std::string uid = request.get_param_value("uid");
    const std::string accessKey = request.get_param_value("ak");
    const std::string host = request.get_param_value("name");
    const std::string stamp = request.get_param_value("ts");
    if (uid != settings_.accountId) {
        Refuse(response, 403, "InvalidAccount", "unknown account");
        return;
    }
    if (accessKey != settings_.accessKey) {
        Refuse(response, 403, "InvalidAccessKey", "unknown access key");
        return;
    }
    // The digest is recomputed from the raw parameter values, so changing any one of the five
    // inputs, the stamp for instance, makes it differ.
    if (request.get_param_value("key") != Sha256Hex(uid + settings_.secretKey + stamp + host + accessKey)) {
        Refuse(response, 403, "SignatureMismatch", "the signature does not match");
        return;
    }
    // With a positive maxAgeSeconds, the stamp must parse fully as a decimal number within that
    // many seconds of now. With 300, a stamp 301 seconds old, or "12x", is refused.
    if (settings_.maxAgeSeconds > 0) {
        char* end = nullptr;
        const long long seconds = std::strtoll(stamp.c_str(), &end, 10);
        const long long now = static_cast<long long>(std::time(nullptr));
        if (stamp.empty() || *end != '\0' || std::llabs(now - seconds) > settings_.maxAgeSeconds) {
            Refuse(response, 403, "RequestExpired", "the time stamp is too far from now");
            return;
        }
    }
    const auto found = settings_.records.find(host);
    // An unknown host still gets 200 with an empty list; only the note tells it apart.
    if (found == settings_.records.end()) {
        CurrentRequestNotes().note = "no record for " + host;
    }
    const JsonPtr addresses(cJSON_CreateArray());
    if (found != settings_.records.end()) {
        for (const std::string& address : found->second) {
            cJSON_AddItemToArray(addresses.get(), cJSON_CreateString(address.c_str()));
        }
    }
    response.status = 200;
    if (request.get_param_value("short") == "1") {
        response.set_content(PrintJson(addresses.get()), "application/json");
        return;
    }
    const JsonPtr answer(cJSON_CreateObject());
    AddText(answer.get(), "host", host);
    // The array is duplicated because addresses keeps ownership of its own tree; adding it
    // directly would free it twice.
    cJSON_AddItemToObject(answer.get(), "ips", cJSON_Duplicate(addresses.get(), true));
    AddNumber(answer.get(), "ttl", settings_.ttl);
    response.set_content(PrintJson(answer.get()), "application/json");
}
