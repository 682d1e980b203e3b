// The address a server listens on, as the command line gives it: [ADDRESS:]PORT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::serve {

/// The port a server takes when none is given, and the address it is bound to.
inline constexpr std::uint16_t kDefaultPort = 8765;
inline constexpr const char* kDefaultAddress = "127.0.0.1";

struct ListenAddress {
  std::string host = kDefaultAddress;  ///< an IPv4 or IPv6 address, without brackets
  std::uint16_t port = kDefaultPort;   ///< 0: any free port
};

/// Reads "PORT", "ADDRESS:PORT" or "[IPV6]:PORT" ("8765", "0.0.0.0:8765", "[::1]:9000");
/// "localhost" is 127.0.0.1. Nothing, with one line in `error`, for anything else (a port
/// outside 0 .. 65535, an empty address, an IPv6 address without brackets). The address's form
/// is checked by whoever binds it.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error);

/// "ws://HOST:PORT" ("ws://[::1]:9000" for IPv6).
std::string WebSocketUrl(const ListenAddress& address);

}  // namespace tolvane::serve
