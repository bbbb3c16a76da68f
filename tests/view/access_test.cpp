/*
 * Checks which Host header texts pass for an address served on port 8600, and how access tokens
 * are made and compared. The Host rules live in a table of served address, Host text and verdict
 * that one loop runs through, so a changed rule needs a changed row and no new code. The token
 * checks work on two freshly made tokens and share nothing with the table.
 */
#include "access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using zorvante::view::HostMatches;
using zorvante::view::NewToken;
using zorvante::view::ServedAddress;
using zorvante::view::TokenMatches;

struct HostCase {
  // Bind address without its port; the loop adds 8600, so rows naming 8601, 86000 or no port are
  // expected to fail.
  const char* served;
  const char* host;
  bool allowed;
};

// A page from elsewhere whose name was rebound to this machine sends its own name as the Host; only
// the address served (on a wildcard bind, an address literal) passes.
constexpr HostCase kHostCases[] = {
    {"127.0.0.1", "127.0.0.1:8600", true},
    {"127.0.0.1", "127.0.0.1", false},  // port 80 meant
    {"127.0.0.1", "127.0.0.1:80", false},
    {"127.0.0.1", "127.0.0.1:86000", false},
    {"127.0.0.1", "127.0.0.1:8600x", false},
    {"127.0.0.1", "127.0.0.1:", false},
    {"127.0.0.1", "127.0.0.2:8600", false},
    {"127.0.0.1", "localhost:8600", true},
    {"127.0.0.1", "LocalHost:8600", true},
    {"127.0.0.1", "localhost:8601", false},
    {"127.0.0.1", "localhost", false},
    {"127.0.0.1", "localhost.:8600", false},
    {"127.0.0.1", "localhost.attacker.example:8600", false},
    {"127.0.0.1", "sub.localhost:8600", false},
    {"127.0.0.1", "[localhost]:8600", false},
    {"::1", "localhost:8600", true},
    {"0.0.0.0", "localhost:8600", true},
    {"192.168.1.5", "localhost:8600", false},
    {"127.0.0.1", "attacker.example:8600", false},
    {"127.0.0.1", "", false},
    {"127.0.0.1", "[::1]:8600", false},
    {"::1", "[::1]:8600", true},
    {"::1", "[0:0::1]:8600", true},
    {"::1", "[::1]", false},
    {"::1", "::1:8600", false},
    {"::1", "[::1:8600", false},
    {"0.0.0.0", "192.168.1.5:8600", true},
    {"0.0.0.0", "127.0.0.1:8600", true},
    {"0.0.0.0", "0.0.0.0:8600", false},
    {"0.0.0.0", "attacker.example:8600", false},
    {"0.0.0.0", "192.168.1.5:8601", false},
};

TEST(ViewAccess, HostHeaderMustNameTheServedAddress) {
  for (const HostCase& c : kHostCases) {
    SCOPED_TRACE(std::string(c.served) + " asked as " + c.host);
    EXPECT_EQ(HostMatches(c.host, ServedAddress{c.served, 8600}), c.allowed);
  }
}

TEST(ViewAccess, TokenIsLongRandomHexAndMatchesOnlyWhole) {
  const auto token = NewToken();
  const auto other = NewToken();
  // Both are dereferenced below, so the test ends here if either could not be made.
  ASSERT_TRUE(token && other);
  EXPECT_EQ(token->size(), 64u);
  EXPECT_TRUE(
      std::all_of(token->begin(), token->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
  // 64 hex digits carry 256 bits, so two equal tokens point to a repeating source, not to chance.
  EXPECT_NE(*token, *other);

  EXPECT_TRUE(TokenMatches(*token, *token));
  // One digit short, then one too many: a match on a common prefix must not count.
  EXPECT_FALSE(TokenMatches(token->substr(0, 63), *token));
  EXPECT_FALSE(TokenMatches(*token + "0", *token));
  EXPECT_FALSE(TokenMatches(*other, *token));
  EXPECT_FALSE(TokenMatches("", *token));
  // Two empty strings are equal, yet refused, so an empty token opens nothing.
  EXPECT_FALSE(TokenMatches("", ""));
}

}  // namespace
