// LoadServerXml against the services emulator: both request forms, every value of the runtime document,
// the dependent products it brings, and the answers that give nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/installer_state.h"
#include "config/server_config.h"
#include "emulator/harness.h"
#include "foundation/text_convert.h"
#include "testing/logged_machine.h"

namespace {

// The fake clientSign service returns this sign, and requests must carry it unchanged in
// client_sign.
constexpr char kSign[] = "{5e1f0c2a-7b7d-4c1e-9a55-0d3c8f0a1b2cG}";

// Every element of the runtime document with a value of its own, in an order other than the reader's.
const std::string kFullRuntime = R"(<?xml version="1.0" encoding="UTF-8"?>
<vlrp><downloader><runtime>
  <not_support_win32>1</not_support_win32>
  <name>Velmora L&#249;mio</name>
  <version>5.2.0</version>
  <process_name>lumio</process_name>
  <install_url>http://127.0.0.1:9/thanks</install_url>
  <download_url_x64>http://127.0.0.2:9/a64.run</download_url_x64>
  <download_url>http://127.0.0.2:9/a32.run</download_url>
  <download_url_with_framework>http://127.0.0.2:9/fw.run</download_url_with_framework>
  <download_url_net>http://127.0.0.2:9/net.run</download_url_net>
  <download_url_net_with_framework>http://127.0.0.2:9/netfw.run</download_url_net_with_framework>
  <banner_url><![CDATA[http://127.0.0.1:9/banner?lang=it&x=1]]></banner_url>
  <oiap_url>http://127.0.0.1:9/oiap</oiap_url>
  <user_agreement_url>http://127.0.0.1:9/eula</user_agreement_url>
  <privacy_agreement_url>http://127.0.0.1:9/privacy</privacy_agreement_url>
  <md5>A1</md5>
  <history_md5_32>H32</history_md5_32>
  <md5_64>A64</md5_64>
  <history_md5_64>H64</history_md5_64>
  <filesize>5368709120</filesize>
  <netfx_minver>4.8</netfx_minver>
  <netfxlite_url>http://127.0.0.2:9/ndp.run</netfxlite_url>
  <languages>Italiano,English</languages>
  <Url_Jump>http://127.0.0.1:9/j?a=1&amp;b=2</Url_Jump>
  <install_error_url>http://127.0.0.1:9/err</install_error_url>
  <custom_install_path>/srv/apps</custom_install_path>
  <is_allow_install_admin_path>0</is_allow_install_admin_path>
</runtime></downloader></vlrp>
)";

// This is what reading kFullRuntime must produce. The &#249; reference becomes one UTF-16
// character, the CDATA banner keeps its bare &, and &amp; in Url_Jump becomes &.
// privacy_agreement_url has no field here because it goes into the product.
ServerRuntimeConfig FullRuntimeExpected() {
    ServerRuntimeConfig s;
    s.name = u"Velmora L\u00f9mio";
    s.version = u"5.2.0";
    s.processName = u"lumio";
    s.installUrl = u"http://127.0.0.1:9/thanks";
    s.downloadUrlX64 = u"http://127.0.0.2:9/a64.run";
    s.downloadUrl = u"http://127.0.0.2:9/a32.run";
    s.downloadUrlWithFramework = u"http://127.0.0.2:9/fw.run";
    s.downloadUrlNet = u"http://127.0.0.2:9/net.run";
    s.downloadUrlNetWithFramework = u"http://127.0.0.2:9/netfw.run";
    s.bannerUrl = u"http://127.0.0.1:9/banner?lang=it&x=1";  // before its time parameter
    s.oiapUrl = u"http://127.0.0.1:9/oiap";
    s.userAgreementUrl = u"http://127.0.0.1:9/eula";
    s.md5 = u"A1";
    s.historyMd5x32 = u"H32";
    s.md5x64 = u"A64";
    s.historyMd5x64 = u"H64";
    s.fileSize = u"5368709120";
    s.netfxMinVer = u"4.8";
    s.netfxliteUrl = u"http://127.0.0.2:9/ndp.run";
    s.languages = u"Italiano,English";
    s.urlJump = u"http://127.0.0.1:9/j?a=1&b=2";
    s.installErrorUrl = u"http://127.0.0.1:9/err";
    s.customInstallPath = u"/srv/apps";
    s.isAllowInstallAdminPath = u"0";
    s.notSupportWin32 = u"1";
    return s;
}

// Dependent products: a replacement of an embedded one, new ones, and items that must be ignored.
const std::string kBindRuntime = R"(<vlrp><downloader>
<runtime><version>6.0</version><md5>M</md5><md5_64>M64</md5_64></runtime>
<bind>
  <item><ProductID>10756</ProductID><ProductName>Codec Pack 2</ProductName><ProductExe>codecs2</ProductExe>
    <Url_Down>http://c/c32</Url_Down><Url_Downx64>http://c/c64</Url_Downx64><md5>c1</md5>
    <history_md5_32>c2</history_md5_32><md5_64>c3</md5_64><history_md5_64>c4</history_md5_64>
    <filesize>77</filesize><ForceInstall>false</ForceInstall><ProductArg>-a</ProductArg>
    <ProductInstallArg>-i</ProductInstallArg><ProductInsCmple>layer</ProductInsCmple>
    <ForkInstall>1</ForkInstall></item>
  <item><ProductID>20001</ProductID><Url_Downx64>http://c/n64</Url_Downx64><md5_64>n3</md5_64></item>
  <item><ProductID>20002</ProductID><Url_Down>http://c/t32</Url_Down><ForceInstall>True</ForceInstall></item>
  <item><ProductName>no id</ProductName><Url_Down>http://c/x</Url_Down></item>
  <item><ProductID>20003</ProductID><ProductName>no package</ProductName></item>
  <items><ProductID>20004</ProductID><Url_Down>http://c/y</Url_Down></items>
</bind>
</downloader></vlrp>)";

// Quotes text as a JSON string so the XML documents can sit inside the emulator scenario; it
// escapes only the quote, backslash and newline, which covers every character these documents
// need.
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// A port on loopback that is bound but not listening: every connection to it is refused.
class ClosedPort {
  public:
    // Binding to port 0 lets the system pick a free loopback port, which getsockname reports. With
    // no listen, connections are refused while fd_ stays open, and port_ stays 0 if any step
    // fails.
    ClosedPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Not copyable, so the socket is closed exactly once.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class ServerXmlTest : public ::testing::Test {
  protected:
    // One emulator serves the whole suite. Runtime answers are keyed by product id and platform,
    // or by product id alone: 404 is an HTML error page, 2 has a root other than vlrp, and 3 has
    // only an empty bind. A static entry serves the full document.
    static void SetUpTestSuite() {
        const std::string scenario =
            R"({"config_server":{"runtime":{)"
            R"("10734/win_x64":{"xml":)" +
            JsonText(kFullRuntime) + R"(},"10734/win_x86":{"xml":)" + JsonText(kBindRuntime) +
            R"(},"404":{"status":404,"body":"<html><body>Not Found</body></html>"},)"
            R"("2":{"xml":"<config><downloader><runtime><name>x</name></runtime></downloader></config>"},)"
            R"("3":{"xml":"<vlrp><downloader><bind/></downloader></vlrp>"})"
            R"(},"static":{"lumio_site":{"xml":)" +
            JsonText(kFullRuntime) + "}}}}";
        std::string error;
        // release leaves the emulator with a raw pointer owned by the suite and deleted in
        // TearDownTestSuite.
        emulator_ = ServicesEmulator::Start(scenario, &error).release();
        ASSERT_NE(emulator_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete emulator_;
        emulator_ = nullptr;
    }

    // Every service is a fake: a fixed sign and file version, the platform read from is64Bit_ at
    // call time, a fixed track id, and a config event copied into event_ for inspection.
    ServerXmlTest() {
        services_.statistics = &statistics_;
        services_.clientSign = [](std::u16string_view) { return Utf8ToWide(kSign); };
        services_.ownFileVersion = [] { return u"2.4.6.8"; };
        services_.is64BitSystem = [this] { return is64Bit_; };
        services_.downloaderConfigEvent = [this](const DownloaderConfigEvent& event) { event_ = event; };
        services_.fetchTrackId = [](const std::string&) { return u"trk-1"; };
        product_.productBrand = u"Velmora";
        // The product points at the emulator, so every runtime query reaches it.
        product_.serverHost = Utf8ToWide(emulator_->ServerHost());
        product_.productId = u"10734";
        product_.downurl.url = u"http://127.0.0.2:9/embedded/a32.run";
        product_.privacyAgreementUrl = u"http://local/privacy";
    }
    // Each test starts from a reset emulator, so the requests it counts are only its own.
    void SetUp() override { ASSERT_TRUE(emulator_->Reset()); }

    std::vector<EmulatorRequest> ConfigRequests() const { return emulator_->WaitForRequests("config", 1); }

    static ServicesEmulator* emulator_;
    LoggedMachine machine_;
    StatStore statistics_;
    ServerXmlServices services_;
    ProductConfig product_;
    ServerRuntimeConfig server_;
    bool is64Bit_ = true;
    std::optional<DownloaderConfigEvent> event_;
};

ServicesEmulator* ServerXmlTest::emulator_ = nullptr;

// The banner's time parameter: the URL before it, and the time it names within [before, after].
void ExpectTimeParameter(const std::u16string& banner, const std::u16string& expectedStart,
                         std::time_t before) {
    // after is read once the call under test has finished, so a correct timestamp lies between
    // before and after; the text following expectedStart must be all digits.
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(banner.rfind(expectedStart, 0), 0u) << WideToUtf8(banner);
    const std::string seconds = WideToUtf8(banner.substr(expectedStart.size()));
    ASSERT_FALSE(seconds.empty());
    ASSERT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;
    const long long value = std::stoll(seconds);
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

TEST_F(ServerXmlTest, RuntimeQueryFillsEveryValue) {
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(LoadServerXml(product_, server_, services_));

    const auto requests = ConfigRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].version, "HTTP/1.0");
    EXPECT_EQ(requests[0].target, std::string("/rest/v2/downloader/runtime/?client_sign=") + kSign +
                                      "&product_id=10734&kiv=2.4.6&platform=win_x64");

    ServerRuntimeConfig expected = FullRuntimeExpected();
    // The banner already has a query, so the time is appended with &_t=; once it is checked, the
    // expected value takes the actual banner so the rest can be compared whole.
    ExpectTimeParameter(server_.bannerUrl, expected.bannerUrl + u"&_t=", before);
    expected.bannerUrl = server_.bannerUrl;
    EXPECT_EQ(server_, expected);
    // The privacy page is the product's own value, replaced.
    EXPECT_EQ(product_.privacyAgreementUrl, u"http://127.0.0.1:9/privacy");
    EXPECT_TRUE(product_.dependents.empty());

    // The same order as Md5List: md5, history 32, history 64, md5 64.
    EXPECT_EQ(statistics_.Get("serverxmlmd5"), "A1,H32,H64,A64");
    EXPECT_EQ(statistics_.Get("xmlprodcutver"), "5.2.0");
    EXPECT_EQ(statistics_.TrackId(), u"trk-1");
    ASSERT_TRUE(event_.has_value());
    // The event carries text as UTF-8, so the ù arrives as the two bytes C3 B9.
    EXPECT_EQ(event_->name, "Velmora L\xC3\xB9mio");
    EXPECT_EQ(event_->exeName, "lumio");
    // 5368709120 is above 2^32, so the size must be kept in 64 bits to arrive whole.
    EXPECT_EQ(event_->pkgSize, 5368709120LL);
    // pkgUrl is the 32-bit package even on this 64-bit system; the 64-bit package has its own
    // fields.
    EXPECT_EQ(event_->pkgUrl, "http://127.0.0.2:9/a32.run");
    EXPECT_EQ(event_->pkgMd5, "A1");
    EXPECT_EQ(event_->x64PkgUrl, "http://127.0.0.2:9/a64.run");
    EXPECT_EQ(event_->x64PkgMd5, "A64");
    EXPECT_EQ(event_->errorCode, 0);

    const std::string log = machine_.Log().Text();
    // serverHost ends in a slash, so the path is appended directly.
    const std::string url = WideToUtf8(product_.serverHost) +
                            "rest/v2/downloader/runtime/?client_sign=" + kSign +
                            "&product_id=10734&kiv=2.4.6&platform=win_x64";
    EXPECT_NE(log.find(TestLog::Line("[INFO] %d - LoadServerXml, url=[%s].", url.c_str())),
              std::string::npos);
    EXPECT_NE(log.find(TestLog::Line("[INFO] %d - LoadServerXml downloader.runtime.")), std::string::npos);
}

TEST_F(ServerXmlTest, StaticDocumentBesideThePackage) {
    product_.appId = u"lumio";
    product_.channel = u"site";
    // The package URL sits on the emulator, so the static document beside it is fetched from the
    // emulator too.
    product_.downurl.url = product_.serverHost + u"packages/lumio/a32.run";
    const std::time_t before = std::time(nullptr);
    InstallerState state;
    state.product = product_;
    // This overload reads state.product and fills state.server.
    ASSERT_TRUE(LoadServerXml(state, services_));

    const auto requests = ConfigRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/packages/lumio/xml/lumio_site.xml");
    ServerRuntimeConfig expected = FullRuntimeExpected();
    ExpectTimeParameter(state.server.bannerUrl, expected.bannerUrl + u"&_t=", before);
    expected.bannerUrl = state.server.bannerUrl;
    EXPECT_EQ(state.server, expected);
    EXPECT_EQ(statistics_.Get("serverxmlmd5"), "A1,H32,H64,A64");
}

TEST_F(ServerXmlTest, ServerDependentsMergeIntoTheProduct) {
    is64Bit_ = false;  // the emulator keeps the dependents' document for 32-bit systems
    DependentItem codecs;
    codecs.productId = u"10756";
    codecs.productName = u"Codec Pack";
    codecs.urlDown = u"http://local/c32";
    DependentItem companion;
    companion.productId = u"10819";
    companion.urlDown = u"http://local/o32";
    product_.dependents = {codecs, companion};
    // 10756 is marked forced beforehand, and the server's ForceInstall of false must override
    // that.
    statistics_.SetBindForced(10756, true);

    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(LoadServerXml(product_, server_, services_));
    ASSERT_EQ(ConfigRequests().at(0).Query("platform"), "win_x86");

    DependentItem replaced;
    replaced.productId = u"10756";
    replaced.productName = u"Codec Pack 2";
    replaced.productExe = u"codecs2";
    replaced.urlDown = u"http://c/c32";
    replaced.urlDownX64 = u"http://c/c64";
    replaced.md5 = u"c1";
    replaced.historyMd5x32 = u"c2";
    replaced.md5x64 = u"c3";
    replaced.historyMd5x64 = u"c4";
    replaced.fileSize = u"77";
    replaced.forceInstall = u"false";
    replaced.productArg = u"-a";
    replaced.productInstallArg = u"-i";
    replaced.productInsCmple = u"layer";
    replaced.forkInstall = u"1";
    DependentItem only64;
    only64.productId = u"20001";
    only64.urlDownX64 = u"http://c/n64";
    only64.md5x64 = u"n3";
    DependentItem otherCase;
    otherCase.productId = u"20002";
    otherCase.urlDown = u"http://c/t32";
    otherCase.forceInstall = u"True";
    // The replacement moves to the end; the new ones follow in document order.
    const std::vector<DependentItem> expected = {companion, replaced, only64, otherCase};
    // Items with no ProductID or with neither download URL are dropped, and so is the <items>
    // element; an item with only a 64-bit URL is kept.
    EXPECT_EQ(product_.dependents, expected);

    const auto bound = statistics_.BindTasks();
    // Each kept server item becomes a bind task keyed by its numeric id; the embedded companion,
    // absent from the document, gets none.
    ASSERT_EQ(bound.size(), 3u);
    EXPECT_EQ(bound.at(10756).forced, 0);
    EXPECT_EQ(bound.at(10756).packageMd5, u"c1,c2,c4,c3");
    EXPECT_EQ(bound.at(20001).forced, 1);  // a missing ForceInstall installs it without asking
    EXPECT_EQ(bound.at(20001).packageMd5, u"n3");
    EXPECT_EQ(bound.at(20002).forced, 0);  // the comparison is exact
    EXPECT_EQ(statistics_.Get("serverxmlmd5"), "M,M64");
    EXPECT_EQ(statistics_.Get("xmlprodcutver"), "6.0");
    // Without a banner of its own the page still gets its time parameter.
    ExpectTimeParameter(server_.bannerUrl, u"?_t=", before);

    const std::string log = machine_.Log().Text();
    // Every <item> is logged before it is checked, even the one without an id (an empty pid) and
    // the one without a package; the <items> element never is.
    for (const char* pid : {"10756", "20001", "20002", "", "20003"}) {
        EXPECT_NE(log.find(TestLog::Line("[INFO] %d - LoadServerXml bind.item pid=[%s].", pid)),
                  std::string::npos)
            << pid;
    }
    EXPECT_EQ(log.find("pid=[20004]"), std::string::npos);
}

TEST_F(ServerXmlTest, AnswersWithoutARuntimeDocumentSetNothing) {
    ClosedPort closed;
    // A port of 0 means the socket was never set up, which would leave the closed-port case
    // untested.
    ASSERT_NE(closed.port(), 0);
    struct Case {
        const char* what;
        std::u16string serverHost;
        std::u16string productId;
        int errorCode;
        bool downloader;  // the document has a downloader element, so the banner gets its parameter
    };
    const Case cases[] = {
        {"closed port", u"http://127.0.0.1:" + Utf8ToWide(std::to_string(closed.port())) + u"/", u"10734", 7,
         false},
        {"error page", product_.serverHost, u"404", 0, false},
        {"no vlrp", product_.serverHost, u"2", 0, false},
        {"empty downloader", product_.serverHost, u"3", 0, true},
    };
    for (const Case& c : cases) {
        // A fresh StatStore and a cleared event_ for each case prove that these values were
        // written by this call.
        StatStore statistics;
        services_.statistics = &statistics;
        event_.reset();
        ProductConfig product = product_;
        product.serverHost = c.serverHost;
        product.productId = c.productId;
        ServerRuntimeConfig server;
        const std::time_t before = std::time(nullptr);
        // LoadServerXml returns true for every one of these answers; only the values it fills show
        // that nothing usable came back.
        EXPECT_TRUE(LoadServerXml(product, server, services_)) << c.what;

        ServerRuntimeConfig expected;
        // Only a document with a downloader element gives the banner its bare ?_t= parameter;
        // every other field stays default.
        if (c.downloader) {
            ExpectTimeParameter(server.bannerUrl, u"?_t=", before);
            expected.bannerUrl = server.bannerUrl;
        }
        EXPECT_EQ(server, expected) << c.what;
        // No document supplied a privacy page, so the product keeps its own.
        EXPECT_EQ(product.privacyAgreementUrl, u"http://local/privacy") << c.what;
        // The values are set, from nothing.
        const auto values = statistics.Values();
        EXPECT_EQ(values.at("serverxmlmd5"), "") << c.what;
        EXPECT_EQ(values.at("xmlprodcutver"), "") << c.what;
        ASSERT_TRUE(event_.has_value()) << c.what;
        EXPECT_EQ(event_->errorCode, c.errorCode) << c.what;
        EXPECT_EQ(event_->pkgSize, 0) << c.what;
        EXPECT_EQ(statistics.TrackId(), u"trk-1") << c.what;
    }
    // The closed port never reaches the emulator, so only the other three cases are recorded.
    EXPECT_EQ(emulator_->WaitForRequests("config", 3).size(), 3u);
    // No case reached a runtime element, so that log line never appears.
    EXPECT_EQ(machine_.Log().Text().find("downloader.runtime"), std::string::npos);
}

}  // namespace
