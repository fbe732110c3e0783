/*
 * Turns a constraint envelope into verdicts. create() compiles the blocked patterns and pairs each
 * with a literal that serves as a cheap first test; every check then runs through evaluate(),
 * which returns at the first refusal. The tests on lists, paths and hours come first and leave the
 * session alone. Those that depend on earlier actions run under mutex_, and only an action that
 * gets through them is charged and has its time stored. check_detailed() wraps all this and turns
 * an exception into Held.
 */
#include "zavov_odade/strict_enforcer.hpp"

#include <algorithm>

#include "common/float_text.hpp"

#include "common/log.hpp"

namespace quorvel::zavov_odade {
namespace {

using V = EnforcementVerdict;
constexpr std::string_view kTarget = "zavov_odade::enforcer";

bool listed(std::string_view text, const tamrix::TextList& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Whole-component prefix: a plain string prefix would let "/data" admit
// "/database", a folder the grant never named.
bool under(std::string_view path, std::string_view entry) {
  // An empty entry admits every path, relative ones included.
  if (entry.empty()) return true;
  // Handled apart because stripping the slash below would leave an empty entry, which would then
  // also match an empty path.
  if (entry == "/") return path.starts_with('/');
  // Makes "/data/" and "/data" equivalent, so the folder itself is admitted under either spelling.
  if (entry.ends_with('/')) entry.remove_suffix(1);
  if (!path.starts_with(entry)) return false;
  // The index is in range: the path starts with the entry and is not the same length, so it is
  // longer.
  return path.size() == entry.size() || path[entry.size()] == '/';
}

// An empty list admits nothing, which differs from an absent list; callers test for absence first.
bool admitted(std::string_view path, const tamrix::TextList& entries) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return under(path, e); });
}

// Windows include their start and exclude their end, and one whose start is later than its end
// runs over midnight: (22, 6) admits 23 and 5 but not 6. Equal ends admit no hour, and neither
// does an empty list.
bool hour_admitted(unsigned hour, const std::vector<tamrix::HourWindow>& windows) {
  for (const auto& [s, e] : windows) {
    if (s <= e ? (s <= hour && hour < e) : (hour >= s || hour < e)) return true;
  }
  return false;
}

std::string fixed(double v, int decimals) { return common::fixed_float(v, decimals); }

VerdictDetail refuse(V verdict, std::string reason) { return VerdictDetail{verdict, std::move(reason)}; }

}  // namespace

std::string normalise_path(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> stack;
  std::size_t i = 0;
  // The bound is inclusive so that an empty path or a trailing slash ends in one last empty part,
  // which is skipped.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With nothing left to pop the ".." is dropped, so the result never contains one.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < stack.size(); ++k) {
    if (k > 0) out += '/';
    out += stack[k];
  }
  return out;
}

std::string required_literal(std::string_view p) {
  std::string_view best, run;
  std::size_t run_start = 0;
  auto end_run = [&](std::size_t at) {
    run = p.substr(run_start, at - run_start);
    // On equal lengths the earlier run stays.
    if (run.size() > best.size()) best = run;
  };
  // The index just past the set opening at `i`, or npos when it does not close.
  auto past_set = [&](std::size_t i) {
    std::size_t j = i + 1;
    if (j < p.size() && p[j] == '!') ++j;
    // A "]" directly after the opening, or after its "!", is a member and not the end: in "[!]a]x"
    // the set closes at the second "]".
    if (j < p.size() && p[j] == ']') ++j;
    for (; j < p.size(); ++j) {
      if (p[j] == '\\') {
        ++j;
      } else if (p[j] == ']') {
        return j + 1;
      }
    }
    return std::string_view::npos;
  };
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    // A stray comma or closing bracket also ends the run, which can only shorten the result.
    if (c == '*' || c == '?' || c == '\\' || c == ',' || c == '}' || c == ']') {
      end_run(i);
      if (c == '\\') ++i;  // the escaped character is not counted
      // Steps past the special character, or past the escaped one: "a\*bc" yields the runs "a" and
      // "bc".
      run_start = ++i;
    } else if (c == '[') {
      end_run(i);
      i = past_set(i);
      // An unclosed set discards even the runs already found, leaving the decision to the matcher.
      if (i == std::string_view::npos) return {};
      run_start = i;
    } else if (c == '{') {
      end_run(i);
      // Alternatives are not required; skip to the closing brace, past
      // any set or escape inside.
      std::size_t j = i + 1;
      while (j < p.size() && p[j] != '}') {
        if (p[j] == '\\') {
          j += 2;
        } else if (p[j] == '[') {
          j = past_set(j);
          if (j == std::string_view::npos) return {};
        } else {
          ++j;
        }
      }
      // The same for an unclosed group, including one whose last character is a backslash.
      if (j >= p.size()) return {};
      i = j + 1;
      run_start = i;
    } else {
      ++i;
    }
  }
  end_run(p.size());
  return std::string(best);
}

StrictEnforcer::StrictEnforcer(tamrix::ConstraintEnvelope envelope, std::vector<Pattern> patterns,
                               common::async::Clock& clock)
    : envelope_(std::move(envelope)), patterns_(std::move(patterns)), clock_(&clock) {}

Result<std::shared_ptr<StrictEnforcer>, TrustDirectoryError> StrictEnforcer::create(tamrix::ConstraintEnvelope envelope,
                                                                                    common::async::Clock& clock) {
  std::vector<Pattern> patterns;
  patterns.reserve(envelope.data_access.blocked_patterns.size());
  // These options must agree with the syntax required_literal() reads, or the literal and the
  // compiled pattern would describe different texts.
  common::GlobOptions options;
  options.braces = true;
  options.backslash_escapes = true;
  for (const std::string& p : envelope.data_access.blocked_patterns) {
    auto compiled = common::GlobPattern::compile(p, options);
    if (!compiled) {
      return Err(TrustDirectoryError(
          TrustDirectoryError::ConstraintViolation{"invalid glob pattern '" + p + "': " + compiled.error()}));
    }
    patterns.push_back(Pattern{std::move(compiled).value(), required_literal(p)});
  }
  // The envelope is moved only here, after the loop has finished reading its patterns.
  return std::make_shared<StrictEnforcer>(std::move(envelope), std::move(patterns), clock);
}

VerdictDetail StrictEnforcer::check_detailed(std::string_view action, const EnforcementContext& context) const noexcept {
  try {
    return evaluate(action, context);
  } catch (...) {
    // Logging and building the reason can throw as well, and an exception leaving a noexcept
    // function ends the process. The fallback carries no reason and so needs no allocation.
    try {
      common::log::error(kTarget, "enforcer panic caught -- failing to Held");
      return refuse(V::Held, "internal enforcer panic -- failing to human review");
    } catch (...) {
      return VerdictDetail{V::Held, std::nullopt};
    }
  }
}

VerdictDetail StrictEnforcer::evaluate(std::string_view action, const EnforcementContext& context) const {
  const auto& env = envelope_;
  const std::string a(action);
  if (listed(action, env.operational.blocked_actions)) {
    return refuse(V::Blocked, "action '" + a + "' is in the blocked list");
  }
  // An absent allow-list means no restriction, while a present but empty one blocks every action.
  // The same holds for channels and paths below.
  if (env.operational.allowed_actions && !listed(action, *env.operational.allowed_actions)) {
    return refuse(V::Blocked, "action '" + a + "' is not in the allowed list");
  }
  if (context.channel) {
    const std::string& ch = *context.channel;
    if (listed(ch, env.communication.blocked_channels)) return refuse(V::Blocked, "channel '" + ch + "' is blocked");
    if (env.communication.allowed_channels && !listed(ch, *env.communication.allowed_channels)) {
      return refuse(V::Blocked, "channel '" + ch + "' is not in the allowed list");
    }
  }
  if (context.resource_path) {
    const std::string path = normalise_path(*context.resource_path);
    const auto& da = env.data_access;
    // An exact match on the folded path, unlike the allow-lists, which also cover what lies
    // beneath an entry.
    if (listed(path, da.blocked_paths)) return refuse(V::Blocked, "path '" + path + "' is blocked");
    const auto blocks = [&](const Pattern& g) {
      // An empty literal is found in every path, so such a pattern always goes on to the matcher.
      return path.find(g.literal) != std::string::npos && g.glob.matches(path);
    };
    if (std::any_of(patterns_.begin(), patterns_.end(), blocks)) {
      return refuse(V::Blocked, "path '" + path + "' matches a blocked pattern");
    }
    if (da.read_paths && !admitted(path, *da.read_paths)) {
      return refuse(V::Blocked, "path '" + path + "' is not in the read allowlist");
    }
    // A writing action must pass both lists: with read_paths "/data" and write_paths "/out", a
    // write to "/out/x" is already refused by the read list.
    const bool writes = action == "write" || action == "delete" || action == "create";
    if (writes && da.write_paths && !admitted(path, *da.write_paths)) {
      return refuse(V::Blocked, "path '" + path + "' is not in the write allowlist");
    }
  }
  // Noted here but applied last, so that a later Held or Blocked takes precedence over this
  // Flagged.
  const bool review = context.channel && env.communication.requires_review;

  const common::async::SystemTime now = clock_->system_now();
  if (env.temporal.allowed_hours) {
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const auto hour = static_cast<unsigned>(std::chrono::floor<std::chrono::hours>(now - day).count());
    if (!hour_admitted(hour, *env.temporal.allowed_hours)) {
      return refuse(V::Blocked, "Action attempted outside allowed hours");
    }
  }
  auto whole_seconds = [&](common::async::SystemTime since) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
  };

  std::lock_guard lock(mutex_);
  Session& s = session_;
  // The session begins with the first check to get this far, even if a later test refuses it;
  // actions blocked above do not start it.
  if (!s.start) s.start = now;
  if (env.temporal.max_session_hours) {
    // Elapsed time is cut to whole seconds: with a limit of 8 hours, 28800 s still passes and
    // 28801 s is held.
    const double elapsed = whole_seconds(*s.start) / 3600.0;
    const double limit = *env.temporal.max_session_hours;
    if (elapsed > limit) {
      return refuse(V::Held, "Session time limit exceeded (" + fixed(elapsed, 1) + "h elapsed, " + fixed(limit, 1) +
                                 "h limit) -- requires human review");
    }
  }
  if (env.temporal.cooldown_minutes) {
    if (auto it = s.last_action_times.find(a); it != s.last_action_times.end()) {
      const double elapsed = whole_seconds(it->second) / 60.0;
      const std::uint64_t required = *env.temporal.cooldown_minutes;
      // With 5 minutes required, a repeat after 120 s (2.0) is flagged and one after 300 s (5.0)
      // passes. A negative elapsed time, from a clock that moved back, does not count as within
      // the cooldown. The refusal stores no new time, so retrying does not lengthen the wait.
      if (static_cast<double>(required) > elapsed && elapsed >= 0) {
        return refuse(V::Flagged, "Action '" + a + "' attempted within cooldown period (" + fixed(elapsed, 1) +
                                      "min elapsed, " + std::to_string(required) + "min required)");
      }
    }
  }
  // NaN fails this comparison, so it skips the cost limits and can never enter the running total.
  const bool charged = context.estimated_cost && *context.estimated_cost > 0.0;
  if (charged) {
    const double cost = *context.estimated_cost;
    const auto& fin = env.financial;
    if (fin.max_cost_per_action && cost > *fin.max_cost_per_action) {
      return refuse(V::Held, "Estimated cost (" + fixed(cost, 2) + ") exceeds per-action limit (" +
                                 fixed(*fin.max_cost_per_action, 2) + ") -- requires human review");
    }
    // The test includes the new cost: with a limit of 10 and 7.5 spent, 2.5 passes and any further
    // cost is blocked. A refused cost is not added.
    if (fin.max_cost_per_session && s.cost + cost > *fin.max_cost_per_session) {
      return refuse(V::Blocked, "Session cost budget exhausted (current: " + fixed(s.cost, 2) + ", action: " +
                                    fixed(cost, 2) + ", limit: " + fixed(*fin.max_cost_per_session, 2) + ")");
    }
    s.cost += cost;
  }
  // Sets the start of the next cooldown. An action flagged for review just below has been charged
  // and timed like an approved one.
  s.last_action_times.insert_or_assign(a, now);
  if (review) return refuse(V::Flagged, "communication requires human review");
  return {};
}

double StrictEnforcer::session_cost() const {
  std::lock_guard lock(mutex_);
  return session_.cost;
}

// Empty until a check reaches the session tests, and again after reset_session().
std::optional<common::time::UtcDateTime> StrictEnforcer::session_start() const {
  std::lock_guard lock(mutex_);
  if (!session_.start) return std::nullopt;
  return common::time::UtcDateTime::from_system(*session_.start);
}

void StrictEnforcer::reset_session() {
  // Taking the lock makes the reset fall before or after a concurrent check's session tests, never
  // between its cost test and its charge.
  std::lock_guard lock(mutex_);
  session_ = Session{};
}

}  // namespace quorvel::zavov_odade
