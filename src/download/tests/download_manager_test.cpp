// Whole downloads of one package against the services emulator's CDN: six connections with the MD5
// checked, a server without ranges, an address that serves another file, MD5 lists that pass and fail,
// a full disk, a slow address whose work moves to the others, damaged resume files, and a download
// stopped midway and resumed from its records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_manager.h"
#include "download/host_resolver.h"
#include "download/resume_file.h"
#include "download/resume_identity.h"
#include "download/tests/engine_test_support.h"
#include "foundation/md5.h"
#include "foundation/safe_file.h"
#include "foundation/text_convert.h"
#include "testing/loopback_server.h"

namespace {

constexpr std::size_t kPackageSize = 3'000'017;
const std::string kOneHost = R"([{"address":"127.0.0.1","tls":true}])";
const std::string kCdnRecord = R"("cdn.kiv.invalid":)" + kSixAddresses;

class RecordingObserver : public IObserver {
  public:
    void OnEvent(const DownloadEventRecord& record, std::uintptr_t /*wparam*/) override {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(record);
            if (record.type == kEventFinished) {
                ++finished_;
            }
        }
        changed_.notify_all();
        if (record.type == holdOn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (record.type == slowOn && record.index >= 0) {
            thread_local std::minstd_rand random(std::random_device{}());
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 21));
        }
    }

    // An event type whose delivery keeps the sending thread for half a second (-1: none).
    std::atomic<int> holdOn{-1};
    // An event type of the connections whose delivery keeps the sending thread 10 to 30 ms, as a busy
    // observer may (-1: none).
    std::atomic<int> slowOn{-1};

    // The result of the finish event, once it came within the bound; -1 without one.
    std::int64_t WaitResult(std::chrono::seconds bound = std::chrono::seconds(90)) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, bound, [this] { return finished_ > 0; })) {
            return -1;
        }
        for (const auto& event : events_) {
            if (event.type == kEventFinished) {
                return event.value;
            }
        }
        return -1;
    }

    std::vector<DownloadEventRecord> Of(int type) const {
        const std::lock_guard<std::mutex> guard(lock_);
        std::vector<DownloadEventRecord> found;
        for (const auto& event : events_) {
            if (event.type == type) {
                found.push_back(event);
            }
        }
        return found;
    }

    // The task's own steps in order, without the connections' and the site's reports.
    std::vector<int> TaskSteps() const {
        const std::lock_guard<std::mutex> guard(lock_);
        std::vector<int> steps;
        for (const auto& event : events_) {
            switch (event.type) {
                case kEventFinished:
                case kEventStarted:
                case kEventRetryTips:
                case kEventAttemptEnded:
                case kEventFileMd5:
                case kEventMd5Matched:
                case kEventPackageOptionFailed:
                case kEventPrepareDownload:
                    steps.push_back(event.type);
                    break;
                default:
                    break;
            }
        }
        return steps;
    }

    int FinishedCount() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return finished_;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<DownloadEventRecord> events_;
    int finished_ = 0;
};

std::string Md5Of(const std::string& bytes) {
    MD5 md5;
    md5.Update(bytes);
    return Md5Hex(md5.Final());
}

// The requests of segment connections: a range with both ends (the site's range test asks for 0-1).
struct SegmentRequest {
    std::string address;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t bytesSent = 0;
};
std::vector<SegmentRequest> SegmentRequests(const ServicesEmulator& emulator) {
    static const std::regex range(R"(bytes=(\d+)-(\d+))");
    std::vector<SegmentRequest> found;
    for (const auto& request : emulator.Requests("cdn")) {
        std::smatch match;
        if (request.method == "GET" && std::regex_match(request.range, match, range) &&
            request.range != "bytes=0-1") {
            found.push_back(
                {request.localAddress, std::stoll(match[1]), std::stoll(match[2]), request.bytesSent});
        }
    }
    return found;
}

std::int64_t BytesSent(const std::vector<SegmentRequest>& requests) {
    std::int64_t sum = 0;
    for (const auto& request : requests) {
        sum += request.bytesSent;
    }
    return sum;
}

// Reads the resume file again and again while a download runs and checks every record block found there:
// the records fit the file (inside it, no two overlapping), and every byte that they do not name as
// missing is the package's own. A kill at any moment leaves the last block saved, so each one must hold.
class ResumeFileWatcher {
  public:
    ResumeFileWatcher(std::string path, const std::string& package)
        : path_(std::move(path)), package_(package), thread_([this] { Run(); }) {}
    ~ResumeFileWatcher() { Stop(); }

    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int BlocksChecked() const { return checked_.load(); }
    std::vector<std::string> Faults() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return faults_;
    }

  private:
    void Run() {
        while (!stop_.load()) {
            CheckOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The record block at the end of the file, read until two reads agree (a save may be under way).
    bool ReadBlock(int fd, std::vector<SegmentRecord>& records) {
        const auto size = static_cast<std::int64_t>(package_.size());
        struct stat info {};
        std::uint32_t count = 0;
        if (::fstat(fd, &info) != 0 || info.st_size < size + 4 ||
            ::pread(fd, &count, 4, info.st_size - 4) != 4 || count == 0 || count > 63 ||
            info.st_size != ResumeFileSize(size, static_cast<int>(count))) {
            return false;
        }
        std::string block(count * 24, '\0');
        std::string again(count * 24, '\0');
        for (int round = 0; round < 3; ++round) {
            if (::pread(fd, block.data(), block.size(), size) != static_cast<ssize_t>(block.size()) ||
                ::pread(fd, again.data(), again.size(), size) != static_cast<ssize_t>(again.size())) {
                return false;
            }
            if (block == again) {
                records.resize(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    std::memcpy(&records[i], block.data() + i * 24, 24);
                }
                return true;
            }
        }
        return false;
    }

    void CheckOnce() {
        const UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<SegmentRecord> records;
        if (!file.valid() || !ReadBlock(file.get(), records)) {
            return;
        }
        const auto size = static_cast<std::int64_t>(package_.size());
        if (!SegmentsFitFile(records, size)) {
            Fault("records that do not fit the file", records);
            return;
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> missing;
        for (const auto& record : records) {
            missing.emplace_back(record.start + record.downloaded, record.start + record.length);
        }
        std::sort(missing.begin(), missing.end());
        std::string data(static_cast<std::size_t>(size), '\0');
        if (::pread(file.get(), data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
            return;
        }
        std::int64_t from = 0;
        missing.emplace_back(size, size);
        for (const auto& [gapStart, gapEnd] : missing) {
            if (gapStart > from &&
                data.compare(static_cast<std::size_t>(from), static_cast<std::size_t>(gapStart - from),
                             package_, static_cast<std::size_t>(from),
                             static_cast<std::size_t>(gapStart - from)) != 0) {
                Fault("records that count bytes not written in [" + std::to_string(from) + ", " +
                          std::to_string(gapStart) + ")",
                      records);
                return;
            }
            from = std::max(from, gapEnd);
        }
        ++checked_;
    }

    void Fault(const std::string& what, const std::vector<SegmentRecord>& records) {
        std::string text = what + ":";
        for (const auto& record : records) {
            text += " {" + std::to_string(record.start) + "," + std::to_string(record.length) + "," +
                    std::to_string(record.downloaded) + "}";
        }
        const std::lock_guard<std::mutex> guard(lock_);
        if (std::find(faults_.begin(), faults_.end(), text) == faults_.end()) {
            faults_.push_back(text);
        }
    }

    const std::string path_;
    const std::string& package_;
    std::atomic<bool> stop_{false};
    std::atomic<int> checked_{0};
    mutable std::mutex lock_;
    std::vector<std::string> faults_;
    std::thread thread_;
};

class DownloadManagerTest : public EngineEmulatorTest {
  protected:
    void SetUp() override {
        EngineEmulatorTest::SetUp();
        package_ = PackageBytes(kPackageSize, 23);
        packages_.Add("pkg/setup.bin", package_);
        md5_ = Md5Of(package_);
    }

    static DownloadManagerTimings Timings() {
        DownloadManagerTimings timings;
        timings.connection.socket.connectRounds = 1;
        timings.connection.socket.connectRound = std::chrono::seconds(5);
        timings.connection.socket.transfer = std::chrono::seconds(5);
        timings.connection.startDelay = std::chrono::milliseconds(0);
        timings.connection.attempts = 3;
        timings.attempts = 3;
        timings.retryPause = std::chrono::milliseconds(100);
        timings.saveInterval = std::chrono::milliseconds(200);
        return timings;
    }

    std::unique_ptr<CDownloadManager> Manager(HostResolver& resolver, RecordingObserver& observer,
                                              const std::string& md5List,
                                              const DownloadManagerTimings& timings = Timings()) {
        auto manager = std::make_unique<CDownloadManager>(timings);
        manager->SetHostResolver(resolver);
        manager->SetObserver(&observer);
        manager->SetCheckMd5(true);
        manager->SetMd5List(Utf8ToWide(md5List));
        return manager;
    }

    std::int64_t Download(const ServicesEmulator& emulator, HostResolver& resolver,
                          RecordingObserver& observer, const std::string& md5List,
                          const std::string& folder) {
        auto manager = Manager(resolver, observer, md5List);
        EXPECT_TRUE(manager->StartTask(PackageUrl(emulator), Utf8ToWide(folder), u"", 10734, false));
        const std::int64_t result = observer.WaitResult();
        manager->StopDownload();
        return result;
    }

    std::string Target() const { return saveDir_ / "setup.bin"; }
    std::string Temp() const { return Target() + ".~P2S"; }

    std::string package_;
    std::string md5_;
    TempDir saveDir_;
};

TEST_F(DownloadManagerTest, DownloadsOverSixConnectionsAndChecksTheMd5) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    ASSERT_EQ(Download(*emulator, resolver, observer, md5_, saveDir_.path()), kResultOk);

    EXPECT_EQ(ReadFileBytes(Target()), package_);
    EXPECT_FALSE(FileExists(Temp()));
    EXPECT_EQ(observer.TaskSteps(),
              (std::vector<int>{kEventPrepareDownload, kEventStarted, kEventRetryTips, kEventFileMd5,
                                kEventMd5Matched, kEventAttemptEnded, kEventFinished}));
    ASSERT_EQ(observer.Of(kEventFileMd5).size(), 1u);
    EXPECT_EQ(observer.Of(kEventFileMd5)[0].text, md5_);
    const auto ended = observer.Of(kEventAttemptEnded);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].param1, 0);
    EXPECT_EQ(ended[0].param2, kResultOk);
    ASSERT_FALSE(observer.Of(kEventFileSize).empty());
    EXPECT_EQ(observer.Of(kEventFileSize)[0].value, static_cast<std::int64_t>(kPackageSize));

    // Six ranges that tile the file, each fetched once.
    emulator->WaitForRequests("cdn", 9);
    const auto requests = SegmentRequests(*emulator);
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(BytesSent(requests), static_cast<std::int64_t>(kPackageSize));
    std::vector<std::int64_t> firsts;
    for (const auto& request : requests) {
        firsts.push_back(request.first);
    }
    std::sort(firsts.begin(), firsts.end());
    const std::int64_t each = kPackageSize / 6;
    EXPECT_EQ(firsts, (std::vector<std::int64_t>{0, each + kPackageSize % 6, 2 * each + kPackageSize % 6,
                                                 3 * each + kPackageSize % 6, 4 * each + kPackageSize % 6,
                                                 5 * each + kPackageSize % 6}));
    const auto progress = observer.Of(kEventProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().progress.total, static_cast<std::int64_t>(kPackageSize));
    EXPECT_LE(progress.back().progress.downloaded, static_cast<std::int64_t>(kPackageSize));
}

// A package large enough for pieces, with its MD5 wanted, is taken from its front in bounded pieces: the
// hash can follow the download. The pieces tile the file, each byte is fetched once, and the records of a
// run in pieces still name every missing byte (checked by the resume tests through a kill).
TEST_F(DownloadManagerTest, ABigPackageIsFetchedInPiecesFromItsFront) {
    const std::int64_t size = (24 << 20) + 12'345;
    const std::string bytes = PackageBytes(static_cast<std::size_t>(size), 31);
    packages_.Add("pkg/big.bin", bytes);
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","rate_limit":20000000})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    auto manager = Manager(resolver, observer, Md5Of(bytes));
    ASSERT_TRUE(manager->StartTask(PackageUrl(*emulator, "cdn.kiv.invalid", "http", "/pkg/big.bin"),
                                   Utf8ToWide(saveDir_.path()), u"", 10734, false));
    ASSERT_EQ(observer.WaitResult(), kResultOk);
    manager->StopDownload();
    EXPECT_EQ(ReadFileBytes(saveDir_ / "big.bin"), bytes);
    ASSERT_EQ(observer.Of(kEventFileMd5).size(), 1u);
    EXPECT_EQ(observer.Of(kEventFileMd5)[0].text, Md5Of(bytes));

    auto requests = SegmentRequests(*emulator);
    ASSERT_GT(InOrderPieceSize(size, 6), 0);
    EXPECT_GT(requests.size(), 12u);
    std::sort(requests.begin(), requests.end(),
              [](const SegmentRequest& a, const SegmentRequest& b) { return a.first < b.first; });
    std::int64_t next = 0;
    for (const auto& request : requests) {
        EXPECT_EQ(request.first, next);
        next = request.last + 1;
    }
    EXPECT_EQ(next, size);
    EXPECT_EQ(BytesSent(requests), size);
}

TEST_F(DownloadManagerTest, ChecksTheDownloadAgainstTheMd5List) {
    struct Case {
        const char* name;
        std::string list;
        std::int64_t result;
        bool checked;
    };
    const Case cases[] = {
        {"the current value", md5_, kResultOk, true},
        {"an earlier value further on", "0123456789ABCDEF0123456789ABCDEF," + md5_, kResultOk, true},
        {"a list of one comma skips the test", ",", kResultOk, false},
        {"an empty list skips the test", "", kResultOk, false},
        {"a wrong value", "0123456789ABCDEF0123456789ABCDEF", kResultMd5Mismatch, true},
    };
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        TempDir folder;
        RecordingObserver observer;
        EXPECT_EQ(Download(*emulator, resolver, observer, item.list, folder.path()), item.result);
        EXPECT_EQ(observer.Of(kEventFileMd5).empty(), !item.checked);
        EXPECT_FALSE(FileExists(folder / "setup.bin.~P2S"));
        if (item.result == kResultOk) {
            EXPECT_EQ(ReadFileBytes(folder / "setup.bin"), package_);
        } else {
            // Every attempt fetched the file again and threw it away.
            EXPECT_FALSE(FileExists(folder / "setup.bin"));
            EXPECT_EQ(observer.Of(kEventRetryTips).size(), static_cast<std::size_t>(Timings().attempts));
            EXPECT_TRUE(observer.Of(kEventMd5Matched).empty());
        }
    }
}

TEST_F(DownloadManagerTest, AFileAlreadyInPlaceWithItsMd5IsNotFetched) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    WriteFileBytes(Target(), package_);
    RecordingObserver observer;
    ASSERT_EQ(Download(*emulator, resolver, observer, md5_, saveDir_.path()), kResultOk);
    EXPECT_TRUE(SegmentRequests(*emulator).empty());
    EXPECT_EQ(observer.Of(kEventMd5Matched).size(), 1u);

    // A file of the right size but the wrong bytes is not taken for complete.
    std::string damaged = package_;
    damaged[12345] ^= 0x55;
    WriteFileBytes(Target(), damaged);
    RecordingObserver again;
    ASSERT_EQ(Download(*emulator, resolver, again, md5_, saveDir_.path()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()), package_);
}

TEST_F(DownloadManagerTest, AServerWithoutRangesIsFetchedByOneConnection) {
    const char* const servers[] = {R"({"root":"@ROOT@","ranges":false})",
                                   R"({"root":"@ROOT@","chunked":true})"};
    for (const char* server : servers) {
        SCOPED_TRACE(server);
        TempDir folder;
        auto emulator = Start(kOneHost, kCdnRecord, server);
        ASSERT_TRUE(emulator);
        HostResolver resolver(EmulatorResolverConfig(*emulator));
        RecordingObserver observer;
        ASSERT_EQ(Download(*emulator, resolver, observer, md5_, folder.path()), kResultOk);
        EXPECT_EQ(ReadFileBytes(folder / "setup.bin"), package_);
        EXPECT_FALSE(FileExists(folder / "setup.bin.~P2S"));
        EXPECT_EQ(observer.Of(kEventWillDownload).size(), 1u);
    }
    EXPECT_TRUE(log_.Contains("set thread count=[1].\n"));
}

TEST_F(DownloadManagerTest, AnAddressThatServesAnotherFileIsNotUsed) {
    packages_.Add("old/pkg/setup.bin", PackageBytes(kPackageSize - 1000, 5));
    auto emulator =
        Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","per_address":{"127.0.0.4":{"root":"@ROOT@/old"}}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    ASSERT_EQ(Download(*emulator, resolver, observer, md5_, saveDir_.path()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()), package_);
    const auto requests = SegmentRequests(*emulator);
    EXPECT_EQ(requests.size(), 6u);
    for (const auto& request : requests) {
        EXPECT_NE(request.address, "127.0.0.4");
    }
}

TEST_F(DownloadManagerTest, AFullDiskIsFoundBeforeTheDownload) {
    const std::string mountPoint = saveDir_ / "small";
    std::filesystem::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "a small filesystem cannot be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    ASSERT_EQ(Download(*emulator, resolver, observer, md5_, mountPoint), kResultDiskFull);
    EXPECT_EQ(observer.TaskSteps(),
              (std::vector<int>{kEventPrepareDownload, kEventStarted, kEventRetryTips,
                                kEventPackageOptionFailed, kEventAttemptEnded, kEventFinished}));
    const auto failed = observer.Of(kEventPackageOptionFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].param1, kStepDiskSpace);
    EXPECT_EQ(failed[0].param2, ENOSPC);
    EXPECT_TRUE(SegmentRequests(*emulator).empty());
    EXPECT_FALSE(FileExists(mountPoint + "/setup.bin.~P2S"));
}

TEST_F(DownloadManagerTest, WorkMovesFromASlowAddressToIdleConnections) {
    auto emulator =
        Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","per_address":{"127.0.0.2":{"rate_limit":60000}}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    ASSERT_EQ(Download(*emulator, resolver, observer, md5_, saveDir_.path()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()), package_);
    const auto requests = SegmentRequests(*emulator);
    EXPECT_GT(requests.size(), 6u);
    // The slow connection's range was cut short while it ran.
    bool shrunk = false;
    for (const auto& event : observer.Of(kEventWillDownload)) {
        shrunk = shrunk || (event.index >= 0 && event.value > 0 &&
                            event.value < static_cast<std::int64_t>(kPackageSize / 6) - 1000);
    }
    EXPECT_TRUE(shrunk);
    // What the slow address sent beyond its shortened range is all that is fetched twice.
    EXPECT_LE(BytesSent(requests), static_cast<std::int64_t>(kPackageSize + kPackageSize / 100));
}

// An observer may take its time over an event. The keeper that hashes the front and saves the records
// must still never count a piece that a connection has just been given as written: the MD5 comes out
// right every time, and every record block saved on the way is true to the bytes on disk.
TEST_F(DownloadManagerTest, ASlowObserverNeverMakesANewPieceCountAsWritten) {
    const std::int64_t size = (24 << 20) + 4'321;
    const std::string bytes = PackageBytes(static_cast<std::size_t>(size), 37);
    packages_.Add("pkg/big.bin", bytes);
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","rate_limit":8000000})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    DownloadManagerTimings timings = Timings();
    timings.saveInterval = std::chrono::milliseconds(10);
    int blocks = 0;
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempDir folder;
        RecordingObserver observer;
        observer.slowOn = kEventWillDownload;
        auto manager = Manager(resolver, observer, Md5Of(bytes), timings);
        ResumeFileWatcher watcher(folder / "big.bin.~P2S", bytes);
        ASSERT_TRUE(manager->StartTask(PackageUrl(*emulator, "cdn.kiv.invalid", "http", "/pkg/big.bin"),
                                       Utf8ToWide(folder.path()), u"", 10734, false));
        EXPECT_EQ(observer.WaitResult(), kResultOk);
        manager->StopDownload();
        watcher.Stop();
        EXPECT_EQ(watcher.Faults(), std::vector<std::string>());
        blocks += watcher.BlocksChecked();
        EXPECT_EQ(ReadFileBytes(folder / "big.bin"), bytes);
    }
    EXPECT_GT(blocks, 0);
}

// Work moved from a slow connection to an idle one while the observer is slow: no record block saved on
// the way lets two records overlap (the next start would throw them all away) or counts a byte that is
// not in place.
TEST_F(DownloadManagerTest, WorkMovedWhileTheObserverIsSlowNeverSavesOverlappingRecords) {
    auto emulator = Start(kOneHost, kCdnRecord,
                          R"({"root":"@ROOT@","rate_limit":2000000,
                              "per_address":{"127.0.0.2":{"rate_limit":150000}}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    DownloadManagerTimings timings = Timings();
    timings.saveInterval = std::chrono::milliseconds(10);
    timings.stealHorizon = std::chrono::milliseconds(100);
    int blocks = 0;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempDir folder;
        RecordingObserver observer;
        observer.slowOn = kEventWillDownload;
        auto manager = Manager(resolver, observer, "", timings);
        ResumeFileWatcher watcher(folder / "setup.bin.~P2S", package_);
        ASSERT_TRUE(manager->StartTask(PackageUrl(*emulator), Utf8ToWide(folder.path()), u"", 10734, false));
        EXPECT_EQ(observer.WaitResult(), kResultOk);
        manager->StopDownload();
        watcher.Stop();
        EXPECT_EQ(watcher.Faults(), std::vector<std::string>());
        blocks += watcher.BlocksChecked();
        EXPECT_EQ(ReadFileBytes(folder / "setup.bin"), package_);
    }
    EXPECT_GT(blocks, 0);
}

// Runs an action once, on the first event of a type, before recording it: the test acts at a known point
// of the task.
class ActingObserver : public RecordingObserver {
  public:
    ActingObserver(int type, std::function<void()> action) : type_(type), action_(std::move(action)) {}
    void OnEvent(const DownloadEventRecord& record, std::uintptr_t wparam) override {
        if (action_ && record.type == type_ && !acted_.exchange(true)) {
            action_();
        }
        RecordingObserver::OnEvent(record, wparam);
    }

  private:
    const int type_;
    const std::function<void()> action_;
    std::atomic<bool> acted_{false};
};

// Without an MD5 to check, only the size tells a whole package from a part of one: an answer of another
// size than the task's never completes a segment, and the site check takes the size from the range's
// total, not from the part a server chose to send.
TEST_F(DownloadManagerTest, APackageIsCompleteOnlyAtTheSizeOfTheFileServed) {
    const std::string grown = PackageBytes(kPackageSize + 70'001, 41);
    struct Case {
        const char* name;
        std::string cdn;
        bool grows;  // the file is replaced by a larger one right after the site check
    };
    const Case cases[] = {
        {"ranges cut short", R"({"root":"@ROOT@","range_cap":1000000})", false},
        {"a file that grows after the size is known", R"({"root":"@ROOT@"})", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        packages_.Add("pkg/setup.bin", package_);
        auto emulator = Start(kOneHost, kCdnRecord, item.cdn);
        ASSERT_TRUE(emulator);
        HostResolver resolver(EmulatorResolverConfig(*emulator));
        TempDir folder;
        // The file is replaced by a larger one as soon as the task has learned its size.
        const std::string served = packages_.root() + "/pkg/setup.bin";
        ActingObserver observer(kEventFileSize, [&] {
            if (item.grows) {
                WriteFileBytes(served + ".new", grown);
                std::rename((served + ".new").c_str(), served.c_str());
            }
        });
        auto manager = Manager(resolver, observer, "");
        ASSERT_TRUE(manager->StartTask(PackageUrl(*emulator), Utf8ToWide(folder.path()), u"", 10734, false));
        EXPECT_EQ(observer.WaitResult(), kResultOk);
        manager->StopDownload();
        EXPECT_EQ(ReadFileBytes(folder / "setup.bin"), item.grows ? grown : package_);
    }
}

// A finish stopped after the records were cut off and before the rename (here: the rename fails, and
// leaves the file as a kill there would) keeps a file whose data is complete: the next start fetches nothing,
// checks the MD5 and renames it.
TEST_F(DownloadManagerTest, AFinishCutOffBeforeTheRenameKeepsTheCompleteFile) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    // A folder takes the package's name once the download runs: the rename at its end fails.
    ActingObserver blocked(kEventWillDownload,
                           [this] { std::filesystem::create_directories(Target() + "/in-the-way"); });
    EXPECT_EQ(Download(*emulator, resolver, blocked, md5_, saveDir_.path()), kResultFileStepFailed);
    EXPECT_FALSE(blocked.Of(kEventPackageOptionFailed).empty());
    ASSERT_EQ(std::filesystem::remove_all(Target()), 2u);
    ASSERT_TRUE(FileExists(Temp()));

    ASSERT_TRUE(emulator->Reset());
    RecordingObserver observer;
    ASSERT_EQ(Download(*emulator, resolver, observer, md5_, saveDir_.path()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()), package_);
    EXPECT_TRUE(SegmentRequests(*emulator).empty());
    ASSERT_EQ(observer.Of(kEventFileMd5).size(), 1u);
    EXPECT_EQ(observer.Of(kEventFileMd5)[0].text, md5_);
    EXPECT_EQ(observer.Of(kEventMd5Matched).size(), 1u);
    EXPECT_FALSE(FileExists(Temp()));
    EXPECT_FALSE(FileExists(Temp() + ".id"));
}

TEST_F(DownloadManagerTest, ADamagedResumeFileStartsOver) {
    struct Case {
        const char* name;
        std::string records;
    };
    const std::int64_t size = kPackageSize;
    const auto split = SplitSegments(size, 6);
    auto overlapping = split;
    overlapping[1].start -= 1;
    overlapping[1].downloaded = overlapping[1].length;
    auto outside = split;
    outside[5].length += 1;
    outside[5].downloaded = 10;
    auto lying = split;
    lying[2].downloaded = lying[2].length + 1;
    const Case cases[] = {
        {"count 0", EncodeSegmentRecords(split).substr(0, 6 * 24) + std::string(4, '\0')},
        {"count 64", EncodeSegmentRecords(split).substr(0, 6 * 24) + std::string("\x40\0\0\0", 4)},
        {"overlapping records", EncodeSegmentRecords(overlapping)},
        {"a record past the end", EncodeSegmentRecords(outside)},
        {"more downloaded than the segment holds", EncodeSegmentRecords(lying)},
    };
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        TempDir folder;
        // Data that is not the package's, so that any byte left of it shows.
        WriteFileBytes(folder / "setup.bin.~P2S",
                       std::string(static_cast<std::size_t>(size), 'X') + item.records);
        ASSERT_TRUE(emulator->Reset());
        RecordingObserver observer;
        ASSERT_EQ(Download(*emulator, resolver, observer, md5_, folder.path()), kResultOk);
        EXPECT_EQ(ReadFileBytes(folder / "setup.bin"), package_);
        EXPECT_EQ(BytesSent(SegmentRequests(*emulator)), size);
    }
    EXPECT_TRUE(log_.Contains("create null file=["));
}

// Without an MD5 to check, local state is all that tells what the temporary file holds, so state that
// does not belong together is never resumed or finished: a complete mark that does not fit its file,
// records that claim every byte, an identity written for another file, and files with a second name
// elsewhere (which would be written through, or could change after the check). Each of these is fetched
// anew, and a file outside the folder stays as it was; a mark that fits its file still saves the fetch.
TEST_F(DownloadManagerTest, LocalStateThatDoesNotBelongTogetherIsNeverTakenForThePackage) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    // The identity the server's file gets, as a download writes it.
    std::string servedText;
    {
        TempDir folder;
        ActingObserver copier(kEventDataWritten,
                              [&] { servedText = ReadFileBytes(folder / "setup.bin.~P2S.id"); });
        ASSERT_EQ(Download(*emulator, resolver, copier, "", folder.path()), kResultOk);
    }
    TempDir scratch;
    WriteFileBytes(scratch / "served.id", servedText);
    ResumeIdentity served;
    ASSERT_TRUE(ReadResumeIdentity(scratch / "served.id", served));
    served.fileInode.reset();

    const std::int64_t size = kPackageSize;
    const std::string garbage(static_cast<std::size_t>(size), 'X');
    auto halfDone = SplitSegments(size, 6);
    for (auto& segment : halfDone) {
        segment.downloaded = segment.length / 2;
    }
    auto allDone = SplitSegments(size, 6);
    for (auto& segment : allDone) {
        segment.downloaded = segment.length;
    }
    auto inodeOf = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return static_cast<std::uint64_t>(info.st_ino);
    };
    auto mtimeOf = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return ModificationNs(info);
    };

    struct Case {
        const char* name;
        // Makes the state in the folder; outside is a folder of its own for files that must not change.
        std::function<void(const std::string& temp, ResumeIdentity identity, const std::string& outside)>
            plant;
        bool fetched;  // the whole package is fetched (else nothing is)
    };
    const Case cases[] = {
        {"a complete mark that fits its file",
         [&](const std::string& temp, ResumeIdentity identity, const std::string&) {
             WriteFileBytes(temp, package_);
             identity.fileInode = inodeOf(temp);
             identity.complete = true;
             identity.markedSize = ResumeFileSize(size, 6);
             identity.markedMtimeNs = mtimeOf(temp);
             ASSERT_TRUE(WriteResumeIdentity(temp + ".id", identity));
         },
         false},
        {"a complete mark over other data, without the file's state",
         [&](const std::string& temp, ResumeIdentity identity, const std::string&) {
             WriteFileBytes(temp, garbage);
             identity.fileInode = inodeOf(temp);
             identity.complete = true;
             ASSERT_TRUE(WriteResumeIdentity(temp + ".id", identity));
         },
         true},
        {"a complete mark of a file changed since",
         [&](const std::string& temp, ResumeIdentity identity, const std::string&) {
             WriteFileBytes(temp, garbage);
             identity.fileInode = inodeOf(temp);
             identity.complete = true;
             identity.markedSize = size;
             identity.markedMtimeNs = mtimeOf(temp) - 1;
             ASSERT_TRUE(WriteResumeIdentity(temp + ".id", identity));
         },
         true},
        {"records that claim every byte",
         [&](const std::string& temp, ResumeIdentity identity, const std::string&) {
             WriteFileBytes(temp, garbage + EncodeSegmentRecords(allDone));
             identity.fileInode = inodeOf(temp);
             ASSERT_TRUE(WriteResumeIdentity(temp + ".id", identity));
         },
         true},
        {"records beside an identity written for another file",
         [&](const std::string& temp, ResumeIdentity identity, const std::string& outside) {
             WriteFileBytes(temp, garbage + EncodeSegmentRecords(halfDone));
             WriteFileBytes(outside + "/other", "other");
             identity.fileInode = inodeOf(outside + "/other");
             ASSERT_TRUE(WriteResumeIdentity(temp + ".id", identity));
         },
         true},
        {"records beside an identity of an older engine",
         [&](const std::string& temp, ResumeIdentity identity, const std::string&) {
             WriteFileBytes(temp, garbage + EncodeSegmentRecords(halfDone));
             ASSERT_TRUE(WriteResumeIdentity(temp + ".id", identity));
         },
         true},
        {"a temporary file linked to a file outside the folder",
         [&](const std::string& temp, ResumeIdentity identity, const std::string& outside) {
             WriteFileBytes(outside + "/victim", garbage + EncodeSegmentRecords(halfDone));
             ASSERT_EQ(::link((outside + "/victim").c_str(), temp.c_str()), 0);
             identity.fileInode = inodeOf(temp);
             ASSERT_TRUE(WriteResumeIdentity(temp + ".id", identity));
         },
         true},
        {"a target of the package's size linked to a file outside the folder",
         [&](const std::string& temp, ResumeIdentity, const std::string& outside) {
             WriteFileBytes(outside + "/victim", garbage);
             const std::string target = temp.substr(0, temp.size() - std::string(".~P2S").size());
             ASSERT_EQ(::link((outside + "/victim").c_str(), target.c_str()), 0);
         },
         true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        TempDir folder;
        TempDir outside;
        item.plant(folder / "setup.bin.~P2S", served, outside.path());
        std::map<std::string, std::string> outsideBefore;
        for (const auto& entry : std::filesystem::directory_iterator(outside.path())) {
            outsideBefore[entry.path()] = ReadFileBytes(entry.path());
        }
        ASSERT_TRUE(emulator->Reset());
        RecordingObserver observer;
        ASSERT_EQ(Download(*emulator, resolver, observer, "", folder.path()), kResultOk);
        EXPECT_EQ(ReadFileBytes(folder / "setup.bin"), package_);
        EXPECT_EQ(BytesSent(SegmentRequests(*emulator)), item.fetched ? size : 0);
        for (const auto& [path, bytes] : outsideBefore) {
            EXPECT_EQ(ReadFileBytes(path), bytes) << path;
        }
        EXPECT_FALSE(FileExists(folder / "setup.bin.~P2S"));
        EXPECT_FALSE(FileExists(folder / "setup.bin.~P2S.id"));
    }
}

TEST_F(DownloadManagerTest, AStoppedDownloadResumesFromItsRecords) {
    std::int64_t firstWritten = 0;
    {
        auto slow = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","rate_limit":150000})");
        ASSERT_TRUE(slow);
        HostResolver resolver(EmulatorResolverConfig(*slow));
        RecordingObserver observer;
        auto manager = Manager(resolver, observer, md5_);
        ASSERT_TRUE(manager->StartTask(PackageUrl(*slow), Utf8ToWide(saveDir_.path()), u"", 10734, false));
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (manager->GetProgress().processBytes < static_cast<std::int64_t>(kPackageSize / 3) &&
               std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The records on disk follow the download while it runs, and never count more than was written.
        std::vector<SegmentRecord> saved;
        std::int64_t savedCount = 0;
        while (savedCount == 0 && std::chrono::steady_clock::now() < bound) {
            if (ReadSegmentRecords(Temp(), kPackageSize, saved)) {
                for (const auto& record : saved) {
                    savedCount += record.downloaded;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GT(savedCount, 0);
        EXPECT_LE(savedCount, manager->GetProgress().processBytes);
        manager->StopDownload();
        EXPECT_EQ(observer.WaitResult(std::chrono::seconds(1)), kResultCancelled);
        EXPECT_EQ(observer.FinishedCount(), 1);
        EXPECT_FALSE(manager->HasCancelEvent());
        firstWritten = manager->GetProgress().processBytes;
        ASSERT_GE(firstWritten, static_cast<std::int64_t>(kPackageSize / 3));
        ASSERT_LT(firstWritten, static_cast<std::int64_t>(kPackageSize));
    }
    EXPECT_FALSE(FileExists(Target()));
    std::vector<SegmentRecord> records;
    ASSERT_TRUE(ReadSegmentRecords(Temp(), kPackageSize, records));
    std::int64_t recorded = 0;
    for (const auto& record : records) {
        recorded += record.downloaded;
    }
    EXPECT_EQ(recorded, firstWritten) << "every written byte is counted, and no more";

    auto fast = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(fast);
    HostResolver resolver(EmulatorResolverConfig(*fast));
    RecordingObserver observer;
    ASSERT_EQ(Download(*fast, resolver, observer, md5_, saveDir_.path()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()), package_);
    EXPECT_TRUE(log_.Contains("check file resume ok.\n"));
    EXPECT_EQ(BytesSent(SegmentRequests(*fast)), static_cast<std::int64_t>(kPackageSize) - firstWritten);
}

// A package replaced on the server between a stop and the resume (same size, new date and tag) is
// fetched anew: no byte of the old version stays in the file.
TEST_F(DownloadManagerTest, AResumeStartsOverWhenTheServersFileHasChanged) {
    const std::string path = packages_.root() + "/pkg/setup.bin";
    {
        auto slow = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","rate_limit":150000})");
        ASSERT_TRUE(slow);
        HostResolver resolver(EmulatorResolverConfig(*slow));
        RecordingObserver observer;
        auto manager = Manager(resolver, observer, "");
        ASSERT_TRUE(manager->StartTask(PackageUrl(*slow), Utf8ToWide(saveDir_.path()), u"", 10734, false));
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<SegmentRecord> saved;
        std::int64_t savedCount = 0;
        while (savedCount < static_cast<std::int64_t>(kPackageSize / 4) &&
               std::chrono::steady_clock::now() < bound) {
            savedCount = 0;
            if (ReadSegmentRecords(Temp(), kPackageSize, saved)) {
                for (const auto& record : saved) {
                    savedCount += record.downloaded;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        manager->StopDownload();
        ASSERT_GT(savedCount, 0);
    }
    const std::string replaced = PackageBytes(kPackageSize, 43);
    WriteFileBytes(path, replaced);
    const std::time_t later = std::time(nullptr) + 3600;
    const timespec times[2] = {{later, 0}, {later, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    auto fast = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(fast);
    HostResolver resolver(EmulatorResolverConfig(*fast));
    RecordingObserver observer;
    ASSERT_EQ(Download(*fast, resolver, observer, "", saveDir_.path()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()), replaced);
    EXPECT_TRUE(log_.Contains("check file resume, the remote file changed, start over.\n"));
}

// Addresses of one host that serve different files of the same size: the file comes from the version
// the site check found; a connection answered with the other version goes elsewhere.
TEST_F(DownloadManagerTest, AnAddressWithAnotherVersionOfTheSameSizeIsNotMixedIn) {
    const std::string other = packages_.Add("other/pkg/setup.bin", PackageBytes(kPackageSize, 47));
    const std::time_t earlier = std::time(nullptr) - 3600;
    const timespec times[2] = {{earlier, 0}, {earlier, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    auto emulator = Start(kOneHost, kCdnRecord,
                          R"({"root":"@ROOT@","per_address":{"127.0.0.4":{"root":"@ROOT@/other"}}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    ASSERT_EQ(Download(*emulator, resolver, observer, "", saveDir_.path()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()), package_);
    EXPECT_TRUE(log_.Contains("http download, file version changed!"));
}

// An empty package, whether the server says so by a length of 0 or by the range "*/0", is complete at
// once: made, renamed and checked, without a byte to fetch.
TEST_F(DownloadManagerTest, AnEmptyPackageIsCompleteAtOnce) {
    packages_.Add("pkg/empty.bin", "");
    struct Case {
        const char* name;
        const char* cdn;
        std::string md5List;
    };
    const Case cases[] = {
        {"a range of an empty file", R"({"root":"@ROOT@"})", Md5Of("")},
        {"a length of 0", R"({"root":"@ROOT@","ranges":false})", ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto emulator = Start(kOneHost, kCdnRecord, item.cdn);
        ASSERT_TRUE(emulator);
        HostResolver resolver(EmulatorResolverConfig(*emulator));
        TempDir folder;
        RecordingObserver observer;
        auto manager = Manager(resolver, observer, item.md5List);
        ASSERT_TRUE(manager->StartTask(PackageUrl(*emulator, "cdn.kiv.invalid", "http", "/pkg/empty.bin"),
                                       Utf8ToWide(folder.path()), u"", 10734, false));
        EXPECT_EQ(observer.WaitResult(), kResultOk);
        manager->StopDownload();
        EXPECT_TRUE(FileExists(folder / "empty.bin"));
        EXPECT_EQ(ReadFileBytes(folder / "empty.bin"), "");
        EXPECT_FALSE(FileExists(folder / "empty.bin.~P2S"));
        EXPECT_EQ(observer.Of(kEventRetryTips).size(), 1u);
    }
}

// Without an MD5 nothing but the server's announced size vouches for a package: a server that announces
// none gives no package at all, and a file is taken for empty only when every answer of the site check
// said 0.
TEST_F(DownloadManagerTest, AnUncheckedPackageNeedsTheSizeTheServerAnnounced) {
    struct Case {
        const char* name;
        const char* getLength;   // the Content-Length header line of a GET answer, or ""
        const char* headLength;  // that of a HEAD answer
        std::string body;        // of a GET answer, then the connection closes
        std::int64_t result;
    };
    const Case cases[] = {
        {"no length anywhere", "", "", "not the package", kResultSiteInfoFailed},
        {"0 for the GET, none for the HEAD", "Content-Length: 0\r\n", "", "", kResultSiteInfoFailed},
        {"none for the GET, 0 for the HEAD", "", "Content-Length: 0\r\n", "not the package",
         kResultSiteInfoFailed},
        {"0 for both", "Content-Length: 0\r\n", "Content-Length: 0\r\n", "", kResultOk},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        LoopbackServer server([&item](ServerConnection& connection) {
            const std::string request = connection.ReadRequest();
            const bool head = request.rfind("HEAD ", 0) == 0;
            connection.Send(std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n") +
                            (head ? item.headLength : item.getLength) + "\r\n" + (head ? "" : item.body));
        });
        HostResolver resolver(HostResolverConfig{});
        TempDir folder;
        RecordingObserver observer;
        auto manager = Manager(resolver, observer, "");
        ASSERT_TRUE(manager->StartTask(server.WideUrl("/pkg/setup.bin"), Utf8ToWide(folder.path()), u"",
                                       10734, false));
        EXPECT_EQ(observer.WaitResult(), item.result);
        manager->StopDownload();
        EXPECT_EQ(FileExists(folder / "setup.bin"), item.result == kResultOk);
        if (item.result == kResultOk) {
            EXPECT_EQ(ReadFileBytes(folder / "setup.bin"), "");
        }
    }
}

// A server that compresses the package on the fly sends bytes that are not the package's: the answer is
// refused, and no file is left under the package's name.
TEST_F(DownloadManagerTest, ACompressedAnswerIsNeverSavedAsThePackage) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","content_encoding":"gzip"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    EXPECT_NE(Download(*emulator, resolver, observer, "", saveDir_.path()), kResultOk);
    EXPECT_FALSE(FileExists(Target()));
    EXPECT_TRUE(log_.Contains("http download, content encoding=[gzip] refused.\n"));
}

// A server that passes the range test and then answers ranges with the whole file: the task goes on over
// one connection from the file's start instead of asking for the ranges again and again.
TEST_F(DownloadManagerTest, ATaskGoesOnWithoutRangesOnceTheServerRefusesThem) {
    auto emulator = Start(kOneHost, R"("cdn.kiv.invalid":["127.0.0.2"])",
                          R"({"root":"@ROOT@","addresses":["127.0.0.2"],"ranges_first":2})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    ASSERT_EQ(Download(*emulator, resolver, observer, md5_, saveDir_.path()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()), package_);
    EXPECT_TRUE(log_.Contains("ranges refused, go on with one connection.\n"));
    EXPECT_TRUE(log_.Contains("set thread count=[1].\n"));
    EXPECT_LE(emulator->Requests("cdn").size(), 20u);
}

// Something other than a regular file at the package's name (here a FIFO, whose open would wait for a
// writer for good) ends the task with a failure instead of holding it.
TEST_F(DownloadManagerTest, AFifoAtThePackagesNameFailsTheTaskCleanly) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    ASSERT_EQ(::mkfifo(Target().c_str(), 0600), 0);
    RecordingObserver observer;
    auto manager = Manager(resolver, observer, md5_);
    ASSERT_TRUE(manager->StartTask(PackageUrl(*emulator), Utf8ToWide(saveDir_.path()), u"", 10734, false));
    const std::int64_t result = observer.WaitResult(std::chrono::seconds(20));
    // A reader still waiting in its open is let go, so that the test ends either way.
    const UniqueFd writer(::open(Target().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_EQ(result, kResultFileStepFailed);
    manager->StopDownload();
    struct stat info {};
    ASSERT_EQ(::lstat(Target().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(SegmentRequests(*emulator).empty());
}

TEST_F(DownloadManagerTest, StartTaskRefusesWhatItCannotDownload) {
    struct Case {
        const char* name;
        std::u16string url;
        std::u16string folder;
        int taskId;
        DownloadResult result;
        const char* logged;
        std::u16string fileName = u"";
    };
    const std::u16string longName(300, u'n');
    const Case cases[] = {
        {"no folder", u"http://cdn.kiv.invalid/a.bin", u"", 5, kResultNoSaveFolder,
         "save file path is empty."},
        {"task id 0", u"http://cdn.kiv.invalid/a.bin", u"/tmp", 0, kResultBadTaskId, "pid=[0] error."},
        {"no URL", u"", u"/tmp", 5, kResultNoUrl, "download url is empty."},
        {"a URL without a path", u"http://cdn.kiv.invalid", u"/tmp", 5, kResultBadUrl,
         "parse url diy failed!"},
        // Addresses that can never work fail here, not after every attempt has failed.
        {"an ftp URL", u"ftp://cdn.kiv.invalid/a.bin", u"/tmp", 5, kResultBadUrl,
         "download url scheme=[ftp] is not http or https."},
        {"a file URL", u"file://localhost/tmp/a.bin", u"/tmp", 5, kResultBadUrl,
         "download url scheme=[file] is not http or https."},
        {"a URL that names a folder", u"http://cdn.kiv.invalid/pkg/", u"/tmp", 5, kResultBadUrl,
         "no usable file name=[]."},
        {"a URL that names the folder above", u"http://cdn.kiv.invalid/pkg/..", u"/tmp", 5, kResultBadUrl,
         "no usable file name=[..]."},
        {"a URL whose name is too long", u"http://cdn.kiv.invalid/" + longName, u"/tmp", 5, kResultBadUrl,
         "no usable file name=[nnn"},
        {"the name ..", u"http://cdn.kiv.invalid/a.bin", u"/tmp", 5, kResultBadUrl,
         "no usable file name=[..].", u".."},
        {"the name .", u"http://cdn.kiv.invalid/a.bin", u"/tmp", 5, kResultBadUrl, "no usable file name=[.].",
         u"."},
        {"a name too long", u"http://cdn.kiv.invalid/a.bin", u"/tmp", 5, kResultBadUrl,
         "no usable file name=[nnn", longName},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        RecordingObserver observer;
        CDownloadManager manager(Timings());
        manager.SetObserver(&observer);
        EXPECT_FALSE(manager.StartTask(item.url, item.folder, item.fileName, item.taskId, false));
        EXPECT_EQ(observer.TaskSteps(), (std::vector<int>{kEventPrepareDownload, kEventFinished}));
        EXPECT_EQ(observer.WaitResult(std::chrono::seconds(1)), item.result);
        EXPECT_TRUE(log_.Contains(item.logged));
    }
    // A stopped task has no cancel event until it is given a new one.
    RecordingObserver observer;
    CDownloadManager manager(Timings());
    manager.SetObserver(&observer);
    manager.StopDownload();
    EXPECT_FALSE(manager.HasCancelEvent());
    EXPECT_FALSE(manager.StartTask(u"http://cdn.kiv.invalid/a.bin", u"/tmp", u"", 5, false));
    EXPECT_EQ(observer.WaitResult(std::chrono::seconds(1)), kResultNoCancelEvent);
    manager.CreateCancelEvent();
    EXPECT_TRUE(manager.HasCancelEvent());
}

// A server that sends its clients round in a circle of redirects is asked once, not once per attempt.
TEST_F(DownloadManagerTest, ARedirectLoopEndsTheTaskAtOnce) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","redirect":{"location":"{path}"}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    EXPECT_EQ(Download(*emulator, resolver, observer, md5_, saveDir_.path()), kResultSiteInfoFailed);
    EXPECT_EQ(observer.Of(kEventRetryTips).size(), 1u);
    EXPECT_TRUE(log_.Contains("http download, redirect loop, url=["));
    EXPECT_FALSE(FileExists(Target()));
}

// A server that crawls on every address passes each connection's own guard now and then, and a failed
// connection's range is handed on: the speed floor ends each attempt, and the task ends with its failure.
TEST_F(DownloadManagerTest, ATaskWhoseAttemptsAllCrawlEndsWithItsFailure) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","rate_limit":20000})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    DownloadManagerTimings timings = Timings();
    // Six connections at 20 kB/s stay far below this floor, and far above the connections' own guard.
    timings.floorWindow = std::chrono::milliseconds(1'500);
    timings.floorBytesPerSecond = 1'000'000;
    RecordingObserver observer;
    auto manager = Manager(resolver, observer, md5_, timings);
    ASSERT_TRUE(manager->StartTask(PackageUrl(*emulator), Utf8ToWide(saveDir_.path()), u"", 10734, false));
    EXPECT_EQ(observer.WaitResult(std::chrono::seconds(60)), kResultIncomplete);
    manager->StopDownload();
    EXPECT_EQ(observer.Of(kEventRetryTips).size(), 3u);
    EXPECT_TRUE(log_.Contains("download too slow, written=["));
    EXPECT_FALSE(log_.Contains("download band=["));
    EXPECT_FALSE(FileExists(Target()));
}

TEST_F(DownloadManagerTest, AStopDuringThePauseBetweenAttemptsEndsTheTask) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","error":{"status":503,"first":-1}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingObserver observer;
    DownloadManagerTimings timings = Timings();
    timings.retryPause = std::chrono::seconds(30);
    CDownloadManager manager(timings);
    manager.SetHostResolver(resolver);
    manager.SetObserver(&observer);
    ASSERT_TRUE(manager.StartTask(PackageUrl(*emulator), Utf8ToWide(saveDir_.path()), u"", 10734, false));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (observer.Of(kEventAttemptEnded).empty() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(observer.Of(kEventAttemptEnded).size(), 1u);
    EXPECT_EQ(observer.Of(kEventAttemptEnded)[0].param2, kResultSiteInfoFailed);
    manager.StopDownload();
    EXPECT_EQ(observer.WaitResult(std::chrono::seconds(1)), kResultCancelled);
    EXPECT_FALSE(log_.Contains("force close thread"));
    const auto ended = observer.Of(kEventAttemptEnded);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].param1, 1);
    EXPECT_EQ(ended[1].param2, kResultCancelled);
}

TEST_F(DownloadManagerTest, ATaskThatDoesNotStopInTimeIsReportedEndedOnce) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    ASSERT_TRUE(resolver.InitHost(PackageUrl(*emulator)));
    RecordingObserver observer;
    observer.holdOn = kEventRetryTips;  // the main thread is busy when the stop comes
    DownloadManagerTimings timings = Timings();
    timings.stopTimeout = std::chrono::milliseconds(50);
    CDownloadManager manager(timings);
    manager.SetHostResolver(resolver);
    manager.SetObserver(&observer);
    ASSERT_TRUE(manager.StartTask(PackageUrl(*emulator), Utf8ToWide(saveDir_.path()), u"", 10734, false));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (observer.Of(kEventRetryTips).empty() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    manager.StopDownload();
    // The task was reported ended at the time-out; the main thread, collected before StopDownload
    // returned, ended its attempt later, and neither that nor its own finish reached the observer.
    EXPECT_EQ(observer.TaskSteps(),
              (std::vector<int>{kEventPrepareDownload, kEventStarted, kEventRetryTips, kEventFinished}));
    const auto finished = observer.Of(kEventFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].value, kResultCancelled);
}

}  // namespace
