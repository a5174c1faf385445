/*
 * Checks the local product XML reader. LoadLocalXmlFromBytes fills the product, the config folder
 * and the run config path of an InstallerState, seeds StatStore, records channels in the registry
 * and announces the product through productSeriesReport. On failure it logs a line and leaves
 * state and statistics empty. The fixture injects the 64-bit answer and the beside-the-executable
 * folder through LocalXmlServices, and its LoggedMachine supplies folders, registry and log.
 * ChooseConfigFolder and ResolveInstallFolder are tested on their own through candidate callbacks
 * and registry entries.
 */
#include "config/local_xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/build_urls.h"
#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "telemetry/server_endpoint.h"
#include "testing/logged_machine.h"
#include "testing/machine_registry.h"

namespace {

// The reader stores channels under this key. The unnamed value holds the first channel ever seen,
// and a value named by AppID, or by ProductID when AppID is empty, holds the current one.
const std::u16string kTrnvox = u"Software\\Trnvox\\";

// Every element that is read, with a value of its own, plus one the installer ignores.
const std::string kFullProduct = R"(<?xml version="1.0" encoding="UTF-8"?>
<Product>
  <ProductSkin>night</ProductSkin>
  <ProductBrand>Velmora</ProductBrand>
  <ProductName>Velmora Lumio</ProductName>
  <ProductExe>lumio</ProductExe>
  <ProductArg>--first-run</ProductArg>
  <FoldBottom>0</FoldBottom>
  <ProductInstallArg>tok</ProductInstallArg>
  <ProductInsCmple>layer</ProductInsCmple>
  <CustomInstallPath></CustomInstallPath>
  <IsAllowInstallAdminPath>1</IsAllowInstallAdminPath>
  <ServerHost>http://127.0.0.1:18080/cfg</ServerHost>
  <ProductID>10734</ProductID>
  <AppID></AppID>
  <Channel>site</Channel>
  <Downurl><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>http://127.0.0.2:18081/a32.run</Url_Down><md5>A32</md5></Downurl>
  <Downurl_x64><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>http://127.0.0.3:18081/a64.run</Url_Down></Downurl_x64>
  <InstallTime>300</InstallTime>
  <Installurl><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Install>http://127.0.0.1:18080/thanks</Url_Install></Installurl>
  <Url_License>http://127.0.0.1:18080/lic</Url_License>
  <UserAgreementUrl>http://127.0.0.1:18080/eula</UserAgreementUrl>
  <PrivacyAgreementUrl>http://127.0.0.1:18080/privacy</PrivacyAgreementUrl>
  <Languages>Italiano, English</Languages>
  <Dotnetminver>4.5</Dotnetminver>
  <Dotneturl>http://127.0.0.4:18081/rt.run</Dotneturl>
  <AgreeUserLicense>1</AgreeUserLicense>
  <StartupProduct>0</StartupProduct>
  <Url_Jump><![CDATA[http://127.0.0.1:18080/j?a=1&b=2]]></Url_Jump>
  <InstallErrorUrl>http://127.0.0.1:18080/err</InstallErrorUrl>
  <NotSupportWin32>0</NotSupportWin32>
  <Dependent>
    <item><ProductID>10756</ProductID><ProductName>Codec Pack</ProductName><ProductExe>codecs</ProductExe>
      <Url_Down>http://127.0.0.5:18081/c32.run</Url_Down><Url_Downx64>http://127.0.0.5:18081/c64.run</Url_Downx64>
      <md5>C32</md5><md5_64>C64</md5_64><ForceInstall>true</ForceInstall><ProductArg>-q</ProductArg><ProductInstallArg>ia</ProductInstallArg>
      <ProductInsCmple>cl</ProductInsCmple><ForkInstall>0</ForkInstall></item>
  </Dependent>
  <ChannelFlag>7</ChannelFlag>
</Product>
)";

// The expected result of reading kFullProduct. CustomInstallPath, AppID and ChannelFlag stay
// default. The 64-bit download group is filled only when is64Bit is true.
ProductConfig FullProductExpected(bool is64Bit) {
    ProductConfig p;
    p.productSkin = u"night";
    p.productBrand = u"Velmora";
    p.productName = u"Velmora Lumio";
    p.productExe = u"lumio";
    p.productArg = u"--first-run";
    p.foldBottom = u"0";
    // The document's host has no trailing '/', and the reader appends one.
    p.serverHost = u"http://127.0.0.1:18080/cfg/";
    p.productInstallArg = u"tok";
    p.productInsCmple = u"layer";
    p.productId = u"10734";
    p.channel = u"site";
    // The third member is the group's md5. The x64 and install groups carry none, so theirs stay
    // empty.
    p.downurl = {u"1", u"http://127.0.0.2:18081/a32.run", u"A32"};
    if (is64Bit) {
        p.downurlX64 = {u"0", u"http://127.0.0.3:18081/a64.run", u""};
    }
    p.dotnetMinVer = u"4.5";
    p.dotnetUrl = u"http://127.0.0.4:18081/rt.run";
    p.installurl = {u"1", u"http://127.0.0.1:18080/thanks", u""};
    p.languages = u"Italiano, English";
    p.urlLicense = u"http://127.0.0.1:18080/lic";
    p.installTime = u"300";
    p.agreeUserLicense = u"1";
    p.isAllowInstallAdminPath = u"1";
    p.startupProduct = u"0";
    // CDATA text is taken verbatim, so '&' arrives unescaped.
    p.urlJump = u"http://127.0.0.1:18080/j?a=1&b=2";
    p.installErrorUrl = u"http://127.0.0.1:18080/err";
    DependentItem codecs;
    codecs.productId = u"10756";
    codecs.productName = u"Codec Pack";
    codecs.productExe = u"codecs";
    codecs.productArg = u"-q";
    codecs.productInstallArg = u"ia";
    codecs.productInsCmple = u"cl";
    codecs.urlDown = u"http://127.0.0.5:18081/c32.run";
    codecs.urlDownX64 = u"http://127.0.0.5:18081/c64.run";
    codecs.md5 = u"C32";
    codecs.md5x64 = u"C64";
    // Kept as the element's text, not turned into a bool.
    codecs.forceInstall = u"true";
    codecs.forkInstall = u"0";
    p.dependents = {codecs};
    p.userAgreementUrl = u"http://127.0.0.1:18080/eula";
    p.privacyAgreementUrl = u"http://127.0.0.1:18080/privacy";
    p.notSupportWin32 = u"0";
    return p;
}

// Product("") gives an empty <Product></Product> root.
std::string Product(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product>" + children + "</Product>";
}

// Mirrors the reader's default host: kBuildServerHost with one '/' appended if it lacks one.
std::u16string BuildServerHost() {
    std::u16string host = kBuildServerHost;
    if (host.back() != u'/') {
        host += u'/';
    }
    return host;
}

class LocalXmlTest : public ::testing::Test {
  protected:
    // Each load calls the lambda, so tests can flip is64Bit_ between loads. The
    // beside-the-executable candidate creates exe/<brand>/ and returns it with a trailing '/'.
    LocalXmlTest() {
        services_.statistics = &statistics_;
        services_.is64BitSystem = [this] { return is64Bit_; };
        services_.configFolders.besideExecutable = [this](std::u16string_view brand) {
            return Utf8ToWide(machine_.Folder("exe/" + WideToUtf8(brand))) + u"/";
        };
        state_.defaultInstallFolder = u"/opt/";
    }

    bool Load(const std::string& bytes) { return LoadLocalXmlFromBytes(bytes, state_, services_); }

    LoggedMachine machine_;
    StatStore statistics_;
    LocalXmlServices services_;
    InstallerState state_;
    bool is64Bit_ = true;
};

// A default string_view, with null data, counts as a missing resource, while a zero-length view
// over "" counts as empty, and the two log different lines. The root must be exactly Product,
// case-sensitive, and a Product nested deeper is not found. Each case gets a fresh StatStore and
// state, and a failure must leave both untouched.
TEST_F(LocalXmlTest, UnusableResourcesFailWithTheirLogLine) {
    struct Case {
        const char* what;
        std::string_view bytes;
        const char* logLine;
    };
    const std::string noProduct = "<Settings><Product><ProductID>1</ProductID></Product></Settings>";
    const std::string badXml = "<Product><ProductID>1</ProductID>";
    const std::string otherCase = "<product><ProductID>1</ProductID></product>";
    const Case cases[] = {
        {"missing", std::string_view(), "[ERROR] %d - LoadLocalXml, find failed!"},
        {"empty", std::string_view("", 0), "[ERROR] %d - LoadLocalXml, size error!"},
        {"not well-formed", badXml, "[ERROR] %d - LoadLocalXml err 3"},
        {"Product not the root", noProduct, "[ERROR] %d - LoadLocalXml, not find product."},
        {"product in lower case", otherCase, "[ERROR] %d - LoadLocalXml, not find product."},
    };
    for (const Case& c : cases) {
        StatStore statistics;
        services_.statistics = &statistics;
        InstallerState state;
        EXPECT_FALSE(LoadLocalXmlFromBytes(c.bytes, state, services_)) << c.what;
        EXPECT_NE(machine_.Log().Text().find(TestLog::Line(c.logLine)), std::string::npos) << c.what;
        EXPECT_EQ(state.product, ProductConfig{}) << c.what;
        EXPECT_TRUE(state.configFolder.empty()) << c.what;
        EXPECT_TRUE(statistics.Values().empty()) << c.what;
    }
}

TEST_F(LocalXmlTest, ReadsEveryElement) {
    // Both word sizes go through the same services_, and only the lambda's answer changes between
    // them.
    for (const bool is64Bit : {true, false}) {
        is64Bit_ = is64Bit;
        InstallerState state;
        ASSERT_TRUE(LoadLocalXmlFromBytes(kFullProduct, state, services_));
        // On a 32-bit system the 64-bit package group stays empty, however filled the document is.
        EXPECT_EQ(state.product, FullProductExpected(is64Bit)) << is64Bit;
    }
    EXPECT_NE(machine_.Log().Text().find(TestLog::Line("[INFO] %d - LoadLocalXml")), std::string::npos);
}

// A missing element gives an empty field, except FoldBottom ("1"), ServerHost (the build host with
// its '/') and Url_License (the build licence URL). The report base URL follows the resulting
// host.
TEST_F(LocalXmlTest, MissingElementsTakeTheirDefaults) {
    ASSERT_TRUE(Load(Product("")));
    ProductConfig expected;
    expected.foldBottom = u"1";
    expected.serverHost = BuildServerHost();
    expected.urlLicense = kBuildLicenseUrl;
    EXPECT_EQ(state_.product, expected);
    EXPECT_EQ(statistics_.ReportBaseUrl(), BuildServerHost());

    // The same for an empty root element.
    InstallerState state;
    ASSERT_TRUE(LoadLocalXmlFromBytes("<Product/>", state, services_));
    EXPECT_EQ(state.product, expected);
}

// An element that is present but empty behaves differently by field. FoldBottom keeps the empty
// text, while empty Url_License and ServerHost fall back to the build defaults. statistics_ is
// shared by every case, so at the end its base URL is the last case's host.
TEST_F(LocalXmlTest, PresentButEmptyValues) {
    struct Case {
        std::string children;
        std::u16string ProductConfig::*field;
        std::u16string expected;
    };
    const Case cases[] = {
        {"<FoldBottom></FoldBottom>", &ProductConfig::foldBottom, u""},
        {"<FoldBottom>0</FoldBottom>", &ProductConfig::foldBottom, u"0"},
        {"<Url_License></Url_License>", &ProductConfig::urlLicense, kBuildLicenseUrl},
        {"<Url_License>http://x/l</Url_License>", &ProductConfig::urlLicense, u"http://x/l"},
        {"<ServerHost>http://h:1</ServerHost>", &ProductConfig::serverHost, u"http://h:1/"},
        {"<ServerHost>http://h:1/</ServerHost>", &ProductConfig::serverHost, u"http://h:1/"},
        // An empty host would turn every server address into a bare path.
        {"<ServerHost></ServerHost>", &ProductConfig::serverHost, BuildServerHost()},
        {"<ServerHost><![CDATA[http://h/a&b]]></ServerHost>", &ProductConfig::serverHost, u"http://h/a&b/"},
    };
    for (const Case& c : cases) {
        InstallerState state;
        ASSERT_TRUE(LoadLocalXmlFromBytes(Product(c.children), state, services_)) << c.children;
        EXPECT_EQ(state.product.*c.field, c.expected) << c.children;
    }
    EXPECT_EQ(statistics_.ReportBaseUrl(), u"http://h/a&b/");
}

// An item is kept only if it has a ProductID and at least one of Url_Down or Url_Downx64. Only
// children named item count. Kept items stay in document order, so 10756 comes before 10819.
TEST_F(LocalXmlTest, DependentsNeedAnIdAndAPackage) {
    ASSERT_TRUE(Load(Product(R"(<ProductID>10734</ProductID><Dependent>
        <item><ProductName>no id</ProductName><Url_Down>http://c/1</Url_Down></item>
        <item><ProductID>501</ProductID><ProductName>no package</ProductName></item>
        <item/>
        <item><ProductID>10756</ProductID><Url_Downx64>http://c/64</Url_Downx64></item>
        <items><ProductID>9</ProductID><Url_Down>http://c/9</Url_Down></items>
        <item><ProductID>10819</ProductID><Url_Down>http://c/o</Url_Down><ForceInstall>True</ForceInstall>
          <ForkInstall>1</ForkInstall></item>
      </Dependent>)")));

    ASSERT_EQ(state_.product.dependents.size(), 2u);
    const DependentItem& codecs = state_.product.dependents[0];
    EXPECT_EQ(codecs.productId, u"10756");
    EXPECT_EQ(codecs.forceInstall, u"true");  // missing: installed without asking
    EXPECT_EQ(codecs.urlDown, u"");
    EXPECT_EQ(codecs.urlDownX64, u"http://c/64");
    const DependentItem& companion = state_.product.dependents[1];
    EXPECT_EQ(companion.productId, u"10819");
    // The text is kept as written, "True" with a capital.
    EXPECT_EQ(companion.forceInstall, u"True");
    EXPECT_EQ(companion.forkInstall, u"1");

    // Only kept items reach the report, forced exactly when ForceInstall is "true".
    const auto bound = statistics_.BindTasks();
    ASSERT_EQ(bound.size(), 2u);
    // 10756's forceInstall defaulted to "true" and so gives 1. 10819's "True" gives 0.
    EXPECT_EQ(bound.at(10756).forced, 1);
    EXPECT_EQ(bound.at(10819).forced, 0);

    // Every item is logged, dropped ones too.
    const std::string log = machine_.Log().Text();
    // The item without an id and the empty <item/> both log pid=[], and the item without a
    // package, 501, is logged even though it is dropped.
    for (const char* pid : {"", "501", "10756", "10819"}) {
        EXPECT_NE(log.find(TestLog::Line("[INFO] %d - LoadLocalXml, dependent.item pid=[%s].", pid)),
                  std::string::npos)
            << pid;
    }
    // An <items> element is neither kept nor logged.
    EXPECT_EQ(log.find("pid=[9]"), std::string::npos);
}

// With a usable machine data root, the folder is system/var/lib/<brand>/ under the test's system
// root. runConfigPath appends KIV_DOWNTASK_<ProductID>.xml, so brand Nordvik with id 77 gives
// .../Nordvik/KIV_DOWNTASK_77.xml.
TEST_F(LocalXmlTest, DerivesTheWorkFolderAndRunConfigPath) {
    ASSERT_TRUE(Load(Product("<ProductBrand>Nordvik</ProductBrand><ProductID>77</ProductID>")));
    const std::u16string machineFolder = Utf8ToWide(machine_.dir() / "system/var/lib/Nordvik/");
    EXPECT_EQ(state_.configFolder, machineFolder);
    EXPECT_EQ(state_.runConfigPath, machineFolder + u"KIV_DOWNTASK_77.xml");
    EXPECT_NE(machine_.Log().Text().find(
                  TestLog::Line("[INFO] %d - config folder=[%s].", WideToUtf8(machineFolder).c_str())),
              std::string::npos);
}

TEST_F(LocalXmlTest, WorkFolderFallsBackBesideTheExecutable) {
    // Machine-wide data cannot hold folders: its place is taken by a file.
    ASSERT_EQ(::mkdir((machine_.dir() / "system/var").c_str(), 0755), 0);
    WriteFileBytes(machine_.dir() / "system/var/lib", "not a folder");

    ASSERT_TRUE(Load(Product("<ProductID>10734</ProductID>")));
    const std::u16string exeFolder = Utf8ToWide(machine_.dir() / "exe/Velmora/");
    EXPECT_EQ(state_.configFolder, exeFolder);
    EXPECT_EQ(state_.runConfigPath, exeFolder + u"KIV_DOWNTASK_10734.xml");
    const std::string log = machine_.Log().Text();
    // Only the start of the warning is matched.
    EXPECT_NE(log.find("[WARN] " + std::to_string(CurrentThreadId()) + " - get default folder=["),
              std::string::npos);
}

// Candidates are tried in order: machine data, beside the executable, temporary. The first one
// that can be created wins. Each failure logs a WARN with the path and errno, an empty path logs
// err -1, and a failing temporary folder logs an ERROR but is still returned. Every case ends with
// the INFO config folder line.
TEST(ConfigFolderChoice, TheFirstWritableCandidateWins) {
    LoggedMachine machine;
    // A file where the folders should be: nothing can be made below it.
    const std::string blocker = machine.dir() / "blocker";
    WriteFileBytes(blocker, "not a folder");
    using Make = std::function<std::u16string(std::u16string_view)>;
    // usable creates its folder through machine.Folder. broken returns a path below a regular
    // file, so creating it fails with ENOTDIR.
    const auto usable = [&machine](std::string name) -> Make {
        return [&machine, name](std::u16string_view brand) {
            return Utf8ToWide(machine.Folder(name + "/" + WideToUtf8(brand))) + u"/";
        };
    };
    const auto broken = [&blocker](std::string name) -> Make {
        return [&blocker, name](std::u16string_view brand) {
            return Utf8ToWide(blocker + "/" + name + "/" + WideToUtf8(brand) + "/");
        };
    };
    const Make unknown = [](std::u16string_view) { return std::u16string(); };
    const std::string b = blocker;
    struct Case {
        const char* what;
        Make machineData, besideExecutable, temporary;
        std::string chosen;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"machine data", usable("data"), usable("exe"), usable("tmp"), machine.dir() / "data/Velmora/", {}},
        {"beside the executable",
         broken("data"),
         usable("exe"),
         usable("tmp"),
         machine.dir() / "exe/Velmora/",
         {TestLog::Line("[WARN] %d - get default folder=[%s/data/Velmora/] failed, err=[%d].", b.c_str(),
                        ENOTDIR)}},
        {"machine data unknown",
         unknown,
         usable("exe"),
         usable("tmp"),
         machine.dir() / "exe/Velmora/",
         {TestLog::Line("[WARN] %d - get default folder=[] failed, err=[-1].")}},
        {"temporary",
         broken("data"),
         broken("exe"),
         usable("tmp"),
         machine.dir() / "tmp/Velmora/",
         {TestLog::Line("[WARN] %d - get default folder=[%s/data/Velmora/] failed, err=[%d].", b.c_str(),
                        ENOTDIR),
          TestLog::Line("[WARN] %d - get exe folder=[%s/exe/Velmora/] failed, err=[%d].", b.c_str(),
                        ENOTDIR)}},
        {"temporary all the same",
         broken("data"),
         broken("exe"),
         broken("tmp"),
         b + "/tmp/Velmora/",
         {TestLog::Line("[WARN] %d - get default folder=[%s/data/Velmora/] failed, err=[%d].", b.c_str(),
                        ENOTDIR),
          TestLog::Line("[WARN] %d - get exe folder=[%s/exe/Velmora/] failed, err=[%d].", b.c_str(), ENOTDIR),
          TestLog::Line("[ERROR] %d - get temp folder=[%s/tmp/Velmora/] failed! err=[%d].", b.c_str(),
                        ENOTDIR)}},
    };
    for (const Case& c : cases) {
        // The log size is taken before the call, so each case compares only the text it appended.
        const std::size_t logBefore = machine.Log().Text().size();
        // The brand passed is empty, yet every expected path ends in Velmora/, so the candidates
        // receive Velmora when no brand is given.
        const std::u16string chosen =
            ChooseConfigFolder(u"", ConfigFolderCandidates{c.machineData, c.besideExecutable, c.temporary});
        EXPECT_EQ(chosen, Utf8ToWide(c.chosen)) << c.what;
        const std::string log = machine.Log().Text().substr(logBefore);
        std::string expected;
        for (const std::string& line : c.logged) {
            expected += line;
        }
        expected += TestLog::Line("[INFO] %d - config folder=[%s].", c.chosen.c_str());
        EXPECT_EQ(log, expected) << c.what;
    }
}

// The first load puts product_id, client_sign (39 characters), channel and defchannel into
// statistics, writes the channel both unnamed and under the product id, and announces once. The
// second load keeps "site" as defchannel and as the unnamed value. It writes "shop" under the
// AppID name and leaves the product id value at "site".
TEST_F(LocalXmlTest, RecordsTheChannelAndTheFirstStatistics) {
    std::vector<std::pair<std::string, std::string>> announced;
    services_.productSeriesReport = [&](const std::string& productId, const std::string& clientSign) {
        announced.emplace_back(productId, clientSign);
    };
    ASSERT_TRUE(Load(Product("<ProductID>10734</ProductID><Channel>site</Channel>")));

    const std::u16string sign = ReadClientSign(u"Velmora");
    EXPECT_EQ(sign.size(), 39u);
    EXPECT_EQ(statistics_.Get("product_id"), "10734");
    EXPECT_EQ(statistics_.Get("client_sign"), WideToUtf8(sign));
    EXPECT_EQ(statistics_.Get("channel"), "site");
    EXPECT_EQ(statistics_.Get("defchannel"), "site");
    EXPECT_EQ(ReadMachineString(kTrnvox, u""), u"site");
    EXPECT_EQ(ReadMachineString(kTrnvox, u"10734"), u"site");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], (std::pair<std::string, std::string>{"10734", WideToUtf8(sign)}));

    // A later run with another channel and an application id: the machine keeps its first channel, the
    // application's value gets the new one, and the client sign stays the machine's.
    StatStore second;
    services_.statistics = &second;
    InstallerState state;
    ASSERT_TRUE(LoadLocalXmlFromBytes(
        Product("<ProductID>10734</ProductID><AppID>lumio-app</AppID><Channel>shop</Channel>"), state,
        services_));
    EXPECT_EQ(second.Get("channel"), "shop");
    EXPECT_EQ(second.Get("defchannel"), "site");
    EXPECT_EQ(second.Get("client_sign"), WideToUtf8(sign));
    EXPECT_EQ(ReadMachineString(kTrnvox, u""), u"site");
    EXPECT_EQ(ReadMachineString(kTrnvox, u"lumio-app"), u"shop");
    EXPECT_EQ(ReadMachineString(kTrnvox, u"10734"), u"site");
}

// An existing custom folder replaces defaultInstallFolder. One that resolves nowhere leaves
// MakeInstallerState's system/opt/ in place.
TEST_F(LocalXmlTest, ProposesTheResolvedInstallFolder) {
    const std::string games = machine_.Folder("games");
    ASSERT_TRUE(Load(Product("<CustomInstallPath>" + games + "/</CustomInstallPath>")));
    EXPECT_EQ(state_.defaultInstallFolder, Utf8ToWide(games + "/"));

    // Nothing resolves: the program files folder stays.
    InstallerState state = MakeInstallerState();
    ASSERT_EQ(state.defaultInstallFolder, Utf8ToWide(machine_.dir() / "system/opt/"));
    ASSERT_TRUE(LoadLocalXmlFromBytes(Product("<CustomInstallPath>/kiv-no-such-disk/x/</CustomInstallPath>"),
                                      state, services_));
    EXPECT_EQ(state.defaultInstallFolder, Utf8ToWide(machine_.dir() / "system/opt/"));
}

// The cases show the order of resolution. A server path that exists beats a custom one that does
// not. %localappdata% in any letter case becomes ShellUserLocalAppData. A path that does not
// resolve, a relative path or an empty one falls back to the earlier installation whose PID
// matches, taking the folder above its brand folder, so /data/apps/Velmora/Velmora Lumio/ gives
// /data/apps/. An installation outside a Velmora folder, as for 10819, or no installation at all
// gives an empty result.
TEST(InstallFolderResolution, Cases) {
    LoggedMachine machine;
    const std::string existing = machine.Folder("games");
    const std::u16string localData = ShellUserLocalAppData();
    ASSERT_FALSE(localData.empty());
    // An earlier installation of product 10734 (and one of another product).
    WriteMachineDword(u"Software\\Velmora\\Velmora Lumio", u"PID", 10734);
    WriteMachineString(u"Software\\Velmora\\Velmora Lumio", u"InstallInfo", u"2024-01-01");
    WriteMachineString(u"Software\\Velmora\\Velmora Lumio", u"InstallPath",
                       u"/data/apps/Velmora/Velmora Lumio/");
    WriteMachineDword(u"Software\\Velmora\\Velmora Orbisto", u"PID", 10819);
    WriteMachineString(u"Software\\Velmora\\Velmora Orbisto", u"InstallInfo", u"2024-01-01");
    WriteMachineString(u"Software\\Velmora\\Velmora Orbisto", u"InstallPath", u"/srv/orbisto/");

    struct Case {
        const char* what;
        std::u16string productId;
        std::u16string custom;
        std::u16string server;
        std::u16string expected;
    };
    const std::u16string there = Utf8ToWide(existing + "/");
    const Case cases[] = {
        {"custom folder", u"10734", there, u"", there},
        {"server path wins", u"10734", u"/kiv-no-such-disk/x/", there, there},
        {"local data token", u"10734", u"%localappdata%", u"", localData},
        {"local data token in capitals", u"10734", u"%LOCALAPPDATA%", u"", localData},
        {"server local data token", u"10734", u"", u"%LocalAppData%", localData},
        {"missing root falls back to the earlier installation", u"10734", u"/kiv-no-such-disk/x/", u"",
         u"/data/apps/"},
        {"relative folder", u"10734", u"games/x", u"", u"/data/apps/"},
        {"nothing configured", u"10734", u"", u"", u"/data/apps/"},
        {"earlier installation outside a brand folder", u"10819", u"", u"", u""},
        {"no earlier installation", u"4242", u"/kiv-no-such-disk/x/", u"", u""},
    };
    for (const Case& c : cases) {
        ProductConfig product;
        product.productBrand = u"Velmora";
        product.productId = c.productId;
        product.customInstallPath = c.custom;
        EXPECT_EQ(ResolveInstallFolder(product, c.server), c.expected) << c.what;
    }
}

}  // namespace
