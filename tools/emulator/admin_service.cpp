/*
 * Registers the admin routes on the given server. Each handler marks its request's notes with skip
 * before answering. The requests and reset handlers hold log by reference, so the log must outlive
 * any use of these routes.
 */
#include "admin_service.h"

#include <cstdlib>

#include "recorder.h"

void MountAdmin(httplib::Server& server, RequestLog& log, std::function<std::string()> readyReport) {
    server.Get("/__emulator/requests", [&log](const httplib::Request& request, httplib::Response& response) {
        CurrentRequestNotes().skip = true;
        const std::string since = request.get_param_value("since");
        // A missing or empty since reads as 0. strtoull stops at the first non-digit, so "12x"
        // reads as 12 and "x" as 0.
        const std::uint64_t sinceSeq = since.empty() ? 0 : std::strtoull(since.c_str(), nullptr, 10);
        response.set_content(log.ToJson(request.get_param_value("service"), sinceSeq), "application/json");
    });
    // One lambda serves both POST and GET so that either method clears the log.
    const auto reset = [&log](const httplib::Request&, httplib::Response& response) {
        CurrentRequestNotes().skip = true;
        log.Clear();
        response.set_content(R"({"ok":true})", "application/json");
    };
    server.Post("/__emulator/reset", reset);
    server.Get("/__emulator/reset", reset);
    server.Get("/__emulator/ready",
               [report = std::move(readyReport)](const httplib::Request&, httplib::Response& response) {
                   CurrentRequestNotes().skip = true;
                   response.set_content(report(), "application/json");
               });
}
