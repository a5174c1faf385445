/*
 * Exercises WindowMessageChannel and the kiv_wm_ helpers end to end over real Unix datagram
 * sockets. Messages are posted with the header's functions, or as raw bytes through sendto, and
 * are collected in one of two ways: through a WindowInbox callback, which runs on the channel's
 * own thread, or by polling Fd() and draining ReceiveOne() the way an owner's loop would. The
 * helpers build datagrams by hand so that tests can send malformed, oversized and foreign-user
 * traffic. Two tests fork a child that drops to uid 65534; they need root and are skipped
 * otherwise. Where the channel's only visible reaction is a log line, the test checks the text
 * that TestLog captured.
 */
#include "platform/window_message.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "kiv_window_message.h"
#include "platform/tests/window_inbox.h"
#include "testing/stop_signals.h"
#include "testing/test_log.h"

namespace {

// The upper bound for every wait that should end quickly; a test only runs this long when
// something has already gone wrong.
constexpr auto kPatience = std::chrono::seconds(30);

// Emits each UTF-16 code unit low byte first, so u"A" (0x0041) becomes 0x41, 0x00. Surrogate pairs
// pass through as their two units, unchanged.
std::vector<std::uint8_t> Utf16Le(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// Sends raw bytes to the window, bypassing the header's encoder.
void SendRaw(std::uint32_t handle, const std::vector<std::uint8_t>& bytes) {
    // Uses a socket of its own, so the bytes reach the channel exactly as given; the kernel
    // attaches this process's credentials because the receiving socket has SO_PASSCRED set.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    // kiv_wm_address returns the length of the address it filled, and sendto is given that length
    // rather than sizeof(address), because an abstract-namespace name is matched by its exact
    // length.
    const socklen_t size = kiv_wm_address(handle, &address);
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), size),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Builds a well-formed datagram: a KIV_WM_HEADER_SIZE header from kiv_wm_encode_header, followed
// by data. Tests then corrupt copies of it one byte at a time.
std::vector<std::uint8_t> Datagram(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                   const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes(KIV_WM_HEADER_SIZE);
    EXPECT_EQ(kiv_wm_encode_header(bytes.data(), message, wParam, lParam, data.size()), 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// True only when poll reports the one watched descriptor as ready; a timeout (0) and an error (-1)
// both give false.
bool WaitReadableFor(int fd, std::chrono::milliseconds bound) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(bound.count())) == 1;
}

bool WaitReadable(int fd) {
    return WaitReadableFor(fd, kPatience);
}

// Three posts through the header's helpers must arrive in order with every field intact, including
// the extremes ~0 in wParam and INT64_MIN in lParam, and non-ASCII text as UTF-16 data.
TEST(WindowMessageChannelTest, DeliversProgressAndCopyDataTextOnItsThread) {
    TestLog log;
    WindowInbox inbox;
    WindowMessageChannel channel(inbox.Callback());
    ASSERT_TRUE(channel.IsOpen());

    const std::u16string text = u"install_done: Velmora Lumio 完成 ✓ è";
    const auto bytes = Utf16Le(text);
    ASSERT_EQ(kiv_wm_post_progress(channel.Handle(), 40), 0);
    ASSERT_EQ(kiv_wm_post_copy_data(channel.Handle(), -7, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(kiv_wm_post(channel.Handle(), 0x12345678u, ~0ull, INT64_MIN, nullptr, 0), 0);

    const auto messages = inbox.WaitFor(3);
    ASSERT_EQ(messages.size(), 3u);
    // The progress post is expected as message 1135, with the value in wParam and lParam 0.
    EXPECT_EQ(messages[0].message, 1135u);
    EXPECT_EQ(messages[0].wParam, 40u);
    EXPECT_EQ(messages[0].lParam, 0);
    EXPECT_TRUE(messages[0].data.empty());
    // The copy-data post keeps its second argument in lParam and its bytes unchanged.
    EXPECT_EQ(messages[1].message, 0x4Au);
    EXPECT_EQ(messages[1].lParam, -7);
    EXPECT_EQ(messages[1].data, bytes);
    EXPECT_EQ(messages[2].message, 0x12345678u);
    EXPECT_EQ(messages[2].wParam, ~0ull);
    EXPECT_EQ(messages[2].lParam, INT64_MIN);
}

// Without a callback no thread reads, so messages wait in the socket until ReceiveOne drains them;
// on an empty socket ReceiveOne returns nothing at once instead of blocking.
TEST(WindowMessageChannelTest, WithoutCallbackTheOwnerDrainsTheSocket) {
    WindowMessageChannel channel;
    ASSERT_TRUE(channel.IsOpen());
    EXPECT_FALSE(channel.ReceiveOne());

    // Exactly KIV_WM_MAX_DATA bytes, the largest payload that post_copy_data accepts;
    // RefusesDataAboveTheLimitAndNoWindow shows that one byte more is refused.
    const std::vector<std::uint8_t> largest(KIV_WM_MAX_DATA, 0xAB);
    ASSERT_EQ(kiv_wm_post_progress(channel.Handle(), 100), 0);
    ASSERT_EQ(kiv_wm_post_copy_data(channel.Handle(), 0, largest.data(), largest.size()), 0);
    // Both posts had returned before this wait, so a single readable check covers both ReceiveOne
    // calls below.
    ASSERT_TRUE(WaitReadable(channel.Fd()));

    const auto progress = channel.ReceiveOne();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->wParam, 100u);
    const auto copyData = channel.ReceiveOne();
    ASSERT_TRUE(copyData);
    EXPECT_EQ(copyData->data, largest);
    // The socket is empty again, so the third call returns nothing.
    EXPECT_FALSE(channel.ReceiveOne());
}

// Another process asks a handle which kind of window it is: the channel answers with its window's class,
// itself and without handing the question on; a handle without a channel gives no class.
TEST(WindowMessageChannelTest, TellsAnAskerWhichKindOfWindowItBelongsTo) {
    TestLog log;
    WindowInbox inbox;
    WindowMessageChannel mainWindow(inbox.Callback(), "KIV");
    // mask has no callback, so a class query to it is answered only while someone calls ReceiveOne
    // on it.
    WindowMessageChannel mask(nullptr, "MaskWnd");
    WindowMessageChannel noClass(inbox.Callback());
    // gone keeps the handle of a channel that is destroyed at once, so no socket is bound at that
    // address when it is asked.
    std::uint32_t gone = 0;
    {
        const WindowMessageChannel closed(nullptr, "KIV");
        gone = closed.Handle();
    }
    ASSERT_TRUE(mainWindow.IsOpen() && mask.IsOpen() && noClass.IsOpen());

    EXPECT_EQ(AskWindowClass(mainWindow.Handle(), kPatience), std::optional<std::string>("KIV"));
    // A channel built without a className answers with empty data: an empty string, not nothing.
    EXPECT_EQ(AskWindowClass(noClass.Handle(), kPatience), std::optional<std::string>(""));
    // A channel that its owner drains answers when the owner reads it: the owner's loop here.
    std::optional<std::string> maskClass;
    std::atomic<bool> answered{false};
    // The asker may block for up to kPatience, so it runs on its own thread while this thread
    // plays the owner's loop, polling in 50 ms slices so that answered is rechecked often.
    std::thread asker([&] {
        maskClass = AskWindowClass(mask.Handle(), kPatience);
        answered = true;
    });
    while (!answered) {
        if (WaitReadableFor(mask.Fd(), std::chrono::milliseconds(50))) {
            // ReceiveOne answers the query itself and returns nothing, because a query is never
            // handed on as a message.
            EXPECT_FALSE(mask.ReceiveOne());
        }
    }
    asker.join();
    EXPECT_EQ(maskClass, std::optional<std::string>("MaskWnd"));

    const auto started = std::chrono::steady_clock::now();
    // Both must fail quickly: sending to gone is refused because no socket has that address, and
    // handle 0 is rejected before any socket is made.
    EXPECT_EQ(AskWindowClass(gone, kPatience), std::nullopt);
    EXPECT_EQ(AskWindowClass(0, kPatience), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience) << "a missing channel is known at once";
    // An owner that never reads gives no answer within the bound.
    WindowMessageChannel stuck(nullptr, "KIV");
    // stuck is never read, so its query sits in the queue and AskWindowClass gives up once its 200
    // ms bound has passed.
    EXPECT_EQ(AskWindowClass(stuck.Handle(), std::chrono::milliseconds(200)), std::nullopt);

    // The questions were never handed on as messages.
    ASSERT_EQ(kiv_wm_post_progress(mainWindow.Handle(), 7), 0);
    // The inbox is shared by mainWindow and noClass, which were both asked above; had either query
    // reached a callback, more than one message or a different first message would show up here.
    const auto messages = inbox.WaitFor(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, 1135u);
}

TEST(WindowMessageChannelTest, HandlesAreDistinctPositiveAndFreedWithTheChannel) {
    std::uint32_t gone = 0;
    {
        WindowMessageChannel first;
        WindowMessageChannel second;
        ASSERT_TRUE(first.IsOpen());
        ASSERT_TRUE(second.IsOpen());
        EXPECT_NE(first.Handle(), second.Handle());
        // Every handle must lie in 1 .. 0x7FFFFFFF, the range that RandomHandle maps into.
        for (const auto handle : {first.Handle(), second.Handle()}) {
            EXPECT_GE(handle, 1u);
            EXPECT_LE(handle, 0x7FFFFFFFu);
        }
        gone = first.Handle();
    }
    // errno is cleared first, so the check below sees what the failed post set and not a leftover
    // value.
    errno = 0;
    // Once the channel is destroyed, no socket is bound at its handle's address, so the post fails
    // with ECONNREFUSED.
    EXPECT_EQ(kiv_wm_post_progress(gone, 5), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// All nine datagrams fit within one turn of kDatagramsPerTurn (16), so the single ReceiveOne call
// below drops the eight broken ones and returns the ninth, which has wParam 61.
TEST(WindowMessageChannelTest, DropsMalformedDatagrams) {
    TestLog log;
    WindowMessageChannel channel;
    ASSERT_TRUE(channel.IsOpen());

    auto badMagic = Datagram(1135, 1, 0, {});
    // Each case changes one thing: badMagic flips byte 0, badVersion sets byte 4, the next two
    // carry one byte more or one fewer than the four the header declares, reservedSet sets byte
    // 36, and tooLarge is KIV_WM_MAX_DATAGRAM + 1 bytes long.
    badMagic[0] ^= 0xFF;
    auto badVersion = Datagram(1135, 1, 0, {});
    badVersion[4] = 2;
    auto longerThanSaid = Datagram(0x4A, 0, 0, {1, 2, 3, 4});
    longerThanSaid.push_back(5);
    auto shorterThanSaid = Datagram(0x4A, 0, 0, {1, 2, 3, 4});
    shorterThanSaid.pop_back();
    auto reservedSet = Datagram(1135, 1, 0, {});
    reservedSet[36] = 1;
    std::vector<std::uint8_t> tooLarge = Datagram(0x4A, 0, 0, {});
    tooLarge.resize(KIV_WM_MAX_DATAGRAM + 1, 0);
    // Besides the corrupted datagrams, this adds an empty datagram and one of three bytes, both
    // too short to hold a header.
    const std::vector<std::uint8_t> cases[] = {
        {}, {0x4B, 0x49, 0x56}, badMagic, badVersion, longerThanSaid, shorterThanSaid, reservedSet, tooLarge,
    };
    for (const auto& bytes : cases) {
        SendRaw(channel.Handle(), bytes);
    }
    // A valid datagram sent after all the broken ones; it must still come through.
    SendRaw(channel.Handle(), Datagram(1135, 61, 0, {}));
    ASSERT_TRUE(WaitReadable(channel.Fd()));

    const auto accepted = channel.ReceiveOne();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->wParam, 61u);
    EXPECT_FALSE(channel.ReceiveOne());
    // Only the two shortest cases are checked by their log text, because their sizes do not depend
    // on KIV_WM_HEADER_SIZE.
    EXPECT_TRUE(log.Contains("malformed window message dropped, size=[0]."));
    EXPECT_TRUE(log.Contains("malformed window message dropped, size=[3]."));
}

TEST(WindowMessageChannelTest, IgnoresSendersOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to post as another user";
    }
    TestLog log;
    WindowMessageChannel channel;
    ASSERT_TRUE(channel.IsOpen());
    const std::uint32_t handle = channel.Handle();

    // The child's post is delivered by the kernel and so reports success; it is the channel that
    // must then refuse it because of the sender's uid.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the child could no longer change it;
        // exit codes 2 and 3 tell the two kinds of failure apart.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(kiv_wm_post_progress(handle, 13) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not post at all";

    // This post queues behind the child's. The first message accepted carries 14, not 13, which
    // shows the foreign datagram was dropped and not just delayed.
    ASSERT_EQ(kiv_wm_post_progress(handle, 14), 0);
    ASSERT_TRUE(WaitReadable(channel.Fd()));
    const auto accepted = channel.ReceiveOne();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->wParam, 14u);
    EXPECT_FALSE(channel.ReceiveOne());
    // A sender's first refusal is logged at once, with count 1 and the child's pid.
    EXPECT_TRUE(log.Contains("window messages from uid=[65534] dropped: count=[1], last pid=[" +
                             std::to_string(child) + "]."));
}

// A user who sends as fast as it can: in a child process as nobody, datagrams until it has sent count of
// them or is killed. Its pid; the caller reaps it.
pid_t FloodAsNobody(std::uint32_t handle, int count) {
    // Returns the pid at once in the parent. The child never returns; it leaves through _exit, so
    // no test state or gtest teardown runs inside it.
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(2);
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    const socklen_t size = kiv_wm_address(handle, &address);
    const auto bytes = Datagram(1135, 5, 0, {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Only full sends count, so a failed send is retried; the 60 s deadline bounds how long the
    // child keeps trying.
    for (int sent = 0; sent < count && std::chrono::steady_clock::now() < end;) {
        if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), size) ==
            static_cast<ssize_t>(bytes.size())) {
            ++sent;
        }
    }
    ::_exit(0);
}

// The refused sender's log lines, and the datagrams they count together.
std::pair<int, std::uint64_t> RefusedLines(const std::string& log) {
    const std::string marker = "window messages from uid=[65534] dropped: count=[";
    int lines = 0;
    std::uint64_t counted = 0;
    // Each occurrence of the marker is one log line. stoull reads the digits right after the
    // marker and stops at the closing bracket: for "count=[12], last pid=[7]." it adds 12.
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        ++lines;
        counted += std::stoull(log.substr(at + marker.size()));
    }
    return {lines, counted};
}

// Another user's flood neither fills the log (one line per sender and interval, with what it dropped) nor
// holds the window's reader: each call reads a bounded number of datagrams and returns.
TEST(WindowMessageChannelTest, AnotherUsersFloodIsLoggedSparinglyAndCannotHoldTheReader) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to post as another user";
    }
    // At most 16 datagrams per call means at least 3000 / 16 = 187 reading calls before the flood
    // is drained.
    constexpr int kFlood = 3000;
    TestLog log;
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    {
        // Scoped so that the destructor runs before the log is read: it writes a last line with
        // the drops counted since the previous one, which is what lets the counts add up to
        // kFlood.
        WindowMessageChannel channel;
        ASSERT_TRUE(channel.IsOpen());
        const pid_t child = FloodAsNobody(channel.Handle(), kFlood);
        ASSERT_GT(child, 0);
        int status = 0;
        // Drains like a window's loop: wait until readable, read until the call says nothing more.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            pollfd watched{channel.Fd(), POLLIN, 0};
            if (::poll(&watched, 1, 100) == 1) {
                ++calls;
                // Every datagram comes from uid 65534, so each call only drops datagrams and
                // returns nothing.
                EXPECT_FALSE(channel.ReceiveOne());
            }
        }
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // After the child exits, reads whatever it left in the queue; the zero timeout ends the
        // loop as soon as the socket is empty.
        while (WaitReadableFor(channel.Fd(), std::chrono::milliseconds(0))) {
            ++calls;
            EXPECT_FALSE(channel.ReceiveOne());
        }
    }
    // No call read more than its share.
    EXPECT_GE(calls, kFlood / WindowMessageChannel::kDatagramsPerTurn);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const auto [lines, counted] = RefusedLines(log.Text());
    // One line as the flood starts, one more per interval it lasted, one as the channel ends.
    EXPECT_GE(lines, 1);
    // For example, a 65 s run allows at most 2 + 65 / 30 = 4 lines.
    EXPECT_LE(lines, 2 + seconds / WindowMessageChannel::kRefusedLogInterval);
    // Each line's count is reset once written, so the lines together count every datagram the
    // child sent, exactly once.
    EXPECT_EQ(counted, static_cast<std::uint64_t>(kFlood));
}

// The window's process waits for its stop signals on one thread; the channel's thread leaves them alone.
TEST(WindowMessageChannelTest, ItsThreadLeavesTheStopSignalsAlone) {
    // Building a channel with a callback starts its thread; for each stop signal,
    // StopSignalTakenByOtherThread must report nothing (an empty string) while that happens.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        std::unique_ptr<WindowMessageChannel> channel;
        EXPECT_EQ(StopSignalTakenByOtherThread(
                      signal,
                      [&] { channel = std::make_unique<WindowMessageChannel>([](const WindowMessage&) {}); }),
                  "")
            << strsignal(signal);
    }
}

TEST(WindowMessageHeaderTest, ParsesTheHandleOfTheCommandLine) {
    struct Case {
        const char* text;
        int result;
        std::uint32_t handle;
    };
    // One to eight hex digits in either case are accepted. Empty text, "0", nine digits, a non-hex
    // digit, a leading space, a 0x prefix and null all give -1 and leave handle at 0.
    for (const Case& c :
         {Case{"1A2B", 0, 0x1A2Bu}, Case{"1a2b", 0, 0x1A2Bu}, Case{"7FFFFFFF", 0, 0x7FFFFFFFu},
          Case{"FFFFFFFF", 0, 0xFFFFFFFFu}, Case{"00000001", 0, 1u}, Case{"", -1, 0}, Case{"0", -1, 0},
          Case{"123456789", -1, 0}, Case{"12G", -1, 0}, Case{" 12", -1, 0}, Case{"0x12", -1, 0},
          Case{nullptr, -1, 0}}) {
        std::uint32_t handle = 0;
        EXPECT_EQ(kiv_wm_parse_handle(c.text, &handle), c.result) << (c.text ? c.text : "(null)");
        EXPECT_EQ(handle, c.handle) << (c.text ? c.text : "(null)");
    }
}

TEST(WindowMessageHeaderTest, RefusesDataAboveTheLimitAndNoWindow) {
    WindowMessageChannel channel;
    ASSERT_TRUE(channel.IsOpen());
    const std::vector<std::uint8_t> tooMuch(KIV_WM_MAX_DATA + 1, 1);
    errno = 0;
    // KIV_WM_MAX_DATA + 1 bytes is refused with EMSGSIZE before anything is sent; the final
    // ReceiveOne shows that neither failed post reached the socket.
    EXPECT_EQ(kiv_wm_post_copy_data(channel.Handle(), 0, tooMuch.data(), tooMuch.size()), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    errno = 0;
    EXPECT_EQ(kiv_wm_post_progress(0, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(channel.ReceiveOne());
}

}  // namespace
