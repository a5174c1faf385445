// After the installation: the product and the companion start, and the pages open in the preferred
// browser. The browsers, the desktop's handler and the product are small scripts that record how they
// were started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "config/tests/config_test_env.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "install/tests/install_test_support.h"
#include "platform/folders.h"

namespace {

class ProductLaunchTest : public ::testing::Test {
  protected:
    ProductLaunchTest()
        : bin_(machine_.Folder("bin")),
          record_(machine_.Folder("records") + "/started.txt"),
          path_("PATH", bin_),
          manager_(TestServices(statistics_, false)) {
        InstallerState& state = manager_.State();
        UseDemoProduct(state, machine_.Folder("work"));
        state.run.installPath = Utf8ToWide(machine_.Folder("apps")) + u"/";
        ProductConfig& product = state.product;
        product.productArg = u"--first-run \"a b\"";
        product.downurl.url = u"http://127.0.0.1:9/cbs_down/lumio.run";
        product.installErrorUrl = u"http://local/error";
        product.userAgreementUrl = u"http://local/eula";
        product.privacyAgreementUrl = u"http://local/privacy";
        manager_.BuildProductAndDepentTask();
        manager_.BuildInstallPara({u"it"});
    }

    // A program that appends its name, its folder and its arguments to the record, one per line.
    void AddProgram(const std::string& path) const {
        WriteFileBytes(path, "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$PWD\" \"$@\" >> '" + record_ + "'\n");
        ::chmod(path.c_str(), 0755);
    }
    // The addresses in the record once it has count lines, sorted (the browsers run side by side).
    std::vector<std::string> OpenedUrls(std::size_t count) const {
        std::vector<std::string> urls;
        for (const auto& line : Started(count)) {
            if (line.rfind("http", 0) == 0) {
                urls.push_back(line);
            }
        }
        std::sort(urls.begin(), urls.end());
        return urls;
    }
    // The record once it has count lines.
    std::vector<std::string> Started(std::size_t count) const {
        EXPECT_TRUE(WaitUntil([&] { return FileLines(record_).size() >= count; }));
        return FileLines(record_);
    }

    ConfigTestMachine machine_;
    std::string bin_;
    std::string record_;
    ScopedEnv path_;
    StatStore statistics_;
    KivMgr manager_;
};

TEST_F(ProductLaunchTest, BrowserPriority) {
    struct Case {
        std::vector<std::string> installed;
        std::string opens;
    };
    const Case cases[] = {
        {{"opera", "firefox", "google-chrome"}, "google-chrome"},
        {{"opera", "epiphany", "firefox"}, "firefox"},
        {{"opera", "epiphany", "xdg-open"}, "epiphany"},
        {{"opera", "xdg-open"}, "opera"},
        {{"xdg-open"}, "xdg-open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opens);
        TempDir bin;
        ScopedEnv path("PATH", bin.path());
        for (const auto& name : c.installed) {
            AddProgram(bin / name);
        }
        ::unlink(record_.c_str());
        EXPECT_TRUE(manager_.OpenURL(u" http://127.0.0.1:9/page?x=1 ", false));
        const auto started = Started(3);
        ASSERT_EQ(started.size(), 3u);
        EXPECT_EQ(started[0], c.opens);
        EXPECT_EQ(started[2], "http://127.0.0.1:9/page?x=1");
    }
    EXPECT_NE(machine_.LogText().find("priority browser open url=[http://127.0.0.1:9/page?x=1], ret=[42]."),
              std::string::npos);
    EXPECT_NE(machine_.LogText().find(" - browser open url=[http://127.0.0.1:9/page?x=1], ret=[42]."),
              std::string::npos);
}

TEST_F(ProductLaunchTest, OnlyWebPagesAreOpened) {
    AddProgram(bin_ + "/firefox");
    for (const char16_t* url : {u"file:///etc/passwd", u"-new-window", u"javascript:alert(1)", u"http://"}) {
        EXPECT_FALSE(manager_.OpenURL(url, true)) << WideToUtf8(url);
    }
    EXPECT_EQ(statistics_.Get("installpageopencode"), "2");
    EXPECT_FALSE(statistics_.Get("installpageopentime").empty());
    EXPECT_TRUE(FileLines(record_).empty());
    // Without any browser or handler nothing opens.
    TempDir empty;
    ScopedEnv path("PATH", empty.path());
    EXPECT_FALSE(manager_.OpenURL(u"http://127.0.0.1:9/", false));
}

TEST_F(ProductLaunchTest, FinishPagesCarryTheQuery) {
    AddProgram(bin_ + "/firefox");
    manager_.State().server.urlJump = u"http://127.0.0.1:9/a;;http://127.0.0.1:9/b?x=1;www.no-scheme";
    manager_.State().server.version = u"5.2.0";
    manager_.Effective().installPageUrl = u"http://127.0.0.1:9/thanks";
    EXPECT_TRUE(manager_.OpenFinishPages());
    const auto urls = OpenedUrls(9);
    ASSERT_EQ(urls.size(), 3u);
    const std::string query = "client_sign=TESTSIGN&m_nProductID=10734&installtime=";
    EXPECT_EQ(urls[0].rfind("http://127.0.0.1:9/a?" + query, 0), 0u) << urls[0];
    EXPECT_EQ(urls[1].rfind("http://127.0.0.1:9/b?x=1&" + query, 0), 0u) << urls[1];
    EXPECT_EQ(urls[2].rfind("http://127.0.0.1:9/thanks?" + query, 0), 0u) << urls[2];
    EXPECT_NE(urls[2].find("&product_version=5.2.0"), std::string::npos);
    EXPECT_NE(machine_.LogText().find("jump url=[www.no-scheme] is invalid."), std::string::npos);
    EXPECT_EQ(statistics_.Get("installpageopencode"), "42");

    manager_.Effective().installPageUrl = u"thanks";
    EXPECT_FALSE(manager_.OpenFinishPages());
    manager_.Effective().installPageUrl.clear();
    EXPECT_FALSE(manager_.OpenFinishPages());
}

TEST_F(ProductLaunchTest, ProductStartsInItsFolderWithItsArguments) {
    const std::string folder = WideToUtf8(manager_.State().run.installPath) + "Velmora/Velmora Lumio/";
    ASSERT_TRUE(CreateDirectoryTree(folder));
    AddProgram(folder + "lumio");
    EXPECT_TRUE(manager_.StartProduct());
    const auto started = Started(4);
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(started[0], "lumio");
    EXPECT_EQ(started[1] + "/", folder);
    EXPECT_EQ(started[2], "--first-run");
    EXPECT_EQ(started[3], "a b");
    EXPECT_EQ(statistics_.Get("prodstartcode"), "42");

    ::unlink((folder + "lumio").c_str());
    EXPECT_FALSE(manager_.StartProduct());
    EXPECT_EQ(statistics_.Get("prodstartcode"), "2");
}

TEST_F(ProductLaunchTest, PackagePageErrorPageAndAgreements) {
    AddProgram(bin_ + "/firefox");
    EXPECT_TRUE(manager_.OpenPackagePage());
    EXPECT_EQ(statistics_.Get("browserdown"), "1");
    EXPECT_TRUE(manager_.OpenInstallErrorPage());
    manager_.State().server.installErrorUrl = u"http://server/error";
    manager_.State().server.userAgreementUrl = u"http://server/eula";
    EXPECT_TRUE(manager_.OpenInstallErrorPage());
    EXPECT_EQ(OpenedUrls(9), (std::vector<std::string>{"http://127.0.0.1:9/retry/lumio.run",
                                                       "http://local/error", "http://server/error"}));
    EXPECT_EQ(manager_.UserAgreementUrl(), u"http://server/eula");
    EXPECT_EQ(manager_.PrivacyAgreementUrl(), u"http://local/privacy");
    manager_.State().server.installErrorUrl.clear();
    manager_.State().product.installErrorUrl.clear();
    EXPECT_FALSE(manager_.OpenInstallErrorPage());
}

TEST_F(ProductLaunchTest, CompanionStartsInFloatMode) {
    const std::string program = machine_.Folder("orbisto") + "/orbisto";
    AddProgram(program);
    WriteMachineString(u"Software\\Velmora\\Velmora Orbisto", u"InstallName", Utf8ToWide(program));
    manager_.StartCompanion();
    const auto started = Started(3);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0], "orbisto");
    EXPECT_EQ(started[2], "-startmodel:floatmode");
    EXPECT_EQ(statistics_.Get("prodstartcode"), "42");
}

}  // namespace
