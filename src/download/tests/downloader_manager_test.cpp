// The task manager against the emulator's CDN, throttled so that a download still runs when a test
// pauses, resumes or removes it: the order of the events the install manager hears, the files left
// behind, and every engine thread joined when the engine goes (the sanitizer builds watch that).
#include "download/downloader_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "download/tests/engine_test_support.h"
#include "download/tests/recording_callback.h"
#include "foundation/md5.h"
#include "foundation/text_convert.h"
#include "platform/folders.h"

namespace {

using ns_TOV::DownloaderManager;
using ns_TOV::TaskInfo;

constexpr int kTaskId = 1001;
constexpr std::size_t kPackageSize = 6u << 20;
const std::string kOneHost = R"([{"address":"127.0.0.1"}])";
const std::string kCdnRecord = R"("cdn.kiv.invalid":)" + kSixAddresses;
// About a second and a half for the whole package over six connections: long enough to act on a
// running download, short enough for a sanitizer build.
const std::string kThrottledCdn = R"({"root":"@ROOT@","rate_limit":700000})";

std::string Md5Of(const std::string& bytes) {
    MD5 md5;
    md5.Update(bytes);
    return Md5Hex(md5.Final());
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class DownloaderManagerTest : public EngineEmulatorTest {
  protected:
    void SetUp() override {
        EngineEmulatorTest::SetUp();
        bytes_ = PackageBytes(kPackageSize, 5);
        packages_.Add("pkg/setup.bin", bytes_);
        md5_ = Md5Of(bytes_);
    }

    // The emulator, a resolver that finds the CDN through its HTTPDNS, and an engine with a callback.
    void StartEngine(const std::string& cdn = kThrottledCdn) {
        emulator_ = Start(kOneHost, kCdnRecord, cdn);
        ASSERT_TRUE(emulator_);
        resolver_ = std::make_unique<HostResolver>(EmulatorResolverConfig(*emulator_));
        ns_TOV::DownloaderManagerOptions options;
        options.tasks.resolver = resolver_.get();
        engine_ = std::make_unique<DownloaderManager>(std::move(options));
        engine_->SetCallback(&callback_);
    }

    int Add(int taskId, const std::string& folder, const std::string& name = {}) {
        return engine_->CreateTask(PackageUrl(*emulator_), Utf8ToWide(folder), Utf8ToWide(name), taskId, u"",
                                   Utf8ToWide(md5_), 0);
    }

    // Returns once every command queued before it has been carried out: a task with id 0 is refused by
    // the task itself (code 18), and that refusal comes from the command thread.
    void Barrier() {
        const std::size_t before = callback_.Count("OnDownloadFailed(0,18)");
        ASSERT_EQ(Add(0, out_.path()), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (callback_.Count("OnDownloadFailed(0,18)") == before) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Waits until the task's progress has passed bytes (and is not complete).
    void WaitForProgress(int taskId, std::int64_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        TaskInfo info;
        while (!engine_->GetTaskInfo(taskId, info) || info.downloaded < bytes) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no progress";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_LT(info.downloaded, static_cast<std::int64_t>(kPackageSize)) << "the download ended too soon";
    }

    std::string Target() const { return out_ / "setup.bin"; }

    std::string bytes_;
    std::string md5_;
    TempDir out_;
    std::unique_ptr<ServicesEmulator> emulator_;
    std::unique_ptr<HostResolver> resolver_;
    RecordingCallback callback_;
    std::unique_ptr<DownloaderManager> engine_;
};

TEST_F(DownloaderManagerTest, DownloadsATaskWithItsEventsInOrder) {
    StartEngine();
    ASSERT_EQ(Add(kTaskId, out_.path()), kTaskId);
    ASSERT_TRUE(callback_.WaitForPrefix("OnDownloadSucceeded(1001)"));

    EXPECT_EQ(ReadFileBytes(Target()), bytes_);
    EXPECT_FALSE(FileExists(Target() + ".~P2S"));
    const auto milestones = callback_.Milestones(kTaskId);
    ASSERT_GE(milestones.size(), 5u);
    EXPECT_EQ(milestones.front(), "OnPrepareDownload(1001)");
    EXPECT_EQ(milestones[1], "OnDownloadStarted(1001)");
    EXPECT_TRUE(Contains(milestones, "OnRetryTips(1001,0)"));
    EXPECT_TRUE(Contains(milestones, "OnFileMd5(1001," + md5_ + ")"));
    EXPECT_TRUE(Contains(milestones, "OnMd5Matched(1001)"));
    EXPECT_EQ(milestones[milestones.size() - 2], "OnDownloadNotice(1001,0,0)");
    EXPECT_EQ(milestones.back(), "OnDownloadSucceeded(1001)");
    EXPECT_GT(callback_.Count("OnProgress(1001,"), 0u);

    // A finished task stays in the list until it is removed.
    TaskInfo info;
    ASSERT_TRUE(engine_->GetTaskInfo(kTaskId, info));
    EXPECT_EQ(info.taskId, kTaskId);
    EXPECT_EQ(info.targetSize, static_cast<std::int64_t>(kPackageSize));
    EXPECT_EQ(info.downloaded, static_cast<std::int64_t>(kPackageSize));
    EXPECT_EQ(info.url, PackageUrl(*emulator_));
    EXPECT_EQ(info.saveFolder, Utf8ToWide(out_.path()));
    EXPECT_EQ(engine_->GetTaskCount(), 1);
    EXPECT_EQ(engine_->GetCurrentTempPath(), Utf8ToWide(Target() + ".~P2S"));

    EXPECT_TRUE(engine_->RemoveTaskIfExists(kTaskId));
    Barrier();
    EXPECT_FALSE(engine_->GetTaskInfo(kTaskId, info));
    EXPECT_FALSE(engine_->RemoveTaskIfExists(kTaskId));
}

TEST_F(DownloaderManagerTest, PauseSilencesTheTaskAndResumeFinishesIt) {
    StartEngine();
    ASSERT_EQ(Add(kTaskId, out_.path()), kTaskId);
    WaitForProgress(kTaskId, 512 * 1024);
    ASSERT_TRUE(engine_->PauseTask(kTaskId));
    // The pause has been carried out once the barrier's command is: the stop waited for the task's
    // threads, and the engine says how that went.
    Barrier();
    EXPECT_TRUE(log_.Contains("StopDownload, end=[0]."));
    const auto paused = callback_.Milestones(kTaskId);
    // Nothing of the task arrives while it is paused, not even the end of the stopped attempt: not by the
    // time another command has gone through the engine either (what came later still shows below, as
    // the first events after the resume).
    Barrier();
    EXPECT_EQ(callback_.Milestones(kTaskId), paused);
    EXPECT_FALSE(callback_.WaitForPrefix("OnDownloadFailed(1001", std::chrono::milliseconds(1)));
    EXPECT_TRUE(FileExists(Target() + ".~P2S"));
    EXPECT_FALSE(FileExists(Target()));
    TaskInfo info;
    EXPECT_TRUE(engine_->GetTaskInfo(kTaskId, info));
    EXPECT_EQ(engine_->GetTaskCount(), 2);  // the paused task and the barrier's

    ASSERT_TRUE(engine_->ResumeTask(kTaskId));
    ASSERT_TRUE(callback_.WaitForPrefix("OnDownloadSucceeded(1001)"));
    EXPECT_EQ(ReadFileBytes(Target()), bytes_);
    const auto all = callback_.Milestones(kTaskId);
    ASSERT_GT(all.size(), paused.size());
    const std::vector<std::string> resumed(all.begin() + static_cast<std::ptrdiff_t>(paused.size()),
                                           all.end());
    ASSERT_GE(resumed.size(), 3u);
    EXPECT_EQ(resumed.front(), "OnPrepareDownload(1001)");
    EXPECT_EQ(resumed[1], "OnDownloadStarted(1001)");
    EXPECT_EQ(resumed.back(), "OnDownloadSucceeded(1001)");
    EXPECT_EQ(callback_.Count("OnDownloadFailed(1001"), 0u);

    // The resumed attempt fetched what was missing, not the package again.
    std::int64_t sent = 0;
    for (const auto& request : emulator_->WaitForRequests("cdn", 1)) {
        sent += request.method == "GET" ? request.bytesSent : 0;
    }
    EXPECT_LT(sent, static_cast<std::int64_t>(kPackageSize) * 3 / 2);
}

TEST_F(DownloaderManagerTest, RemovingARunningTaskEndsItCancelledAndKeepsItsResumeFile) {
    StartEngine();
    ASSERT_EQ(Add(kTaskId, out_.path()), kTaskId);
    WaitForProgress(kTaskId, 512 * 1024);
    ASSERT_TRUE(engine_->RemoveTask(kTaskId));
    Barrier();

    const auto milestones = callback_.Milestones(kTaskId);
    ASSERT_GE(milestones.size(), 2u);
    EXPECT_EQ(milestones[milestones.size() - 2], "OnDownloadNotice(1001,0,13)");
    EXPECT_EQ(milestones.back(), "OnDownloadFailed(1001,13)");
    TaskInfo info;
    EXPECT_FALSE(engine_->GetTaskInfo(kTaskId, info));
    EXPECT_FALSE(FileExists(Target()));
    EXPECT_TRUE(FileExists(Target() + ".~P2S"));

    // A later task for the same package continues from the resume file.
    ASSERT_EQ(Add(kTaskId, out_.path()), kTaskId);
    ASSERT_TRUE(callback_.WaitForPrefix("OnDownloadSucceeded(1001)"));
    EXPECT_EQ(ReadFileBytes(Target()), bytes_);
}

TEST_F(DownloaderManagerTest, ASecondTaskWithTheSameIdReplacesTheFirst) {
    StartEngine();
    ASSERT_EQ(Add(kTaskId, out_.path(), "first.bin"), kTaskId);
    WaitForProgress(kTaskId, 256 * 1024);
    ASSERT_EQ(Add(kTaskId, out_.path(), "second.bin"), kTaskId);
    ASSERT_TRUE(callback_.WaitForPrefix("OnDownloadSucceeded(1001)"));

    const auto milestones = callback_.Milestones(kTaskId);
    const auto cancelled = std::find(milestones.begin(), milestones.end(), "OnDownloadFailed(1001,13)");
    ASSERT_NE(cancelled, milestones.end());
    // The first task has ended before the second is accepted.
    EXPECT_EQ(std::find(milestones.begin(), cancelled, "OnPrepareDownload(1001)") - milestones.begin(), 0);
    EXPECT_NE(std::find(cancelled, milestones.end(), "OnPrepareDownload(1001)"), milestones.end());
    EXPECT_EQ(ReadFileBytes(out_ / "second.bin"), bytes_);
    EXPECT_FALSE(FileExists(out_ / "first.bin"));
    EXPECT_EQ(engine_->GetTaskCount(), 1);
}

TEST_F(DownloaderManagerTest, WithoutAFolderTheTaskDownloadsIntoTheTemporaryFolder) {
    StartEngine(R"({"root":"@ROOT@"})");
    ASSERT_EQ(Add(kTaskId, ""), kTaskId);
    ASSERT_TRUE(callback_.WaitForPrefix("OnDownloadSucceeded(1001)"));
    const std::string target = WideToUtf8(TempFolder()) + "setup.bin";
    EXPECT_EQ(ReadFileBytes(target), bytes_);
    std::remove(target.c_str());
}

TEST_F(DownloaderManagerTest, ATaskWhoseSizeIsUnknownReportsMinusOne) {
    // Every answer of the CDN waits, so the task is still learning the size.
    StartEngine(R"({"root":"@ROOT@","delay_ms":3000})");
    ASSERT_EQ(Add(kTaskId, out_.path()), kTaskId);
    Barrier();
    TaskInfo info;
    ASSERT_TRUE(engine_->GetTaskInfo(kTaskId, info));
    EXPECT_EQ(info.targetSize, -1);
    EXPECT_EQ(info.downloaded, -1);
    EXPECT_EQ(info.speed, 0u);
    EXPECT_EQ(info.fileName, u"");
}

TEST_F(DownloaderManagerTest, EventsCanBePostedToAWindowInstead) {
    emulator_ = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator_);
    resolver_ = std::make_unique<HostResolver>(EmulatorResolverConfig(*emulator_));
    std::mutex lock;
    std::vector<std::unique_ptr<DownloadEventRecord>> posted;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> targets;
    ns_TOV::DownloaderManagerOptions options;
    options.tasks.resolver = resolver_.get();
    options.poster = [&](std::uint32_t window, std::uint32_t message,
                         std::unique_ptr<DownloadEventRecord> record) {
        const std::lock_guard<std::mutex> guard(lock);
        targets.emplace_back(window, message);
        posted.push_back(std::move(record));
        return true;
    };
    engine_ = std::make_unique<DownloaderManager>(std::move(options));
    engine_->SetNotifyWindow(42, 0x8001);
    ASSERT_EQ(Add(kTaskId, out_.path()), kTaskId);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (!posted.empty() && posted.back()->type == kEventFinished) {
                break;
            }
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(posted.front()->type, kEventPrepareDownload);
    EXPECT_EQ(posted.back()->value, 0);
    EXPECT_EQ(posted.back()->taskId, kTaskId);
    for (const auto& target : targets) {
        EXPECT_EQ(target, std::make_pair(42u, 0x8001u));
    }
    EXPECT_TRUE(callback_.Lines().empty());
}

TEST_F(DownloaderManagerTest, ATaskWithoutAUrlIsRefusedAtOnce) {
    StartEngine();
    EXPECT_EQ(engine_->CreateTask(u"", Utf8ToWide(out_.path()), u"", kTaskId, u"", u"", 0), -1);
    EXPECT_EQ(engine_->CreateTask(u"", Utf8ToWide(out_.path()), u"", 0, u"", u"", 0), -1);
    EXPECT_TRUE(log_.Contains("add task failed, operator=[1], url=[0], pid=[1001]."));
    Barrier();
    EXPECT_EQ(callback_.Milestones(kTaskId), std::vector<std::string>{});
}

TEST_F(DownloaderManagerTest, GoingAwayWithRunningAndQueuedTasksStopsThemAll) {
    StartEngine();
    ASSERT_EQ(Add(kTaskId, out_.path(), "a.bin"), kTaskId);
    ASSERT_EQ(Add(kTaskId + 1, out_.path(), "b.bin"), kTaskId + 1);
    WaitForProgress(kTaskId + 1, 64 * 1024);
    engine_->PauseTask(kTaskId);
    ASSERT_EQ(Add(kTaskId + 2, out_.path(), "c.bin"), kTaskId + 2);
    engine_.reset();
    // Nothing is heard from the engine once it has gone: it has carried out its last removal of every
    // task and joined their threads when reset returns.
    const std::size_t heard = callback_.Lines().size();
    EXPECT_TRUE(log_.Contains("handle type=[4], pid=[0], taskid=[0]"));
    EXPECT_EQ(callback_.Lines().size(), heard);
    EXPECT_TRUE(callback_.WaitFor("OnDownloadFailed(1002,13)", std::chrono::milliseconds(1)));
}

}  // namespace
