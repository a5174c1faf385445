// The progress display: the download's share, the simulated installation that follows it, the
// installer's own reports, the highest value shown and the remaining time, ticked by the session's clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include "foundation/text_convert.h"
#include "kiv_window_message.h"
#include "session/progress_figures.h"
#include "ui/window/tests/window_test_support.h"

namespace {

constexpr char16_t kBar[] = u"progress_download";

// A run whose package has the given download address (below the CDN) and whose start-up worker is done;
// the session's clock is ticked by the test, with no download behind it.
class ProgressTest : public ::testing::Test {
  protected:
    void Start(const std::string& package, std::uint64_t sparseSize = 0) {
        WindowRunOptions options;
        options.runtimeXml = R"(<vlrp><downloader><runtime><version>5.2.0</version>
<download_url>{cdn_url}/pkgs/)" +
                             package + R"(</download_url></runtime></downloader></vlrp>)";
        options.preparePackages = [&](const std::string& folder) {
            if (sparseSize > 0) {
                const int fd = ::open((folder + "/" + package).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sparseSize)), 0);
                ::close(fd);
            }
        };
        run_ = std::make_unique<WindowRun>(options);
        ASSERT_TRUE(run_->ok());
        ASSERT_TRUE(run_->RunUntil([&] { return run_->window().Prepared(); }));
    }

    KivWnd& window() { return run_->window(); }
    void Tick(int times = 1) {
        for (int i = 0; i < times; ++i) {
            window().Session().ProgressClockTick();
        }
    }
    // Download progress as the install manager reports it: one task, done of 70 bytes.
    void Downloaded(int done) { window().Session().OnDownloadProgress(70, done, 1, 1); }
    int Bar() { return window().FindControl<ProgressControl>(kBar)->GetValue(); }
    std::string Value() { return run_->ControlText(u"lbl_progress_value"); }
    std::string Tip() { return run_->ControlText(u"lbl_progress_tip"); }
    // Posts a message to the window as the package installer does, and waits until the window has it.
    void FromInstaller(unsigned percent) {
        ASSERT_EQ(kiv_wm_post_progress(window().Handle(), percent), 0);
        const std::string line = "receive install progress = " + std::to_string(percent) + ".";
        ASSERT_TRUE(run_->RunUntil([&] { return run_->LogText().find(line) != std::string::npos; }));
    }

    std::unique_ptr<WindowRun> run_;
};

TEST_F(ProgressTest, TheDownloadsShareIsShownAsItIs) {
    Start("lumio.run");
    Downloaded(50);
    Tick();
    EXPECT_EQ(Bar(), 50);
    EXPECT_EQ(Value(), "50%");
    EXPECT_EQ(window().InstallBonus(), 0.0f);
}

TEST_F(ProgressTest, TheInstallationIsSimulatedUpTo98AndTheInstallerTakesOverFrom90) {
    Start("lumio.run");
    Downloaded(70);
    // 30 / 240 a second: 20 after 160 ticks, the cap of 28 after 224.
    Tick(160);
    EXPECT_EQ(Bar(), 90);
    Tick(64);
    EXPECT_EQ(window().InstallBonus(), 28.0f);
    EXPECT_EQ(Bar(), 98);
    Tick();
    EXPECT_EQ(Bar(), 98);
    EXPECT_EQ(Value(), "98%");
    EXPECT_NE(Tip().find("Installazione in corso"), std::string::npos) << Tip();

    // Above 100 is no percentage; 40 percent of the installer's own work reads 94.
    FromInstaller(120);
    Tick();
    EXPECT_EQ(Value(), "98%");
    FromInstaller(40);
    Tick();
    EXPECT_EQ(Value(), "94%");
    EXPECT_EQ(Bar(), 94);
    EXPECT_EQ(window().HighestShown(), 98);
    EXPECT_NE(run_->LogText().find("transfer install progress = 94"), std::string::npos);
    // The installer's own end is not the run's: 100 reads only once every installer has ended well (the
    // finish page), so a run whose installer fails after its last report never shows it.
    FromInstaller(100);
    Tick();
    EXPECT_EQ(Value(), "99%");
    EXPECT_EQ(Bar(), 99);
}

TEST_F(ProgressTest, AFallingDownloadShareNeverMovesTheBarBack) {
    Start("lumio.run");
    Downloaded(50);
    Tick();
    Downloaded(20);
    Tick();
    EXPECT_EQ(Bar(), 50);
    EXPECT_EQ(Value(), "50%");
    EXPECT_EQ(window().HighestShown(), 50);
}

// The remaining time at 50 percent for a package of no known size, and for 1 GiB, which at 3 MiB a
// second would take longer than the five minutes that are shown at most.
TEST_F(ProgressTest, RemainingTimeIsAMinuteAtLeastAndFiveMinutesAtMost) {
    struct Case {
        const char* name;
        const char* package;
        std::uint64_t size;  // 0: the CDN has no such file
        const char* tip;
    };
    const Case cases[] = {
        {"unknown size", "missing.run", 0, "Download in corso... Tempo rimanente: 00m30s"},
        {"large package", "big.run", 1ULL << 30, "Download in corso... Tempo rimanente: 02m30s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_.reset();
        Start(c.package, c.size);
        EXPECT_EQ(run_->manager().PackageSize(), c.size) << run_->LogText();
        Downloaded(50);
        Tick();
        EXPECT_EQ(Tip(), c.tip);
        if (c.size == 0) {
            EXPECT_FALSE(run_->Shown(u"lbl_wait_for_time_tip"));
        }
    }
}

TEST(ProgressFiguresTest, BonusShownPercentAndRemainingTime) {
    // Below 69 percent the installation has not begun.
    EXPECT_EQ(NextInstallBonus(5.0f, 68, false, 240), 0.0f);
    // An open message box holds the bonus where it is.
    EXPECT_EQ(NextInstallBonus(5.0f, 70, true, 240), 5.0f);
    EXPECT_FLOAT_EQ(NextInstallBonus(0.0f, 70, false, 120), 0.25f);
    EXPECT_EQ(ShownPercent(0, 0.0f), 1);
    EXPECT_EQ(ShownPercent(70, 27.9f), 97);
    EXPECT_EQ(RemainingSeconds(0, 50), 30);
    EXPECT_EQ(RemainingSeconds(1ULL << 30, 50), 150);
    EXPECT_EQ(DownloadPercent(0, 0, 1, 1), -1);
    EXPECT_EQ(DownloadPercent(100, 50, 2, 1), 17);
}

}  // namespace
