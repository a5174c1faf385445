/*
 * Serves the analytics collector. The constructor builds one HostSwitches per configured host;
 * Mount binds POST /ea for one host by index. Answer decodes the batch into the request notes,
 * lets that host's switches take over the response, and otherwise answers 400 for a bad batch or
 * the configured status and body.
 */
#include "analytics_service.h"

#include "analytics_decode.h"
#include "recorder.h"

AnalyticsService::AnalyticsService(const AnalyticsSettings& settings, const StopSignal& stop)
    : settings_(settings) {
    for (const HostSettings& host : settings_.hosts) {
        hosts_.push_back(std::make_unique<HostSwitches>(host, stop));
    }
}

void AnalyticsService::Mount(httplib::Server& server, std::size_t hostIndex) {
    // at() throws for an index beyond the configured hosts.
    HostSwitches& host = *hosts_.at(hostIndex);
    server.Post("/ea", [this, &host](const httplib::Request& request, httplib::Response& response) {
        Answer(request, response, host);
    });
}

void AnalyticsService::Answer(const httplib::Request& request, httplib::Response& response,
                              HostSwitches& host) const {
    // Decoded before any scripted failure, so a test sees that a refused batch comes back unchanged.
    RequestNotes& notes = CurrentRequestNotes();
    notes.analytics = DecodeAnalyticsBody(request.body);
    if (host.Intercept(response)) {
        return;
    }
    if (!notes.analytics.error.empty()) {
        response.status = 400;
        response.set_content(R"({"code":400,"msg":"bad batch"})", "application/json");
        notes.note = notes.analytics.error;
        return;
    }
    // A missing project is only noted; the request is still answered normally.
    if (request.get_param_value("project").empty()) {
        notes.note = "no project";
    }
    response.status = settings_.status;
    response.set_content(settings_.body, "application/json");
}
