// The installer's TCP client socket (IPv4, plain TCP) with bounded waits for connect, send and receive.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// How long the socket waits. The defaults are the installer's; tests shorten them to prove the bounds
// without sitting through them.
struct SocketWaits {
    int connectRounds = 5;                          // waits for the connect to complete ...
    std::chrono::milliseconds connectRound{5'000};  // ... each this long (25 s in all)
    std::chrono::milliseconds transfer{30'000};     // per Send or Receive call
    // When not -1: a descriptor that turns readable when the owner stops; every wait then ends at once
    // as a failure (errno ECANCELED) instead of running to its time-out. Owned by the caller.
    int cancelFd = -1;
};

// The first IPv4 address of host (network byte order) from the system's lookup; 0 when there is none.
std::uint32_t LookupIpv4(std::u16string_view host);

class CCustomizeSocket {
  public:
    explicit CCustomizeSocket(SocketWaits waits = {});
    // Closes a socket that is still open.
    virtual ~CCustomizeSocket();
    CCustomizeSocket(const CCustomizeSocket&) = delete;
    CCustomizeSocket& operator=(const CCustomizeSocket&) = delete;

    // Looks the host up (IPv4 only) and connects to its first address.
    bool Connect(std::u16string_view host, std::uint16_t port);
    // Closes any current socket, then connects to address (IPv4, network byte order) and port.
    bool ConnectAddress(std::uint32_t address, std::uint16_t port);
    // 0 when there was no socket; the remote port and address text stay for the messages.
    int Close();
    // Caps the kernel's receive buffer of the connections made from now on (0: the system's choice). A
    // connection that reads only the head of an answer and closes then does not pull megabytes of body
    // that are thrown away.
    void SetReceiveBufferLimit(int bytes) { receiveBufferLimit_ = bytes; }

    // One bounded wait for data, then one receive of at most size bytes. The count received; 0 when the
    // peer has closed (the socket is then closed); -1 on failure or time-out (the socket stays open).
    int Receive(char* buffer, int size);
    // Hands over the whole block within one bounded wait; false on time-out, error or a closed peer.
    bool Send(const char* data, int length);
    // Sends the text in the narrow encoding, without a terminating zero.
    bool SendText(std::u16string_view text);

    // Dotted IPv4 text of the last successful connect; empty before.
    std::u16string GetAddressText() const { return remoteAddressText_; }
    bool IsConnected() const { return connected_; }
    std::uint16_t RemotePort() const { return remotePort_; }
    // Network byte order; 0 when closed.
    std::uint32_t RemoteAddress() const { return remoteAddress_; }

  private:
    SocketWaits waits_;
    int receiveBufferLimit_ = 0;
    int socket_ = -1;
    bool connected_ = false;
    std::uint16_t remotePort_ = 0;
    std::u16string remoteAddressText_;
    std::uint32_t remoteAddress_ = 0;
};
