/*
 * Tests CCustomizeSocket, a TCP client with bounded waits, against loopback servers and a raw
 * listener. The tests cover connecting by name or address, sending and receiving, time-outs set by
 * SocketWaits, cancelling through a stop event's wake fd, argument checks, and the exact log lines
 * each path writes. kShortWaits keeps the bounded waits short, so tests that prove a time-out
 * finish quickly.
 */
#include "net/customize_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "net/stop_event.h"
#include "testing/loopback_server.h"

namespace {

using namespace std::chrono_literals;

// Short enough that proving a bound costs the test little time.
constexpr SocketWaits kShortWaits{3, 100ms, 300ms};

// Loopback address in network byte order, the form ConnectAddress takes and RemoteAddress returns.
std::uint32_t LoopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

// Reads until Receive returns 0 (peer closed) or -1 (failure), keeping the bytes of each positive
// count.
std::string ReceiveAll(CCustomizeSocket& socket) {
    std::string received;
    char block[64];
    for (int count = socket.Receive(block, sizeof(block)); count > 0;
         count = socket.Receive(block, sizeof(block))) {
        received.append(block, static_cast<std::size_t>(count));
    }
    return received;
}

TEST(CustomizeSocketTest, ConnectsByNameExchangesAndNoticesThePeerClosing) {
    TestLog log;
    LoopbackServer server([](ServerConnection& connection) {
        connection.ReadRequest();
        connection.Send("pong");
    });
    CCustomizeSocket socket;
    // "localhost" is resolved by name; the tests expect it to give 127.0.0.1.
    ASSERT_TRUE(socket.Connect(u"localhost", server.port()));
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_EQ(socket.GetAddressText(), u"127.0.0.1");
    EXPECT_EQ(socket.RemoteAddress(), LoopbackAddress());

    ASSERT_TRUE(socket.SendText(u"ping\r\n\r\n"));
    // The server sends pong and returns, closing the connection; the 0 read that ends ReceiveAll
    // also marks the socket as not connected.
    EXPECT_EQ(ReceiveAll(socket), "pong");
    EXPECT_FALSE(socket.IsConnected());
    char block[8];
    // Once closed, Receive returns -1 and logs the "no connected" error instead of reading.
    EXPECT_EQ(socket.Receive(block, sizeof(block)), -1);

    // The address text and port stay for later messages; the address itself is gone with the socket.
    EXPECT_EQ(socket.GetAddressText(), u"127.0.0.1");
    EXPECT_EQ(socket.RemotePort(), server.port());
    EXPECT_EQ(socket.RemoteAddress(), 0u);
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"ping\r\n\r\n"});
    // Exactly three lines: one for the connect, a warning for the 0-byte read, and an error for
    // the read after the close.
    EXPECT_EQ(log.Text(), TestLog::Line("[INFO] %d - socket, connect ok, ip=[%s]", "127.0.0.1") +
                              TestLog::Line("[WARN] %d - socket, receive failed! size=[0].") +
                              TestLog::Line("[ERROR] %d - socket, receive failed! no connected."));
}

TEST(CustomizeSocketTest, FailedConnectsLogTheirReasonAndLeaveTheSocketClosed) {
    const std::uint16_t closedPort = ClosedPort();
    const struct {
        std::u16string host;
        std::uint16_t port;
        std::string line;
    } cases[] = {
        {u"", 80, TestLog::Line("[WARN] %d - socket, host is empty.")},
        {u"kiv-no-such-host.invalid", 80, TestLog::Line("[ERROR] %d - socket, no find host.")},
        // A refused connection is known at once here; nothing is gained by waiting out the rounds.
        {u"127.0.0.1", closedPort,
         TestLog::Line("[ERROR] %d - socket, ip=[%s], fd count 0, err=[%d]", "127.0.0.1", ECONNREFUSED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host.begin(), c.host.end()));
        TestLog log;
        CCustomizeSocket socket;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(socket.Connect(c.host, c.port));
        // Every failing connect, including the name lookup, must end within this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_FALSE(socket.IsConnected());
        // A failed connect leaves no address text behind.
        EXPECT_EQ(socket.GetAddressText(), u"");
        EXPECT_EQ(log.Text(), c.line);
    }
}

TEST(CustomizeSocketTest, ConnectToAPeerThatNeverCompletesEndsAfterItsRounds) {
    // A listener whose accept queue is full drops further handshakes, so the connect stays pending.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = LoopbackAddress();
    socklen_t size = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    // Backlog 0 keeps the accept queue tiny, so a few connects fill it.
    ASSERT_EQ(::listen(listener, 0), 0);
    // Reads back the port the kernel picked, since the port was left at 0 for bind.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<std::unique_ptr<CCustomizeSocket>> fillers;
    TestLog log;
    // Each successful filler is kept open so that it keeps its queue slot; at most 8 are tried.
    for (int i = 0; i < 8; ++i) {
        auto filler = std::make_unique<CCustomizeSocket>(kShortWaits);
        if (!filler->ConnectAddress(LoopbackAddress(), ntohs(address.sin_port))) {
            break;  // the queue is full now
        }
        fillers.push_back(std::move(filler));
    }
    ASSERT_LT(fillers.size(), 8u) << "the accept queue never filled";
    // The connect that never completes ends after its rounds and logs EINPROGRESS with fd count 0.
    EXPECT_NE(log.Text().find(TestLog::Line("[ERROR] %d - socket, ip=[%s], fd count 0, err=[%d]", "127.0.0.1",
                                            EINPROGRESS)),
              std::string::npos);
    ::close(listener);
}

TEST(CustomizeSocketTest, ReceiveTimesOutButKeepsTheConnection) {
    TestLog log;
    // The server never sends, so the receive can only end by its wait.
    LoopbackServer server([](ServerConnection& connection) { connection.WaitForPeerCloseOrStop(); });
    CCustomizeSocket socket(kShortWaits);
    ASSERT_TRUE(socket.ConnectAddress(LoopbackAddress(), server.port()));
    char block[16];
    // After the short receive wait Receive returns -1 but keeps the connection; the log shows
    // select returned 0.
    EXPECT_EQ(socket.Receive(block, sizeof(block)), -1);
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_NE(log.Text().find("socket, receive failed! select ret=[0], err=["), std::string::npos);
}

TEST(CustomizeSocketTest, StoppingTheOwnerEndsAWaitAtOnce) {
    LoopbackServer server([](ServerConnection& connection) { connection.WaitForStop(); });
    StopEvent stop;
    SocketWaits waits;  // the installer's 30 s receive wait
    // Setting the stop event makes this fd ready, which ends any wait at once instead of after the
    // long wait.
    waits.cancelFd = stop.WakeFd();
    CCustomizeSocket socket(waits);
    ASSERT_TRUE(socket.ConnectAddress(LoopbackAddress(), server.port()));

    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(100ms);
        stop.Set();
    });
    char block[8];
    EXPECT_EQ(socket.Receive(block, sizeof(block)), -1);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the receive ran to its own time-out";
    // Once stopped, the socket refuses new connects as well.
    EXPECT_FALSE(socket.ConnectAddress(LoopbackAddress(), server.port()))
        << "a stopped owner connects no more";
}

TEST(CustomizeSocketTest, ReceiveWithoutRoomCountsAsAClosedPeer) {
    LoopbackServer server([](ServerConnection& connection) {
        connection.Send("data");
        connection.WaitForPeerCloseOrStop();
    });
    CCustomizeSocket socket(kShortWaits);
    ASSERT_TRUE(socket.ConnectAddress(LoopbackAddress(), server.port()));
    char block[4];
    // A 0-byte buffer returns 0 and marks the socket closed, the same as a closed peer, even
    // though data is waiting.
    EXPECT_EQ(socket.Receive(block, 0), 0);
    EXPECT_FALSE(socket.IsConnected());
}

TEST(CustomizeSocketTest, RejectsUnusableArgumentsWithoutALogLine) {
    TestLog log;
    LoopbackServer server([](ServerConnection& connection) { connection.WaitForPeerCloseOrStop(); });
    CCustomizeSocket socket(kShortWaits);
    char block[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(socket.Send(block, 4));  // not connected
    ASSERT_TRUE(socket.ConnectAddress(LoopbackAddress(), server.port()));
    const std::string afterConnect = log.Text();
    EXPECT_FALSE(socket.Send(block, 0));
    EXPECT_FALSE(socket.Send(block, -1));
    EXPECT_FALSE(socket.Send(nullptr, 4));
    EXPECT_FALSE(socket.SendText(u""));
    EXPECT_EQ(socket.Receive(nullptr, 4), -1);
    EXPECT_EQ(socket.Receive(block, -1), -1);
    EXPECT_TRUE(socket.IsConnected());
    // No argument rejection above adds a log line, and none of them drops the connection.
    EXPECT_EQ(log.Text(), afterConnect);
}

TEST(CustomizeSocketTest, SendTextGoesOutInTheNarrowEncoding) {
    LoopbackServer server([](ServerConnection& connection) { connection.ReadRequest(); });
    CCustomizeSocket socket;
    ASSERT_TRUE(socket.ConnectAddress(LoopbackAddress(), server.port()));
    // A lone surrogate has no narrow form: it goes out as the replacement character.
    ASSERT_TRUE(socket.SendText(u"caf\u00e9 \xD800!\r\n\r\n"));
    // UTF-16 to UTF-8: é becomes C3 A9, and the lone surrogate becomes EF BF BD, the encoding of
    // U+FFFD.
    EXPECT_EQ(server.WaitForRequests(1), std::vector<std::string>{"caf\xC3\xA9 \xEF\xBF\xBD!\r\n\r\n"});
}

TEST(CustomizeSocketTest, SendToAPeerThatStopsReadingEndsWithinItsWait) {
    LoopbackServer server([](ServerConnection& connection) { connection.WaitForStop(); });
    CCustomizeSocket socket(kShortWaits);
    ASSERT_TRUE(socket.ConnectAddress(LoopbackAddress(), server.port()));
    // Far more than the socket buffers of both ends hold.
    const std::string block(64 << 20, 'x');
    // The peer never reads, so once both buffers fill the send must fail within its wait.
    EXPECT_FALSE(socket.Send(block.data(), static_cast<int>(block.size())));
}

TEST(CustomizeSocketTest, SendToAPeerThatHasGoneFailsWithoutKillingTheProcess) {
    // The handler returns at once, closing the connection.
    LoopbackServer server([](ServerConnection&) {});  // closes at once
    CCustomizeSocket socket(kShortWaits);
    ASSERT_TRUE(socket.ConnectAddress(LoopbackAddress(), server.port()));
    const std::string block(4096, 'x');
    bool failed = false;
    // The first sends can still be buffered before the peer's reset arrives, so the send is
    // retried up to 200 times, 5 ms apart; reaching the EXPECT shows the failing write did not end
    // the process with SIGPIPE.
    for (int attempt = 0; attempt < 200 && !failed; ++attempt) {
        failed = !socket.Send(block.data(), static_cast<int>(block.size()));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(failed);
}

}  // namespace
