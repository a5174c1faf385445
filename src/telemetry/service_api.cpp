#include "telemetry/service_api.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <mutex>

#include "foundation/json_object.h"
#include "foundation/log.h"
#include "foundation/stored_credential.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "foundation/threads.h"
#include "net/curl_request.h"
#include "platform/system_queries.h"
#include "telemetry/analytics_endpoints.h"
#include "telemetry/event_analytics_node.h"
#include "telemetry/service_api_config.h"

namespace {

constexpr char kServiceProductId[] = "14424";
constexpr char16_t kClientSignBrand[] = u"Velmora";
constexpr std::int64_t kTicketFormId = 10310875932697;

std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}

ServiceApiSettings& SettingsInUse() {
    static ServiceApiSettings settings = BuildServiceApiSettings();
    return settings;
}

// The answer's "code"; -1 when the answer is no JSON or has none.
int AnswerCode(const std::string& answer) {
    CJsonObject json;
    std::int32_t code = -1;
    if (!json.Parse(answer) || !json.GetInt("code", code)) {
        return -1;
    }
    return code;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Post(const std::string& url, const std::vector<std::string>& headers, const std::string& body) {
    int resultCode = 0;
    return CurlRequest(kCurlPost, Utf8ToWideStrict(url), headers, true, false, body, resultCode);
}

std::string Upload(const std::string& url, const std::vector<std::string>& headers,
                   const std::string& filePath) {
    int resultCode = 0;
    return CurlFormDataRequest(url, headers, filePath, resultCode);
}

// One request header line. libcurl leaves out a header written as "Name: " with nothing after it, and
// sends "Name;" as the header with an empty value: the service tells a missing header from an empty one.
std::string HeaderLine(const std::string& name, const std::string& value) {
    return value.empty() ? name + ";" : name + ": " + value;
}

}  // namespace

ServiceApiSettings BuildServiceApiSettings() {
    return {kBuildServiceApiPrimary, kBuildServiceApiSecondary, RevealCredential(kBuildServiceAppKey),
            RevealCredential(kBuildServiceAppSecret)};
}

ServiceApiSettings CurrentServiceApiSettings() {
    std::lock_guard lock(SettingsLock());
    return SettingsInUse();
}

void SetServiceApiSettings(const ServiceApiSettings& settings) {
    std::lock_guard lock(SettingsLock());
    SettingsInUse() = settings;
}

std::string PostToServiceApi(const std::string& path, const std::vector<std::string>& headers,
                             const std::string& body, bool logSwitch) {
    const ServiceApiSettings settings = CurrentServiceApiSettings();
    const std::string answer = Post(JoinUrl(settings.primaryHost, path), headers, body);
    if (AnswerCode(answer) == 0) {
        return answer;
    }
    if (logSwitch) {
        LogWarn("switch host domain.");
    }
    return Post(JoinUrl(settings.secondaryHost, path), headers, body);
}

std::string UploadToServiceApi(const std::string& path, const std::string& filePath,
                               const std::string& accessToken) {
    const std::vector<std::string> headers = {"Authorization: Bearer " + accessToken,
                                              "Content-Type: multipart/form-data"};
    const ServiceApiSettings settings = CurrentServiceApiSettings();
    const std::string answer = Upload(JoinUrl(settings.primaryHost, path), headers, filePath);
    if (AnswerCode(answer) == 0) {
        return answer;
    }
    LogWarn("switch host domain.");
    return Upload(JoinUrl(settings.secondaryHost, path), headers, filePath);
}

std::string RequestServiceToken(const std::string& serviceProductId, const std::string& clientSign,
                                const std::string& productVersion) {
    const ServiceApiSettings settings = CurrentServiceApiSettings();
    const std::vector<std::string> headers = {"X-Client-Type: 1",
                                              "Content-Type: application/json",
                                              HeaderLine("X-App-Key", settings.appKey),
                                              HeaderLine("X-Client-Sn", clientSign),
                                              HeaderLine("X-Prod-Id", serviceProductId),
                                              HeaderLine("X-Prod-Ver", productVersion)};
    const std::string body =
        "{\"grant_type\":\"client_credentials\",\"app_secret\":\"" + settings.appSecret + "\"}";
    const std::string answer = PostToServiceApi("/v3/user/client/token", headers, body);
    CJsonObject json;
    CJsonObject data;
    std::int32_t code = -1;
    std::string token;
    if (json.Parse(answer) && json.GetInt("code", code) && code == 0 && json.GetMemberObject("data", data) &&
        data.GetString("access_token", token)) {
        return token;
    }
    LogError("get token failed! result=[%s].", answer.c_str());
    return {};
}

bool PostProductSeries(const std::string& productId, const std::string& clientSign) {
    const std::string token = RequestServiceToken(productId, clientSign, "1.1.1");
    const std::vector<std::string> headers = {"Content-Type: application/json",
                                              "Authorization: Bearer " + token};
    // The id goes in as the number it stands for and the sign as a JSON string, so that no configuration
    // text can bend the document.
    const std::string body = "{\"product_id\":" + std::to_string(LeadingInteger64(productId)) +
                             ", \"client_sign\":" + event_analytics::utils::QuotedJsonText(clientSign) + "}";
    const std::string answer = PostToServiceApi("/v1/product/series", headers, body);
    if (AnswerCode(answer) == 0) {
        LogInfo("post info ok.");
        return true;
    }
    LogError("post info failed! result=[%s].", answer.c_str());
    return false;
}

CBaseReporter::CBaseReporter()
    : serviceProductId_(kServiceProductId),
      clientSign_(WideToUtf8(GetOrCreateClientSign(kClientSignBrand))),
      creationTime_(std::to_string(static_cast<std::int64_t>(std::time(nullptr)))) {}

bool CBaseReporter::SendReport(const std::u16string& extraFile) {
    accessToken_ = RequestServiceToken(serviceProductId_, clientSign_, WideToUtf8(OwnFileVersion()));
    if (!IsReady() || accessToken_.empty()) {
        LogError("send file failed! not init.");
        return false;
    }
    int uploaded = 0;
    const std::string temp = WideToUtf8(TempFolder());
    const std::string logFile = temp.empty() ? std::string() : temp + "Velmora/KIV/vlKIV.log";
    if (!logFile.empty() && IsRegularFile(logFile) && UploadAttachment(logFile)) {
        ++uploaded;
    }
    const std::string extra = WideToUtf8(extraFile);
    if (IsRegularFile(extra) && UploadAttachment(extra)) {
        ++uploaded;
    }
    return SubmitReport(uploaded);
}

bool CSupportReporter::SetTicketInfo(const std::u16string& title, const std::u16string& contents,
                                     const std::u16string& contact) {
    title_ = WideToUtf8Strict(title);
    contents_ = WideToUtf8Strict(contents);
    contact_ = WideToUtf8Strict(contact);
    LogInfo("contact: %s", WideToAnsi(contact).c_str());
    LogInfo("content: %s", WideToAnsi(contents).c_str());
    return true;
}

bool CSupportReporter::UploadAttachment(const std::string& filePath) {
    const std::string answer = UploadToServiceApi("/v1/crm/ticket/file/upload", filePath, accessToken_);
    if (AnswerCode(answer) != 0) {
        return false;
    }
    uploadAnswers_.push_back(answer);
    return true;
}

bool CSupportReporter::SubmitReport(int uploadedFiles) {
    if (uploadedFiles <= 0) {
        return false;
    }
    LogInfo("report support.");
    const std::vector<std::string> headers = {"Authorization: Bearer " + accessToken_,
                                              "Content-Type: application/json"};
    CJsonObject body;
    body.AddString("title", title_);
    body.AddString("contents", contents_);
    if (contact_.find('@') != std::string::npos) {
        body.AddString("contact_type", "email");
        body.AddString("email", contact_);
    } else {
        body.AddString("contact_type", "mobile");
        body.AddString("mobile", contact_);
    }
    body.AddInt64("product_id", LeadingInteger64(productId_));
    body.AddString("product_version", productVersion_);
    body.AddInt64("ticket_form_id", kTicketFormId);
    body.AddEmptyArray("attachment");
    CJsonObject* attachments = body.Member("attachment");
    for (const std::string& answer : uploadAnswers_) {
        CJsonObject parsed;
        CJsonObject data;
        if (parsed.Parse(answer) && parsed.GetMemberObject("data", data)) {
            attachments->AppendToArray(data);
        }
    }
    const std::string answer = PostToServiceApi("/v1/support/tickets", headers, body.ToString(), true);
    const int code = AnswerCode(answer);
    if (code != 0) {
        LogError("report support failed! code=[%d].", code);
    }
    return code == 0;
}
