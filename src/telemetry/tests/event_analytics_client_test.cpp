// The analytics client against the emulator's collector: the records it builds, the queue and its bound,
// the staging file across a restart, batches and what the collector decodes from them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/harness.h"
#include "telemetry/event_analytics.h"
#include "testing/loopback_server.h"
#include "testing/telemetry_emulator.h"
#include "testing/temp_dir.h"
#include "testing/test_log.h"

namespace {

using event_analytics::EvConsumer;
using event_analytics::EvSdk;
using event_analytics::PropertiesNode;
using event_analytics::utils::EvTime;

// The "lib" member of every record the client builds. The expected records below are compared byte
// for byte, so this text must follow the client's own lib fields and version. It sits right after
// "event" because members are written in byte order.
const std::string kLib = R"("lib":{"$lib":"cpp","$lib_method":"code","$lib_version":"0.8"})";

// Starts the emulator from a JSON scenario. On failure the EXPECT records the error text and a
// null pointer is returned, which is why every caller asserts on the result before using it.
std::unique_ptr<ServicesEmulator> StartEmulator(const std::string& scenario) {
    std::string error;
    auto emulator = ServicesEmulator::Start(scenario, &error);
    EXPECT_TRUE(emulator) << error;
    return emulator;
}

// Picks a host by index with at(), so an index past the scenario's hosts throws instead of reading
// out of range. The path and query appended here are what the header test expects as the request
// target.
std::string CollectorUrl(const ServicesEmulator& emulator, std::size_t host) {
    return emulator.AnalyticsHosts().at(host).url + "/ea?project=FS_Ttg_Krv";
}

// A record whose time is fixed, so that its text is known: {"n": index}.
PropertiesNode Numbered(int index) {
    PropertiesNode properties;
    // A time of 1700000000 seconds and 0 milliseconds becomes the record's top-level "time" of
    // 1700000000000, counted in milliseconds. It is not kept among the properties.
    properties.PutTime("$time", EvTime{1700000000, 0});
    properties.PutInteger("n", index);
    return properties;
}

// Must equal what the client writes for Numbered(index). $time moves out to "time", $lib and
// $lib_version are added to the properties, and all members are in byte order. For index 7 the
// properties are {"$lib":"cpp","$lib_version":"0.8","n":7}.
std::string NumberedRecord(int index) {
    return R"({"distinct_id":"c0ffee","event":"e",)" + kLib +
           R"(,"properties":{"$lib":"cpp","$lib_version":"0.8","n":)" + std::to_string(index) +
           R"(},"time":1700000000000,"type":"track"})";
}

// Both ends are included, so NumberedRecords(2, 101) holds 100 records; a first greater than last
// gives an empty list.
std::vector<std::string> NumberedRecords(int first, int last) {
    std::vector<std::string> records;
    for (int i = first; i <= last; ++i) {
        records.push_back(NumberedRecord(i));
    }
    return records;
}

void TrackNumbered(EvSdk& client, int first, int last) {
    for (int i = first; i <= last; ++i) {
        // A failed ASSERT here returns only from this helper, not from the test that called it.
        ASSERT_TRUE(client.Track("e", Numbered(i)));
    }
}

// Each test gets its own temporary directory, so the staging file is absent unless the test writes
// it.
class AnalyticsClient : public testing::Test {
  protected:
    // Every client made in one test shares this file, which is how a later client finds what an
    // earlier one saved.
    std::string StagingPath() const { return dir_ / "kiv_events"; }
    std::unique_ptr<EvSdk> Client(std::vector<std::string> urls) {
        // Every expected record carries this distinct id. Tests that pass an empty URL list only
        // queue and load, and never post.
        return std::make_unique<EvSdk>("c0ffee", StagingPath(), std::move(urls));
    }

    TempDir dir_;
    // The client's messages go here, never to the process's standard streams.
    TestLog log_;
};

TEST_F(AnalyticsClient, RecordTextByteForByteAsTheCollectorDecodesIt) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    auto client = Client({CollectorUrl(*emulator, 0)});

    PropertiesNode properties;
    // The second field is milliseconds added to the seconds: 1700000000 and 123 give
    // "time":1700000000123.
    properties.PutTime("$time", EvTime{1700000000, 123});
    // $project leaves the properties and becomes the record's top-level "project".
    properties.PutText("$project", "demo");
    // The value holds brackets, a comma, a quote and a two-byte UTF-8 letter. Only the quote is
    // escaped, and the batch still splits back into the two expected records.
    properties.PutText("note", "a,b]}\"c\xC3\xA8");
    // "Zed" lands before "note" because uppercase letters sort before lowercase ones in byte
    // order.
    properties.PutInteger("Zed", 1);
    ASSERT_TRUE(client->Track("downloader_startup", properties));

    PropertiesNode signup;
    signup.PutTime("$time", EvTime{1700000000, 5});
    // The login flag shows up as "$is_login_id":true in the properties of the signup recorded
    // next.
    client->SetLoginId(true);
    // For a track_signup, the given distinct id replaces the client's own and the last argument
    // becomes "original_id".
    ASSERT_TRUE(client->AddEvent("track_signup", "signup", signup, "new-id", "old-id"));

    const std::vector<std::string> expected = {
        R"({"distinct_id":"c0ffee","event":"downloader_startup",)" + kLib +
            R"(,"project":"demo","properties":{"$lib":"cpp","$lib_version":"0.8","Zed":1,"note":"a,b]}\"c)"
            "\xC3\xA8"
            R"("},"time":1700000000123,"type":"track"})",
        R"({"distinct_id":"new-id","event":"signup",)" + kLib +
            R"(,"original_id":"old-id","properties":{"$is_login_id":true,"$lib":"cpp","$lib_version":"0.8"},)"
            R"("time":1700000000005,"type":"track_signup"})"};
    // Records() shows the queue as record text before anything is sent.
    EXPECT_EQ(client->Consumer().Records(), expected);

    ASSERT_TRUE(client->Consumer().Flush());
    // If fewer posts than asked for arrive, the size check that follows fails the test.
    const auto posts = emulator->WaitForRequests("analytics", 1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(posts[0].batchError.empty()) << posts[0].batchError;
    EXPECT_TRUE(posts[0].gzip);
    EXPECT_EQ(posts[0].records, expected);
    // The batch is a JSON array of the records joined by commas, with no spaces.
    EXPECT_EQ(posts[0].batch, "[" + expected[0] + "," + expected[1] + "]");
    // A successful flush empties the queue.
    EXPECT_EQ(client->Consumer().Size(), 0u);
}

TEST_F(AnalyticsClient, WithoutTimeTheRecordCarriesTheCurrentTime) {
    auto client = Client({});
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_TRUE(client->Track("e", {}));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string record = client->Consumer().Records().at(0);
    const auto at = record.find("\"time\":");
    ASSERT_NE(at, std::string::npos);
    // Skips the 7 characters of "time":, and stoll stops at the comma after the number.
    const long long time = std::stoll(record.substr(at + 7));
    // The record's time must fall between the clock readings taken just before and just after
    // Track.
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
}

TEST_F(AnalyticsClient, RefusedEventsNeverReachTheWire) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    auto client = Client({CollectorUrl(*emulator, 0)});
    struct Case {
        const char* what;
        std::string type;
        std::string event;
        PropertiesNode properties;
        std::string originalId;
        std::string message;
    };
    std::vector<Case> cases(6);
    // One case per check: two bad property keys, a wrongly typed $time, a wrongly typed $project,
    // a bad event name, and a track_signup with no original id.
    cases[0] = {
        "key with a digit first", "track", "e", {}, "", "The Property Key need to be a valid variable name."};
    cases[0].properties.PutText("1abc", "v");
    cases[1] = {
        "key with a hyphen", "track", "e", {}, "", "The Property Key need to be a valid variable name."};
    cases[1].properties.PutInteger("a-b", 1);
    cases[2] = {"$time as text", "track", "e", {}, "", "The property '$time' should be DateTime type."};
    cases[2].properties.PutText("$time", "2023-11-14");
    cases[3] = {"$project as number", "track", "e", {}, "", "The property '$project' should be String type."};
    cases[3].properties.PutInteger("$project", 5);
    cases[4] = {"event name", "track", "pop-click",
                {},           "",      "The Event Name need to be a valid variable name."};
    cases[5] = {"original id", "track_signup", "e", {}, "", "The Original ID is empty."};
    for (const Case& c : cases) {
        // Both streams are captured to show that a refusal reaches only the log.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(client->AddEvent(c.type, c.event, c.properties, "c0ffee", c.originalId)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "")
            << c.what;
        EXPECT_TRUE(log_.Contains(TestLog::Line("[WARN] %d - %s", c.message.c_str()))) << c.what << "\n"
                                                                                       << log_.Text();
    }
    EXPECT_EQ(client->Consumer().Size(), 0u);
    // Flushing an empty queue succeeds without making a post, as the empty request list confirms.
    EXPECT_TRUE(client->Consumer().Flush());
    EXPECT_TRUE(emulator->Requests("analytics").empty());
}

TEST_F(AnalyticsClient, TheQueueKeepsTheNewestHundred) {
    auto client = Client({});
    // 101 records go against a bound of 100, so the oldest, record 1, is dropped and records 2 to
    // 101 remain.
    TrackNumbered(*client, 1, 101);
    EXPECT_EQ(client->Consumer().Records(), NumberedRecords(2, 101));
}

TEST_F(AnalyticsClient, FlushSendsBatchesOfThirtyInOrder) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    auto client = Client({CollectorUrl(*emulator, 0)});
    TrackNumbered(*client, 1, 45);
    // The first flush sends records 1 to 30 and leaves 31 to 45 queued. The second flush sends
    // those 15, and the third finds an empty queue.
    ASSERT_TRUE(client->Consumer().Flush());
    EXPECT_EQ(client->Consumer().Records(), NumberedRecords(31, 45));
    ASSERT_TRUE(client->Consumer().Flush());
    EXPECT_EQ(client->Consumer().Size(), 0u);
    EXPECT_TRUE(client->Consumer().Flush()) << "nothing to send is no failure";

    const auto posts = emulator->WaitForRequests("analytics", 2);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].records, NumberedRecords(1, 30));
    EXPECT_EQ(posts[1].records, NumberedRecords(31, 45));
}

TEST_F(AnalyticsClient, TheSecondCollectorTakesWhatTheFirstRefuses) {
    // Host 0 is set to answer 500; host 1 answers normally.
    const auto emulator = StartEmulator(R"({"analytics":{"hosts":[{"fail":{"status":500,"first":1}},{}]}})");
    ASSERT_TRUE(emulator);
    auto client = Client({CollectorUrl(*emulator, 0), CollectorUrl(*emulator, 1)});
    TrackNumbered(*client, 1, 2);
    ASSERT_TRUE(client->Consumer().Flush());
    const auto posts = emulator->WaitForRequests("analytics", 2);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].localPort, emulator->AnalyticsHosts()[0].port);
    EXPECT_EQ(posts[0].status, 500);
    EXPECT_EQ(posts[1].localPort, emulator->AnalyticsHosts()[1].port);
    EXPECT_EQ(posts[1].status, 200);
    EXPECT_EQ(posts[1].records, NumberedRecords(1, 2));
    // The fallback to the second host sends the very same body bytes.
    EXPECT_EQ(posts[0].body, posts[1].body);
}

TEST_F(AnalyticsClient, ThePostCarriesTheEncodedBatchAndItsHeaders) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    auto client = Client({CollectorUrl(*emulator, 0)});
    // The cookie text goes out unchanged as the Cookie header.
    client->Consumer().SetCookie("session=1");
    TrackNumbered(*client, 1, 1);
    ASSERT_TRUE(client->Consumer().Flush());
    const auto posts = emulator->WaitForRequests("analytics", 1);
    ASSERT_EQ(posts.size(), 1u);
    const EmulatorRequest& post = posts[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/ea?project=FS_Ttg_Krv");
    EXPECT_EQ(post.Header("User-Agent"), "EventAnalytics CPP SDK 0.8");
    EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.Header("Cookie"), "session=1");
    std::string body, error;
    // The expected body comes from the same encoding function rather than from fixed bytes. The
    // batch is a one-element JSON array.
    ASSERT_TRUE(event_analytics::BatchRequestBody("[" + NumberedRecord(1) + "]", body, error));
    EXPECT_EQ(post.body, body);
}

TEST(AnalyticsEncoding, GzipAtTheHighestLevelThatInflatesBack) {
    // A long run of one byte compresses far below its size. The trailing two-byte letter and
    // bracket show that the end of the text survives the round trip.
    const std::string text = "[" + std::string(100000, 'x') + "\xC3\xA8]";
    std::string compressed, error;
    ASSERT_TRUE(event_analytics::GzipText(text, compressed, error)) << error;
    // A gzip stream has a 10-byte header and an 8-byte trailer, so it is never shorter than 18
    // bytes.
    ASSERT_GE(compressed.size(), 18u);
    // The gzip magic bytes followed by the deflate method byte.
    EXPECT_EQ(compressed.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(compressed[8], '\x02') << "the header's flag for the slowest, best compression";

    z_stream stream{};
    // A windowBits of 31, that is 15 plus 16, makes zlib expect and check the gzip header and
    // trailer.
    ASSERT_EQ(inflateInit2(&stream, 31), Z_OK);
    // The buffer is sized past the text, so surplus output would be caught by the comparison
    // instead of being cut off.
    std::string inflated(text.size() + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
    stream.avail_out = static_cast<uInt>(inflated.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    inflated.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_EQ(inflated, text);

    std::string empty;
    // Even empty input gives a stream that starts with the gzip magic bytes.
    ASSERT_TRUE(event_analytics::GzipText("", empty, error));
    EXPECT_EQ(empty.substr(0, 2), "\x1f\x8b");
}

TEST(AnalyticsEncoding, PercentEncodingKeepsOnlyTheUnreservedBytes) {
    EXPECT_EQ(event_analytics::PercentEncode("azAZ09-._~"), "azAZ09-._~");
    // Every other byte becomes % and two uppercase hex digits: a space is %20, never +, and byte
    // 0xFF is %FF.
    EXPECT_EQ(event_analytics::PercentEncode("+/= %\xff\n"), "%2B%2F%3D%20%25%FF%0A");
    std::string body, error;
    ASSERT_TRUE(event_analytics::BatchRequestBody("[]", body, error));
    // rfind from position 0 is a starts-with test.
    EXPECT_EQ(body.rfind("data_list=", 0), 0u);
    EXPECT_EQ(body.substr(body.size() - 7), "&gzip=1");
}

// A collector that is down, slow past the time-out or failing keeps every record in the queue; they
// outlive the client through the staging file and a later client sends them.
TEST_F(AnalyticsClient, RecordsOfAFailedFlushSurviveARestart) {
    struct Case {
        const char* what;
        const char* host;
    };
    // Each host setup is a JSON fragment spliced into the scenario below, once for each of the
    // first two hosts.
    const Case cases[] = {
        {"down", R"({"refuse":true})"},
        {"slow", R"({"delay_ms":3500})"},
        {"failing", R"({"fail":{"status":500,"body":"busy"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = c.host;
        // Hosts 0 and 1 fail the same way and host 2 works; the first client knows only the first
        // two hosts.
        const auto emulator = StartEmulator(R"({"analytics":{"hosts":[)" + host + "," + host + ",{}]}}");
        ASSERT_TRUE(emulator);
        {
            auto client = Client({CollectorUrl(*emulator, 0), CollectorUrl(*emulator, 1)});
            TrackNumbered(*client, 1, 40);
            testing::internal::CaptureStderr();
            // Both hosts fail, so Flush reports false, leaves stderr empty and logs the failure
            // instead.
            EXPECT_FALSE(client->Consumer().Flush());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_TRUE(log_.Contains("EventAnalytics SDK send failed: ")) << log_.Text();
            EXPECT_EQ(client->Consumer().Records(), NumberedRecords(1, 40));
            // The client is destroyed at the end of this block, after its queue has been written
            // to the staging file.
            client->Consumer().SaveStaged();
        }
        auto later = Client({CollectorUrl(*emulator, 2)});
        // There is no LoadStaged call here, yet records 1 to 40 arrive ahead of 41, so this client
        // puts the staged records before its own. With 41 records queued, the two flushes send
        // batches of 30 and 11.
        TrackNumbered(*later, 41, 41);
        ASSERT_TRUE(later->Consumer().Flush());
        ASSERT_TRUE(later->Consumer().Flush());
        EXPECT_EQ(AnalyticsRecordsReceived(*emulator, 41, emulator->AnalyticsHosts()[2].port),
                  NumberedRecords(1, 41));
        // Reading in the staged records leaves the file empty.
        EXPECT_EQ(ReadFileBytes(StagingPath()), "");
    }
}

TEST_F(AnalyticsClient, StagingFileLosesOnlyItsJunkLines) {
    // The file holds a good record, junk, an unclosed brace, an object that is not a record, a
    // blank line, a record ended by CRLF and a last record without a newline. Records 1 to 3
    // survive, in file order, ahead of the queued record 4.
    WriteFileBytes(StagingPath(), NumberedRecord(1) + "\njunk\n{not closed\n {\"a\":1}\n\n" +
                                      NumberedRecord(2) + "\r\n" + NumberedRecord(3));
    auto client = Client({});
    TrackNumbered(*client, 4, 4);
    client->Consumer().LoadStaged();
    EXPECT_EQ(client->Consumer().Records(), NumberedRecords(1, 4));
    EXPECT_EQ(ReadFileBytes(StagingPath()), "");

    WriteFileBytes(StagingPath(), NumberedRecord(99) + "\n");
    client->Consumer().LoadStaged();
    EXPECT_EQ(client->Consumer().Size(), 4u) << "the file is read once per client";
}

TEST_F(AnalyticsClient, StagedRecordsFillOnlyTheRoomLeft) {
    std::string staged;
    for (const std::string& record : NumberedRecords(1, 5)) {
        staged += record + "\n";
    }
    WriteFileBytes(StagingPath(), staged);
    auto client = Client({});
    // With 98 queued there is room for only 2 of the 5 staged records. The newest two, 4 and 5,
    // are kept ahead of 6 to 103.
    TrackNumbered(*client, 6, 103);  // 98 queued
    client->Consumer().LoadStaged();
    EXPECT_EQ(client->Consumer().Records(), NumberedRecords(4, 103));

    WriteFileBytes(StagingPath(), staged);
    auto full = Client({});
    // With 100 records queued there is no room, so all five staged records are dropped.
    TrackNumbered(*full, 6, 105);
    full->Consumer().LoadStaged();
    EXPECT_EQ(full->Consumer().Records(), NumberedRecords(6, 105));
    EXPECT_EQ(ReadFileBytes(StagingPath()), "") << "a full queue drops the staged records";
}

TEST_F(AnalyticsClient, SavingWritesOneRecordPerLineAfterTheStagedOnes) {
    WriteFileBytes(StagingPath(), NumberedRecord(1) + "\n");
    auto client = Client({});
    TrackNumbered(*client, 2, 3);
    // The file ends as records 1, 2 and 3, one per line and each ended by a newline, with the
    // staged record first.
    client->Consumer().SaveStaged();
    EXPECT_EQ(ReadFileBytes(StagingPath()),
              NumberedRecord(1) + "\n" + NumberedRecord(2) + "\n" + NumberedRecord(3) + "\n");
}

// While a failing post is on its way, 90 new records arrive: of the 20 sent, only the newest 10 fit back.
// The collector holds its refusal until the test has queued them.
TEST_F(AnalyticsClient, AFailedBatchGoesBackAsFarAsThereIsRoom) {
    std::promise<void> queued;
    // A shared_future can be copied into the server's handler, which waits on it before answering.
    std::shared_future<void> answer = queued.get_future().share();
    const LoopbackServer collector([answer](ServerConnection& connection) {
        connection.ReadRequest();
        // The 60-second bound keeps the handler from waiting forever if the promise is never set.
        answer.wait_for(std::chrono::seconds(60));
        connection.Send(
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    // Released on every way out of the test (before the server goes), so that the server's thread never
    // waits for long.
    const std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> release(
        &queued, [](std::promise<void>* promise) {
            try {
                promise->set_value();
            } catch (const std::future_error&) {
            }
        });
    auto client = Client({collector.Url("/ea?project=FS_Ttg_Krv")});
    TrackNumbered(*client, 1, 20);
    testing::internal::CaptureStderr();
    bool sent = true;
    // Flush runs on its own thread because it blocks until the collector answers.
    std::thread flusher([&] { sent = client->Consumer().Flush(); });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The queue size drops to 0 once the flush has taken the 20 records out, which means the post
    // is under way. The wait is bounded at 30 seconds.
    while (client->Consumer().Size() != 0 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 90 new records against a bound of 100 leave room for only 10 of the 20 that were sent.
    TrackNumbered(*client, 21, 110);
    queued.set_value();
    flusher.join();
    // The captured stderr is read only to end the capture.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(sent);
    // The newest 10 of the failed batch, 11 to 20, go back ahead of the 90 records that arrived
    // meanwhile.
    std::vector<std::string> expected = NumberedRecords(11, 20);
    const auto arrived = NumberedRecords(21, 110);
    expected.insert(expected.end(), arrived.begin(), arrived.end());
    EXPECT_EQ(client->Consumer().Records(), expected);
}

// Events are queued from several threads while flushes run: nothing is sent twice and each thread's
// records keep their order.
TEST_F(AnalyticsClient, QueueingWhileFlushing) {
    const auto emulator = StartEmulator(R"({"analytics":{}})");
    ASSERT_TRUE(emulator);
    auto client = Client({CollectorUrl(*emulator, 0)});
    constexpr int kThreads = 3;
    constexpr int kEach = 20;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread t numbers its records from t*1000, so thread 2's fifth record is 2004 and
                // no two threads share a record.
                client->Track("e", Numbered(t * 1000 + i));
            }
        });
    }
    std::thread flusher([&] {
        for (int i = 0; i < 3; ++i) {
            // These flushes race the producers, and their results are not checked.
            client->Consumer().Flush();
        }
    });
    for (auto& producer : producers) {
        producer.join();
    }
    flusher.join();
    // Drains whatever is left; each of these flushes must succeed.
    while (client->Consumer().Size() > 0) {
        ASSERT_TRUE(client->Consumer().Flush());
    }
    const std::vector<std::string> received = AnalyticsRecordsReceived(*emulator, kThreads * kEach);
    // 60 distinct records were queued and exactly 60 arrive, each found below, so none was sent
    // twice.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        std::size_t last = 0;
        for (int i = 0; i < kEach; ++i) {
            const auto at = std::find(received.begin(), received.end(), NumberedRecord(t * 1000 + i));
            ASSERT_NE(at, received.end());
            const auto index = static_cast<std::size_t>(at - received.begin());
            if (i > 0) {
                // Each thread's records must arrive at strictly increasing positions.
                EXPECT_GT(index, last);
            }
            last = index;
        }
    }
}

}  // namespace
