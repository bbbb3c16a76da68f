/*
 * Makes the token, compares it with the one a request gives, and checks the Host header against
 * the served address. Addresses are compared as parsed bytes through ParseV4 and ParseV6, so two
 * spellings of one address count as equal and a text that inet_pton rejects is no literal.
 * HostMatches builds on the other address tests: it splits name from port, then lets the kind of
 * served address decide which names pass. The functions share no state.
 */
#include "access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorvante::view {
namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr int kDefaultHttpPort = 80;
constexpr std::string_view kLocalhost = "localhost";

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<in6_addr> ParseV6(std::string_view address) {
  in6_addr parsed{};
  // inet_pton reads up to a null byte, which a string_view does not promise, hence the copy.
  const std::string text(address);
  if (inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return std::nullopt;
  return parsed;
}

std::optional<in_addr> ParseV4(std::string_view address) {
  in_addr parsed{};
  const std::string text(address);
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  return parsed;
}

// Two literals of one family that name the same address ("::1" and "0:0::1").
bool SameAddress(std::string_view a, std::string_view b) {
  if (auto a4 = ParseV4(a)) {
    const auto b4 = ParseV4(b);
    return b4 && a4->s_addr == b4->s_addr;
  }
  const auto a6 = ParseV6(a);
  const auto b6 = ParseV6(b);
  return a6 && b6 && std::memcmp(a6->s6_addr, b6->s6_addr, sizeof a6->s6_addr) == 0;
}

}  // namespace

std::optional<std::string> NewToken() {
  std::array<unsigned char, kTokenBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may be interrupted or give fewer bytes than asked, so each pass asks only for the
    // rest.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0F];
  }
  return token;
}

bool TokenMatches(std::string_view given, std::string_view token) {
  // An empty token matches nothing, and equal sizes keep given[i] in range below.
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char difference = 0;
  // Differing bits are gathered without an early exit, so the time does not tell where the first
  // mismatch is.
  for (std::size_t i = 0; i < token.size(); ++i)
    difference = static_cast<unsigned char>(
        difference | (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i])));
  return difference == 0;
}

std::string UrlHost(std::string_view address) {
  // The brackets keep the address's own colons apart from the one before a port.
  if (ParseV6(address)) return std::string("[").append(address).append("]");
  return std::string(address);
}

bool IsAddressLiteral(std::string_view address) { return ParseV4(address) || ParseV6(address); }

bool IsLoopback(std::string_view address) {
  if (auto v4 = ParseV4(address)) return (ntohl(v4->s_addr) >> 24) == 127;
  if (auto v6 = ParseV6(address)) return IN6_IS_ADDR_LOOPBACK(&*v6);
  return false;
}

bool IsWildcard(std::string_view address) {
  if (auto v4 = ParseV4(address)) return v4->s_addr == htonl(INADDR_ANY);
  if (auto v6 = ParseV6(address)) return IN6_IS_ADDR_UNSPECIFIED(&*v6);
  return false;
}

bool HostMatches(std::string_view host, const ServedAddress& served) {
  const std::string text = Lower(host);
  std::string_view name = text;
  std::string_view port;
  bool localhost = false;
  if (!name.empty() && name.front() == '[') {
    // "[::1]:8080" gives close 4, port "8080" and name "::1".
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
    name = name.substr(1, close - 1);
    if (!ParseV6(name)) return false;
  } else {
    // An IPv6 address without brackets fails here: "::1" splits into ":" and "1", and ":" is no
    // IPv4 literal.
    const std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos) {
      port = name.substr(colon + 1);
      name = name.substr(0, colon);
    }
    if (name == kLocalhost) {
      localhost = true;
    } else if (!ParseV4(name)) {
      return false;
    }
  }
  int number = kDefaultHttpPort;
  // A host without a port means 80, but "localhost:" ends in a colon with no digits and is
  // refused. text is not empty here, since an empty host has already failed ParseV4.
  if (!port.empty() || text.back() == ':') {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc{} || end != port.data() + port.size() || port.empty()) return false;
  }
  if (number != served.port) return false;
  if (localhost) return IsLoopback(served.address) || IsWildcard(served.address);
  // A wildcard is an address to bind, not one to reach, so it is refused as a name.
  if (IsWildcard(served.address)) return !IsWildcard(name);
  return SameAddress(name, served.address);
}

}  // namespace zorvante::view
