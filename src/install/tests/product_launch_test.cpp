// After the installation: the product and the companion start, and the pages open in the preferred
// browser. The browsers, the desktop's handler and the product are small scripts that record how they
// were started.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "install/tests/install_test_support.h"
#include "platform/folders.h"
#include "testing/logged_machine.h"
#include "testing/machine_registry.h"

namespace {

constexpr uid_t kNobody = 65534;

// As root, the installer runs elevated: the tests play a desktop user (nobody) who asked for it, as sudo
// tells. The test machine's folders are opened enough for that user to run the recording programs and
// write the record.
class ElevatedForNobody {
  public:
    explicit ElevatedForNobody(const LoggedMachine& machine)
        : sudoUid_("SUDO_UID", Elevated() ? std::to_string(kNobody) : ""), root_(machine.dir().path()) {
        if (Elevated()) {
            ::chmod(root_.c_str(), 0711);
        }
    }
    static bool Elevated() { return ::geteuid() == 0; }
    // A folder the session user may write.
    static void OpenToUser(const std::string& folder) {
        if (Elevated()) {
            ::chmod(folder.c_str(), 0777);
        }
    }
    // Lets the session user into every folder of path below the machine's own (the test's folders are
    // made for their owner only).
    void OpenPath(std::string path) const {
        if (!Elevated()) {
            return;
        }
        while (path.size() > root_.size() && path.rfind(root_ + "/", 0) == 0) {
            ::chmod(path.c_str(), 0755);
            path.resize(path.find_last_of('/', path.size() - 2));
        }
    }

  private:
    ScopedEnv sudoUid_;
    std::string root_;
};

class ProductLaunchTest : public ::testing::Test {
  protected:
    ProductLaunchTest()
        : elevated_(machine_),
          bin_(machine_.Folder("bin")),
          record_(RecordIn(machine_.Folder("records"))),
          path_("PATH", bin_),
          manager_(TestServices(statistics_, false)) {
        InstallerState state = manager_.State();
        UseDemoProduct(state, machine_.Folder("work"));
        state.run.installPath = Utf8ToWide(machine_.Folder("apps")) + u"/";
        ProductConfig& product = state.product;
        product.productArg = u"--first-run \"a b\"";
        product.downurl.url = u"http://127.0.0.1:9/cbs_down/lumio.run";
        product.installErrorUrl = u"http://local/error";
        product.userAgreementUrl = u"http://local/eula";
        product.privacyAgreementUrl = u"http://local/privacy";
        manager_.UpdateState([&](InstallerState& current) { current = state; });
        manager_.BuildProductAndDepentTask();
        manager_.BuildInstallPara({u"it"});
    }

    static std::string RecordIn(const std::string& folder) {
        ElevatedForNobody::OpenToUser(folder);
        return folder + "/started.txt";
    }
    // A program that appends its name, its folder and its arguments to the record, one per line.
    void AddProgram(const std::string& path) const {
        elevated_.OpenPath(path.substr(0, path.rfind('/')));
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

    LoggedMachine machine_;
    ElevatedForNobody elevated_;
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
        ::chmod(bin.path().c_str(), 0755);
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
    EXPECT_NE(
        machine_.Log().Text().find("priority browser open url=[http://127.0.0.1:9/page?x=1], ret=[42]."),
        std::string::npos);
    EXPECT_NE(machine_.Log().Text().find(" - browser open url=[http://127.0.0.1:9/page?x=1], ret=[42]."),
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

TEST_F(ProductLaunchTest, NoBrowserStartsWhenWebPagesAreNotAllowed) {
    AddProgram(bin_ + "/firefox");
    manager_.SetWebPagesAllowed(false);
    EXPECT_FALSE(manager_.OpenURL(u"http://127.0.0.1:9/page", true));
    EXPECT_TRUE(FileLines(record_).empty());
    EXPECT_EQ(statistics_.Get("installpageopencode"), "2");
    EXPECT_NE(machine_.Log().Text().find("open url skipped, no browser for this run"), std::string::npos);
    manager_.SetWebPagesAllowed(true);
    EXPECT_TRUE(manager_.OpenURL(u"http://127.0.0.1:9/page", false));
}

TEST_F(ProductLaunchTest, FinishPagesCarryTheQuery) {
    AddProgram(bin_ + "/firefox");
    manager_.UpdateState([](InstallerState& current) {
        current.server.urlJump = u"http://127.0.0.1:9/a;;http://127.0.0.1:9/b?x=1;www.no-scheme";
    });
    manager_.UpdateState([](InstallerState& current) { current.server.version = u"5.2.0"; });
    manager_.UpdateEffective(
        [](EffectiveValues& current) { current.installPageUrl = u"http://127.0.0.1:9/thanks"; });
    EXPECT_TRUE(manager_.OpenFinishPages());
    const auto urls = OpenedUrls(9);
    ASSERT_EQ(urls.size(), 3u);
    const std::string query = "client_sign=TESTSIGN&m_nProductID=10734&installtime=";
    EXPECT_EQ(urls[0].rfind("http://127.0.0.1:9/a?" + query, 0), 0u) << urls[0];
    EXPECT_EQ(urls[1].rfind("http://127.0.0.1:9/b?x=1&" + query, 0), 0u) << urls[1];
    EXPECT_EQ(urls[2].rfind("http://127.0.0.1:9/thanks?" + query, 0), 0u) << urls[2];
    EXPECT_NE(urls[2].find("&product_version=5.2.0"), std::string::npos);
    EXPECT_NE(machine_.Log().Text().find("jump url=[www.no-scheme] is invalid."), std::string::npos);
    EXPECT_EQ(statistics_.Get("installpageopencode"), "42");

    manager_.UpdateEffective([](EffectiveValues& current) { current.installPageUrl = u"thanks"; });
    EXPECT_FALSE(manager_.OpenFinishPages());
    manager_.UpdateEffective([](EffectiveValues& current) { current.installPageUrl.clear(); });
    EXPECT_FALSE(manager_.OpenFinishPages());
}

TEST_F(ProductLaunchTest, ProductStartsInItsFolderWithItsArguments) {
    const std::string folder = WideToUtf8(manager_.State().run.installPath) + "Velmora/Velmora Lumio/";
    ASSERT_TRUE(CreatePrivateFolderTree(folder));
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
    manager_.UpdateState(
        [](InstallerState& current) { current.server.installErrorUrl = u"http://server/error"; });
    manager_.UpdateState(
        [](InstallerState& current) { current.server.userAgreementUrl = u"http://server/eula"; });
    EXPECT_TRUE(manager_.OpenInstallErrorPage());
    EXPECT_EQ(OpenedUrls(9), (std::vector<std::string>{"http://127.0.0.1:9/retry/lumio.run",
                                                       "http://local/error", "http://server/error"}));
    EXPECT_EQ(manager_.UserAgreementUrl(), u"http://server/eula");
    EXPECT_EQ(manager_.PrivacyAgreementUrl(), u"http://local/privacy");
    manager_.UpdateState([](InstallerState& current) { current.server.installErrorUrl.clear(); });
    manager_.UpdateState([](InstallerState& current) { current.product.installErrorUrl.clear(); });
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

// The product, the companion and the browser run in the desktop user's session as that user, never as
// the elevated installer's root: the user's ids and groups, home and session environment, none of root's
// or sudo's own variables. As root with no desktop user, no browser is started at all; the product is
// then root's own.
TEST_F(ProductLaunchTest, ProgramsStartAsTheDesktopUserWhenElevated) {
    if (!ElevatedForNobody::Elevated()) {
        GTEST_SKIP() << "needs root to start programs as another user";
    }
    const struct passwd* nobody = ::getpwuid(kNobody);
    ASSERT_NE(nobody, nullptr);
    const std::string runtime = machine_.Folder("run-user");
    ASSERT_EQ(::chown(runtime.c_str(), kNobody, nobody->pw_gid), 0);
    const ScopedEnv display("DISPLAY", ":42");
    const ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-7");
    const ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime);
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
    const ScopedEnv sudoCommand("SUDO_COMMAND", "/usr/bin/kiv-installer");

    // Each program records who it runs as and what of the session it sees, ten lines.
    const auto addIdentityProgram = [&](const std::string& path) {
        WriteFileBytes(
            path,
            "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$(/usr/bin/id -u)\" \"$(/usr/bin/id -g)\" "
            "\"$(/usr/bin/id -G)\" \"$HOME\" \"${DISPLAY-}\" \"${WAYLAND_DISPLAY-}\" "
            "\"${XDG_RUNTIME_DIR-}\" \"${DBUS_SESSION_BUS_ADDRESS-}\" \"${SUDO_COMMAND-none}\" >> '" +
                record_ + "'\n");
        ::chmod(path.c_str(), 0755);
        elevated_.OpenPath(path.substr(0, path.rfind('/')));
    };
    const std::string folder = WideToUtf8(manager_.State().run.installPath) + "Velmora/Velmora Lumio/";
    ASSERT_TRUE(CreatePrivateFolderTree(folder));
    addIdentityProgram(folder + "lumio");
    const std::string companion = machine_.Folder("orbisto") + "/orbisto";
    addIdentityProgram(companion);
    WriteMachineString(u"Software\\Velmora\\Velmora Orbisto", u"InstallName", Utf8ToWide(companion));
    addIdentityProgram(bin_ + "/firefox");

    EXPECT_TRUE(manager_.StartProduct());
    Started(10);
    manager_.StartCompanion();
    Started(20);
    EXPECT_TRUE(manager_.OpenURL(u"http://127.0.0.1:9/page", false));
    const auto started = Started(30);
    ASSERT_EQ(started.size(), 30u);
    const std::string gid = std::to_string(nobody->pw_gid);
    for (std::size_t at = 0; at < started.size(); at += 10) {
        SCOPED_TRACE(started[at]);
        EXPECT_EQ(started[at + 1], std::to_string(kNobody));
        EXPECT_EQ(started[at + 2], gid);
        // The user's own groups, none of root's.
        EXPECT_EQ((" " + started[at + 3] + " ").find(" 0 "), std::string::npos) << started[at + 3];
        EXPECT_NE((" " + started[at + 3] + " ").find(" " + gid + " "), std::string::npos) << started[at + 3];
        EXPECT_EQ(started[at + 4], nobody->pw_dir);
        EXPECT_EQ(started[at + 5], ":42");
        EXPECT_EQ(started[at + 6], "wayland-7");
        EXPECT_EQ(started[at + 7], runtime);
        EXPECT_EQ(started[at + 8], "unix:path=" + runtime + "/bus");
        EXPECT_EQ(started[at + 9], "none");
    }
    EXPECT_EQ(started[0], "lumio");
    EXPECT_EQ(started[10], "orbisto");
    EXPECT_EQ(started[20], "firefox");

    // Root's own runtime folder is not handed to the user.
    {
        const std::string rootRuntime = machine_.Folder("run-root");
        const ScopedEnv rootRuntimeDir("XDG_RUNTIME_DIR", rootRuntime);
        EXPECT_TRUE(manager_.OpenURL(u"http://127.0.0.1:9/page", false));
        const auto more = Started(40);
        ASSERT_EQ(more.size(), 40u);
        EXPECT_NE(more[37], rootRuntime);
        EXPECT_EQ(more[37].rfind("/run/user/", 0) == 0 || more[37].empty(), true) << more[37];
    }

    // As root with nobody else to serve, no browser opens.
    const ScopedEnv noSudoUid("SUDO_UID", "");
    EXPECT_FALSE(manager_.OpenURL(u"http://127.0.0.1:9/page", false));
    EXPECT_NE(machine_.Log().Text().find("browser not started: the installer runs as root"),
              std::string::npos);
    EXPECT_EQ(FileLines(record_).size(), 40u);
    // The product still starts: the installer's user is the desktop's own then.
    EXPECT_TRUE(manager_.StartProduct());
    const auto asRoot = Started(50);
    ASSERT_EQ(asRoot.size(), 50u);
    EXPECT_EQ(asRoot[41], "0");
}

}  // namespace
