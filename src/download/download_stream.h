// The byte stream of one download connection: CCustomizeSocket, with TLS over it for https. The TLS
// layer reads and writes through the socket's own bounded calls, so every wait keeps the socket's bounds.
// The server's certificate chain is verified against the system's store plus the extra CA file that the
// curl requests trust (SetTrustedCaFile), and its name against the host the URL names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/customize_socket.h"

struct ssl_st;

class DownloadStream {
  public:
    explicit DownloadStream(SocketWaits waits = {});
    ~DownloadStream();
    DownloadStream(const DownloadStream&) = delete;
    DownloadStream& operator=(const DownloadStream&) = delete;

    // Plain TCP, as CCustomizeSocket does it; any current connection is closed first.
    bool ConnectAddress(std::uint32_t address, std::uint16_t port);
    bool Connect(std::u16string_view host, std::uint16_t port);
    // Turns the connection into TLS for host (a name or a dotted IPv4 address): the handshake, the chain
    // and the name checked. False (and the connection closed) when any of it fails.
    bool StartTls(std::string_view host);
    int Close();
    void SetReceiveBufferLimit(int bytes) { socket_.SetReceiveBufferLimit(bytes); }

    // As CCustomizeSocket::Receive: the count; 0 when the peer has closed (the connection is closed
    // then); -1 on failure or time-out. Over TLS one call may return several records at once.
    int Receive(char* buffer, int size);
    // The whole block within the socket's bound.
    bool Send(const char* data, int length);

    bool IsConnected() const { return socket_.IsConnected(); }
    bool IsTls() const { return tls_ != nullptr; }
    std::u16string GetAddressText() const { return socket_.GetAddressText(); }
    // Network byte order; 0 when closed.
    std::uint32_t RemoteAddress() const { return socket_.RemoteAddress(); }

  private:
    struct TlsFree {
        void operator()(ssl_st* tls) const;
    };
    CCustomizeSocket socket_;
    std::unique_ptr<ssl_st, TlsFree> tls_;
};
