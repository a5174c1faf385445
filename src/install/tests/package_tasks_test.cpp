// Building the package tasks from the embedded configuration and the configuration server's document
// (served by the services emulator), and the checks the window runs before it installs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "emulator/harness.h"
#include "foundation/text_convert.h"
#include "install/dotnet_check.h"
#include "install/install_checks.h"
#include "install/kiv_mgr.h"
#include "install/tests/install_test_support.h"
#include "platform/resources.h"
#include "testing/logged_machine.h"
#include "testing/machine_registry.h"

namespace {

// The demo product's id, which the main task carries.
constexpr std::int32_t kMainId = 10734;
// The codecs dependent that MakeManager adds under the id "10756".
constexpr std::int32_t kCodecsId = 10756;

// The runtime document the emulator's configuration server returns for any request. The tests
// below find {cdn_url} replaced by the first CDN address and {size:lumio32.run} by that file's
// 3000 bytes. The empty 32-bit history gives the main MD5 list "M32,", while the 64-bit one gives
// "M64,H64".
const std::string kRuntime = R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/lumio32.run</download_url>
<download_url_x64>{cdn_url}/lumio64.run</download_url_x64>
<md5>M32</md5><history_md5_32></history_md5_32><md5_64>M64</md5_64><history_md5_64>H64</history_md5_64>
<filesize>{size:lumio32.run}</filesize>
<netfx_minver>4.5</netfx_minver><netfxlite_url>{cdn_url}/ndp.run</netfxlite_url>
</runtime></downloader></vlrp>)";

// The emulator and its CDN folder are made once for the whole suite; each test gets its own
// private machine and statistics store.
class PackageTasksTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        cdn_ = new TempDir();
        WriteFileBytes(*cdn_ / "lumio32.run", std::string(3000, 'a'));
        WriteFileBytes(*cdn_ / "lumio64.run", std::string(6400, 'b'));
        const std::string scenario = R"({"config_server":{"runtime":{"*":{"xml":)" + JsonText(kRuntime) +
                                     R"(}}},"cdn":{"addresses":["127.0.0.2"],"root":)" +
                                     JsonText(cdn_->path()) + "}}";
        std::string error;
        // The static pointer owns the emulator from here until TearDownTestSuite deletes it.
        emulator_ = ServicesEmulator::Start(scenario, &error).release();
        ASSERT_NE(emulator_, nullptr) << error;
    }
    // The emulator goes before the folder it serves from.
    static void TearDownTestSuite() {
        delete emulator_;
        emulator_ = nullptr;
        delete cdn_;
        cdn_ = nullptr;
    }

    // Builds a manager on the shared statistics store and the running emulator, with two
    // dependents: codecs, which has 32- and 64-bit packages and MD5s, and the companion, marked
    // for the fork instance. PrepareDown is left to the caller, so a test can change the state
    // first.
    std::unique_ptr<KivMgr> MakeManager(bool is64BitSystem) {
        auto manager = std::make_unique<KivMgr>(TestServices(statistics_, is64BitSystem));
        InstallerState state = manager->State();
        UseDemoProduct(state, machine_.Folder("work"));
        ProductConfig& product = state.product;
        // PrepareDown fetches the runtime document from this host.
        product.serverHost = Utf8ToWide(emulator_->ServerHost());
        product.downurl.url = u"http://127.0.0.2:9/embedded32.run";
        product.downurlX64.url = u"http://127.0.0.2:9/embedded64.run";
        DependentItem codecs;
        codecs.productId = u"10756";
        codecs.productName = u"Velmora Codec Pack";
        codecs.urlDown = u"http://c/codecs32.run";
        codecs.urlDownX64 = u"http://c/codecs64.run";
        codecs.md5 = u"c32";
        codecs.historyMd5x32 = u"ch32";
        codecs.md5x64 = u"c64";
        codecs.forceInstall = u"false";
        codecs.fileSize = u"77";
        DependentItem companion;
        companion.productId = u"10819";
        companion.productName = u"Velmora Orbisto";
        companion.urlDown = u"http://c/orb32.run";
        companion.urlDownX64 = u"http://c/orb64.run";
        // With this mark the companion is left out of a normal run's tasks and is the only
        // dependent a fork run keeps.
        companion.forkInstall = u"1";
        product.dependents = {codecs, companion};
        // Replaces the manager's whole state with the edited copy.
        manager->UpdateState([&](InstallerState& current) { current = state; });
        return manager;
    }

    // Records a non-fatal failure naming the id when the task is absent, and returns a default
    // task.
    static PackageTask TaskOf(const KivMgr& manager, std::int32_t id) {
        PackageTask task;
        EXPECT_TRUE(manager.FindTask(id, task)) << id;
        return task;
    }

    static TempDir* cdn_;
    static ServicesEmulator* emulator_;
    LoggedMachine machine_;
    StatStore statistics_;
};

TempDir* PackageTasksTest::cdn_ = nullptr;
ServicesEmulator* PackageTasksTest::emulator_ = nullptr;

// One dependent without a 64-bit package sends the whole run, the main product included, back to
// 32 bits, the same as a 32-bit system.
TEST_F(PackageTasksTest, BitnessChoosesPackagesUrlsAndMd5Lists) {
    struct Case {
        const char* name;
        bool is64BitSystem;
        bool codecsHasX64;
        std::u16string bits;
        std::u16string mainPackage;
        std::u16string mainMd5;
        std::u16string codecsUrl;
        std::u16string codecsMd5;
    };
    // For example, the second case gives the bits "32", the main package lumio32.run with "M32,",
    // and the codecs package codecs32.run with "c32,ch32".
    const Case cases[] = {
        {"64-bit system, every dependent has a 64-bit package", true, true, u"64", u"lumio64.run", u"M64,H64",
         u"http://c/codecs64.run", u"c64"},
        {"64-bit system, one dependent without", true, false, u"32", u"lumio32.run", u"M32,",
         u"http://c/codecs32.run", u"c32,ch32"},
        {"32-bit system", false, true, u"32", u"lumio32.run", u"M32,", u"http://c/codecs32.run", u"c32,ch32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = MakeManager(c.is64BitSystem);
        if (!c.codecsHasX64) {
            manager->UpdateState(
                [](InstallerState& current) { current.product.dependents[0].urlDownX64.clear(); });
        }
        // PrepareDown chooses the bitness, reads the server's document and builds the tasks.
        manager->PrepareDown();
        EXPECT_EQ(statistics_.Get("downpackagebits"), WideToUtf8(c.bits));
        const PackageTask main = TaskOf(*manager, kMainId);
        EXPECT_EQ(main.url, Utf8ToWide(emulator_->CdnUrls()[0]) + u"/" + c.mainPackage);
        EXPECT_EQ(main.md5List, c.mainMd5);
        EXPECT_EQ(main.kind, kKindProduct);
        EXPECT_EQ(main.serverVersion, u"5.2.0");
        // The document gives a size only for the 32-bit package, so the 64-bit main task expects
        // 0, while PackageSize still reports the 6400 bytes served.
        EXPECT_EQ(main.expectedSize, c.bits == u"32" ? 3000 : 0);
        EXPECT_EQ(manager->PackageSize(), c.bits == u"32" ? 3000U : 6400U);
        EXPECT_EQ(main.folder, manager->State().configFolder + u"10734/");
        const PackageTask codecs = TaskOf(*manager, kCodecsId);
        EXPECT_EQ(codecs.url, c.codecsUrl);
        EXPECT_EQ(codecs.md5List, c.codecsMd5);
        EXPECT_EQ(codecs.kind, kKindDependent);
        EXPECT_FALSE(codecs.forced);
        EXPECT_EQ(codecs.expectedSize, 77);
        EXPECT_EQ(codecs.folder, manager->State().configFolder + u"10756/");
        std::u16string folder32;
        std::u16string nativeFolder;
        ProgramFilesFolders(folder32, nativeFolder);
        // The default install folder follows the chosen bitness: the native program folder for 64
        // bits, the 32-bit one otherwise.
        EXPECT_EQ(manager->State().defaultInstallFolder, c.bits == u"64" ? nativeFolder : folder32);
    }
}

// The embedded address is checked with the MD5 the embedded configuration gives for it; without one the
// engine's checks for unchecked packages apply.
TEST_F(PackageTasksTest, LocalUrlTakesTheEmbeddedMd5) {
    // An empty embedded MD5 still leaves the separating comma in the list.
    const struct {
        std::u16string embeddedMd5;
        std::u16string md5List;
    } cases[] = {
        {u"", u","},  // shorter than 4 characters: the download engine skips the MD5 test
        {u"0123456789ABCDEF0123456789ABCDEF", u"0123456789ABCDEF0123456789ABCDEF,"},
    };
    // Each pass uses a 32-bit manager, so the embedded x86 address replaces the server's CDN
    // address.
    for (const auto& c : cases) {
        auto manager = MakeManager(false);
        manager->UpdateState([&](InstallerState& current) {
            current.product.downurl.onlyUseLocalUrl = u"1";
            current.product.downurl.md5 = c.embeddedMd5;
        });
        manager->PrepareDown();
        const PackageTask main = TaskOf(*manager, kMainId);
        EXPECT_EQ(main.url, u"http://127.0.0.2:9/embedded32.run");
        EXPECT_EQ(main.md5List, c.md5List);
        EXPECT_TRUE(machine_.Log().Text().find("use local x86 down url.") != std::string::npos);
    }
}

// An empty or "0" choice means the main product; an id picks that dependent. Exactly one task
// carries the startup flag, and the statistic records its id.
TEST_F(PackageTasksTest, StartupProductAndItsStatistic) {
    struct Case {
        std::u16string startupProduct;
        std::int32_t startupId;
    };
    const Case cases[] = {{u"", kMainId}, {u"0", kMainId}, {u"10756", kCodecsId}};
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.startupProduct));
        auto manager = MakeManager(false);
        manager->UpdateState(
            [&](InstallerState& current) { current.product.startupProduct = c.startupProduct; });
        manager->PrepareDown();
        EXPECT_EQ(statistics_.Get("startupproduct"), std::to_string(c.startupId));
        EXPECT_EQ(TaskOf(*manager, kMainId).isStartupProduct, c.startupId == kMainId);
        EXPECT_EQ(TaskOf(*manager, kCodecsId).isStartupProduct, c.startupId == kCodecsId);
    }
}

// The normal instance only notes that fork dependents exist and builds the framework, the product
// and codecs; the fork instance builds the framework and the companion.
TEST_F(PackageTasksTest, ForkDependentsBelongToTheForkInstanceOnly) {
    auto normal = MakeManager(false);
    normal->PrepareDown();
    EXPECT_TRUE(normal->HasForkDependents());
    std::vector<std::int32_t> ids;
    for (const auto& task : normal->Tasks()) {
        ids.push_back(task.productId);
    }
    // The framework first (the machine has none), then the product, then its dependents.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{kDotNetTaskId, kMainId, kCodecsId}));

    auto fork = MakeManager(false);
    // The extra arguments are passed as given; only the fork flag matters to what is checked here.
    fork->SetForkMode(true, u"3.2.1.5", 77);
    fork->PrepareDown();
    ids.clear();
    for (const auto& task : fork->Tasks()) {
        ids.push_back(task.productId);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{kDotNetTaskId, kCompanionProductId}));
}

// Registering the companion's program path under its InstallName value makes the fork instance
// find it installed, so no companion task is built.
TEST_F(PackageTasksTest, InstalledCompanionIsNeverAdded) {
    const std::string program = machine_.Folder("orbisto") + "/orbisto";
    WriteFileBytes(program, "#!/bin/sh\n");
    WriteMachineString(u"Software\\Velmora\\Velmora Orbisto", u"InstallName", Utf8ToWide(program));
    auto fork = MakeManager(false);
    fork->SetForkMode(true);
    fork->PrepareDown();
    EXPECT_FALSE(fork->HasForkDependents());
    PackageTask task;
    EXPECT_FALSE(fork->FindTask(kCompanionProductId, task));
    EXPECT_TRUE(machine_.Log().Text().find("already install orb.") != std::string::npos);
}

// The framework task takes the document's netfxlite_url under the CDN address, has no MD5 list,
// and the document's netfx_minver is recorded as "dotnetver".
TEST_F(PackageTasksTest, DotNetTaskWhenTheMachineLacksTheFramework) {
    auto manager = MakeManager(false);
    manager->PrepareDown();
    const PackageTask dotnet = TaskOf(*manager, kDotNetTaskId);
    EXPECT_EQ(dotnet.kind, kKindDotNet);
    EXPECT_EQ(dotnet.productName, u".NET Framework");
    EXPECT_EQ(dotnet.url, Utf8ToWide(emulator_->CdnUrls()[0]) + u"/ndp.run");
    EXPECT_TRUE(dotnet.md5List.empty());
    EXPECT_EQ(statistics_.Get("dotnetver"), "4.5");
}

// An empty server value leaves the embedded one in force; any server value overrides it, as in
// {"1","0"} giving false and {"0","1"} giving true.
TEST_F(PackageTasksTest, NotSupportX86FollowsTheServerWhenItSpeaks) {
    struct Case {
        std::u16string local;
        std::u16string server;
        bool notSupported;
    };
    const Case cases[] = {{u"1", u"", true}, {u"0", u"", false}, {u"1", u"0", false}, {u"0", u"1", true}};
    for (const auto& c : cases) {
        auto manager = MakeManager(false);
        manager->UpdateState([&](InstallerState& current) { current.product.notSupportWin32 = c.local; });
        manager->UpdateState([&](InstallerState& current) { current.server.notSupportWin32 = c.server; });
        EXPECT_EQ(manager->IsNotSupportX86(), c.notSupported)
            << WideToUtf8(c.local) << "/" << WideToUtf8(c.server);
    }
}

// A third of the free space fits when the package is taken as it is, but not when the estimate
// takes several packages' worth; a zero package passes in both modes.
TEST(InstallSpace, EstimateNeedsFourTimesThePackage) {
    TempDir dir;
    const std::uint64_t free = DiskFreeBytes(Utf8ToWide(dir.path()));
    // More than 16 free bytes keep the package, at least 5 bytes, above zero.
    ASSERT_GT(free, 16U);
    const std::uint64_t package = free / 3;
    EXPECT_TRUE(HasInstallSpace(Utf8ToWide(dir.path()), package, false));
    EXPECT_FALSE(HasInstallSpace(Utf8ToWide(dir.path()), package, true));
    EXPECT_TRUE(HasInstallSpace(Utf8ToWide(dir.path()), 0, true));
}

// With 1 byte needed, the last listed drive wins and only there is Velmora/Download created; with
// UINT64_MAX no drive fits and the answer is empty.
TEST(AutoSelectFolder, TriesTheLastDriveFirstAndSkipsFullOnes) {
    TempDir first;
    TempDir last;
    const DriveLister drives = [&] {
        return std::vector<std::u16string>{Utf8ToWide(first.path()) + u"/", Utf8ToWide(last.path()) + u"/"};
    };
    EXPECT_EQ(AutoSelectFolder(1, drives), Utf8ToWide(last.path()) + u"/Velmora/Download/");
    EXPECT_TRUE(FileExists(last / "Velmora/Download"));
    EXPECT_FALSE(FileExists(first / "Velmora"));
    EXPECT_EQ(AutoSelectFolder(UINT64_MAX, drives), u"");
}

// Every local drive the private machine reports starts with its root, so the chosen folder cannot
// leave it.
TEST(AutoSelectFolder, APrivateMachineKeepsTheChoiceInsideItsRoot) {
    PrivateMachine machine;
    const std::string chosen = WideToUtf8(AutoSelectFolder(1));
    // Empty only when the file system that holds the root is no local disk.
    EXPECT_TRUE(chosen.empty() || chosen == machine.root() + "/Velmora/Download/") << chosen;
    for (const auto& drive : LocalDrives()) {
        EXPECT_EQ(WideToUtf8(drive).rfind(machine.root() + "/", 0), 0u) << WideToUtf8(drive);
    }
}

// Only for a minimum of "2.0" with a checker present does the checker's result decide, even
// against a registry that says yes; other minimums follow the registry answer, and an empty
// minimum is always enough.
TEST(DotNetCheck, TheEmbeddedCheckerDecidesForVersionTwo) {
    TempDir work;
    const std::u16string folder = Utf8ToWide(work.path()) + u"/";
    struct Case {
        const char* name;
        std::u16string minimum;
        bool registry;
        bool hasChecker;
        bool checkerPasses;
        bool enough;
    };
    const Case cases[] = {
        {"no minimum", u"", false, true, false, true},
        {"registry decides other versions", u"4.5", true, true, false, true},
        {"registry lacks it", u"4.5", false, true, true, false},
        {"checker passes", u"2.0", false, true, true, true},
        {"checker fails", u"2.0", true, true, false, false},
        {"no checker: registry stands", u"2.0", true, false, false, true},
    };
    const std::string checker = "#!/bin/sh\nexit 0\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DotNetCheckServices services;
        services.registryAnswer = [&](std::u16string_view) { return c.registry; };
        // The executable resource returns the script; any other request, the checker's
        // configuration, returns "<c/>". Without a checker, every lookup comes back empty.
        services.findResource = [&](std::u16string_view type, int id) -> std::string_view {
            if (!c.hasChecker) {
                return {};
            }
            return type == u"EXE" && id == kDotNetCheckerExeId ? std::string_view(checker)
                                                               : std::string_view("<c/>");
        };
        std::u16string ran;
        services.runHidden = [&](std::u16string_view commandLine) {
            ran = commandLine;
            EXPECT_EQ(ReadFileBytes(work / "NFWCHK.exe"), checker);
            EXPECT_EQ(ReadFileBytes(work / "NFWCHK.exe.config"), "<c/>");
            return c.checkerPasses;
        };
        EXPECT_EQ(InstalledDotNetIsEnough(c.minimum, folder, services), c.enough);
        if (c.minimum == u"2.0" && c.hasChecker) {
            EXPECT_EQ(ran, u"\"" + folder + u"NFWCHK.exe\"");
        }
        EXPECT_FALSE(FileExists(work / "NFWCHK.exe"));
        EXPECT_FALSE(FileExists(work / "NFWCHK.exe.config"));
    }
}

// Without a runHidden service the script really runs, and its exit status 0 counts as a pass.
TEST(DotNetCheck, ARealCheckerProgramRuns) {
    TempDir work;
    DotNetCheckServices services;
    services.registryAnswer = [](std::u16string_view) { return false; };
    const std::string checker = "#!/bin/sh\nexit 0\n";
    services.findResource = [&](std::u16string_view, int) { return std::string_view(checker); };
    EXPECT_TRUE(InstalledDotNetIsEnough(u"2.0", Utf8ToWide(work.path()) + u"/", services));
    // A folder that cannot take the checker counts as "not enough".
    EXPECT_FALSE(InstalledDotNetIsEnough(u"2.0", Utf8ToWide(work / "missing/"), services));
}

// The checker that the installer carries ("EXE" 105 with its configuration "XML" 109) against the
// private machine's registry store.
TEST(DotNetCheck, TheEmbeddedCheckerLooksForTheRegisteredRuntime) {
    // The registry store starts empty, so the checker fails until the v2.0.50727 key gets
    // Install=1 and a version value.
    LoggedMachine machine;
    const std::string work = machine.Folder("work");
    const std::u16string folder = Utf8ToWide(work) + u"/";
    ASSERT_NE(FindEmbeddedResource(u"EXE", kDotNetCheckerExeId).data(), nullptr);
    EXPECT_FALSE(InstalledDotNetIsEnough(u"2.0", folder));
    const std::u16string key = u"Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727";
    WriteMachineDword(key, u"Install", 1);
    WriteMachineString(key, u"Version", u"2.0.50727.4927");
    EXPECT_TRUE(InstalledDotNetIsEnough(u"2.0", folder));
    EXPECT_FALSE(FileExists(work + "/NFWCHK.exe"));
    EXPECT_FALSE(FileExists(work + "/NFWCHK.exe.config"));
}

// Another process's full path, read from its /proc exe link, must be found, while a path that
// nothing runs from must not.
TEST(ProcessRunning, FindsAnotherProcessByItsFullPath) {
    TempDir dir;
    pid_t child = -1;
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // readlink writes no terminator, so the path is built from the n bytes it returns, with one
    // byte of the buffer kept spare.
    char resolved[4096] = {};
    // The exe link is read in the poll, so the check waits until the spawned process's path can be
    // resolved.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string link = "/proc/" + std::to_string(child) + "/exe";
        const ssize_t n = ::readlink(link.c_str(), resolved, sizeof resolved - 1);
        return n > 0 && IsProcessRunning(Utf8ToWide(std::string(resolved, static_cast<std::size_t>(n))));
    }));
    EXPECT_FALSE(IsProcessRunning(Utf8ToWide(dir / "not-running")));
    ::kill(child, SIGKILL);
    // The child is killed and reaped, so no sleeping process outlives the test.
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace
