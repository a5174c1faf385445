#include <curl/curl.h>
#include <gtest/gtest.h>

#include "foundation/text_convert.h"
#include "net/curl_request.h"
#include "testing/loopback_server.h"

namespace {

const std::vector<std::string> kNoHeaders;
const std::string kSecureAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";

// The process-wide trust setting, put back when the test ends.
class ScopedTrust {
  public:
    explicit ScopedTrust(const std::string& caFile) { SetTrustedCaFile(caFile); }
    ~ScopedTrust() { SetTrustedCaFile(""); }
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;
};

// Puts the given host text in the URL instead of the server's own, so that name checks can be
// tried against any host.
std::u16string HttpsUrl(const LoopbackServer& server, const std::string& host, const std::string& path) {
    return Utf8ToWide("https://" + host + ":" + std::to_string(server.port()) + path);
}

class CurlTlsTest : public ::testing::Test {
  protected:
    TempDir dir_;
    // dir_ is declared first, so it already exists when MakeCertificates writes into it; members
    // are built in declaration order.
    TlsTestFiles certificates_ = MakeCertificates(dir_, "DNS:kiv.test,IP:127.0.0.1");
};

TEST_F(CurlTlsTest, AnUntrustedCertificateIsRefused) {
    LoopbackServer server(TlsAnswerWith(certificates_, kSecureAnswer));
    int code = -1;
    // No ScopedTrust here, so the test CA is not trusted and verification fails.
    EXPECT_EQ(CurlRequest(kCurlGet, HttpsUrl(server, "127.0.0.1", "/x"), kNoHeaders, true, false, "", code),
              "");
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);

    TempDir files;
    WriteFileBytes(files / "kiv.log", "log");
    // The form-data upload applies the same certificate check.
    EXPECT_EQ(CurlFormDataRequest("https://127.0.0.1:" + std::to_string(server.port()) + "/upload", {},
                                  files / "kiv.log", code),
              "");
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(CurlTlsTest, ACertificateFromTheTrustedAuthorityIsAccepted) {
    const ScopedTrust trust(certificates_.caFile);
    LoopbackServer server(TlsAnswerWith(certificates_, kSecureAnswer));
    int code = -1;
    EXPECT_EQ(CurlRequest(kCurlGet, HttpsUrl(server, "127.0.0.1", "/x"), kNoHeaders, true, false, "", code),
              "secure");
    EXPECT_EQ(code, 0);
}

TEST_F(CurlTlsTest, ATrustedCertificateForAnotherNameIsRefused) {
    TempDir otherDir;
    const TlsTestFiles other = MakeCertificates(otherDir, "DNS:other.test");
    const ScopedTrust trust(other.caFile);
    LoopbackServer server(TlsAnswerWith(other, kSecureAnswer));
    int code = -1;
    EXPECT_EQ(CurlRequest(kCurlGet, HttpsUrl(server, "127.0.0.1", "/x"), kNoHeaders, true, false, "", code),
              "");
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(CurlTlsTest, SizeProbeOfAnAddressIsCheckedAgainstTheHostName) {
    TempDir nameDir;
    const TlsTestFiles byName = MakeCertificates(nameDir, "DNS:cdn.kiv.test");
    const ScopedTrust trust(byName.caFile);
    LoopbackServer server(TlsAnswerWith(byName, "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n"));
    // The certificate is checked against the host name passed as the second argument, even though
    // the connection goes to 127.0.0.1.
    EXPECT_EQ(GetRemoteFileSize(HttpsUrl(server, "127.0.0.1", "/pkg.exe"), u"cdn.kiv.test"), 4096);
    // Without the name the address itself would have to be in the certificate.
    EXPECT_EQ(GetRemoteFileSize(HttpsUrl(server, "127.0.0.1", "/pkg.exe"), u""), 0);
    // A name that the certificate does not carry also gives 0.
    EXPECT_EQ(GetRemoteFileSize(HttpsUrl(server, "127.0.0.1", "/pkg.exe"), u"evil.test"), 0);
}

}  // namespace
