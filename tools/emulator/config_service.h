// The configuration server: the runtime document per product and platform
// (".../rest/v2/downloader/runtime/?client_sign=..&product_id=..&kiv=..&platform=win_x86|win_x64"), the
// static form ".../xml/<AppID>_<channel>.xml", the demo's banner and licence pages and the demo's other web
// pages.
#pragma once

#include <string>

#include "http_server.h"
#include "placeholders.h"
#include "scenario.h"
#include "stop_signal.h"

class ConfigService {
  public:
    ConfigService(const ConfigServerSettings& settings, const Placeholders& placeholders,
                  const StopSignal& stop)
        : settings_(settings), placeholders_(placeholders), stop_(stop) {}

    void Mount(httplib::Server& server) const;
    // Answers a ".../xml/<key>.xml" path that the scenario names explicitly (the CDN asks too: the
    // installer looks for the static document next to the package). False when it names none.
    bool ServeNamedStaticXml(const std::string& path, httplib::Response& response) const;

  private:
    void AnswerRuntime(const httplib::Request& request, httplib::Response& response) const;
    void AnswerStatic(const std::string& key, httplib::Response& response) const;
    void AnswerBanner(httplib::Response& response) const;
    void Serve(const CannedAnswer& answer, httplib::Response& response) const;

    const ConfigServerSettings& settings_;
    const Placeholders& placeholders_;
    const StopSignal& stop_;
};
