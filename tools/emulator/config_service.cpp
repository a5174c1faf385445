#include "config_service.h"

#include <fstream>
#include <iterator>
#include <regex>

#include "demo_pages.h"
#include "demo_runtime.h"
#include "recorder.h"

namespace {

const std::regex& StaticXmlPath() {
    static const std::regex pattern(R"((.*)/xml/([^/]+)\.xml)");
    return pattern;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

void ConfigService::Mount(httplib::Server& server) const {
    server.Get(R"((.*)/rest/v2/downloader/runtime/?)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   AnswerRuntime(request, response);
               });
    server.Get(R"((.*)/xml/([^/]+)\.xml)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   AnswerStatic(request.matches[2], response);
               });
    // The pages folder's files are served before these (the server answers files first).
    server.Get(std::string(kDemoBannerPath),
               [this](const httplib::Request&, httplib::Response& response) { AnswerBanner(response); });
    server.Get(std::string(kDemoLicencePath), [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(DemoLicencePage()), "text/html; charset=utf-8");
    });
    if (!settings_.pagesDir.empty()) {
        server.set_mount_point("/", settings_.pagesDir);
    }
}

void ConfigService::AnswerBanner(httplib::Response& response) const {
    const BannerSettings& banner = settings_.banner;
    if (banner.delayMs > 0 && !stop_.WaitFor(std::chrono::milliseconds(banner.delayMs))) {
        response.status = 503;
        CurrentRequestNotes().note = "emulator stopping";
        return;
    }
    response.status = banner.status;
    if (banner.status != 200) {
        response.set_content("banner unavailable", "text/plain");
        CurrentRequestNotes().note = "banner status " + std::to_string(banner.status);
        return;
    }
    response.set_content(std::string(DemoBannerPage()), "text/html; charset=utf-8");
}

void ConfigService::AnswerRuntime(const httplib::Request& request, httplib::Response& response) const {
    const std::string productId = request.get_param_value("product_id");
    const std::string platform = request.get_param_value("platform");
    if (productId.empty()) {
        response.status = 400;
        response.set_content("product_id is missing", "text/plain");
        CurrentRequestNotes().note = "no product_id";
        return;
    }
    if (platform != "win_x86" && platform != "win_x64") {
        CurrentRequestNotes().note = "unexpected platform '" + platform + "'";
    }
    if (!settings_.hasRuntime) {
        CannedAnswer demo;
        demo.body = std::string(DemoRuntimeDocument());
        Serve(demo, response);
        return;
    }
    for (const std::string& key : {productId + "/" + platform, productId, std::string("*")}) {
        if (const auto found = settings_.runtime.find(key); found != settings_.runtime.end()) {
            Serve(found->second, response);
            return;
        }
    }
    response.status = 404;
    response.set_content("no runtime document for this product", "text/plain");
    CurrentRequestNotes().note = "no runtime document for product " + productId;
}

void ConfigService::AnswerStatic(const std::string& key, httplib::Response& response) const {
    if (!settings_.hasStatic) {
        CannedAnswer demo;
        demo.body = std::string(DemoRuntimeDocument());
        Serve(demo, response);
        return;
    }
    if (const auto found = settings_.staticXml.find(key); found != settings_.staticXml.end()) {
        Serve(found->second, response);
        return;
    }
    response.status = 404;
    CurrentRequestNotes().note = "no static document " + key;
}

bool ConfigService::ServeNamedStaticXml(const std::string& path, httplib::Response& response) const {
    std::smatch match;
    if (!std::regex_match(path, match, StaticXmlPath())) {
        return false;
    }
    const auto found = settings_.staticXml.find(match[2]);
    if (found == settings_.staticXml.end()) {
        return false;
    }
    CurrentRequestNotes().service = "config";
    Serve(found->second, response);
    return true;
}

void ConfigService::Serve(const CannedAnswer& answer, httplib::Response& response) const {
    if (answer.delayMs > 0 && !stop_.WaitFor(std::chrono::milliseconds(answer.delayMs))) {
        response.status = 503;
        CurrentRequestNotes().note = "emulator stopping";
        return;
    }
    std::string body = answer.body;
    if (!answer.bodyFile.empty() && !ReadWholeFile(answer.bodyFile, body)) {
        response.status = 500;
        CurrentRequestNotes().note = "cannot read " + answer.bodyFile;
        return;
    }
    response.status = answer.status;
    response.set_content(answer.expand ? placeholders_.Expand(body) : body, answer.contentType.c_str());
}
