/*
 * Starts the emulator program as a child process with the scenario on its command line, keeps the
 * write end of its standard input as a lifeline, and reads a one-line JSON ready report from its
 * standard output within a bound. That report supplies every service endpoint. Later calls are
 * HTTP GETs to the configuration server's /__emulator admin paths, which return the recorded
 * requests as a JSON array that is parsed into EmulatorRequest values. Byte members arrive either
 * as plain strings or as "<key>_base64" members. Stop closes the lifeline, signals the child and
 * reaps it; the destructor calls Stop, and any later call returns false.
 */
#include "emulator/harness.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "emulator/http_server.h"
#include "foundation/base64.h"

// Declared here so posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace {

// Lets unique_ptr free a parsed cJSON tree with cJSON_Delete on every return path.
struct JsonDeleter {
    void operator()(cJSON* node) const { cJSON_Delete(node); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Empty when the member is missing or is not a string, so callers need no null checks.
std::string Text(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
}

// A member that the emulator writes as "<key>_base64" when its bytes are not text.
std::string Bytes(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (cJSON_IsString(item)) {
        return item->valuestring;
    }
    // The plain member wins; the base64 member is decoded only when the plain one is missing or is
    // not a string.
    return Base64Decode(Text(object, (std::string(key) + "_base64").c_str()));
}

// The value is read as a double and truncated toward zero, so 2.9 becomes 2; the fallback covers
// absent and non-number members.
std::int64_t Number(const cJSON* object, const char* key, std::int64_t fallback = 0) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) ? static_cast<std::int64_t>(item->valuedouble) : fallback;
}

// Only a JSON true counts; false, an absent member or the string "true" all give false.
bool Flag(const cJSON* object, const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(object, key));
}

EmulatorEndpoint ReadEndpoint(const cJSON* node) {
    EmulatorEndpoint endpoint;
    endpoint.address = Text(node, "address");
    endpoint.port = static_cast<int>(Number(node, "port"));
    endpoint.tls = Flag(node, "tls");
    endpoint.refuse = Flag(node, "refuse");
    endpoint.url = Text(node, "url");
    return endpoint;
}

// A missing or non-array member yields an empty list rather than an error.
std::vector<EmulatorEndpoint> ReadEndpoints(const cJSON* report, const char* key) {
    std::vector<EmulatorEndpoint> endpoints;
    const cJSON* array = cJSON_GetObjectItemCaseSensitive(report, key);
    for (const cJSON* item = cJSON_IsArray(array) ? array->child : nullptr; item != nullptr;
         item = item->next) {
        endpoints.push_back(ReadEndpoint(item));
    }
    return endpoints;
}

std::vector<std::string> ReadStrings(const cJSON* object, const char* key) {
    std::vector<std::string> strings;
    const cJSON* array = cJSON_GetObjectItemCaseSensitive(object, key);
    for (const cJSON* item = cJSON_IsArray(array) ? array->child : nullptr; item != nullptr;
         item = item->next) {
        // A non-string entry keeps its place as an empty string, so indexes stay aligned with the
        // report.
        strings.emplace_back(cJSON_IsString(item) ? item->valuestring : "");
    }
    return strings;
}

EmulatorRequest ReadRecord(const cJSON* node) {
    EmulatorRequest record;
    record.seq = static_cast<std::uint64_t>(Number(node, "seq"));
    record.service = Text(node, "service");
    record.localAddress = Text(node, "local_address");
    record.localPort = static_cast<int>(Number(node, "local_port"));
    record.remoteAddress = Text(node, "remote_address");
    record.remotePort = static_cast<int>(Number(node, "remote_port"));
    record.method = Bytes(node, "method");
    record.target = Bytes(node, "target");
    record.path = Bytes(node, "path");
    record.version = Bytes(node, "version");
    // Headers come as [name, value] pairs in the order they were sent, with duplicates kept; a
    // pair lacking either string is dropped.
    const cJSON* headers = cJSON_GetObjectItemCaseSensitive(node, "headers");
    for (const cJSON* pair = cJSON_IsArray(headers) ? headers->child : nullptr; pair != nullptr;
         pair = pair->next) {
        const cJSON* name = cJSON_GetArrayItem(pair, 0);
        const cJSON* value = cJSON_GetArrayItem(pair, 1);
        if (cJSON_IsString(name) && cJSON_IsString(value)) {
            record.headers.emplace_back(name->valuestring, value->valuestring);
        }
    }
    record.body = Bytes(node, "body");
    const cJSON* files = cJSON_GetObjectItemCaseSensitive(node, "files");
    for (const cJSON* file = cJSON_IsArray(files) ? files->child : nullptr; file != nullptr;
         file = file->next) {
        record.files.push_back({Bytes(file, "field"), Bytes(file, "file_name"), Bytes(file, "content_type"),
                                Bytes(file, "content")});
    }
    record.status = static_cast<int>(Number(node, "status"));
    record.range = Bytes(node, "range");
    // Defaults to -1 when absent, matching the value for services other than the CDN.
    record.bytesSent = Number(node, "bytes_sent", -1);
    // Any analytics object marks the record as a batch, even when its members are empty.
    if (const cJSON* analytics = cJSON_GetObjectItemCaseSensitive(node, "analytics")) {
        record.hasBatch = true;
        record.gzip = Flag(analytics, "gzip");
        record.batch = Bytes(analytics, "batch");
        record.records = ReadStrings(analytics, "records");
        record.batchError = Text(analytics, "error");
    }
    record.note = Text(node, "note");
    return record;
}

// Maps one hex digit of either case to 0..15, and anything else to -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX only where both digits are hex; all other bytes, '+' included, pass through.
// Example: "a%2Fb" gives "a/b", while "%zz" and a trailing "%4" stay as written.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Folds ASCII letters only and does not depend on the locale, which is enough for header names.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A pipe whose ends are above the standard descriptors (so that placing them at 0 and 1 in the child
// always clears their close-on-exec flag) and close on exec everywhere else.
bool MakePipe(int ends[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
        ::close(raw[i]);
    }
    // If either copy failed, both results are closed (closing a -1 only fails with EBADF) and the
    // caller gets false.
    if (ends[0] < 0 || ends[1] < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    return true;
}

// The first line the program writes, within the bound; empty when none came.
std::string ReadFirstLine(int fd, std::chrono::milliseconds bound) {
    // One deadline bounds the whole wait, so many partial reads cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string text;
    char buffer[4096];
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        // An interrupted poll is retried with the remaining time recomputed; a timeout or any
        // other error ends the wait.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file (the child exited or closed its output) or a read error stops the loop with
        // whatever has arrived.
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // When no newline came, the whole partial text is returned; anything after the first newline
    // is discarded.
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string EmulatorRequest::Header(const std::string& name) const {
    // Both sides are folded, so "content-type" finds "Content-Type"; the first match in sent order
    // wins.
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers) {
        if (Lower(key) == wanted) {
            return value;
        }
    }
    return {};
}

std::string EmulatorRequest::Query(const std::string& name) const {
    // Without a '?' the scan starts at the end of the target and the result is empty.
    const std::size_t question = target.find('?');
    std::size_t start = question == std::string::npos ? target.size() : question + 1;
    while (start < target.size()) {
        // Each '&'-separated pair is split at its first '=', and the name is decoded before it is
        // compared. Example: target "/r?a=1&b=x%20y" with name "b" gives "x y".
        const std::size_t end = std::min(target.find('&', start), target.size());
        const std::string pair = target.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (PercentDecoded(pair.substr(0, equals)) == name) {
            // A bare name without '=' yields an empty value, the same as an absent parameter.
            return equals == std::string::npos ? std::string() : PercentDecoded(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return {};
}

std::unique_ptr<ServicesEmulator> ServicesEmulator::Start(const std::string& scenarioJson, std::string* error,
                                                          std::chrono::milliseconds readyBound) {
    std::string ignored;
    // reason refers either to the caller's string or to a local one, so every error path can
    // assign to it unconditionally.
    std::string& reason = error != nullptr ? *error : ignored;
    int input[2];
    int output[2];
    if (!MakePipe(input)) {
        reason = "pipe failed";
        return nullptr;
    }
    // The first pipe's ends are closed when the second pipe fails, so no descriptor leaks.
    if (!MakePipe(output)) {
        ::close(input[0]);
        ::close(input[1]);
        reason = "pipe failed";
        return nullptr;
    }
    std::string program = KIV_SERVICES_EMULATOR_PATH;
    std::string scenarioFlag = "--scenario-json";
    std::string scenario = scenarioJson;
    std::string watchFlag = "--watch-stdin";
    // posix_spawn takes non-const char* arguments, hence the mutable std::string copies.
    char* arguments[] = {program.data(), scenarioFlag.data(), scenario.data(), watchFlag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin reads from input and its stdout writes to output; the dup2 onto
    // descriptors 0 and 1 also clears close-on-exec there.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so spawned is passed straight
    // to strerror.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ);
    // After the spawn the parent closes its copies of the child's ends: otherwise the read on
    // output[0] would never see end of file, and the child's stdin would never close.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        reason = "cannot start " + program + ": " + std::strerror(spawned);
        return nullptr;
    }
    std::unique_ptr<ServicesEmulator> emulator(new ServicesEmulator());
    emulator->pid_ = pid;
    // The write end stays open for the emulator's whole lifetime; its closing tells the child to
    // stop.
    emulator->lifeline_ = input[1];
    // Blocks for up to readyBound; only the first line is kept, and the read end is closed right
    // after.
    emulator->readyReport_ = ReadFirstLine(output[0], readyBound);
    ::close(output[0]);
    if (!emulator->ReadEndpoints(reason)) {
        // A zero bound means one non-blocking wait followed by SIGKILL, so a failed start does not
        // linger.
        emulator->Stop(std::chrono::milliseconds(0));
        return nullptr;
    }
    return emulator;
}

bool ServicesEmulator::ReadEndpoints(std::string& error) {
    // Example outcomes: {"ready":false,"error":"port in use"} reports that reason; no output at
    // all reports "no ready report in time"; output that is not JSON is quoted as it stands.
    const JsonPtr report(cJSON_Parse(readyReport_.c_str()));
    if (!report || !Flag(report.get(), "ready")) {
        const std::string reason = report ? Text(report.get(), "error") : std::string();
        error = "the emulator did not start: " + (!reason.empty()        ? reason
                                                  : readyReport_.empty() ? "no ready report in time"
                                                                         : readyReport_);
        return false;
    }
    configServer_ = ReadEndpoint(cJSON_GetObjectItemCaseSensitive(report.get(), "config_server"));
    // The global qualifier reaches the file-local helper, which the member function of the same
    // name would otherwise hide.
    analyticsHosts_ = ::ReadEndpoints(report.get(), "analytics");
    serviceApiHosts_ = ::ReadEndpoints(report.get(), "service_api");
    httpDnsHosts_ = ::ReadEndpoints(report.get(), "httpdns");
    // Without a cdn member the CDN fields keep their defaults: port 0 and empty lists.
    if (const cJSON* cdn = cJSON_GetObjectItemCaseSensitive(report.get(), "cdn")) {
        cdnPort_ = static_cast<int>(Number(cdn, "port"));
        cdnAddresses_ = ReadStrings(cdn, "addresses");
        cdnUrls_ = ReadStrings(cdn, "urls");
    }
    return true;
}

ServicesEmulator::~ServicesEmulator() {
    Stop();
}

std::string ServicesEmulator::Admin(const std::string& pathAndQuery, bool& ok) const {
    // A new client is made for each call, so no connection is kept between admin requests.
    httplib::Client client(configServer_.url);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(30));
    // The emulator is this test's own child on loopback; its certificate is the test's throwaway one.
    client.enable_server_certificate_verification(false);
    const httplib::Result result = client.Get(pathAndQuery);
    // A status other than 200, or no response at all, gives ok false and an empty body.
    ok = result && result->status == 200;
    return ok ? result->body : std::string();
}

std::vector<EmulatorRequest> ServicesEmulator::Requests(const std::string& service) const {
    std::vector<EmulatorRequest> records;
    bool ok = false;
    const std::string text =
        Admin("/__emulator/requests" + (service.empty() ? std::string() : "?service=" + service), ok);
    // A failed call and a body that is not a JSON array both give an empty list.
    const JsonPtr array(ok ? cJSON_Parse(text.c_str()) : nullptr);
    for (const cJSON* item = cJSON_IsArray(array.get()) ? array->child : nullptr; item != nullptr;
         item = item->next) {
        records.push_back(ReadRecord(item));
    }
    return records;
}

std::vector<EmulatorRequest> ServicesEmulator::WaitForRequests(const std::string& service, std::size_t count,
                                                               std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The first query runs before the deadline is checked, so even a zero bound asks once.
    std::vector<EmulatorRequest> records = Requests(service);
    while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
        // Polls every 10 ms, and each round fetches the full list again rather than only the new
        // records.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        records = Requests(service);
    }
    return records;
}

bool ServicesEmulator::Reset() const {
    bool ok = false;
    Admin("/__emulator/reset", ok);
    return ok;
}

bool ServicesEmulator::Stop(std::chrono::milliseconds bound) {
    // pid_ is -1 after a failed start or an earlier Stop, which makes Stop, and so the destructor,
    // a no-op returning false.
    if (pid_ <= 0) {
        return false;
    }
    // Closing the lifeline first gives the emulator end of file on its stdin alongside the
    // SIGTERM.
    if (lifeline_ >= 0) {
        ::close(lifeline_);
        lifeline_ = -1;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t reaped = 0;
    // Polls every 5 ms until the child is reaped or the bound passes.
    while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ending by a signal, with a nonzero status, or by timeout all give false.
    const bool endedByItself = reaped == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Still running after the bound: SIGKILL, then a blocking wait retried on EINTR so that no
    // zombie remains.
    if (reaped == 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    return endedByItself;
}
