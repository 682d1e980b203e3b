// [ADDRESS:]PORT read and written.
#include "serve/listen_address.h"

#include <charconv>

namespace tolvane::serve {

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error) {
  ListenAddress address;
  std::string_view port = text;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!host.empty() && host.front() == '[') {
      if (host.size() < 3 || host.back() != ']') {
        error = "'" + std::string(text) + "' is no [ADDRESS]:PORT: the bracket is not closed";
        return std::nullopt;
      }
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      error = "'" + std::string(text) + "' is no ADDRESS:PORT: write an IPv6 address in brackets";
      return std::nullopt;
    }
    if (host.empty()) {
      error = "'" + std::string(text) + "' names no address before the ':'";
      return std::nullopt;
    }
    address.host = host == "localhost" ? std::string(kDefaultAddress) : std::string(host);
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    error = "'" + std::string(text) + "' has no port from 0 to 65535";
    return std::nullopt;
  }
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

std::string WebSocketUrl(const ListenAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return "ws://" + (v6 ? "[" + address.host + "]" : address.host) + ":" +
         std::to_string(address.port);
}

}  // namespace tolvane::serve
