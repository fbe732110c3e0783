// StrictEnforcer: decides one action at a time whether an agent may go
// ahead under a trust-directory constraint envelope, keeping a small
// session (start, accumulated cost, when each action was last done).
//
//   auto e = StrictEnforcer::create(envelope, clock);
//   VerdictDetail d = (*e)->check_detailed("write", {.resource_path = "/data/x"});
//   // d.verdict == EnforcementVerdict::AutoApproved, no reason
//
// Checks run in a fixed order and the first refusal wins: blocked and
// allowed actions, channels, the resource path (normalised textually:
// "." and ".." folded, repeated slashes dropped; never the file system),
// allowed hours on the injected clock's UTC hour, then under the session
// lock session age, cooldown, per-action and session cost, recording the
// action. Limits compare strictly (a total equal to the limit passes); a
// zero, negative or NaN cost is never charged. Allow-list paths admit the
// entry itself and what lies beneath it, by whole components ("/data"
// admits "/data/x", not "/database"). `budget_tracking` is not consulted.
//
// Thread safety: shared between threads freely. The envelope and the
// patterns are read-only; one check holds the session lock from the
// session-age test through recording, so concurrent checks can never
// together pass the session cost limit.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/async/clock.hpp"
#include "common/glob_pattern.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/records/spellings.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {

using ovex::records::EnforcementVerdict;

struct EnforcementContext {
  std::optional<std::string> channel;
  std::optional<std::string> resource_path;
  std::optional<double> estimated_cost;  // in the units of the envelope's cost limits
  std::map<std::string, std::string> metadata;
};

struct VerdictDetail {
  EnforcementVerdict verdict = EnforcementVerdict::AutoApproved;
  std::optional<std::string> reason;  // absent only for AutoApproved
  friend bool operator==(const VerdictDetail&, const VerdictDetail&) = default;
};

// The path as its components after folding "." and "..": a leading "/"
// is kept, ".." at the root or at the start is dropped. "/a/./b/../c//"
// -> "/a/c", "../x" -> "x", "a/.." -> "".
std::string normalise_path(std::string_view path);

// The longest run of plain characters every text matching `pattern` (as
// the enforcer compiles it) must contain: outside stars, "?", sets, brace
// groups and escapes. Empty when there is none or the pattern does not
// read plainly; the enforcer then runs the matcher alone.
std::string required_literal(std::string_view pattern);

class StrictEnforcer {
 public:
  // Compiles every `blocked_patterns` entry once (braces and backslash
  // escapes on; "*" crosses "/"). ConstraintViolation "invalid glob pattern
  // '<p>': <why>" for the first that does not compile. The clock must
  // outlive the enforcer.
  static Result<std::shared_ptr<StrictEnforcer>, TrustDirectoryError> create(
      tamrix::ConstraintEnvelope envelope, common::async::Clock& clock = common::async::system_clock());

  // Never fails: an internal fault is logged ("enforcer panic caught --
  // failing to Held" under "zavov_odade::enforcer") and gives Held.
  VerdictDetail check_detailed(std::string_view action, const EnforcementContext& context) const noexcept;
  EnforcementVerdict check(std::string_view action, const EnforcementContext& context) const noexcept {
    return check_detailed(action, context).verdict;
  }

  double session_cost() const;
  std::optional<common::time::UtcDateTime> session_start() const;
  // Forgets the session: no start, cost 0.0, no cooldowns.
  void reset_session();

  const tamrix::ConstraintEnvelope& envelope() const noexcept { return envelope_; }

  // A compiled pattern beside a text its matches must contain, which a
  // substring search tests far faster than the matcher runs.
  struct Pattern {
    common::GlobPattern glob;
    std::string literal;
  };
  StrictEnforcer(tamrix::ConstraintEnvelope envelope, std::vector<Pattern> patterns, common::async::Clock& clock);

 private:
  VerdictDetail evaluate(std::string_view action, const EnforcementContext& context) const;

  struct Session {
    std::optional<common::async::SystemTime> start;
    double cost = 0.0;
    std::unordered_map<std::string, common::async::SystemTime> last_action_times;
  };

  const tamrix::ConstraintEnvelope envelope_;
  const std::vector<Pattern> patterns_;
  common::async::Clock* clock_;
  mutable std::mutex mutex_;
  mutable Session session_;
};

}  // namespace quorvel::zavov_odade
