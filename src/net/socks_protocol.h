// The bytes a SOCKS client sends (SOCKS4, SOCKS4a, SOCKS5 with the user name and password method) and
// what each reply of the proxy means. No I/O: socks_handshake.h drives a connection with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the client does after a reply.
enum class SocksStep {
    kGoOn,                // the step succeeded
    kSendPassword,        // (after the greeting) the proxy chose the user name and password method
    kCredentialsRefused,  // the proxy refused the credentials, or asks for some that were not given
    kFailed,              // anything else: reason says what
};

struct SocksVerdict {
    SocksStep step = SocksStep::kFailed;
    std::string reason;  // for the log line; empty with kGoOn and kSendPassword
};

// A SOCKS5 greeting: "no authentication" offered, and "user name and password" too with credentials.
std::string Socks5Greeting(bool withCredentials);
// The user name and password request; nothing when either is longer than 255 bytes.
std::optional<std::string> Socks5PasswordRequest(std::string_view user, std::string_view password);
// CONNECT to a dotted IPv4 address by that address, to anything else by name; nothing for an empty name
// or one longer than 255 bytes.
std::optional<std::string> Socks5ConnectRequest(std::string_view host, std::uint16_t port);
// SOCKS4 CONNECT to a dotted IPv4 address; SOCKS4a (the address 0.0.0.1 and the name after the user
// id) to a name. Nothing when the user id or the name holds a zero byte, or the name is empty.
std::optional<std::string> Socks4ConnectRequest(std::string_view host, std::uint16_t port,
                                                std::string_view user);

// The proxy's choice of method: its two bytes.
SocksVerdict ReadSocks5Choice(std::string_view reply, bool withCredentials);
// The answer to the user name and password: its two bytes.
SocksVerdict ReadSocks5PasswordStatus(std::string_view reply);
// A SOCKS5 reply to CONNECT is 4 bytes, the bound address (its length told by the 4th and, for a name,
// the 5th byte) and 2 bytes of port. Its whole size from its first 5 bytes; 0 for an unknown address
// type.
inline constexpr std::size_t kSocks5ReplyHead = 5;
std::size_t Socks5ReplySize(std::string_view head);
SocksVerdict ReadSocks5ConnectReply(std::string_view reply);
// A SOCKS4 reply is always 8 bytes.
inline constexpr std::size_t kSocks4ReplySize = 8;
SocksVerdict ReadSocks4Reply(std::string_view reply);
