// The emulator's own endpoints on the configuration server's port, for tests and scripts:
//   GET  /__emulator/requests[?service=NAME][&since=SEQ]  the recorded requests, a JSON array
//   POST /__emulator/reset (GET too)                       forgets the recorded requests
//   GET  /__emulator/ready                                 the ready report (bound ports and URLs)
// These requests are not recorded themselves.
#pragma once

#include <functional>
#include <string>

#include "http_server.h"
#include "request_log.h"

void MountAdmin(httplib::Server& server, RequestLog& log, std::function<std::string()> readyReport);
