#include "report_receivers.h"

#include "json_util.h"
#include "recorder.h"

namespace {

bool WaitDelay(int delayMs, const StopSignal& stop, httplib::Response& response) {
    if (delayMs > 0 && !stop.WaitFor(std::chrono::milliseconds(delayMs))) {
        response.status = 503;
        CurrentRequestNotes().note = "emulator stopping";
        return false;
    }
    return true;
}

}  // namespace

void ReportReceivers::Mount(httplib::Server& server) const {
    server.Post(R"((.*)/rest/v2/downloader/track)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    CurrentRequestNotes().service = "statistics";
                    AnswerStatistics(request, response);
                });
    server.Get(R"((.*)/api/v1/prodweb/trk)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   CurrentRequestNotes().service = "tracking_id";
                   AnswerTrackingId(request, response);
               });
}

void ReportReceivers::AnswerStatistics(const httplib::Request& request, httplib::Response& response) const {
    // The report is accepted whatever it holds, as the real receiver does; what looks wrong is noted
    // for the tests.
    std::string note;
    if (request.get_param_value("client_sign").empty()) {
        note = "no client_sign";
    } else {
        std::string error;
        const JsonPtr body = ParseJson(request.body, error);
        if (!body || !cJSON_IsObject(body.get())) {
            note = body ? "body is not a JSON object" : "body " + error;
        }
    }
    CurrentRequestNotes().note = note;
    if (!WaitDelay(statistics_.delayMs, stop_, response)) {
        return;
    }
    response.status = statistics_.status;
    response.set_content(statistics_.body, "application/json");
}

void ReportReceivers::AnswerTrackingId(const httplib::Request& request, httplib::Response& response) const {
    if (!WaitDelay(trackingId_.delayMs, stop_, response)) {
        return;
    }
    if (trackingId_.body) {
        response.status = trackingId_.status;
        response.set_content(*trackingId_.body, "application/json");
        return;
    }
    if (request.get_param_value("pid").empty()) {
        response.status = 400;
        response.set_content(R"({"code":400,"msg":"pid is missing"})", "application/json");
        CurrentRequestNotes().note = "no pid";
        return;
    }
    const JsonPtr answer(cJSON_CreateObject());
    AddNumber(answer.get(), "code", 0);
    AddText(answer.get(), "msg", "ok");
    AddText(answer.get(), "data", trackingId_.id);
    response.status = trackingId_.status;
    response.set_content(PrintJson(answer.get()), "application/json");
}
