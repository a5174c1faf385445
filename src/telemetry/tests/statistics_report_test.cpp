// SendStatisticsReport against the services emulator's statistics receiver: the request, the report's
// keys in order, the file left beside it, and when nothing is sent.
#include "telemetry/statistics_report.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/harness.h"
#include "foundation/text_convert.h"
#include "testing/temp_dir.h"

namespace {

constexpr char kSign[] = "{5e1f0c2a-7b7d-4c1e-9a55-0d3c8f0a1b2cG}";

using Members = std::vector<std::pair<std::string, std::string>>;

// The report's members in the order they were sent; empty when the text is not a JSON object of strings.
Members ParseReport(const std::string& body) {
    Members members;
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr) {
        return members;
    }
    for (const cJSON* item = root->child; item != nullptr; item = item->next) {
        members.emplace_back(item->string, cJSON_IsString(item) ? item->valuestring : "<not a string>");
    }
    cJSON_Delete(root);
    return members;
}

std::vector<std::string> KeysOf(const Members& members) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : members) {
        keys.push_back(key);
    }
    return keys;
}

std::string ValueOf(const Members& members, const std::string& key) {
    for (const auto& [name, value] : members) {
        if (name == key) {
            return value;
        }
    }
    return "<absent>";
}

// A port on loopback that is bound but not listening: every connection to it is refused.
class ClosedPort {
  public:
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
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

std::string LocalStamp(std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
    return text;
}

class StatisticsReportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        emulator_ = ServicesEmulator::Start("{}", &error).release();
        ASSERT_NE(emulator_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete emulator_;
        emulator_ = nullptr;
    }

    StatisticsReportTest() {
        services_.statistics = &store_;
        services_.ownFileVersion = [] { return u"1.0.0.0"; };
        services_.ownFileName = [] { return u"Lumio-10734-v2"; };
        services_.osVersion = [] { return std::string("6.1.0"); };
        services_.is64BitSystem = [] { return true; };
        services_.ieVersion = [] { return u"-"; };
        services_.timeZone = [] { return 4294967291u; };
        services_.systemLcid = [] { return 0x0410u; };
        services_.screenSize = [] { return std::string("1920*1080"); };
        services_.tempFolder = [this] { return Utf8ToWide(files_.path()) + u"/"; };
        store_.SetReportBaseUrl(Utf8ToWide(emulator_->ServerHost()));
    }
    void SetUp() override { ASSERT_TRUE(emulator_->Reset()); }

    void Consent() {
        store_.SetEnabled(true);
        store_.SetText("client_sign", Utf8ToWide(kSign));
    }

    // The report files, by name.
    std::vector<std::pair<std::string, std::string>> Files() const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : std::filesystem::directory_iterator(files_.path())) {
            files.emplace_back(entry.path().filename().string(), ReadFileBytes(entry.path().string()));
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    static ServicesEmulator* emulator_;
    TempDir files_;
    StatStore store_;
    StatisticsReportServices services_;
};

ServicesEmulator* StatisticsReportTest::emulator_ = nullptr;

TEST_F(StatisticsReportTest, PostsTheReportAndLeavesItBesideTheOtherFiles) {
    // The report's text travels as the bytes it was stored in, whatever the process's locale.
    ScopedEnv locale("LC_ALL", "C");
    Consent();
    store_.SetText("product_id", u"10734");
    store_.SetText("channel", u"site");
    store_.SetText("selectlang", u"Italiano \u00e8");
    store_.SetNumber("downstatus", 2);
    store_.SetNumber("downcode", 7);
    store_.SetNumber("installstatus", 2);
    store_.SetNumber("installcode", 5);
    store_.SetText("resumedown", u"1");
    store_.SetText("kivver", u"999");             // the fixed key before the values wins
    store_.SetText("winver", u"from the store");  // a value wins over the fixed key after it
    store_.AddCdnIp(u"127.0.0.3");
    store_.AddCdnIp(u"127.0.0.2");
    store_.AddCdnUrl(u"http://127.0.0.2:18081/a.run");
    store_.AddRemark(u"lang", u"ITA", true);
    store_.AddRemark(u"size", u"12", false);
    store_.AddEventRemark(u"{\"pid\":123,\"event\":\"Close\",\"time\":\"100\",\"data\":\"x\"}");
    store_.SetBindForced(10819, true);
    store_.UpdateBindTask(10819, [](BindTaskStat& record) {
        record.downloadStart = 100;
        record.downloadEnd = 200;
        record.installStart = 300;
        record.installEnd = 400;
        record.installFailure = 3;
    });
    store_.UpdateBindTask(501, [](BindTaskStat& record) { record.downloadFailure = 12; });
    store_.SetTrackId(u"trk-1");
    store_.Crash() = CrashRecord{true, 0xC0000005u, 0x0040A1B2u, 4660u, u"kiv-installer", u".text"};

    const std::time_t before = std::time(nullptr);
    SendStatisticsReport(services_);
    const std::time_t after = std::time(nullptr);

    const auto requests = emulator_->WaitForRequests("statistics", 1);
    ASSERT_EQ(requests.size(), 1u);
    const EmulatorRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, std::string("/rest/v2/downloader/track?client_sign=") + kSign);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");

    const Members report = ParseReport(request.body);
    const std::vector<std::string> keys = {
        "product_id", "kivver", "kivversion", "kivnamepid",
        // the values, in byte order, without those already present
        "channel", "client_sign", "downcode", "downstatus", "installcode", "installstatus", "resumedown",
        "selectlang", "winver",
        // the fixed keys after them, without "winver"
        "winbits", "iever", "kivstart", "kivend", "downstate", "installstate", "cdniplist", "cdnurllist",
        "bindtasks", "binddownfail", "bindinstallfail", "binddowntime", "bindinstalltime", "crash",
        "crashcode", "crashattr", "crashoffset", "crashfilename", "crashsection", "timezone", "syslcid",
        "srceensize", "kivclose", "remark1", "remark2", "remark3", "kivtrackid"};
    EXPECT_EQ(KeysOf(report), keys) << request.body;

    const std::pair<const char*, std::string> values[] = {
        {"product_id", "10734"},
        {"kivver", "204"},
        {"kivversion", "1.0.0.0"},
        {"kivnamepid", "107342"},
        {"client_sign", kSign},
        {"selectlang", "Italiano \xC3\xA8"},
        {"winver", "from the store"},
        {"winbits", "64"},
        {"iever", "-"},
        {"kivstart", std::to_string(store_.StartTime())},
        {"downstate", "1007"},
        {"installstate", "2002"},
        {"cdniplist", "127.0.0.2,127.0.0.3"},
        {"cdnurllist", "http://127.0.0.2:18081/a.run"},
        {"bindtasks", "501,0;10819,1"},
        {"binddownfail", "501,12;10819,0"},
        {"bindinstallfail", "501,0;10819,3"},
        {"binddowntime", "501:0,0;10819:100,200"},
        {"bindinstalltime", "501:0,0;10819:300,400"},
        {"crash", "1"},
        {"crashcode", "3221225477"},
        {"crashattr", "0x0040A1B2"},
        {"crashoffset", "4660"},
        {"crashfilename", "kiv-installer"},
        {"crashsection", ".text"},
        {"timezone", "4294967291"},
        {"syslcid", "1040"},
        {"srceensize", "1920*1080"},
        {"remark1", "{\"lang\":\"ITA\"},{\"size\":12}"},
        {"remark2", "{123:\"Close,100,x\"}"},
        {"remark3", ""},
        {"kivtrackid", "trk-1"},
    };
    for (const auto& [key, value] : values) {
        EXPECT_EQ(ValueOf(report, key), value) << key;
    }
    for (const char* key : {"kivend", "kivclose"}) {
        const long long at = std::stoll(ValueOf(report, key));
        EXPECT_GE(at, before) << key;
        EXPECT_LE(at, after) << key;
    }

    // The same bytes, in a file named after the product and the local time.
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = files[0].first;
    ASSERT_EQ(name.size(), std::string("KIV_10734_T20240101000000.json").size()) << name;
    EXPECT_EQ(name.substr(0, 11), "KIV_10734_T");
    EXPECT_GE(name.substr(11, 14), LocalStamp(before));
    EXPECT_LE(name.substr(11, 14), LocalStamp(after));
    EXPECT_EQ(name.substr(25), ".json");
    EXPECT_EQ(files[0].second, request.body);
}

TEST_F(StatisticsReportTest, NothingWithoutConsentOrClientSign) {
    struct Case {
        const char* what;
        bool enabled;
        std::optional<std::u16string> clientSign;
    };
    const Case cases[] = {
        {"not enabled", false, Utf8ToWide(kSign)},
        {"no client sign", true, std::nullopt},
        {"empty client sign", true, u""},
    };
    for (const Case& c : cases) {
        StatStore store;
        store.SetReportBaseUrl(Utf8ToWide(emulator_->ServerHost()));
        store.SetEnabled(c.enabled);
        store.SetText("product_id", u"10734");
        if (c.clientSign) {
            store.SetText("client_sign", *c.clientSign);
        }
        store.Crash().crashed = true;  // not even after a crash
        services_.statistics = &store;
        SendStatisticsReport(services_);
        EXPECT_TRUE(Files().empty()) << c.what;
    }
    EXPECT_TRUE(emulator_->Requests("statistics").empty());
}

TEST_F(StatisticsReportTest, OneReportPerDependentProduct) {
    Consent();
    store_.SetDependentMode(true);
    store_.SetText("product_id", u"10734");
    store_.SetNumber("startupproduct", 10734);
    store_.SetText("serverxmlmd5", u"MAIN");
    store_.UpdateBindTask(10819, [](BindTaskStat& record) {
        record.forced = 1;
        record.packageMd5 = u"o1,o2";
        record.installFailure = 5;
    });
    store_.UpdateBindTask(501, [](BindTaskStat& record) {
        record.packageMd5 = u"c1";
        record.downloadFailure = 12;
    });

    SendStatisticsReport(services_);

    const auto requests = emulator_->WaitForRequests("statistics", 2);
    ASSERT_EQ(requests.size(), 2u);
    struct Expected {
        std::string id, md5, downstate, installstate;
    };
    const Expected expected[] = {{"501", "c1", "1012", "2000"}, {"10819", "o1,o2", "1000", "2002"}};
    const auto files = Files();
    ASSERT_EQ(files.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Members report = ParseReport(requests[i].body);
        const Expected& e = expected[i];
        EXPECT_EQ(ValueOf(report, "product_id"), e.id);
        EXPECT_EQ(ValueOf(report, "kivnamepid"), e.id);
        EXPECT_EQ(ValueOf(report, "startupproduct"), e.id);
        EXPECT_EQ(ValueOf(report, "serverxmlmd5"), e.md5);
        EXPECT_EQ(ValueOf(report, "downstate"), e.downstate);
        EXPECT_EQ(ValueOf(report, "installstate"), e.installstate);
        EXPECT_EQ(ValueOf(report, "bindtasks"), "");
        EXPECT_EQ(ValueOf(report, "binddowntime"), "");
        EXPECT_EQ(ValueOf(report, "bindinstalltime"), "");
        EXPECT_EQ(ValueOf(report, "binddownfail"), "-");
        EXPECT_EQ(ValueOf(report, "bindinstallfail"), "-");
        // Files sort by name: "KIV_10819_..." before "KIV_501_...".
        const auto& file = files[1 - i];
        EXPECT_EQ(file.first.rfind("KIV_" + e.id + "_T", 0), 0u) << file.first;
        EXPECT_EQ(file.second, requests[i].body);
    }
    // The store keeps what the last report set.
    EXPECT_EQ(store_.Get("product_id"), "10819");
}

TEST_F(StatisticsReportTest, AnUnreachableReceiverStillLeavesTheFileButNeverOverwritesOne) {
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    Consent();
    store_.SetText("product_id", u"10734");
    store_.SetReportBaseUrl(u"http://127.0.0.1:" + Utf8ToWide(std::to_string(closed.port())) + u"/");

    SendStatisticsReport(services_);
    auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ValueOf(ParseReport(files[0].second), "product_id"), "10734");

    // Files of the names the next reports would take are left as they are.
    std::filesystem::remove(files_ / files[0].first);
    const std::time_t now = std::time(nullptr);
    for (std::time_t at = now; at < now + 5; ++at) {
        WriteFileBytes(files_ / ("KIV_10734_T" + LocalStamp(at) + ".json"), "earlier");
    }
    SendStatisticsReport(services_);
    files = Files();
    EXPECT_EQ(files.size(), 5u);
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(bytes, "earlier") << name;
    }
}

TEST_F(StatisticsReportTest, SettersMayRunWhileTheReportIsSent) {
    Consent();
    store_.SetText("product_id", u"10734");
    std::atomic<bool> done{false};
    std::thread writer([this, &done] {
        for (std::uint32_t i = 0; !done.load(); ++i) {
            store_.SetNumber("downgrogress", i % 100);
            store_.AddCdnIp(u"127.0.0.2");
            store_.AddRemark(u"r", u"1", true);
            store_.UpdateBindTask(7, [i](BindTaskStat& record) { record.downloadEnd = static_cast<int>(i); });
            store_.SetTrackId(u"trk");
        }
    });
    SendStatisticsReport(services_);
    done.store(true);
    writer.join();
    const auto requests = emulator_->WaitForRequests("statistics", 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(ValueOf(ParseReport(requests[0].body), "product_id"), "10734");
}

// Eight digits as the receiver knows them; a 64-bit address whole, not cut to its lower half.
TEST(StatisticsHexAddress, EightDigitsOrAsManyAsTheAddressNeeds) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0x00000000"},
        {0x40A1B2, "0x0040A1B2"},
        {0xFFFFFFFF, "0xFFFFFFFF"},
        {0x100000000, "0x100000000"},
        {0x55D0C2A4B1F0, "0x55D0C2A4B1F0"},
        {0xFFFFFFFFFFFFFFFF, "0xFFFFFFFFFFFFFFFF"},
    };
    for (const auto& [address, text] : cases) {
        EXPECT_EQ(HexAddress(address), text);
    }
}

}  // namespace
