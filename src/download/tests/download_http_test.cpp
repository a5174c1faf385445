// Download connections against the services emulator's CDN: the site information, ranges written at
// their offsets, servers without ranges or with chunked answers, redirects, error answers, faults that a
// retry gets past, the slow-connection guard, and https with the certificate checked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "download/download_http.h"
#include "download/download_url.h"
#include "download/host_resolver.h"
#include "download/tests/engine_test_support.h"
#include "foundation/text_convert.h"
#include "net/curl_request.h"
#include "net/redirect_limit.h"
#include "testing/loopback_server.h"

namespace {

// The package's size in bytes. SetUp fills every save file with this many 'X' bytes, so any byte
// written outside the asked range shows up as a changed 'X'.
constexpr std::size_t kPackageSize = 1'000'003;

// Short waits, so that a fault costs the test a moment, not the installer's half minute.
ConnectionTimings QuickTimings(int attempts = 10) {
    // One connect round of five seconds, a two-second transfer bound per socket and no delay
    // before the first attempt. attempts caps the tries, so QuickTimings(1) lets a single fault
    // end the whole run.
    ConnectionTimings timings;
    timings.socket.connectRounds = 1;
    timings.socket.connectRound = std::chrono::seconds(5);
    timings.socket.transfer = std::chrono::seconds(2);
    timings.startDelay = std::chrono::milliseconds(0);
    timings.attempts = attempts;
    return timings;
}

// Each test gets a fresh package of kPackageSize bytes served as pkg/setup.bin and a save file of
// the same size made of 'X'. Segment connections write into that file at their offsets.
class DownloadHttpTest : public EngineEmulatorTest {
  protected:
    void SetUp() override {
        EngineEmulatorTest::SetUp();
        // The package is made in memory and registered with the served packages before any test
        // calls Start, so every emulator started in a test serves it.
        package_ = PackageBytes(kPackageSize, 11);
        packages_.Add("pkg/setup.bin", package_);
        savePath_ = saveDir_ / "setup.bin.~P2S";
        // Sizing the save file to the whole package lets a segment be written at any offset. The
        // 'X' filler is what ExpectSegmentFetched checks stays untouched around the segment.
        WriteFileBytes(savePath_, std::string(kPackageSize, 'X'));
    }

    // One segment connection on url with the resolver; its progress goes to tally, its events to owner.
    std::unique_ptr<CDownloadHttp> Segment(HostResolver& resolver, const std::u16string& url,
                                           RecordingOwner& owner, ProgressTally& tally,
                                           ConnectionTimings timings = QuickTimings()) {
        // Each connection takes its own timings, so a test can tighten them (one attempt, a head
        // deadline, a bandwidth window) without touching the others.
        auto connection = std::make_unique<CDownloadHttp>(timings);
        connection->SetHostResolver(resolver);
        EXPECT_TRUE(connection->SetUrl(url));
        connection->SetSavePath(Utf8ToWide(savePath_));
        // Index 2 and task id 10734 are fixed labels that reach the owner. The site connections
        // below set no index, and their events carry -1.
        connection->SetIndex(2);
        connection->SetTaskId(10734);
        connection->SetOwner(&owner);
        // Progress goes through the static callback with tally as its context, so each
        // connection's counts land in its own ProgressTally.
        connection->SetProgressCallback(&ProgressTally::Callback, &tally);
        return connection;
    }

    // Runs the connection for [start, start + length) of the package to its end; its result.
    static bool Run(CDownloadHttp& connection, RecordingOwner& owner, std::int64_t start,
                    std::int64_t length) {
        // The last argument of Start is what is already downloaded; 0 fetches the whole range. If
        // Start fails or the owner never hears an end, false comes back before Join, so the test
        // fails rather than blocking on the thread.
        if (!connection.Start(start, length, 0) || !owner.WaitEnded()) {
            return false;
        }
        connection.Join();
        // The end the owner recorded must agree with Result(), so a connection cannot report
        // success on one path and failure on the other.
        EXPECT_EQ(owner.EndedWith(), connection.Result());
        return connection.Result();
    }

    // Downloads [start, start + length) of the package and checks that exactly those bytes arrived.
    void ExpectSegmentFetched(CDownloadHttp& connection, RecordingOwner& owner, std::int64_t start,
                              std::int64_t length) {
        // Worked example: start 166668, length 700001. The bytes [166668, 866669) must equal the
        // package, the 166668 before them must be 'X', and so must the 1000003 - 866669 = 133334
        // after them.
        ASSERT_TRUE(Run(connection, owner, start, length));
        EXPECT_EQ(connection.Downloaded(), length);
        // A Buffered() of 0 means everything received reached the file before the run ended.
        EXPECT_EQ(connection.Buffered(), 0);
        const std::string file = ReadFileBytes(savePath_);
        ASSERT_EQ(file.size(), kPackageSize);
        const auto begin = static_cast<std::size_t>(start);
        const auto count = static_cast<std::size_t>(length);
        // Together with the two 'X' checks below, a write that is off by one byte at either edge
        // fails.
        EXPECT_TRUE(file.compare(begin, count, package_, begin, count) == 0) << "segment bytes differ";
        EXPECT_EQ(file.substr(0, begin), std::string(begin, 'X'));
        EXPECT_EQ(file.substr(begin + count), std::string(kPackageSize - begin - count, 'X'));
    }

    std::string package_;
    TempDir saveDir_;
    std::string savePath_;
};

// The emulator records a request when its answer ends, so an abandoned answer may come after a later one.
const EmulatorRequest* FindRequest(const std::vector<EmulatorRequest>& requests,
                                   const std::function<bool(const EmulatorRequest&)>& matches) {
    // Matches by property, not by position, because of the recording order noted above. The
    // returned pointer points into requests and is valid only while that vector lives.
    for (const auto& request : requests) {
        if (matches(request)) {
            return &request;
        }
    }
    // ADD_FAILURE rather than an assertion, so the caller still gets nullptr and its own
    // ASSERT_TRUE stops the test.
    ADD_FAILURE() << "no such request";
    return nullptr;
}

// A single emulator host entry on loopback with TLS. Every test passes it as the first argument of
// Start.
const std::string kOneHost = R"([{"address":"127.0.0.1","tls":true}])";
// Maps the CDN's host name to the six addresses of kSixAddresses, which the first test's DNS event
// lists in order.
const std::string kCdnRecord = R"("cdn.kiv.invalid":)" + kSixAddresses;

TEST_F(DownloadHttpTest, LearnsTheRemoteFileThroughTheSiteConnection) {
    // A known modification time: the date the CDN reports is read back as local time.
    const std::time_t modified = 1'700'000'000;
    // The package file on disk is the one the CDN serves, so setting its times fixes in advance
    // the Last-Modified the site check reads.
    const std::string path = packages_.root() + "/pkg/setup.bin";
    utimbuf times{modified, modified};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    RecordingOwner owner;
    CDownloadHttp site(QuickTimings());
    site.SetHostResolver(resolver);
    site.SetOwner(&owner);
    site.SetTaskId(10734);
    ASSERT_TRUE(site.SetUrl(PackageUrl(*emulator, "cdn.kiv.invalid", "http", "/pkg/setup.bin?sig=a%2Fb")));

    // This one call resolves the host, probes it, and learns the size, range support, date and
    // name. It also raises the four events checked below.
    ASSERT_TRUE(site.FetchSiteInfo());
    EXPECT_EQ(site.TargetSize(), static_cast<std::int64_t>(kPackageSize));
    EXPECT_TRUE(site.SupportsRanges());
    EXPECT_EQ(site.LastModified(), ReadHttpDate(u"Tue, 14 Nov 2023 22:13:20 GMT"));
    EXPECT_EQ(site.FileName(), u"setup.bin");

    const auto events = owner.Events();
    // Exactly four events in this order: the DNS answer, the file name, the file size and the CDN
    // address chosen.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].code, kEventQueryDns);
    EXPECT_EQ(events[0].text, "cdn.kiv.invalid:127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7");
    EXPECT_EQ(events[1].code, kEventFileName);
    EXPECT_EQ(events[1].name, u"setup.bin");
    EXPECT_EQ(events[2].code, kEventFileSize);
    EXPECT_EQ(events[2].value, static_cast<std::int64_t>(kPackageSize));
    EXPECT_EQ(events[3].code, kEventCdnAddress);
    // Only the address prefix is checked, since which of the six addresses gets picked is not
    // fixed.
    EXPECT_EQ(events[3].text.rfind("127.0.0.", 0), 0u);
    for (const auto& event : events) {
        // The site connection was given no index, so its events carry -1; the task id set above is
        // on every one.
        EXPECT_EQ(event.index, -1);
        EXPECT_EQ(event.taskId, 10734);
    }

    // After the six probes: the whole file asked for (only its head is read), then the range test, both
    // on addresses the resolver handed out and took back.
    const auto requests = emulator->WaitForRequests("cdn", 8);
    // Six HEAD probes plus the two GETs make eight. The probe at index 0 is checked by position;
    // the GETs are found by their Range header, since their order is not fixed.
    ASSERT_EQ(requests.size(), 8u);
    const auto* whole =
        FindRequest(requests, [](const auto& request) { return request.range == "bytes=0-"; });
    const auto* test =
        FindRequest(requests, [](const auto& request) { return request.range == "bytes=0-1"; });
    ASSERT_TRUE(whole && test);
    EXPECT_EQ(whole->method, "GET");
    // The target keeps the query as given, with its %2F escape still in place.
    EXPECT_EQ(whole->target, "/pkg/setup.bin?sig=a%2Fb");
    // The Host header carries the name from the URL and the CDN's port, even though the socket
    // went to an address the resolver picked.
    EXPECT_EQ(whole->Header("Host"), "cdn.kiv.invalid:" + std::to_string(emulator->CdnPort()));
    EXPECT_EQ(test->method, "GET");
    // The probes asked for the same resource, query and all.
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].target, "/pkg/setup.bin?sig=a%2Fb");
    // Every address ends with a use count of zero, so each one the site check took from the
    // resolver was given back.
    for (const auto& [address, uses] : resolver.HostTable(u"cdn.kiv.invalid")) {
        EXPECT_EQ(uses, 0) << Dotted(address);
    }
}

TEST_F(DownloadHttpTest, WritesARangeAtItsOffset) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@"})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    // InitHost probes the host as a site check would. That leaves six recorded requests before the
    // segment's own request, which lands at index six.
    ASSERT_TRUE(resolver.InitHost(PackageUrl(*emulator)));
    RecordingOwner owner;
    ProgressTally tally;
    auto connection = Segment(resolver, PackageUrl(*emulator), owner, tally);
    // More than the save buffer holds, so that it is written in several blocks.
    ExpectSegmentFetched(*connection, owner, 166'668, 700'001);

    EXPECT_EQ(tally.written, 700'001);
    EXPECT_EQ(tally.lastDownloaded, 700'001);
    ASSERT_FALSE(owner.EventsOf(kEventWillDownload).empty());
    EXPECT_EQ(owner.EventsOf(kEventWillDownload)[0].value, 700'001);
    EXPECT_FALSE(owner.EventsOf(kEventBuffered).empty());
    ASSERT_EQ(owner.EventsOf(kEventCdnAddress).size(), 1u);
    EXPECT_EQ(owner.EventsOf(kEventCdnAddress)[0].text, "127.0.0.2");
    const auto requests = emulator->WaitForRequests("cdn", 7);
    ASSERT_EQ(requests.size(), 7u);
    // The range end is inclusive: 166668 + 700001 - 1 = 866668.
    EXPECT_EQ(requests[6].range, "bytes=166668-866668");
    EXPECT_EQ(requests[6].version, "HTTP/1.1");
    // The request left from the first of the resolver's addresses, and that address's use count is
    // back to zero after the run.
    EXPECT_EQ(requests[6].localAddress, "127.0.0.2");
    EXPECT_EQ(resolver.HostTable(u"cdn.kiv.invalid").at(Address("127.0.0.2")), 0);

    // A range already complete needs no request.
    RecordingOwner doneOwner;
    connection->SetOwner(&doneOwner);
    // With 1000 of 1000 bytes already downloaded, the run ends in success without a request, which
    // the unchanged count of seven and the log line confirm.
    ASSERT_TRUE(connection->Start(0, 1000, 1000));
    ASSERT_TRUE(doneOwner.WaitEnded());
    connection->Join();
    EXPECT_TRUE(connection->Result());
    EXPECT_EQ(emulator->Requests("cdn").size(), 7u);
    EXPECT_TRUE(log_.Contains("http download done.\n"));
}

TEST_F(DownloadHttpTest, TakesAServerWithoutRangesWholeAndNeverAtAnOffset) {
    // The first four answers with a body are cut: the site information's two, the refused range's, and
    // the first attempt at the whole file.
    auto emulator = Start(kOneHost, R"("cdn.kiv.invalid":["127.0.0.2"])",
                          R"({"root":"@ROOT@","addresses":["127.0.0.2"],"ranges":false,
                              "cut":{"after_bytes":300000,"first":4}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    CDownloadHttp site(QuickTimings());
    site.SetHostResolver(resolver);
    ASSERT_TRUE(site.SetUrl(PackageUrl(*emulator)));
    ASSERT_TRUE(site.FetchSiteInfo());
    // This emulator refuses ranges, so the site check still learns the size but reports no range
    // support.
    EXPECT_FALSE(site.SupportsRanges());
    EXPECT_EQ(site.TargetSize(), static_cast<std::int64_t>(kPackageSize));

    // A range in the middle would get the file from its start: refused rather than written there.
    RecordingOwner middleOwner;
    ProgressTally middleTally;
    // A single attempt, so the refusal ends the run at once. The file stays all 'X', and the log
    // names the 200 status and the start 500000.
    auto middle = Segment(resolver, PackageUrl(*emulator), middleOwner, middleTally, QuickTimings(1));
    EXPECT_FALSE(Run(*middle, middleOwner, 500'000, 1000));
    EXPECT_EQ(ReadFileBytes(savePath_), std::string(kPackageSize, 'X'));
    EXPECT_TRUE(log_.Contains("http download, range not served! code=[200], start=[500000].\n"));

    // One connection takes the whole file; after the cut, the file comes again from its first byte and
    // is written from the start, not after what the cut attempt wrote.
    RecordingOwner wholeOwner;
    ProgressTally wholeTally;
    auto whole = Segment(resolver, PackageUrl(*emulator), wholeOwner, wholeTally);
    // In single-connection mode the whole-file answer of a server without ranges is accepted for
    // [0, size).
    whole->SetSingleConnection(true);
    EXPECT_TRUE(Run(*whole, wholeOwner, 0, static_cast<std::int64_t>(kPackageSize)));
    EXPECT_TRUE(log_.Contains("download, retry=[0] failed!\n"));
    // The cut attempt wrote 300000 bytes, then the retry wrote all 1000003 from offset 0: 1300003
    // in all. The file must still equal the package exactly.
    EXPECT_EQ(wholeTally.written, 300'000 + static_cast<std::int64_t>(kPackageSize));
    EXPECT_EQ(ReadFileBytes(savePath_), package_);
}

TEST_F(DownloadHttpTest, NeverWritesThroughALink) {
    const std::string victim = saveDir_ / "victim";
    WriteFileBytes(victim, "keep");
    const std::string link = saveDir_ / "link.~P2S";
    // The save path is a symbolic link to a file holding four known bytes.
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    HostResolver resolver(HostResolverConfig{});
    RecordingOwner owner;
    ProgressTally tally;
    // A default resolver config and a port with no server behind it: the run fails while preparing
    // the file, as the log shows, and the linked file keeps its content.
    auto connection = Segment(resolver, u"http://127.0.0.1:9/setup.bin", owner, tally, QuickTimings(1));
    connection->SetSavePath(Utf8ToWide(link));
    EXPECT_FALSE(Run(*connection, owner, 0, 100));
    EXPECT_TRUE(log_.Contains("download, prepare file failed!\n"));
    EXPECT_EQ(ReadFileBytes(victim), "keep");
}

TEST_F(DownloadHttpTest, AsksAgainInHttp10WhenTheAnswerComesInChunks) {
    auto emulator = Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","chunked":true})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(EmulatorResolverConfig(*emulator));
    // QueryHost here instead of InitHost, so only the two range requests reach the CDN.
    ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
    RecordingOwner owner;
    ProgressTally tally;
    auto connection = Segment(resolver, PackageUrl(*emulator), owner, tally);
    ExpectSegmentFetched(*connection, owner, 400'000, 300'000);
    EXPECT_TRUE(log_.Contains("not support chunked, use http1.0 request.\n"));
    // The same range 400000-699999 is asked twice: first in HTTP/1.1, answered in chunks, then in
    // HTTP/1.0 after the chunked answer is given up.
    const auto requests = emulator->WaitForRequests("cdn", 2);
    ASSERT_EQ(requests.size(), 2u);
    const auto* chunked =
        FindRequest(requests, [](const auto& request) { return request.version == "HTTP/1.1"; });
    const auto* plain =
        FindRequest(requests, [](const auto& request) { return request.version == "HTTP/1.0"; });
    ASSERT_TRUE(chunked && plain);
    EXPECT_EQ(chunked->range, "bytes=400000-699999");
    EXPECT_EQ(plain->range, "bytes=400000-699999");
}

// A range open at its end (the file's size unknown to the task) is complete only when the answer holds
// all the bytes it announced: a close before that is a cut, also in the HTTP/1.0 answer that follows a
// chunked one. The retry then gets the whole file.
TEST_F(DownloadHttpTest, AnOpenEndedAnswerCutShortIsNoWholeFile) {
    // Both servers cut after 300000 bytes. The first refuses ranges and cuts its first answer; the
    // second answers in chunks and cuts two, the chunked answer and the HTTP/1.0 one asked after
    // it.
    const char* const servers[] = {R"("ranges":false,"cut":{"after_bytes":300000,"first":1})",
                                   R"("chunked":true,"cut":{"after_bytes":300000,"first":2})"};
    for (const char* server : servers) {
        SCOPED_TRACE(server);
        auto emulator = Start(kOneHost, R"("cdn.kiv.invalid":["127.0.0.2"])",
                              std::string(R"({"root":"@ROOT@","addresses":["127.0.0.2"],)") + server + "}");
        ASSERT_TRUE(emulator);
        HostResolver resolver(EmulatorResolverConfig(*emulator));
        ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
        // The save file is emptied, so the run must build the whole package from nothing.
        WriteFileBytes(savePath_, "");
        RecordingOwner owner;
        ProgressTally tally;
        auto connection = Segment(resolver, PackageUrl(*emulator), owner, tally);
        connection->SetSingleConnection(true);
        // A length of -1 asks from byte 0 with the end left open.
        EXPECT_TRUE(Run(*connection, owner, 0, -1));
        EXPECT_TRUE(log_.Contains("download, retry=[0] failed!\n"));
        EXPECT_EQ(ReadFileBytes(savePath_), package_);
    }
}

// A head sent a byte at a time never reaches the head's size limit in reasonable time, and every byte
// meets the receive bound: the head's own deadline ends the attempt.
TEST_F(DownloadHttpTest, AnAnswerHeadSentSlowlyEndsTheAttempt) {
    // The server sends a status line and the start of a header, then one more byte every 50 ms
    // until it is stopped or a send fails. The head never ends.
    LoopbackServer server([](ServerConnection& connection) {
        connection.ReadRequest();
        connection.Send("HTTP/1.1 206 Partial Content\r\nX-Slow: ");
        while (!connection.Stopping() && connection.Send("a")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    HostResolver resolver(HostResolverConfig{});
    ConnectionTimings timings = QuickTimings(1);
    // With one attempt and a one-second head deadline, each byte arriving every 50 ms stays well
    // within the two-second transfer bound. Only the head deadline can end the attempt.
    timings.headDeadline = std::chrono::seconds(1);
    RecordingOwner owner;
    ProgressTally tally;
    auto connection = Segment(resolver, server.WideUrl("/pkg/setup.bin"), owner, tally, timings);
    ASSERT_TRUE(connection->Start(0, 100, 0));
    EXPECT_TRUE(owner.WaitEnded(std::chrono::seconds(20)));
    // Stopping first means Join does not depend on the attempt having ended by itself, in case the
    // wait above timed out.
    connection->Stop();
    connection->Join();
    EXPECT_FALSE(connection->Result());
    EXPECT_TRUE(log_.Contains("http download, answer head too slow! size=["));
}

struct RedirectCase {
    const char* name;
    std::string path;      // asked for
    std::string redirect;  // the redirect member of the first address
    // Whether RedirectedUrl() is non-empty after the run.
    bool keptAsRedirectedUrl;
};

TEST_F(DownloadHttpTest, FollowsRedirectsOfEveryForm) {
    // Also serves the package under a/b, as the target of the relative redirect from /a/c/ through
    // ../b/.
    packages_.Add("a/b/setup.bin", package_);
    // Only the absolute location that names the other address is kept as the redirected URL. The
    // relative and same-host forms leave RedirectedUrl() empty.
    const RedirectCase cases[] = {
        {"absolute, to another address", "/go/setup.bin",
         R"({"match_prefix":"/go/","location":"{cdn_url:1}/pkg/{suffix}"})", true},
        {"relative, one directory up", "/a/c/setup.bin",
         R"({"status":301,"match_prefix":"/a/c/","location":"../b/{suffix}"})", false},
        {"a path on the same host", "/moved/setup.bin",
         R"({"status":307,"match_prefix":"/moved/","location":"/pkg/{suffix}"})", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto emulator = Start(kOneHost, kCdnRecord,
                              R"({"root":"@ROOT@","addresses":["127.0.0.2","127.0.0.3"],
                                  "per_address":{"127.0.0.2":{"redirect":)" +
                                  item.redirect + "}}}");
        ASSERT_TRUE(emulator);
        // The resolver is given only the first address for the host, so the first request meets
        // that address's redirect rule.
        HostResolver resolver(EmulatorResolverConfig(*emulator, {{"cdn.kiv.invalid", {"127.0.0.2"}}}));
        ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
        RecordingOwner owner;
        ProgressTally tally;
        auto connection =
            Segment(resolver, PackageUrl(*emulator, "cdn.kiv.invalid", "http", item.path), owner, tally);
        // The range 1000 to 2000 bytes long must arrive whole after the redirect, and it is
        // compared byte for byte below.
        EXPECT_TRUE(Run(*connection, owner, 1000, 2000));
        EXPECT_EQ(ReadFileBytes(savePath_).substr(1000, 2000), package_.substr(1000, 2000));
        EXPECT_EQ(connection->RedirectedUrl().empty(), !item.keptAsRedirectedUrl);
        const auto requests = emulator->WaitForRequests("cdn", 2);
        ASSERT_EQ(requests.size(), 2u);
        // The redirected request is the one whose target differs from the path first asked for.
        const auto* redirected =
            FindRequest(requests, [&item](const auto& request) { return request.target != item.path; });
        ASSERT_TRUE(redirected);
        EXPECT_EQ(redirected->range, "bytes=1000-2999");
        // The next request names the page it was sent from.
        EXPECT_EQ(redirected->Header("Referer"),
                  "http://cdn.kiv.invalid:" + std::to_string(emulator->CdnPort()) +
                      item.path.substr(0, item.path.rfind('/')));
    }
}

struct FailureCase {
    const char* name;
    std::string cdn;  // members of the CDN beside its root and address
    std::string path;
    std::string logged;
    // How many CDN requests the emulator must record for the case.
    std::size_t requests;
};

TEST_F(DownloadHttpTest, RefusesEndlessRedirectsAndErrorAnswers) {
    // The chain case sends one request more than the redirect limit (ten, in the log's wording)
    // before giving up. Each of the others stops after its first answer.
    const FailureCase cases[] = {
        {"a redirect to itself", R"("redirect":{"location":"{path}"})", "/pkg/setup.bin",
         "http download, redirect loop, url=[", 1},
        {"a chain of redirects without end", R"("redirect":{"location":"{path}x"})", "/pkg/setup.bin",
         "http download, too many redirects, max=[10].\n", static_cast<std::size_t>(kMaxRedirects) + 1},
        {"an error page with 200", R"("content_type":"text/html; error-page")", "/pkg/setup.bin",
         "http download, parse response, is error.\n", 1},
        {"a server error", R"("error":{"status":500,"body":"broken"})", "/pkg/setup.bin",
         "http download, response code=[500].\n", 1},
        {"no such file", R"("ranges":true)", "/pkg/none.bin", "http download, response code=[404].\n", 1},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto emulator =
            Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","addresses":["127.0.0.2"],)" + item.cdn + "}");
        ASSERT_TRUE(emulator);
        HostResolver resolver(EmulatorResolverConfig(*emulator, {{"cdn.kiv.invalid", {"127.0.0.2"}}}));
        ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
        RecordingOwner owner;
        ProgressTally tally;
        auto connection = Segment(resolver, PackageUrl(*emulator, "cdn.kiv.invalid", "http", item.path),
                                  owner, tally, QuickTimings(1));
        EXPECT_FALSE(Run(*connection, owner, 0, 5000));
        EXPECT_TRUE(log_.Contains(item.logged));
        EXPECT_EQ(emulator->WaitForRequests("cdn", item.requests).size(), item.requests);
    }
    // After all five cases the save file is still all 'X': none of the failing answers wrote a
    // byte.
    EXPECT_EQ(ReadFileBytes(savePath_), std::string(kPackageSize, 'X'));
}

// Redirects count for a whole run of a connection and for a whole site check, not per request: the
// retries do not follow a chain again, and a location asked before ends the run at once.
TEST_F(DownloadHttpTest, RedirectsAreCountedPerRunAndALoopEndsItAtOnce) {
    struct Case {
        const char* name;
        std::string redirects;  // CDN members
        std::size_t requests;   // of the connection's run, and of the site check
        bool loop;
    };
    // In the two-address loop the redirects pass between both addresses, and a run takes three
    // requests before the repeated location ends it.
    const Case cases[] = {
        {"back to itself", R"("redirect":{"location":"{path}"})", 1, true},
        {"round two addresses",
         R"("per_address":{"127.0.0.2":{"redirect":{"location":"{cdn_url:1}{path}"}},
                           "127.0.0.3":{"redirect":{"location":"{cdn_url}{path}"}}})",
         3, true},
        {"a chain without end", R"("redirect":{"location":"{path}x"})",
         static_cast<std::size_t>(kMaxRedirects) + 1, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Only log text written after this case began counts, so messages from earlier cases
        // cannot satisfy the checks.
        const std::size_t logFrom = log_.Text().size();
        auto logged = [&](const std::string& message) {
            return log_.Text().find(message, logFrom) != std::string::npos;
        };
        auto emulator =
            Start(kOneHost, kCdnRecord,
                  R"({"root":"@ROOT@","addresses":["127.0.0.2","127.0.0.3"],)" + item.redirects + "}");
        ASSERT_TRUE(emulator);
        HostResolver resolver(EmulatorResolverConfig(*emulator, {{"cdn.kiv.invalid", {"127.0.0.2"}}}));
        ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
        RecordingOwner owner;
        ProgressTally tally;
        // Three attempts are allowed, yet the log must never show retry 1. A redirect failure ends
        // the run rather than walking the chain again.
        auto connection = Segment(resolver, PackageUrl(*emulator), owner, tally, QuickTimings(3));
        EXPECT_FALSE(Run(*connection, owner, 0, 5000));
        EXPECT_TRUE(logged(item.loop ? "http download, redirect loop, url=["
                                     : "http download, too many redirects, max=[10].\n"));
        EXPECT_FALSE(logged("download, retry=[1]"));
        EXPECT_EQ(emulator->WaitForRequests("cdn", item.requests).size(), item.requests);

        CDownloadHttp site(QuickTimings());
        site.SetHostResolver(resolver);
        ASSERT_TRUE(site.SetUrl(PackageUrl(*emulator)));
        EXPECT_FALSE(site.FetchSiteInfo());
        // RedirectLoop() is true only for the two loop cases, not for the chain that just runs
        // past the limit.
        EXPECT_EQ(site.RedirectLoop(), item.loop);
        // The site check counts its redirects afresh and makes as many requests again, so the
        // emulator's total doubles.
        EXPECT_EQ(emulator->WaitForRequests("cdn", 2 * item.requests).size(), 2 * item.requests);
    }
}

// An answer whose Content-Length or Content-Range is not exactly a length fails: in the site check (a
// length of -1 used to make an empty file of any package) and in a segment's answer (a total that is no
// number used to pass the size check).
TEST_F(DownloadHttpTest, AnAnswerWhoseLengthIsNoPlainNumberFails) {
    const std::string body(100, 'b');
    struct Case {
        const char* name;
        std::string head;  // the answer's status line and headers, without the blank line
    };
    // Each head breaks either the Content-Length or the total in Content-Range: a sign, an
    // exponent, an overflow, trailing text, an empty value, or two lengths that disagree.
    const Case cases[] = {
        {"a length of -1", "HTTP/1.1 200 OK\r\nContent-Length: -1"},
        {"a signed length", "HTTP/1.1 200 OK\r\nContent-Length: +100"},
        {"an exponent", "HTTP/1.1 200 OK\r\nContent-Length: 1e2"},
        {"more digits than fit", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999"},
        {"trailing text", "HTTP/1.1 200 OK\r\nContent-Length: 100abc"},
        {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length: "},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 0"},
        {"a total of -1",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/-1\r\nContent-Length: 100"},
        {"a total that is no number",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/1x\r\nContent-Length: 100"},
        {"a total with more digits than fit",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/99999999999999999999999\r\n"
         "Content-Length: 100"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::size_t logFrom = log_.Text().size();
        // The server gives this same answer to every connection, site check and segment alike,
        // then closes.
        LoopbackServer server(AnswerWith(item.head + "\r\nConnection: close\r\n\r\n" + body));
        HostResolver resolver(HostResolverConfig{});
        ASSERT_TRUE(resolver.QueryHost(u"127.0.0.1"));

        CDownloadHttp site(QuickTimings(1));
        site.SetHostResolver(resolver);
        ASSERT_TRUE(site.SetUrl(server.WideUrl("/pkg/setup.bin")));
        EXPECT_FALSE(site.FetchSiteInfo());
        // A rejected length must not pass as zero, so a failed site check reports no empty file.
        EXPECT_FALSE(site.EmptyFile());

        // Refilled for each case, so the unchanged-file check below covers only this case's
        // segment.
        WriteFileBytes(savePath_, std::string(kPackageSize, 'X'));
        RecordingOwner owner;
        ProgressTally tally;
        auto connection = Segment(resolver, server.WideUrl("/pkg/setup.bin"), owner, tally, QuickTimings(1));
        EXPECT_FALSE(Run(*connection, owner, 0, 100));
        EXPECT_EQ(ReadFileBytes(savePath_), std::string(kPackageSize, 'X'));
        const std::string text = log_.Text();
        // The search starts at this case's log mark, and the second search starts past the first
        // hit, so two separate messages are needed.
        const std::size_t first = text.find("http download, unusable length! content-length=[", logFrom);
        ASSERT_NE(first, std::string::npos);
        // Once by the site check, once by the segment connection.
        EXPECT_NE(text.find("http download, unusable length! content-length=[", first + 1),
                  std::string::npos);
    }
}

struct FaultCase {
    const char* name;
    std::string fault;
    std::string logged;
    std::int64_t resumedAt;  // bytes of the range that the first attempt wrote
};

TEST_F(DownloadHttpTest, RetriesPastACutAStallAndAServerError) {
    // For the cut and the stall, 100000 bytes were written first, so the retry asks
    // bytes=300000-699999. The server error wrote nothing, so the retry asks bytes=200000-699999
    // again.
    const FaultCase cases[] = {
        {"a cut connection", R"("cut":{"after_bytes":100000,"first":1})",
         "receive size=[0], download finished.\n", 100'000},
        {"a stall", R"("stall":{"after_bytes":100000,"seconds":3,"first":1})",
         "receive size=[-1], download finished.\n", 100'000},
        {"a server error", R"("error":{"status":503,"first":1})", "http download, response code=[503].\n", 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto emulator =
            Start(kOneHost, kCdnRecord, R"({"root":"@ROOT@","addresses":["127.0.0.2"],)" + item.fault + "}");
        ASSERT_TRUE(emulator);
        HostResolver resolver(EmulatorResolverConfig(*emulator, {{"cdn.kiv.invalid", {"127.0.0.2"}}}));
        ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
        // Refilled for each case, so every case starts from an all-'X' file.
        WriteFileBytes(savePath_, std::string(kPackageSize, 'X'));
        RecordingOwner owner;
        ProgressTally tally;
        auto connection = Segment(resolver, PackageUrl(*emulator), owner, tally);
        ExpectSegmentFetched(*connection, owner, 200'000, 500'000);
        EXPECT_TRUE(log_.Contains(item.logged));
        EXPECT_TRUE(log_.Contains("download, retry=[0] failed!\n"));
        EXPECT_EQ(tally.zeroCalls, 1);
        const auto requests = emulator->WaitForRequests("cdn", 2);
        ASSERT_EQ(requests.size(), 2u);
        const std::string resumed = "bytes=" + std::to_string(200'000 + item.resumedAt) + "-699999";
        EXPECT_TRUE(
            FindRequest(requests, [&resumed](const auto& request) { return request.range == resumed; }));
    }
}

TEST_F(DownloadHttpTest, EndsASlowConnectionAndRetriesOnAnotherAddress) {
    auto emulator = Start(kOneHost, kCdnRecord,
                          R"({"root":"@ROOT@","addresses":["127.0.0.2","127.0.0.3"],
                              "per_address":{"127.0.0.2":{"rate_limit":300}}})");
    ASSERT_TRUE(emulator);
    HostResolver resolver(
        EmulatorResolverConfig(*emulator, {{"cdn.kiv.invalid", {"127.0.0.2", "127.0.0.3"}}}));
    ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
    ConnectionTimings timings = QuickTimings();
    // A one-second bandwidth window: with the first address held to its rate_limit, the speed
    // check ends that attempt, as the band line in the log shows, and the retry goes to the other
    // address.
    timings.bandwidthWindow = std::chrono::seconds(1);
    RecordingOwner owner;
    ProgressTally tally;
    auto connection = Segment(resolver, PackageUrl(*emulator), owner, tally, timings);
    ExpectSegmentFetched(*connection, owner, 0, 200'000);
    EXPECT_TRUE(log_.Contains("download band=["));
    const auto requests = emulator->WaitForRequests("cdn", 2);
    ASSERT_EQ(requests.size(), 2u);
    const auto* slow =
        FindRequest(requests, [](const auto& request) { return request.localAddress == "127.0.0.2"; });
    const auto* fast =
        FindRequest(requests, [](const auto& request) { return request.localAddress == "127.0.0.3"; });
    ASSERT_TRUE(slow && fast);
    // What the slow attempt had gathered but not yet written is asked for again.
    const std::string prefix = "bytes=";
    ASSERT_EQ(fast->range.rfind(prefix, 0), 0u);
    // The digits after "bytes=" are the resume offset. It may be below what the slow address sent,
    // because bytes gathered but not yet written are asked for again.
    const long long resumed = std::stoll(fast->range.substr(prefix.size()));
    EXPECT_GE(resumed, 0);
    EXPECT_LE(resumed, slow->bytesSent);
    // Both addresses end with a use count of zero, the slow one included.
    for (const auto& [address, uses] : resolver.HostTable(u"cdn.kiv.invalid")) {
        EXPECT_EQ(uses, 0) << Dotted(address);
    }
}

TEST_F(DownloadHttpTest, FetchesOverTlsWithTheCertificateChecked) {
    auto emulator =
        Start(kOneHost, R"("cdn.kiv.invalid":["127.0.0.2"])",
              R"({"root":"@ROOT@","tls":true,"addresses":["127.0.0.2","127.0.0.3","127.0.0.11"]})");
    ASSERT_TRUE(emulator);
    // The certificate names localhost and 127.0.0.1 to 127.0.0.10, not cdn.kiv.invalid or 127.0.0.11.
    HostResolver resolver(EmulatorResolverConfig(*emulator, {{"localhost", {"127.0.0.2", "127.0.0.3"}}}));
    const std::u16string url = PackageUrl(*emulator, "localhost", "https");
    CDownloadHttp site(QuickTimings());
    site.SetHostResolver(resolver);
    ASSERT_TRUE(site.SetUrl(url));
    ASSERT_TRUE(site.FetchSiteInfo());
    EXPECT_TRUE(site.SupportsRanges());
    EXPECT_EQ(site.TargetSize(), static_cast<std::int64_t>(kPackageSize));
    RecordingOwner owner;
    ProgressTally tally;
    auto connection = Segment(resolver, url, owner, tally);
    ExpectSegmentFetched(*connection, owner, 100'000, 800'000);

    // Resolves the name used by the first refused case before it connects.
    ASSERT_TRUE(resolver.QueryHost(u"cdn.kiv.invalid"));
    TempDir otherDir;
    TestCertificates other;
    // A second set of test certificates whose CA the last case trusts in place of the emulator's,
    // so the server's certificate comes from an authority the connection does not trust.
    ASSERT_TRUE(MakeTestCertificates(otherDir.path(), other));
    struct RefusedCase {
        const char* name;
        std::u16string url;
        bool trustTestCa;
        const char* logged;
    };
    const RefusedCase refused[] = {
        {"a name the certificate does not carry", PackageUrl(*emulator, "cdn.kiv.invalid", "https"), true,
         "http download, tls handshake failed! host=[cdn.kiv.invalid], verify=[62].\n"},
        {"an address the certificate does not carry", PackageUrl(*emulator, "127.0.0.11", "https"), true,
         "http download, tls handshake failed! host=[127.0.0.11], verify=[64].\n"},
        {"an authority the machine does not trust", url, false,
         "http download, tls handshake failed! host=[localhost], verify=[20].\n"},
    };
    for (const auto& item : refused) {
        SCOPED_TRACE(item.name);
        // Trust is switched per case: the first two trust the emulator's CA and fail on the name
        // or the address; the last trusts only the other CA.
        SetTrustedCaFile(item.trustTestCa ? certificates_.caFile : other.caFile);
        RecordingOwner failingOwner;
        ProgressTally failingTally;
        auto failing = Segment(resolver, item.url, failingOwner, failingTally, QuickTimings(1));
        EXPECT_FALSE(Run(*failing, failingOwner, 0, 1000));
        EXPECT_TRUE(log_.Contains(item.logged));
    }
    // The count must stay at what the successful site check and segment left. A refused handshake
    // adds no request.
    EXPECT_EQ(emulator->Requests("cdn").size(), 2u + 2u + 1u)
        << "no request went out on a refused connection";
}

}  // namespace
