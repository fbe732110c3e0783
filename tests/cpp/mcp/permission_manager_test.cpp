// The permission manager: scope registrations, the fail-closed checks, the
// gate's caller resolution and its events.
#include "mcp/auth/permission_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "core/value/json.hpp"

namespace {

namespace log = quorvel::common::log;
namespace json = quorvel::core::json;
using quorvel::core::Value;
using quorvel::mcp::CallerIdentity;
using quorvel::mcp::PermissionManager;
using quorvel::mcp::PermissionOutcome;
using Kind = PermissionOutcome::Kind;
using Scopes = std::vector<std::string>;

// Two scopes that share no tool: docs:read grants the search and list tools, docs:write grants
// create_document alone. The tests below rest on both facts, on the scope count of 2 and on each
// tool being reachable through one scope only, so a further registration here changes their
// expected values.
PermissionManager docs_manager() {
  PermissionManager m;
  const std::vector<std::string> read_tools = {"search_documents", "list_documents"};
  m.register_many("docs:read", read_tools);
  m.register_tool("docs:write", "create_document");
  return m;
}

TEST(PermissionManager, RegistrationsGrantExactlyTheirTools) {
  // With nothing registered the check refuses, even for a scope and tool that docs_manager() would
  // allow.
  EXPECT_FALSE(PermissionManager().is_allowed(Scopes{"docs:read"}, "search_documents"));
  const PermissionManager m = docs_manager();
  struct Case {
    Scopes scopes;
    const char* tool;
    bool allowed;
  };
  // One granting scope is enough, and an unknown scope beside it does no harm. Scope and tool are
  // matched exactly: a capital letter or a trailing space, as in "docs:read ", turns an allowed
  // pair into a refused one.
  const std::vector<Case> cases = {
      {{"docs:read"}, "search_documents", true},
      {{"docs:read"}, "create_document", false},
      {{}, "search_documents", false},
      {{"unknown:scope", "docs:write"}, "create_document", true},
      {{"Docs:read"}, "search_documents", false},
      {{"docs:read"}, "Search_documents", false},
      {{"docs:read "}, "search_documents", false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.is_allowed(c.scopes, c.tool), c.allowed) << c.tool;

  const PermissionManager shared = m;  // copies share one registry
  shared.tools_for_scope("docs:read");
  EXPECT_EQ(m.tools_for_scope("docs:read"), (std::unordered_set<std::string>{"search_documents", "list_documents"}));
  EXPECT_TRUE(m.tools_for_scope("nothing").empty());
  // m is const, so the changes go through this copy, and each one is then checked through m to
  // show that the registry is shared.
  PermissionManager writer = m;
  // Still 2 after the lookup of "nothing" above: asking for an unknown scope must not register it.
  EXPECT_EQ(m.scope_count(), 2u);
  writer.register_many("empty:scope", std::vector<std::string>{});
  EXPECT_TRUE(m.tools_for_scope("empty:scope").empty());
  EXPECT_EQ(m.scope_count(), 3u);  // a scope granting nothing still counts
  writer.clear();
  EXPECT_EQ(m.scope_count(), 0u);
  // The table above allowed this same pair, so the refusal shows that clearing through writer also
  // took the grants away from m.
  EXPECT_FALSE(m.is_allowed(Scopes{"docs:read"}, "search_documents"));
}

TEST(PermissionManager, CheckOrDenyTextAndEvents) {
  // The sink has to be installed before the checks, because their events are looked up in it
  // afterwards.
  auto capture = log::CaptureSink::install();
  const PermissionManager m = docs_manager();
  const PermissionOutcome denied = m.check_or_deny(Scopes{"a", "b"}, "create_document", false);
  EXPECT_EQ(denied.kind, Kind::Denied);
  // The count is of the scopes the caller presented, here "a" and "b", and their names stay out of
  // the text. The registry happens to hold two scopes as well; the one-scope caller in the next
  // test tells the two counts apart.
  EXPECT_EQ(denied.to_string(), "permission denied for tool 'create_document' (scope_count=2)");
  const auto warns = capture->find("permission.tool_denied");
  // An assertion that stops the test, since warns[0] is read next.
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, log::Level::Warn);
  EXPECT_EQ(warns[0].target, "quorvel_mcp::auth::permission_manager");
  EXPECT_EQ(warns[0].to_string(),
            "WARN quorvel_mcp::auth::permission_manager: permission.tool_denied tool=create_document scope_count=2");
  // An allowed check is logged too, but at Debug, while a denial is a Warn.
  EXPECT_EQ(m.check_or_deny(Scopes{"docs:write"}, "create_document", false).kind, Kind::Allowed);
  ASSERT_EQ(capture->find("permission.tool_allowed").size(), 1u);
  EXPECT_EQ(capture->find("permission.tool_allowed")[0].level, log::Level::Debug);
}

TEST(PermissionManager, CheckToolResolvesTheCaller) {
  const PermissionManager m = docs_manager();
  // Holds docs:write only, so create_document passes and search_documents fails. That makes it
  // visible in the rows below whether these scopes or those in the params were used.
  const CallerIdentity verified{"alice", {"docs:write"}, "issuer", std::nullopt, std::nullopt};
  // The read result is dereferenced unchecked, so the literals passed here must be valid JSON.
  auto params = [](const char* text) { return *json::read(text); };
  struct Case {
    const char* name;
    const PermissionManager* manager;
    const CallerIdentity* caller;
    Value params;
    // Whether scopes named in the params may count when there is no verified caller.
    bool self_asserted;
    const char* tool;
    // Kind, tool and scope count; the rows fill in the last two for Denied only.
    PermissionOutcome outcome;
  };
  // The rows pin the order of decisions: a missing manager first, then the verified caller, then
  // the params if self-assertion is on. In the third row the params offer docs:read, yet
  // create_document is allowed through the verified docs:write. A spoiled list counts as no scopes
  // at all: ["docs:read",5] is denied with a count of 0, not 1.
  const std::vector<Case> cases = {
      {"no manager", nullptr, nullptr, Value(), false, "create_document", {Kind::NotConfigured, "", 0}},
      {"no caller, self-assertion off", &m, nullptr, params(R"({"scopes":["docs:write"]})"), false,
       "create_document", {Kind::Unauthenticated, "", 0}},
      {"verified scopes beat the params'", &m, &verified, params(R"({"scopes":["docs:read"]})"), true,
       "create_document", {Kind::Allowed, "", 0}},
      {"verified caller without the scope", &m, &verified, Value(), false, "search_documents",
       {Kind::Denied, "search_documents", 1}},
      {"top-level scopes", &m, nullptr, params(R"({"scopes":["docs:read"]})"), true, "search_documents",
       {Kind::Allowed, "", 0}},
      {"top-level not a list, metadata used", &m, nullptr,
       params(R"({"scopes":"docs:read","metadata":{"scopes":["docs:read"]}})"), true, "search_documents",
       {Kind::Allowed, "", 0}},
      {"a non-string element spoils the list", &m, nullptr, params(R"({"scopes":["docs:read",5]})"), true,
       "search_documents", {Kind::Denied, "search_documents", 0}},
      {"params not an object", &m, nullptr, params(R"(["docs:read"])"), true, "search_documents",
       {Kind::Denied, "search_documents", 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PermissionManager::check_tool(c.manager, c.caller, c.params, c.self_asserted, c.tool, false), c.outcome)
        << c.name;
  }

  // quiet: the same outcomes, no event on any path.
  auto capture = log::CaptureSink::install();
  // The first pass logged before this sink was installed, so whatever it holds after this loop
  // comes from the quiet calls.
  for (const Case& c : cases) {
    EXPECT_EQ(PermissionManager::check_tool(c.manager, c.caller, c.params, c.self_asserted, c.tool, true), c.outcome)
        << c.name;
  }
  // Has to come before the three calls below, which are not quiet and write to the same sink.
  EXPECT_TRUE(capture->events().empty());
  PermissionManager::check_tool(nullptr, nullptr, Value(), false, "t", false);
  PermissionManager::check_tool(&m, nullptr, Value(), false, "t", false);
  // The allowed path logs twice, once for resolving the scopes and once for the decision, so three
  // calls give four events.
  PermissionManager::check_tool(&m, &verified, Value(), false, "create_document", false);
  std::vector<std::string> seen;
  for (const auto& e : capture->events()) {
    // Events of other targets are dropped, because the comparison below is exact in number and
    // order.
    if (e.target == quorvel::mcp::kPermissionLogTarget) seen.push_back(e.to_string());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "DEBUG quorvel_mcp::auth::permission_manager: permission.not_configured tool=t",
                      "WARN quorvel_mcp::auth::permission_manager: mcp.permissions.caller_unauthenticated_denied tool=t",
                      "DEBUG quorvel_mcp::auth::permission_manager: mcp.permissions.scopes_resolved scope_count=1 "
                      "source=verified",
                      "DEBUG quorvel_mcp::auth::permission_manager: permission.tool_allowed tool=create_document "
                      "scope_count=1",
                  }));
}

// A reader beside registrations sees each registration whole: the scope's
// set is empty or holds both tools, never one of them.
TEST(PermissionManager, ReadersSeeWholeRegistrations) {
  PermissionManager m;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const auto tools = m.tools_for_scope("s");
      // Empty is a fair view, before a registration or after a clear. A size of 1 would be a
      // half-made registration.
      if (!tools.empty() && tools.size() != 2) ++torn;
    }
  });
  const std::vector<std::string> both = {"a", "b"};
  // Each round takes the scope from empty to two tools and back, so the reader has many chances to
  // land in the middle of a change.
  for (int i = 0; i < 2000; ++i) {
    m.register_many("s", both);
    m.clear();
  }
  // Must precede the join, or the reader would loop forever and the join would never return.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
