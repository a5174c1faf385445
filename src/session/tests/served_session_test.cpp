// The install session's flows against the services emulator and the demo package installer, without any
// window: the start-up work's configuration, the downloads and the installers all run for real, and the
// test's thread is the view's main context.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "emulator/harness.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "install/install_checks.h"
#include "install/tests/install_test_support.h"
#include "session/install_session.h"
#include "session/tests/recording_view.h"
#include "telemetry/installer_events.h"
#include "telemetry/statistics_store.h"
#include "testing/logged_machine.h"
#include "testing/telemetry_emulator.h"
#include "testing/temp_dir.h"

namespace {

// Builds the runtime XML that the configuration server hands out. The braced fields stay exactly
// as written here; the function only splices `more` between the bind tags. For example, Runtime()
// leaves the bind section empty, and Runtime(kCompanion) puts the companion's item inside it.
std::string Runtime(const std::string& more = "") {
    return R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<md5>{md5:pkgs/lumio.run}</md5>
<filesize>{size:pkgs/lumio.run}</filesize>
</runtime><bind>)" +
           more + R"(</bind></downloader></vlrp>)";
}

// The companion that the fork instance would install.
const char kCompanion[] =
    R"(<item><ProductID>10819</ProductID><ProductName>Velmora Orbisto</ProductName><ProductExe>orbisto</ProductExe>
<Url_Down>{cdn_url}/pkgs/lumio.run</Url_Down><ForceInstall>true</ForceInstall><ForkInstall>1</ForkInstall></item>)";

// The settings one test gives the emulator and the manager. The defaults are the plain runtime, no
// delay, a CDN with only its address and root, and a 64-bit system.
struct Served {
    std::string runtime = Runtime();
    int runtimeDelayMs = 0;
    // Joined after a comma inside the CDN's JSON object, so it must be JSON members without
    // braces, such as "delay_ms":600000.
    std::string cdnBehaviour;  // members of the CDN's section
    bool is64BitSystem = true;
    bool notSupportWin32 = false;
};

class ServedSessionTest : public ::testing::Test {
  protected:
    // A test that stops before Start's emplace leaves session_ empty, so only a started session is
    // detached, and that happens before analytics shut down.
    ~ServedSessionTest() override {
        if (session_) {
            session_->Detach();
        }
        ShutdownAnalytics();
    }

    // The package is written into the CDN folder before the emulator starts. The manager is built
    // after the emulator, because the product's server host comes from it. The session is built
    // and begun last, once the state is filled.
    void Start(const Served& served) {
        const std::string packages = dir_.path() + "/cdn/pkgs";
        ASSERT_TRUE(CreatePrivateFolderTree(packages));
        WriteFileBytes(packages + "/lumio.run", ReadFileBytes(KIV_DEMO_PACKAGE));
        std::string cdn = R"("addresses":["127.0.0.2"],"root":)" + JsonText(dir_.path() + "/cdn");
        if (!served.cdnBehaviour.empty()) {
            cdn += "," + served.cdnBehaviour;
        }
        std::string error;
        // The emulator takes one JSON text: the runtime XML and its delay under the config server,
        // empty sections for statistics and analytics, and the CDN object built above.
        emulator_ =
            ServicesEmulator::Start(R"({"config_server":{"runtime":{"*":{"xml":)" + JsonText(served.runtime) +
                                        R"(,"delay_ms":)" + std::to_string(served.runtimeDelayMs) +
                                        R"(}}},"statistics":{},"analytics":{},"cdn":{)" + cdn + "}}",
                                    &error);
        ASSERT_TRUE(emulator_) << error;
        UseEmulatorForAnalytics(*emulator_);
        statistics_.SetReportBaseUrl(Utf8ToWide(emulator_->ServerHost()));
        statistics_.SetText("client_sign", u"TESTSIGN");
        statistics_.SetText("product_id", u"10734");

        KivMgrServices services = TestServices(statistics_, served.is64BitSystem);
        // Two attempts 100 ms apart, so a failing download gives up within the test's waits.
        services.downloader.tasks.timings.attempts = 2;
        services.downloader.tasks.timings.retryPause = std::chrono::milliseconds(100);
        manager_.emplace(services);
        manager_->UpdateState([&](InstallerState& state) {
            UseDemoProduct(state, machine_.Folder("work"));
            // The file name carries the same product id written to the statistics above. The
            // companion test waits for this file to exist.
            state.runConfigPath = state.configFolder + u"KIV_DOWNTASK_10734.xml";
            state.defaultInstallFolder = Utf8ToWide(machine_.Folder("apps")) + u"/";
            state.product.serverHost = Utf8ToWide(emulator_->ServerHost());
            state.product.languages = u"Italiano,English";
            state.product.notSupportWin32 = served.notSupportWin32 ? u"1" : u"";
            // Set before the run starts. The companion test reads it as the earlier answer and
            // expects it cleared once the companion is declined.
            state.run.agreeExtInstall = u"1";
        });
        SessionServices sessionServices;
        // An empty folder means no other disk was found.
        sessionServices.autoSelectFolder = [](std::uint64_t) { return std::u16string(); };
        session_.emplace(*manager_, catalogue_, view_, sessionServices);
        session_->OpenLanguages();
        ASSERT_TRUE(session_->Begin());
    }
    // Runs the main context until the start-up work has ended.
    void Prepared() {
        // Waits up to 60 seconds, because the start-up work fetches the configuration from the
        // emulator.
        ASSERT_TRUE(view_.RunUntil([&] { return view_.startUpEnded > 0; }, std::chrono::seconds(60)));
    }
    bool Reached(KivPage page) {
        // Allows 120 seconds, since the download and the demo installer run for real.
        return view_.RunUntil([&] { return session_->Page() == page; }, std::chrono::seconds(120));
    }
    std::string ClosedAs() const { return statistics_.Get("closetype"); }

    LoggedMachine machine_;
    TempDir dir_;
    std::unique_ptr<ServicesEmulator> emulator_;
    StatStore statistics_;
    std::optional<KivMgr> manager_;
    LangCatalog catalogue_;
    RecordingView view_;
    std::optional<InstallSession> session_;
};

TEST_F(ServedSessionTest, AnInstallClickedBeforeTheStartUpWorkEndedRunsOnceItHasAndInstalls) {
    Served served;
    // The 1.5 second delay makes the install click land before the configuration has arrived.
    served.runtimeDelayMs = 1500;
    Start(served);
    session_->ChooseAgreement(true);
    session_->Install();
    // The click waits for the configuration without holding the main context: nothing has run yet.
    EXPECT_FALSE(session_->Prepared());
    EXPECT_TRUE(view_.flowEnds.empty());
    ASSERT_TRUE(view_.RunUntil([&] { return !view_.flowEnds.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(view_.flowEnds, std::vector<bool>{true});
    // The start-up work ended exactly once, even though the click was waiting on it.
    EXPECT_EQ(view_.startUpEnded, 1);
    ASSERT_TRUE(Reached(KivPage::kFinish));
    EXPECT_EQ(view_.pages, (std::vector<KivPage>{KivPage::kProgress, KivPage::kFinish}));
    EXPECT_TRUE(view_.questions.empty());
    EXPECT_TRUE(IsProductRegistered(u"Velmora", 10734));
    session_->Launch();
    // Launching from the finish page records close type "0".
    EXPECT_EQ(ClosedAs(), "0");
}

TEST_F(ServedSessionTest, AProductWithout32BitSupportIsRefusedOnA32BitSystem) {
    Served served;
    // Both conditions are needed for the refusal: a 32-bit system and a product flagged as lacking
    // 32-bit support.
    served.is64BitSystem = false;
    served.notSupportWin32 = true;
    Start(served);
    // The not_support_x86 question is answered by closing it, which ends the run as "12" before
    // any page is shown.
    view_.answers = {Answer::kClosed};
    ASSERT_TRUE(view_.RunUntil([&] { return view_.EndRuns() > 0; }, std::chrono::seconds(60)));
    ASSERT_EQ(view_.questions.size(), 1u);
    EXPECT_EQ(view_.questions[0].text, u"not_support_x86");
    EXPECT_EQ(ClosedAs(), "12");
    EXPECT_TRUE(view_.pages.empty());
}

TEST_F(ServedSessionTest, TheCompanionDeclinedOnTheStartPageIsLeftOutOfTheRun) {
    Served served;
    served.runtime = Runtime(kCompanion);
    Start(served);
    Prepared();
    EXPECT_FALSE(view_.offer.empty());
    EXPECT_TRUE(session_->State().companionWanted);  // the run configuration's earlier answer
    // Declined before Install. The run configuration written during progress then has
    // agreeExtInstall cleared.
    session_->ChooseCompanion(false);
    session_->ChooseAgreement(true);
    session_->Install();
    ASSERT_TRUE(view_.RunUntil([&] { return !view_.flowEnds.empty(); }));
    ASSERT_TRUE(Reached(KivPage::kProgress));
    ASSERT_TRUE(view_.RunUntil([&] { return FileExists(WideToUtf8(manager_->State().runConfigPath)); }));
    EXPECT_EQ(manager_->State().run.agreeExtInstall, u"");
    // Choices after the start page change nothing.
    session_->ChooseCompanion(true);
    EXPECT_FALSE(session_->State().companionWanted);
}

TEST_F(ServedSessionTest, ClosingFromOutsideHidesTheProgressPageAndClosesTheOthers) {
    // A CDN that holds the download: the progress page stays.
    Served served;
    // The CDN holds the download for ten minutes, longer than any wait in the test, so the
    // progress page stays up.
    served.cdnBehaviour = R"("delay_ms":600000)";
    Start(served);
    Prepared();
    session_->ChooseAgreement(true);
    session_->Install();
    ASSERT_TRUE(Reached(KivPage::kProgress));
    // On the progress page a close from outside only hides the view. The run goes on and no close
    // type is recorded.
    session_->CloseFromOutside();
    EXPECT_EQ(view_.hidden, 1);
    EXPECT_EQ(view_.EndRuns(), 0);
    EXPECT_EQ(ClosedAs(), "");
    // The terminal's interrupt on the same page cancels the download.
    session_->Interrupt();
    EXPECT_EQ(view_.EndRuns(), 1);
    EXPECT_EQ(ClosedAs(), "11");
}

}  // namespace
