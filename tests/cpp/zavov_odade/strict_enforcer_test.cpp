// One action at a time against an envelope and the session it builds up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "zavov_odade/strict_enforcer.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace std::chrono_literals;
using common::async::ManualClock;
using common::async::SystemTime;
using tamrix::ConstraintEnvelope;
using tamrix::HourWindow;
using tamrix::TextList;
using V = EnforcementVerdict;
using Edit = std::function<void(ConstraintEnvelope&)>;

// 2026-01-01 at the given UTC time of day.
SystemTime at(std::chrono::seconds time_of_day) {
  return SystemTime(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}) + time_of_day;
}

// Builds an enforcer from a default envelope after an optional edit; a null edit leaves the
// envelope as it is. The tests advance the clock after this call and expect the enforcer to
// notice, so the clock must outlive it. EXPECT is used because ASSERT needs a function that
// returns void.
std::shared_ptr<StrictEnforcer> make(ManualClock& clock, const Edit& edit = nullptr) {
  ConstraintEnvelope e;
  if (edit) edit(e);
  auto made = StrictEnforcer::create(std::move(e), clock);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

VerdictDetail blocked(std::string reason) { return {V::Blocked, std::move(reason)}; }

TEST(StrictEnforcer, PathNormalisation) {
  // Normalising works on the text alone. In "/a/./b/../c//" the "." and the empty parts go and
  // ".." removes "b", leaving "/a/c". A ".." with nothing before it is dropped, so "../x" becomes
  // "x", and a relative path can end up empty while a rooted one keeps its "/".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/a/./b/../c//", "/a/c"}, {"../x", "x"}, {"/../x", "/x"}, {"a/..", ""},
      {"/data/../etc/passwd", "/etc/passwd"}, {"//", "/"}, {"a//b/", "a/b"}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(normalise_path(in), want) << in;
}

TEST(StrictEnforcer, RequiredLiteralOfPatterns) {
  // The expected value is the longest run of plain text that a match must contain. In the first
  // pattern "/secret7/" beats "/srv/". Text inside braces does not count, since another
  // alternative may match, and a "]" placed first in a class is a member of it, so "[]abcdef]g"
  // leaves just "g". Malformed patterns give an empty literal.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/srv/*/secret7/*.[kp]e[my]", "/secret7/"}, {"*.pem", ".pem"}, {"/etc/passwd", "/etc/passwd"},
      {"{abcdef,x}yz", "yz"}, {"[]abcdef]g", "g"}, {"[!]abcdef]gh", "gh"}, {"ab\\*cd", "ab"},
      {"[abc", ""}, {"a{b", ""}, {"**", ""}};
  for (const auto& [pattern, want] : cases) EXPECT_EQ(required_literal(pattern), want) << pattern;
}

// The literal is only a shortcut: whatever matches contains it.
TEST(StrictEnforcer, RequiredLiteralNeverHidesAMatch) {
  // The fixed seed repeats the same patterns and texts on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(12);
  // Mostly syntax characters, so that short random patterns often hit classes, braces and escapes.
  const std::string pattern_chars = "ab/*?[]!{},\\-";
  const std::string text_chars = "ab/]!{},\\-";
  common::GlobOptions options;
  options.braces = true;
  options.backslash_escapes = true;
  int matched = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string pattern, text;
    // Patterns get 0 to 8 characters and texts 0 to 6; short strings keep matches frequent.
    for (int n = rng() % 9; n > 0; --n) pattern += pattern_chars[rng() % pattern_chars.size()];
    for (int n = rng() % 7; n > 0; --n) text += text_chars[rng() % text_chars.size()];
    auto glob = common::GlobPattern::compile(pattern, options);
    // Patterns that do not compile and texts that do not match say nothing about the literal, so
    // they are skipped.
    if (!glob || !glob->matches(text)) continue;
    ++matched;
    // An empty literal is found in any text, so it passes here without proving anything.
    ASSERT_NE(text.find(required_literal(pattern)), std::string::npos) << pattern << " / " << text;
  }
  // Guards against an empty success: with too few matches the assertion in the loop would hardly
  // have run.
  EXPECT_GT(matched, 1000);
}

TEST(StrictEnforcer, StatelessSteps) {
  struct Case {
    const char* name;
    Edit edit;
    const char* action;
    EnforcementContext context;
    // An empty value is the default detail, which the unconstrained case also expects.
    VerdictDetail want;
  };
  // The lists overlap on purpose. "/data/in" is inside the read list but outside the write list,
  // so its verdict reveals which list an action was held to. The last blocked pattern escapes its
  // star, so "/litx" misses it and is refused by the read allowlist instead.
  const auto paths = [](auto& e) {
    e.data_access.blocked_paths = {"/etc/passwd"};
    e.data_access.blocked_patterns = {"*.pem", "/secret/{a,b}", "/lit\\*"};
    e.data_access.read_paths = TextList{"/data", "/tmp/"};
    e.data_access.write_paths = TextList{"/data/out"};
  };
  // The reasons show which step decided. An allowed list that is present but empty refuses
  // everything, while an absent one refuses nothing. Allowlist entries match whole path
  // components: "/database/x" begins with the text "/data" but is not beneath that folder. Costs
  // that are zero, negative or NaN skip the cost checks, even against a limit of -5.0, and a cost
  // equal to the limit passes.
  const std::vector<Case> cases = {
      {"no constraints", nullptr, "anything", {}, {}},
      {"review needs a channel", [](auto& e) { e.communication.requires_review = true; }, "send", {}, {}},
      {"review", [](auto& e) { e.communication.requires_review = true; }, "send", {.channel = "email"},
       {V::Flagged, "communication requires human review"}},
      {"blocked wins over allowed",
       [](auto& e) {
         e.operational.blocked_actions = {"x"};
         e.operational.allowed_actions = TextList{"x"};
       },
       "x", {}, blocked("action 'x' is in the blocked list")},
      {"empty allowed list", [](auto& e) { e.operational.allowed_actions = TextList{}; }, "read", {},
       blocked("action 'read' is not in the allowed list")},
      {"blocked channel", [](auto& e) { e.communication.blocked_channels = {"sms"}; }, "send", {.channel = "sms"},
       blocked("channel 'sms' is blocked")},
      {"channel not allowed", [](auto& e) { e.communication.allowed_channels = TextList{}; }, "send",
       {.channel = "email"}, blocked("channel 'email' is not in the allowed list")},
      {"blocked path after normalising", paths, "read", {.resource_path = "/data/../etc/passwd"},
       blocked("path '/etc/passwd' is blocked")},
      {"star crosses slashes", paths, "read", {.resource_path = "/data/a/b/key.pem"},
       blocked("path '/data/a/b/key.pem' matches a blocked pattern")},
      {"braces", paths, "read", {.resource_path = "/secret/b"}, blocked("path '/secret/b' matches a blocked pattern")},
      {"escaped star is literal", paths, "read", {.resource_path = "/litx"},
       blocked("path '/litx' is not in the read allowlist")},
      {"read allowlist by components", paths, "read", {.resource_path = "/database/x"},
       blocked("path '/database/x' is not in the read allowlist")},
      {"the folder itself", paths, "read", {.resource_path = "/data"}, {}},
      {"beneath the folder", paths, "read", {.resource_path = "/data/x"}, {}},
      {"entry with trailing slash", paths, "read", {.resource_path = "/tmp/x"}, {}},
      {"write allowlist", paths, "write", {.resource_path = "/data/in"},
       blocked("path '/data/in' is not in the write allowlist")},
      {"delete counts as a write", paths, "delete", {.resource_path = "/data/in"},
       blocked("path '/data/in' is not in the write allowlist")},
      {"capital Write is not a write", paths, "Write", {.resource_path = "/data/in"}, {}},
      {"write inside", paths, "create", {.resource_path = "/data/out/f"}, {}},
      {"empty write list blocks a write", [](auto& e) { e.data_access.write_paths = TextList{}; }, "write",
       {.resource_path = "/x"}, blocked("path '/x' is not in the write allowlist")},
      {"empty write list without a path", [](auto& e) { e.data_access.write_paths = TextList{}; }, "write", {}, {}},
      {"empty hours", [](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{}; }, "a", {},
       blocked("Action attempted outside allowed hours")},
      {"zero cost is not charged", [](auto& e) { e.financial.max_cost_per_session = 0.0; }, "a",
       {.estimated_cost = 0.0}, {}},
      {"negative cost is not charged", [](auto& e) { e.financial.max_cost_per_action = -5.0; }, "a",
       {.estimated_cost = -1.0}, {}},
      {"NaN cost is not charged", [](auto& e) { e.financial.max_cost_per_action = 0.0; }, "a",
       {.estimated_cost = std::numeric_limits<double>::quiet_NaN()}, {}},
      {"per-action limit", [](auto& e) { e.financial.max_cost_per_action = 1.0; }, "a", {.estimated_cost = 1.5},
       {V::Held, "Estimated cost (1.50) exceeds per-action limit (1.00) -- requires human review"}},
      {"cost equal to the per-action limit", [](auto& e) { e.financial.max_cost_per_action = 1.0; }, "a",
       {.estimated_cost = 1.0}, {}},
  };
  for (const auto& c : cases) {
    ManualClock clock(at(12h));
    auto enforcer = make(clock, c.edit);
    // Both calls use one enforcer, so the second sees the session the first left behind. A case
    // added here must give the same verdict twice, which rules out cooldowns and session budgets
    // that the first call uses up.
    EXPECT_EQ(enforcer->check_detailed(c.action, c.context), c.want) << c.name;
    EXPECT_EQ(enforcer->check(c.action, c.context), c.want.verdict) << c.name;
  }
}

TEST(StrictEnforcer, EarlyRefusalsLeaveTheSessionUnstarted) {
  ManualClock clock(at(12h));
  auto enforcer = make(clock, [](auto& e) { e.operational.blocked_actions = {"x"}; });
  EXPECT_EQ(enforcer->check("x", {}), V::Blocked);
  // A refusal by the blocked list must not start the session, or the session time limit would run
  // from an action that never happened.
  EXPECT_FALSE(enforcer->session_start());
  EXPECT_EQ(enforcer->check("y", {}), V::AutoApproved);
  // The first approved action sets the start, taken from the clock.
  EXPECT_EQ(enforcer->session_start(), common::time::UtcDateTime::from_system(at(12h)));
}

TEST(StrictEnforcer, HourWindows) {
  struct Case {
    HourWindow window;
    int first, count;  // the admitted hours: `count` from `first`, wrapping at 24
  };
  // The first hour is included and the second is not, so 9 to 17 admits eight hours. A window with
  // first above second runs past midnight: 22 to 6 admits 22, 23 and 0 to 5. Equal bounds admit
  // nothing, while 0 to 24 admits the full day.
  const std::vector<Case> cases = {{{9, 17}, 9, 8}, {{22, 6}, 22, 8}, {{8, 8}, 0, 0}, {{0, 24}, 0, 24}};
  for (const auto& c : cases) {
    for (int h = 0; h < 24; ++h) {
      // Minute 59 shows that the whole hour counts: 16:59 is still inside 9 to 17, and 17:59 is
      // outside.
      ManualClock clock(at(std::chrono::hours(h) + 59min));
      auto enforcer = make(clock, [&](auto& e) { e.temporal.allowed_hours = std::vector<HourWindow>{c.window}; });
      // The distance from the first hour, wrapped at 24. For 22 to 6, hour 3 gives 5, which is
      // below 8 and admitted; hour 6 gives 8 and is refused.
      const bool admitted = (h - c.first + 24) % 24 < c.count;
      EXPECT_EQ(enforcer->check("a", {}), admitted ? V::AutoApproved : V::Blocked)
          << int(c.window.first) << "-" << int(c.window.second) << " at " << h;
    }
  }
}

TEST(StrictEnforcer, SessionCostLimit) {
  ManualClock clock(at(12h));
  auto enforcer = make(clock, [](auto& e) { e.financial.max_cost_per_session = 10.0; });
  EXPECT_EQ(enforcer->check("a", {.estimated_cost = 6.0}), V::AutoApproved);
  // 6 plus 4 reaches the limit exactly and is still admitted; only a total above it is refused.
  EXPECT_EQ(enforcer->check("a", {.estimated_cost = 4.0}), V::AutoApproved);
  EXPECT_EQ(enforcer->check_detailed("a", {.estimated_cost = 0.01}),
            blocked("Session cost budget exhausted (current: 10.00, action: 0.01, limit: 10.00)"));
  // The refused 0.01 was not added to the total.
  EXPECT_EQ(enforcer->session_cost(), 10.0);
  enforcer->reset_session();
  EXPECT_EQ(enforcer->session_cost(), 0.0);
  EXPECT_FALSE(enforcer->session_start());
}

TEST(StrictEnforcer, CooldownAndReset) {
  ManualClock clock(at(12h));
  auto enforcer = make(clock, [](auto& e) { e.temporal.cooldown_minutes = 5; });
  EXPECT_EQ(enforcer->check("a", {}), V::AutoApproved);
  // 90 seconds is the 1.5 minutes quoted in the reason.
  clock.advance(90s);
  EXPECT_EQ(enforcer->check_detailed("a", {}),
            (VerdictDetail{V::Flagged, "Action 'a' attempted within cooldown period (1.5min elapsed, 5min required)"}));
  // The wait is kept per action name, so "b" is not held back by "a".
  EXPECT_EQ(enforcer->check("b", {}), V::AutoApproved);
  // The flagged attempt was not recorded, so the wait still runs from 12:00.
  clock.advance(210s);
  // 90 plus 210 seconds is exactly five minutes, and the boundary is admitted. This approval
  // restarts the wait, which is why the attempt a minute later is flagged.
  EXPECT_EQ(enforcer->check("a", {}), V::AutoApproved);
  clock.advance(60s);
  EXPECT_EQ(enforcer->check("a", {}), V::Flagged);
  enforcer->reset_session();
  // Resetting also forgets when each action last ran, so no time has to pass.
  EXPECT_EQ(enforcer->check("a", {}), V::AutoApproved);
}

TEST(StrictEnforcer, SessionTimeLimit) {
  ManualClock clock(at(12h));
  auto enforcer = make(clock, [](auto& e) { e.temporal.max_session_hours = 0.0; });
  // The first check starts the session, so the elapsed time below is measured from 12:00.
  EXPECT_EQ(enforcer->check("a", {}), V::AutoApproved);
  clock.advance(999ms);
  // Even with a limit of zero, 999 ms is not over it, while 1.999 s is: elapsed time counts in
  // whole seconds.
  EXPECT_EQ(enforcer->check("a", {}), V::AutoApproved);
  clock.advance(1s);
  EXPECT_EQ(enforcer->check_detailed("a", {}),
            (VerdictDetail{V::Held, "Session time limit exceeded (0.0h elapsed, 0.0h limit) -- requires human review"}));
}

TEST(StrictEnforcer, InvalidPatternRefusesTheEnvelope) {
  ConstraintEnvelope e;
  // The valid pattern comes first, so the error must name the entry that failed and not just the
  // first one.
  e.data_access.blocked_patterns = {"*.ok", "[abc"};
  auto made = StrictEnforcer::create(e);
  ASSERT_FALSE(made.ok());
  // Only the start is compared, because the text after the colon comes from the glob compiler.
  EXPECT_TRUE(made.error().message().starts_with("constraint violation: invalid glob pattern '[abc': "))
      << made.error().message();
}

TEST(StrictEnforcer, ConcurrentChecksNeverPassTheSessionLimit) {
  ManualClock clock(at(12h));
  constexpr int kThreads = 16;
  constexpr int kChecks = 10000;
  constexpr double kLimit = 1000.0;
  // The threads ask for 16 x 10000 x 0.5 = 80000 in total, far above the limit, so the budget runs
  // out while they compete. Testing the budget and adding the cost must be one step: at 999.5, two
  // threads that both passed the test would bring the total to 1000.5.
  auto enforcer = make(clock, [&](auto& e) { e.financial.max_cost_per_session = kLimit; });
  std::atomic<int> approved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kChecks; ++i) {
        if (enforcer->check("spend", {.estimated_cost = 0.5}) == V::AutoApproved) ++approved;
      }
    });
  }
  // The threads hold references to locals of this test, so they must finish before the counter is
  // read or the test returns.
  for (auto& t : threads) t.join();
  // 0.5 sums exactly in binary, so the total is exactly the approved count.
  EXPECT_EQ(approved.load(), 2000);
  EXPECT_EQ(enforcer->session_cost(), 0.5 * approved.load());
  EXPECT_LE(enforcer->session_cost(), kLimit);
}

}  // namespace
}  // namespace quorvel::zavov_odade
