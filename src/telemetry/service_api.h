// The maker's service API: client-credential tokens, the product series report at start-up and support
// tickets with the log files attached. Every call is synchronous on the caller's thread and asks for a
// fresh token. Failures are logged and reported as false or empty results.
#pragma once

#include <string>
#include <vector>

// Where the service API lives and how the installer signs in; the build's values unless a test sets its
// own.
struct ServiceApiSettings {
    // Origins without a trailing '/'.
    std::string primaryHost;
    std::string secondaryHost;
    // Plain credentials.
    std::string appKey;
    std::string appSecret;
};
ServiceApiSettings BuildServiceApiSettings();
ServiceApiSettings CurrentServiceApiSettings();
void SetServiceApiSettings(const ServiceApiSettings& settings);

// Posts body to the first host + path; when the answer's "code" is not 0, once more to the second host,
// whose answer is final. logSwitch writes the switch into the log.
std::string PostToServiceApi(const std::string& path, const std::vector<std::string>& headers,
                             const std::string& body, bool logSwitch = false);
// Uploads the file as the form part "file" with the access token, switching hosts the same way.
std::string UploadToServiceApi(const std::string& path, const std::string& filePath,
                               const std::string& accessToken);
// The access token for the product; empty on failure.
std::string RequestServiceToken(const std::string& serviceProductId, const std::string& clientSign,
                                const std::string& productVersion);
// Announces the product (id and client sign, UTF-8) to the service; true when it said success.
bool PostProductSeries(const std::string& productId, const std::string& clientSign);

class CBaseReporter {
  public:
    CBaseReporter();
    virtual ~CBaseReporter() = default;
    CBaseReporter(const CBaseReporter&) = delete;
    CBaseReporter& operator=(const CBaseReporter&) = delete;

    virtual bool IsReady() = 0;
    // Uploads one file (path in UTF-8); true when the service took it.
    virtual bool UploadAttachment(const std::string& filePath) = 0;
    // Submits the report with what was uploaded; false when nothing was.
    virtual bool SubmitReport(int uploadedFiles) = 0;

    // Gets a token, uploads the process log and the extra file (either when it exists) and submits.
    bool SendReport(const std::u16string& extraFile);

    void SetProductId(std::string productId) { productId_ = std::move(productId); }
    void SetProductVersion(std::string version) { productVersion_ = std::move(version); }
    const std::string& ClientSign() const { return clientSign_; }
    const std::string& CreationTime() const { return creationTime_; }

  protected:
    std::string serviceProductId_;
    std::string clientSign_;
    std::string productId_;
    std::string productVersion_;
    std::string accessToken_;
    std::string creationTime_;
};

class CSupportReporter : public CBaseReporter {
  public:
    bool IsReady() override { return true; }
    bool UploadAttachment(const std::string& filePath) override;
    bool SubmitReport(int uploadedFiles) override;

    // Texts from the error report form; kept as UTF-8.
    bool SetTicketInfo(const std::u16string& title, const std::u16string& contents,
                       const std::u16string& contact);
    const std::vector<std::string>& UploadAnswers() const { return uploadAnswers_; }

  private:
    std::string title_;
    std::string contents_;
    std::string contact_;
    std::vector<std::string> uploadAnswers_;
};
