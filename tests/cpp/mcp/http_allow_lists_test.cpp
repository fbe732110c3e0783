// The Host and Origin allow-lists: "*" as a wildcard only when alone, exact
// case-sensitive matching, and the different meanings of an empty list.
#include "mcp/http_allow_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvel::mcp::AllowList;
using quorvel::mcp::check_origin;
using quorvel::mcp::host_allowed;
using quorvel::mcp::OriginCheck;
using quorvel::mcp::OriginHeader;

TEST(HttpAllowLists, Hosts) {
  struct Case {
    AllowList hosts;
    std::string host;
    bool allowed;
  };
  // An empty list admits every host, even an empty one. Once "*" has a neighbour it is plain text:
  // {"*", "h"} admits a host literally named "*" but not "other". A port is part of the compared
  // string, so "localhost:8080" does not match "localhost".
  const std::vector<Case> cases = {
      {{}, "anything", true},
      {{}, "", true},
      {{"*"}, "evil.example", true},
      {{"*"}, "", true},
      {{"*", "h"}, "h", true},
      {{"*", "h"}, "*", true},
      {{"*", "h"}, "other", false},
      {{"localhost"}, "localhost", true},
      {{"localhost"}, "LOCALHOST", false},
      {{"localhost"}, "", false},
      {{"localhost"}, "localhost:8080", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host_allowed(c.hosts, c.host), c.allowed) << "host '" << c.host << "'";
}

TEST(HttpAllowLists, Origins) {
  struct Case {
    AllowList origins;
    bool allow_absent;
    OriginHeader origin;
    OriginCheck check;
  };
  const std::string o = "https://app.example";
  // Here an empty list refuses any origin that is present, the reverse of the host rule.
  // `allow_absent` excuses only a missing header: an unreadable one is still reported as
  // Unreadable with it set. A lone "*" comes before all of this and passes even an unreadable
  // header. Matching takes the whole string, so one trailing slash is enough for NotAllowed.
  const std::vector<Case> cases = {
      {{"*"}, false, OriginHeader::absent(), OriginCheck::Allowed},
      {{"*"}, false, OriginHeader::unreadable(), OriginCheck::Allowed},
      {{"*"}, false, OriginHeader::present("https://any"), OriginCheck::Allowed},
      {{}, false, OriginHeader::present(o), OriginCheck::NotAllowed},
      {{}, true, OriginHeader::absent(), OriginCheck::Allowed},
      {{}, false, OriginHeader::absent(), OriginCheck::Absent},
      {{}, true, OriginHeader::unreadable(), OriginCheck::Unreadable},
      {{o}, false, OriginHeader::present(o), OriginCheck::Allowed},
      {{o}, false, OriginHeader::present(o + "/"), OriginCheck::NotAllowed},
      {{o}, false, OriginHeader::absent(), OriginCheck::Absent},
      {{"*", o}, false, OriginHeader::present("https://any"), OriginCheck::NotAllowed},
      {{"*", o}, false, OriginHeader::present("*"), OriginCheck::Allowed},
      {{"*", o}, false, OriginHeader::absent(), OriginCheck::Absent},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index names the row, since an absent or unreadable origin has no text to print.
    EXPECT_EQ(check_origin(c.origins, c.allow_absent, c.origin), c.check) << "case " << i;
  }
}

}  // namespace
