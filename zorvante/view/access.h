// Who may talk to the viewer: a request must carry the random token printed in the viewer's URL,
// and its Host header must name the address the viewer serves, so that a page from elsewhere (its
// name rebound to this machine) or another user of the machine cannot read frames.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvante::view {

// A token of 32 bytes from the system's random source, as 64 hex digits; nothing when the source
// fails.
[[nodiscard]] std::optional<std::string> NewToken();

// Compares in a time that depends only on the lengths.
[[nodiscard]] bool TokenMatches(std::string_view given, std::string_view token);

// The address the viewer listens on: an IPv4 or IPv6 literal, and the port.
struct ServedAddress {
  std::string address;  // as bound: "127.0.0.1", "::1", "0.0.0.0"
  int port = 0;
};

// "127.0.0.1" or "[::1]" as a URL writes it.
[[nodiscard]] std::string UrlHost(std::string_view address);
// Whether address is an IPv4 or IPv6 literal.
[[nodiscard]] bool IsAddressLiteral(std::string_view address);
[[nodiscard]] bool IsLoopback(std::string_view address);
[[nodiscard]] bool IsWildcard(std::string_view address);

// Whether a Host header names the served address and port. On a wildcard address (0.0.0.0, ::)
// any address literal may be named; the one host name taken is "localhost", where the viewer serves
// a loopback or wildcard address.
[[nodiscard]] bool HostMatches(std::string_view host, const ServedAddress& served);

}  // namespace zorvante::view
