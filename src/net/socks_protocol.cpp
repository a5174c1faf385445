/*
 * Builds the bytes a SOCKS client sends and reads the proxy's replies into verdicts, with no I/O
 * of its own. The builders that take names or credentials return nothing when a field cannot be
 * encoded (too long, empty, or holding a zero byte), so a caller stops before sending anything.
 * The readers check the size and the version byte before the status byte, and turn a nonzero
 * status into a reason for the log. A host that parses as dotted IPv4 goes out as four address
 * bytes; anything else goes out as a name. The anonymous constants are protocol byte values shared
 * by the builders and the readers.
 */
#include "net/socks_protocol.h"

#include <arpa/inet.h>

namespace {

constexpr char kVersion5 = 5;
constexpr char kMethodNone = 0;
constexpr char kMethodPassword = 2;
constexpr unsigned char kNoAcceptableMethod = 0xff;
constexpr char kCommandConnect = 1;
constexpr char kAddressIpv4 = 1;
constexpr char kAddressName = 3;
constexpr char kAddressIpv6 = 4;
// The most a single length byte can state.
constexpr std::size_t kLengthLimit = 255;

// The copy gives inet_pton the terminated string it needs, which a string_view may lack. Only
// dotted IPv4 text passes, so an IPv6 literal or a name gives nothing and is sent as a name.
std::optional<in_addr> DottedIpv4(std::string_view host) {
    const std::string copy(host);
    in_addr address{};
    if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address;
}

// High byte first, as both protocols expect. Example: port 8080 (0x1F90) appends 0x1F, then 0x90.
void AppendPort(std::string& bytes, std::uint16_t port) {
    bytes += static_cast<char>(port >> 8);
    bytes += static_cast<char>(port & 0xff);
}

// Going through unsigned char makes a byte at or above 0x80 read as 128 to 255 rather than
// negative, so 0xff compares equal to kNoAcceptableMethod. Callers check the size first.
int Byte(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

SocksVerdict Failed(std::string reason) {
    return {SocksStep::kFailed, std::move(reason)};
}

// code is the reply's second byte, and 0 (success) never reaches here.
std::string Socks5ReplyText(int code) {
    switch (code) {
        case 1:
            return "general failure";
        case 2:
            return "connection not allowed by its rules";
        case 3:
            return "network unreachable";
        case 4:
            return "host unreachable";
        case 5:
            return "connection refused";
        case 6:
            return "TTL expired";
        case 7:
            return "command not supported";
        case 8:
            return "address type not supported";
        default:
            return "unknown reply";
    }
}

std::string Socks4ReplyText(int code) {
    switch (code) {
        case 91:
            return "request rejected or failed";
        case 92:
            return "it cannot reach the client's identd";
        case 93:
            return "identd does not confirm the user id";
        default:
            return "unknown reply";
    }
}

}  // namespace

// Version, the number of methods, then the methods: 3 bytes without credentials, 4 with them.
std::string Socks5Greeting(bool withCredentials) {
    return withCredentials ? std::string{kVersion5, 2, kMethodNone, kMethodPassword}
                           : std::string{kVersion5, 1, kMethodNone};
}

std::optional<std::string> Socks5PasswordRequest(std::string_view user, std::string_view password) {
    if (user.size() > kLengthLimit || password.size() > kLengthLimit) {
        return std::nullopt;
    }
    // The braces pick the initializer-list constructor, so this is one byte of value 1.
    std::string bytes{1};  // the version of the user name and password method
    // The earlier size check keeps this length within one byte.
    bytes += static_cast<char>(user.size());
    bytes += user;
    bytes += static_cast<char>(password.size());
    bytes += password;
    return bytes;
}

std::optional<std::string> Socks5ConnectRequest(std::string_view host, std::uint16_t port) {
    // Version, command, then the reserved byte, which must be 0.
    std::string bytes{kVersion5, kCommandConnect, 0};
    if (const auto address = DottedIpv4(host)) {
        bytes += kAddressIpv4;
        // s_addr from inet_pton is already in network order, so its bytes go out as they lie in
        // memory.
        bytes.append(reinterpret_cast<const char*>(&address->s_addr), 4);
    } else {
        // An empty name or one over 255 bytes cannot be given a length byte that matches.
        if (host.empty() || host.size() > kLengthLimit) {
            return std::nullopt;
        }
        bytes += kAddressName;
        bytes += static_cast<char>(host.size());
        bytes += host;
    }
    AppendPort(bytes, port);
    return bytes;
}

std::optional<std::string> Socks4ConnectRequest(std::string_view host, std::uint16_t port,
                                                std::string_view user) {
    // The user id is ended by a zero byte, so one inside it would cut it short.
    if (user.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Unlike SOCKS5, SOCKS4 puts the port before the address.
    std::string bytes{4, kCommandConnect};
    AppendPort(bytes, port);
    const auto address = DottedIpv4(host);
    if (address) {
        bytes.append(reinterpret_cast<const char*>(&address->s_addr), 4);
    } else {
        if (host.empty() || host.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        // An address of 0.0.0.x (x not 0) tells a SOCKS4a proxy that the name follows the user id.
        bytes += std::string{0, 0, 0, 1};
    }
    // The user id comes before the name; the name and its own terminator follow only in the
    // SOCKS4a form.
    bytes += user;
    bytes += '\0';
    if (!address) {
        bytes += host;
        bytes += '\0';
    }
    return bytes;
}

// Exactly two bytes with version 5 first; anything else is not a SOCKS5 answer.
SocksVerdict ReadSocks5Choice(std::string_view reply, bool withCredentials) {
    if (reply.size() != 2 || reply[0] != kVersion5) {
        return Failed("it does not answer as a SOCKS5 proxy");
    }
    const int method = Byte(reply, 1);
    if (method == kMethodNone) {
        return {SocksStep::kGoOn, {}};
    }
    if (method == kMethodPassword) {
        return withCredentials ? SocksVerdict{SocksStep::kSendPassword, {}}
                               : SocksVerdict{SocksStep::kCredentialsRefused,
                                              "it asks for a user name and password, none given"};
    }
    if (method == kNoAcceptableMethod) {
        // Without credentials only "no authentication" was offered: a proxy that takes none of it wants
        // credentials of some kind.
        return {SocksStep::kCredentialsRefused, withCredentials
                                                    ? "it accepts neither no authentication nor a password"
                                                    : "it accepts no client without authentication"};
    }
    // Any other method byte is one this client never offered.
    return Failed("it chose a method that was not offered (" + std::to_string(method) + ")");
}

SocksVerdict ReadSocks5PasswordStatus(std::string_view reply) {
    // The first byte is the method's version: 1, though some proxies answer 5; only the status counts.
    if (reply.size() != 2) {
        return Failed("its answer to the password is cut");
    }
    // Any nonzero status is a refusal, and its number goes into the reason.
    if (reply[1] != 0) {
        return {SocksStep::kCredentialsRefused, "socks5 status " + std::to_string(Byte(reply, 1))};
    }
    return {SocksStep::kGoOn, {}};
}

// Example: a head of 05 00 00 03 09 gives 4 + 1 + 9 + 2 = 16 bytes. A head shorter than 5 bytes
// gives 0.
std::size_t Socks5ReplySize(std::string_view head) {
    if (head.size() < kSocks5ReplyHead) {
        return 0;
    }
    switch (head[3]) {
        case kAddressIpv4:
            return 4 + 4 + 2;
        case kAddressName:
            return 4 + 1 + static_cast<std::size_t>(Byte(head, 4)) + 2;
        case kAddressIpv6:
            return 4 + 16 + 2;
        default:
            return 0;
    }
}

SocksVerdict ReadSocks5ConnectReply(std::string_view reply) {
    // The status is read before the size is checked, so a refusal with an odd address type still
    // reports its code.
    if (reply.size() < kSocks5ReplyHead || reply[0] != kVersion5) {
        return Failed("it does not answer as a SOCKS5 proxy");
    }
    const int code = Byte(reply, 1);
    if (code != 0) {
        return Failed(Socks5ReplyText(code) + " (" + std::to_string(code) + ")");
    }
    if (Socks5ReplySize(reply) != reply.size()) {
        return Failed("its reply is not a SOCKS5 reply");
    }
    return {SocksStep::kGoOn, {}};
}

// 90 is the only status that grants the tunnel.
SocksVerdict ReadSocks4Reply(std::string_view reply) {
    // The first byte is 0 by the protocol; some proxies put their version there.
    if (reply.size() != kSocks4ReplySize || (reply[0] != 0 && reply[0] != 4)) {
        return Failed("it does not answer as a SOCKS4 proxy");
    }
    const int code = Byte(reply, 1);
    if (code != 90) {
        return Failed(Socks4ReplyText(code) + " (" + std::to_string(code) + ")");
    }
    return {SocksStep::kGoOn, {}};
}
