/*
 * Runs one SOCKS handshake over a connection the caller has already opened to the proxy. It uses
 * the request builders and reply readers of socks_protocol and the send and receive callbacks of a
 * SocksTransport. OpenSocksTunnel decides what the proxy is asked for: the name as given, or an
 * IPv4 address looked up here when the proxy does not resolve names. It then runs a
 * SocksExchange's SOCKS4 or SOCKS5 sequence. The exchange holds references to the transport and
 * the proxy and checks one shared deadline before every send and every read. Its outcome keeps a
 * refusal of credentials apart from every other failure.
 */
#include "net/socks_handshake.h"

#include <arpa/inet.h>

#include <optional>
#include <string>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "net/customize_socket.h"
#include "net/socks_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// One tunnel request on one connection: its exchanges and the line that ends it.
class SocksExchange {
  public:
    // Keeps references, not copies, so transport and proxy must outlive the exchange;
    // OpenSocksTunnel keeps it on its own stack for the length of the call.
    SocksExchange(const SocksTransport& transport, const ProxyServer& proxy, Clock::time_point deadline,
                  const char* what)
        : transport_(transport), proxy_(proxy), deadline_(deadline), what_(what) {}

    bool Send(const std::string& bytes) {
        // The deadline is checked only before the send starts, so a send that begins in time is
        // bounded by the socket's own limits. A past deadline and a failed send log the same line.
        if (Clock::now() >= deadline_ || !transport_.send(bytes.data(), static_cast<int>(bytes.size()))) {
            LogError("%s, proxy %s, send failed!", what_, proxy_.Describe().c_str());
            return false;
        }
        return true;
    }

    // Exactly count bytes, appended to received: a byte more would be the origin's.
    bool Receive(std::string& received, std::size_t count) {
        // The string is grown by count first so the transport writes straight into it after the
        // bytes already there.
        std::size_t filled = received.size();
        received.resize(filled + count);
        while (count > 0) {
            if (Clock::now() >= deadline_) {
                LogError("%s, proxy %s did not answer in time.", what_, proxy_.Describe().c_str());
                return false;
            }
            // A read may bring fewer bytes than asked, so the loop asks only for what is still
            // missing. Example: count 10 and a read of 4 leave count 6 and filled 4 bytes further
            // on.
            const int got = transport_.receive(received.data() + filled, static_cast<int>(count));
            // A closed peer (0) and a failure (-1) both end the exchange, and got is logged so the
            // two can be told apart.
            if (got <= 0) {
                LogError("%s, proxy %s closed or failed before its answer, size=[%d].", what_,
                         proxy_.Describe().c_str(), got);
                return false;
            }
            filled += static_cast<std::size_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // Only kCredentialsRefused keeps its own outcome, since asking again cannot help; every other
    // step becomes kFailed.
    SocksOutcome Refused(const SocksVerdict& verdict, std::string_view target) {
        if (verdict.step == SocksStep::kCredentialsRefused) {
            LogError("%s, proxy %s refused the credentials (%s).", what_, proxy_.Describe().c_str(),
                     verdict.reason.c_str());
            return SocksOutcome::kCredentialsRefused;
        }
        LogError("%s, proxy %s, no tunnel to %s: %s.", what_, proxy_.Describe().c_str(),
                 std::string(target).c_str(), verdict.reason.c_str());
        return SocksOutcome::kFailed;
    }

    // Greeting and method choice, then the password exchange if the proxy picked that method, then
    // CONNECT and its reply of variable length. The request is built first, so a name too long for
    // one length byte fails before any byte reaches the proxy.
    SocksOutcome Socks5(const std::string& host, std::uint16_t port, std::string_view target) {
        const auto request = Socks5ConnectRequest(host, port);
        if (!request) {
            LogError("%s, proxy %s cannot be asked for %s: the name is longer than 255 bytes.", what_,
                     proxy_.Describe().c_str(), std::string(target).c_str());
            return SocksOutcome::kFailed;
        }
        std::string reply;
        if (!Send(Socks5Greeting(proxy_.HasCredentials())) || !Receive(reply, 2)) {
            return SocksOutcome::kFailed;
        }
        SocksVerdict verdict = ReadSocks5Choice(reply, proxy_.HasCredentials());
        if (verdict.step == SocksStep::kSendPassword) {
            const auto password = Socks5PasswordRequest(proxy_.user, proxy_.password);
            reply.clear();
            // A user name or password longer than 255 bytes yields no request, and the exchange
            // ends as kFailed.
            if (!password || !Send(*password) || !Receive(reply, 2)) {
                return SocksOutcome::kFailed;
            }
            verdict = ReadSocks5PasswordStatus(reply);
        }
        if (verdict.step != SocksStep::kGoOn) {
            return Refused(verdict, target);
        }
        reply.clear();
        // Only the 5-byte head is read first: its address type and, for a name, its length byte
        // tell how much follows.
        if (!Send(*request) || !Receive(reply, kSocks5ReplyHead)) {
            return SocksOutcome::kFailed;
        }
        const std::size_t size = Socks5ReplySize(reply);
        // Example: an IPv4 bound address gives size 10, so 5 more bytes are read. An unknown type
        // gives 0, nothing more is read, and ReadSocks5ConnectReply rejects the size mismatch.
        if (size > kSocks5ReplyHead && !Receive(reply, size - kSocks5ReplyHead)) {
            return SocksOutcome::kFailed;
        }
        verdict = ReadSocks5ConnectReply(reply);
        return verdict.step == SocksStep::kGoOn ? SocksOutcome::kConnected : Refused(verdict, target);
    }

    // One request and a reply of fixed size. The proxy's user name goes in as the SOCKS4 user id,
    // and a name that is not dotted IPv4 is sent in the SOCKS4a form.
    SocksOutcome Socks4(const std::string& host, std::uint16_t port, std::string_view target) {
        const auto request = Socks4ConnectRequest(host, port, proxy_.user);
        if (!request) {
            LogError("%s, proxy %s cannot be asked for %s: a zero byte in the name or user.", what_,
                     proxy_.Describe().c_str(), std::string(target).c_str());
            return SocksOutcome::kFailed;
        }
        std::string reply;
        if (!Send(*request) || !Receive(reply, kSocks4ReplySize)) {
            return SocksOutcome::kFailed;
        }
        const SocksVerdict verdict = ReadSocks4Reply(reply);
        return verdict.step == SocksStep::kGoOn ? SocksOutcome::kConnected : Refused(verdict, target);
    }

  private:
    const SocksTransport& transport_;
    const ProxyServer& proxy_;
    Clock::time_point deadline_;
    const char* what_;
};

}  // namespace

SocksOutcome OpenSocksTunnel(const SocksTransport& transport, const ProxyServer& proxy, std::string_view host,
                             std::uint16_t port, Clock::time_point deadline, const char* what) {
    // The host as the caller gave it, used only in log lines, even when an address is what the
    // proxy is asked for.
    const std::string target = std::string(host) + ":" + std::to_string(port);
    std::string asked(host);
    if (!proxy.ResolvesNames()) {
        // The proxy is handed an address: the name is looked up here, as for a direct connection.
        const std::uint32_t address = LookupIpv4(AnsiToWide(host));
        // A result of 0 is taken as a failed lookup.
        if (address == 0) {
            LogError("%s, proxy %s: host %s cannot be looked up.", what, proxy.Describe().c_str(),
                     std::string(host).c_str());
            return SocksOutcome::kFailed;
        }
        in_addr in{};
        in.s_addr = address;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &in, text, sizeof text);
        // Dotted text, so that the request builders, which test for a dotted IPv4 address, send
        // its four bytes instead of a name.
        asked = text;
    }
    SocksExchange exchange(transport, proxy, deadline, what);
    // Both SOCKS4 kinds take the same path, and only whether asked is a name or an address tells
    // them apart. Every other protocol value takes the SOCKS5 path.
    const bool socks4 = proxy.protocol == ProxyProtocol::kSocks4 || proxy.protocol == ProxyProtocol::kSocks4a;
    return socks4 ? exchange.Socks4(asked, port, target) : exchange.Socks5(asked, port, target);
}
