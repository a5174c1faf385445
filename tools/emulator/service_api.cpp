#include "service_api.h"

#include "json_util.h"
#include "recorder.h"

namespace {

void Reply(httplib::Response& response, int status, int code, const std::string& message,
           cJSON* data = nullptr) {
    const JsonPtr answer(cJSON_CreateObject());
    AddNumber(answer.get(), "code", code);
    AddText(answer.get(), "msg", message);
    if (data != nullptr) {
        cJSON_AddItemToObject(answer.get(), "data", data);
    }
    response.status = status;
    response.set_content(PrintJson(answer.get()), "application/json");
    if (code != 0) {
        CurrentRequestNotes().note = message;
    }
}

void BadRequest(httplib::Response& response, const std::string& message) {
    Reply(response, 400, 400, message);
}

// Names the first member that is missing or of the wrong kind; empty when all are right.
std::string CheckMembers(
    const cJSON* object,
    std::initializer_list<std::pair<const char*, cJSON_bool (*)(const cJSON*)>> members) {
    for (const auto& [name, isRightKind] : members) {
        if (!isRightKind(cJSON_GetObjectItemCaseSensitive(object, name))) {
            return std::string(name) + " is missing or of the wrong type";
        }
    }
    return {};
}

}  // namespace

ServiceApi::ServiceApi(const ServiceApiSettings& settings, const StopSignal& stop) : settings_(settings) {
    for (const HostSettings& host : settings_.hosts) {
        hosts_.push_back(std::make_unique<HostSwitches>(host, stop));
    }
}

void ServiceApi::Mount(httplib::Server& server, std::size_t hostIndex) {
    HostSwitches& host = *hosts_.at(hostIndex);
    using Answer = void (ServiceApi::*)(const httplib::Request&, httplib::Response&);
    const auto route = [this, &host, &server](const char* path, Answer answer) {
        server.Post(path,
                    [this, &host, answer](const httplib::Request& request, httplib::Response& response) {
                        if (!host.Intercept(response)) {
                            (this->*answer)(request, response);
                        }
                    });
    };
    route("/v3/user/client/token", &ServiceApi::AnswerToken);
    route("/v1/crm/ticket/file/upload", &ServiceApi::AnswerUpload);
    route("/v1/support/tickets", &ServiceApi::AnswerTicket);
    route("/v1/product/series", &ServiceApi::AnswerSeries);
}

void ServiceApi::AnswerToken(const httplib::Request& request, httplib::Response& response) {
    std::string error;
    const JsonPtr body = ParseJson(request.body, error);
    if (!body || !cJSON_IsObject(body.get())) {
        BadRequest(response, "the body is not a JSON object");
        return;
    }
    if (request.get_header_value("X-Client-Sn").empty() || request.get_header_value("X-Prod-Id").empty()) {
        BadRequest(response, "X-Client-Sn or X-Prod-Id is missing");
        return;
    }
    if (JsonString(body.get(), "grant_type") != "client_credentials") {
        BadRequest(response, "grant_type must be client_credentials");
        return;
    }
    if (request.get_header_value("X-App-Key") != settings_.appKey ||
        JsonString(body.get(), "app_secret") != settings_.appSecret) {
        Reply(response, 401, 401, "invalid app key or secret");
        return;
    }
    const std::string token = "emu-token-" + std::to_string(nextToken_.fetch_add(1));
    {
        std::lock_guard<std::mutex> lock(tokensMutex_);
        tokens_.insert(token);
    }
    cJSON* data = cJSON_CreateObject();
    AddText(data, "access_token", token);
    AddText(data, "token_type", "Bearer");
    AddNumber(data, "expires_in", 7200);
    Reply(response, 200, 0, "success", data);
}

bool ServiceApi::Authorised(const httplib::Request& request, httplib::Response& response) {
    const std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    bool known = false;
    if (header.rfind(prefix, 0) == 0) {
        std::lock_guard<std::mutex> lock(tokensMutex_);
        known = tokens_.count(header.substr(prefix.size())) > 0;
    }
    if (!known) {
        Reply(response, 401, 401, "invalid or missing access token");
    }
    return known;
}

void ServiceApi::AnswerUpload(const httplib::Request& request, httplib::Response& response) {
    if (!Authorised(request, response)) {
        return;
    }
    if (!request.is_multipart_form_data() || !request.has_file("file")) {
        BadRequest(response, "no multipart part named file");
        return;
    }
    const httplib::MultipartFormData file = request.get_file_value("file");
    cJSON* data = cJSON_CreateObject();
    AddText(data, "file_id", "emu-file-" + std::to_string(nextFile_.fetch_add(1)));
    AddBytes(data, "file_name", file.filename);
    AddNumber(data, "file_size", static_cast<std::int64_t>(file.content.size()));
    Reply(response, 200, 0, "success", data);
}

void ServiceApi::AnswerTicket(const httplib::Request& request, httplib::Response& response) {
    if (!Authorised(request, response)) {
        return;
    }
    std::string error;
    const JsonPtr body = ParseJson(request.body, error);
    if (!body || !cJSON_IsObject(body.get())) {
        BadRequest(response, "the body is not a JSON object");
        return;
    }
    std::string problem = CheckMembers(body.get(), {{"title", cJSON_IsString},
                                                    {"contents", cJSON_IsString},
                                                    {"contact_type", cJSON_IsString},
                                                    {"product_id", cJSON_IsNumber},
                                                    {"product_version", cJSON_IsString},
                                                    {"ticket_form_id", cJSON_IsNumber},
                                                    {"attachment", cJSON_IsArray}});
    const std::string contactType = JsonString(body.get(), "contact_type");
    if (problem.empty() && contactType != "email" && contactType != "mobile") {
        problem = "contact_type must be email or mobile";
    }
    if (problem.empty() &&
        !cJSON_IsString(cJSON_GetObjectItemCaseSensitive(body.get(), contactType.c_str()))) {
        problem = contactType + " is missing";
    }
    if (!problem.empty()) {
        BadRequest(response, problem);
        return;
    }
    cJSON* data = cJSON_CreateObject();
    AddNumber(data, "ticket_id", nextTicket_.fetch_add(1));
    Reply(response, 200, 0, "success", data);
}

void ServiceApi::AnswerSeries(const httplib::Request& request, httplib::Response& response) {
    if (!Authorised(request, response)) {
        return;
    }
    std::string error;
    const JsonPtr body = ParseJson(request.body, error);
    const std::string problem =
        body && cJSON_IsObject(body.get())
            ? CheckMembers(body.get(), {{"product_id", cJSON_IsNumber}, {"client_sign", cJSON_IsString}})
            : "the body is not a JSON object";
    if (!problem.empty()) {
        BadRequest(response, problem);
        return;
    }
    Reply(response, 200, 0, "success");
}
