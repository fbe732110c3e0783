/*
 * Decides whether a tool call or resource access may proceed and keeps a bounded log of the
 * decisions. A tool call runs through ordered layers in evaluate(), where the first refusal
 * returns at once; the rate limit comes late, so calls refused earlier use up none of it, and
 * approval comes last. Resource access is checked against the tenant grants alone. Configuration
 * and policy snapshots are set up in create() and then only read, while the rate windows and the
 * audit log change under a mutex each. The two mutexes are never held together.
 */
#include "mcp/governance/enforcer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <unordered_map>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "mcp/record_reading.hpp"

namespace quorvel::mcp {
namespace {

namespace json = core::json;
namespace log = common::log;
using core::Array;
using core::Value;
using core::ValueMap;

// A sweep of idle rate keys needs both: at least this many limited checks since the last sweep,
// and more keys than the next constant.
constexpr std::size_t kSweepEvery = 256;
constexpr std::size_t kSweepAboveKeys = 1024;
constexpr std::size_t kAuditPreallocateMax = 1024;
// A policy's rate_limit is a count per this many seconds; only a caller's own limit brings a
// window of its own.
constexpr std::uint64_t kPolicyWindowSeconds = 60;

// ---------------------------------------------------------------------------
// Reading the context's metadata

const ValueMap* object_of(const Value& v) { return v.as_object(); }

const Value* member(const Value& v, std::string_view key) {
  const ValueMap* map = v.as_object();
  return map == nullptr ? nullptr : map->get(key);
}

// metadata "tenant_id" when a string, trimmed; none when absent, of another
// type or blank.
std::optional<std::string> tenant_of(const Value& metadata) {
  const Value* v = member(metadata, "tenant_id");
  const core::SharedText* s = v == nullptr ? nullptr : v->as_string();
  if (s == nullptr) return std::nullopt;
  const std::string_view trimmed = common::trim_white_space(s->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Sets or removes one metadata member as the context operations do.
void set_metadata_member(Value& metadata, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    // Metadata that is not an object is replaced by an empty one, since a member cannot be set on
    // it; its former value is lost. Removal leaves such metadata as it is.
    if (object_of(metadata) == nullptr) metadata = Value(ValueMap{});
    metadata.as_object()->insert(key, Value(*value));
  } else if (ValueMap* map = metadata.as_object()) {
    map->erase(key);
  }
}

// The rank is the position in the list, 0 for "public" up to 4 for "top_secret". The match is
// exact, so "Secret" gives -1, which callers must test for before comparing ranks.
int clearance_rank(std::string_view level) {
  static constexpr std::array<std::string_view, 5> kLevels = {"public", "restricted", "confidential", "secret",
                                                              "top_secret"};
  for (std::size_t i = 0; i < kLevels.size(); ++i) {
    if (kLevels[i] == level) return static_cast<int>(i);
  }
  return -1;
}

// Two decimals in fixed notation, as the cost texts show money.
std::string money(double v) {
  // Large enough for any finite double: the greatest has 309 digits before the point, to which a
  // sign, the point and two decimals are added. 8.5 becomes "8.50".
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// The member names of an object `args` (already in byte order), else none.
std::vector<std::string_view> arg_names(const Value& args) {
  // The views point into the keys of `args`, which must outlive the returned vector.
  std::vector<std::string_view> names;
  if (const ValueMap* map = args.as_object()) {
    names.reserve(map->size());
    for (const auto& [key, value] : *map) names.push_back(key.view());
  }
  return names;
}

std::string names_list(const std::vector<std::string_view>& names) {
  std::string out;
  common::append_quoted_list(out, names);
  return out;
}

Value name_array(const NameSet& names) {
  std::vector<Value> items;
  items.reserve(names.size());
  for (const std::string& n : names) items.emplace_back(n);
  return Value(Array(std::move(items)));
}

// Unset optional fields appear as null. A max_cost that is not finite does too, as JSON has no
// number for it. Decisions carry this value, so it shows the policy as it was when the enforcer
// was built.
Value policy_snapshot(const McpToolPolicy& p) {
  return Value(ValueMap{
      {"allowed_args", name_array(p.allowed_args)},
      {"clearance_required", p.clearance_required ? Value(*p.clearance_required) : Value()},
      {"denied_args", name_array(p.denied_args)},
      {"description", Value(p.description)},
      {"max_cost", p.max_cost && std::isfinite(*p.max_cost) ? Value(*p.max_cost) : Value()},
      {"rate_limit", p.rate_limit ? Value(static_cast<std::int64_t>(*p.rate_limit)) : Value()},
      {"tool_name", Value(p.tool_name)},
  });
}

// `now` minus `seconds`, or the earliest instant when that reaches before it.
UtcDateTime reach_back(const UtcDateTime& now, std::uint64_t seconds) {
  static const UtcDateTime earliest = *UtcDateTime::from_civil(UtcDateTime::kMinYear, 1, 1);
  // The 128-bit type keeps both the subtraction and the comparison from overflowing, even for the
  // largest 64-bit window. With 100 seconds of room, a window of 150 gives the earliest instant
  // and one of 40 goes back 40 seconds.
  const __int128 room = static_cast<__int128>(now.seconds) - earliest.seconds;
  if (static_cast<__int128>(seconds) > room) return earliest;
  return UtcDateTime{now.seconds - static_cast<std::int64_t>(seconds), now.nanos};
}

// The caller's own limit: metadata "rate_limit" {max_count, window_seconds},
// both positive integers; any other shape counts as none.
struct RateLimit {
  std::uint64_t max = 0;
  std::uint64_t window_seconds = 0;
};

std::optional<RateLimit> caller_rate_limit(const Value& metadata) {
  const Value* limit = member(metadata, "rate_limit");
  if (limit == nullptr || limit->as_object() == nullptr) return std::nullopt;
  const Value* count = member(*limit, "max_count");
  const Value* window = member(*limit, "window_seconds");
  const std::int64_t* c = count == nullptr ? nullptr : count->as_integer();
  const std::int64_t* w = window == nullptr ? nullptr : window->as_integer();
  // Zero is turned away along with negative numbers: the rate comparison divides by the window,
  // and the casts below need positive values.
  if (c == nullptr || w == nullptr || *c <= 0 || *w <= 0) return std::nullopt;
  return RateLimit{static_cast<std::uint64_t>(*c), static_cast<std::uint64_t>(*w)};
}

// Three separate strings, not one joined text, so that agent "a" with tool "bc" and agent "ab"
// with tool "c" stay different keys. An empty tenant stands for none; tenant_of() never returns a
// blank one, so the two cannot meet.
struct RateKey {
  std::string tenant;
  std::string agent;
  std::string tool;
};

// A key looked up without building its strings.
struct RateKeyView {
  std::string_view tenant;
  std::string_view agent;
  std::string_view tool;
};

// Keyed per process, so that clients choosing agent ids cannot aim at one
// bucket of the map.
struct RateKeyHash {
  using is_transparent = void;
  std::size_t seed;
  std::size_t operator()(const RateKeyView& k) const noexcept {
    std::size_t h = seed;
    for (std::string_view part : {k.tenant, k.agent, k.tool}) {
      // Each part is mixed into the running value, so the order of the parts matters and equal
      // texts in different positions do not cancel out.
      h ^= std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
  // Goes through the view overload because a stored key and a view of the same three strings must
  // hash alike, or find() with a view would miss existing entries.
  std::size_t operator()(const RateKey& k) const noexcept { return (*this)(RateKeyView{k.tenant, k.agent, k.tool}); }
};

// Compares keys and views in any pairing by turning both sides into views first. It has to agree
// with RateKeyHash on what makes two keys equal.
struct RateKeyEqual {
  using is_transparent = void;
  static RateKeyView view(const RateKey& k) noexcept { return {k.tenant, k.agent, k.tool}; }
  static RateKeyView view(const RateKeyView& k) noexcept { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const RateKeyView x = view(a);
    const RateKeyView y = view(b);
    return x.tool == y.tool && x.agent == y.agent && x.tenant == y.tenant;
  }
};

struct RateWindow {
  std::deque<UtcDateTime> calls;  // arrival order
  // The window of the limit last applied to this key. The sweep needs it, because it visits keys
  // whose limits it does not otherwise know.
  std::uint64_t window_seconds = 0;
};

// A tool call's audited metadata: the context's metadata, then "args_keys"
// (the argument names in byte order) written over it, so a client cannot
// forge the names the log shows; the client's other members stay.
Value audit_metadata(const Value& metadata, const Value& args) {
  std::vector<ValueMap::Entry> entries;
  const ValueMap* given = metadata.as_object();
  entries.reserve((given != nullptr ? given->size() : 0) + 1);
  // Metadata that is not an object contributes nothing, so such an entry ends up with "args_keys"
  // alone.
  if (given != nullptr) entries.assign(given->begin(), given->end());
  std::vector<Value> keys;
  if (const ValueMap* map = args.as_object()) {
    keys.reserve(map->size());
    for (const auto& [key, value] : *map) keys.emplace_back(key);
  }
  entries.emplace_back(core::SharedText("args_keys"), Value(Array(std::move(keys))));  // last: it wins
  return Value(ValueMap::from_entries(std::move(entries)));
}

// Builds each refusal that evaluate() returns directly, and the one for an internal error. The
// time is the context's, so the decision and the call it judges carry the same instant.
GovernanceDecision blocked(const McpActionContext& ctx, std::string reason, bool policy_not_configured,
                           std::optional<Value> snapshot) {
  GovernanceDecision d;
  d.level = DecisionLevel::Blocked;
  d.tool_name = ctx.tool_name;
  d.agent_id = ctx.agent_id;
  d.reason = std::move(reason);
  d.policy_snapshot = std::move(snapshot);
  d.timestamp = ctx.timestamp;
  d.policy_not_configured = policy_not_configured;
  return d;
}

// The coverage marker on a proceeding decision that no policy governed.
void mark_not_configured(GovernanceDecision& d) {
  // Refusals are left unmarked even when no policy was consulted; their policy_not_configured flag
  // still says so.
  if (!d.policy_not_configured || !d.is_allowed()) return;
  if (d.metadata.as_object() == nullptr) d.metadata = Value(ValueMap{});
  d.metadata.as_object()->insert("policy_coverage", Value("not_configured"));
}

// Layer 1t over `tenant_grants`; the refusal's text, or nothing.
std::optional<std::string> tenant_refusal(const McpGovernanceConfig& config,
                                          const std::optional<std::string>& tenant, std::string_view resource) {
  // No grants at all means that tenant isolation is off. Once a single tenant is configured, a
  // call without a tenant is refused, as is one from a tenant not in the map.
  if (config.tenant_grants.empty()) return std::nullopt;
  if (!tenant) return std::string("tenant context absent \u2014 fail-closed (Layer 1t \u2014 tenant isolation)");
  // The grants map each tenant to the names it may use, and the lookup is exact. Tool names and
  // resource URIs are both looked up here, so a tenant needs its tools and its resources listed in
  // the same set.
  const auto it = config.tenant_grants.find(*tenant);
  if (it == config.tenant_grants.end()) {
    return std::string("caller tenant is not recognized (Layer 1t \u2014 tenant isolation)");
  }
  if (it->second.find(resource) == it->second.end()) {
    return std::string("caller tenant is not authorized for this resource (Layer 1t \u2014 tenant isolation)");
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// McpActionContext

void McpActionContext::set_tenant_id(const std::optional<std::string>& tenant) {
  set_metadata_member(metadata, "tenant_id", tenant);
}

void McpActionContext::set_caller_clearance(const std::optional<std::string>& clearance) {
  set_metadata_member(metadata, "caller_clearance", clearance);
}

// A missing member leaves the context unchanged and succeeds, while an explicit null is an error
// like any other value that is not a number. Negative or infinite numbers are accepted here and
// refused later by Layer 3 of evaluate() if the tool has a policy.
Result<void, std::string> McpActionContext::apply_cost_estimate(const Value& params) {
  const Value* cost = member(params, "cost_estimate");
  if (cost == nullptr) return {};
  if (const std::int64_t* i = cost->as_integer()) {
    cost_estimate = static_cast<double>(*i);
  } else if (const double* d = cost->as_float()) {
    cost_estimate = *d;
  } else {
    return Err(std::string("cost_estimate is present but is not a number, so the spending limit cannot be evaluated"));
  }
  return {};
}

std::string McpActionContext::to_json() const {
  std::string out = "{\"tool_name\":";
  json::write_string(out, tool_name);
  out += ",\"agent_id\":";
  json::write_string(out, agent_id);
  out += ",\"args\":";
  json::write(out, args);
  // The member is left out, not written as null, when there is no estimate; from_json() reads both
  // as none.
  if (cost_estimate) {
    out += ",\"cost_estimate\":";
    json::write_float(out, *cost_estimate);
  }
  out += ",\"metadata\":";
  json::write(out, metadata);
  out += ",\"timestamp\":";
  json::write_string(out, timestamp.to_rfc3339());
  out += '}';
  return out;
}

Result<McpActionContext, json::Error> McpActionContext::from_json(std::string_view text, UtcDateTime now) {
  static constexpr std::array<std::string_view, 6> kFields = {"tool_name",     "agent_id", "args",
                                                              "cost_estimate", "metadata", "timestamp"};
  // Only tool_name is required: the fields from index 1 on may be missing, and unknown ones are
  // skipped.
  static constexpr json::RecordForm kForm{.unknown = json::UnknownFields::Skip,
                                          .optional_in_object = json::fields_from(1),
                                          .optional_in_array = json::fields_from(1),
                                          .too_long_says_fewer = true};
  return json::read_document<McpActionContext>(text, [&](json::Reader& r, McpActionContext& out) {
    // Set before the fields are read, so `now` stays only if the text has no timestamp of its own.
    out.timestamp = now;
    return json::read_record(r, "McpActionContext", kFields, [&](std::size_t i) -> Result<void, json::Error> {
      // The index is the position in kFields, so reordering that array means renumbering these
      // cases. The cases themselves stand in another order, 4 before 3.
      switch (i) {
        case 0: return json::read_string_into(r, out.tool_name);
        case 1: return json::read_string_into(r, out.agent_id);
        case 2: {
          QV_TRY_ASSIGN(out.args, r.read_value());
          return {};
        }
        case 4: {
          QV_TRY_ASSIGN(out.metadata, r.read_value());
          return {};
        }
        case 3: {
          if (r.peek() == json::Reader::Token::Null) {
            QV_TRY(r.skip_value());
            out.cost_estimate.reset();
            return {};
          }
          // The token type is checked first because the line that converts the value dereferences
          // as_float() whenever the value is not an integer.
          if (r.peek() != json::Reader::Token::Number) return Err(r.invalid_type("f64"));
          QV_TRY_ASSIGN(Value v, r.read_value());
          out.cost_estimate = v.as_integer() ? static_cast<double>(*v.as_integer()) : *v.as_float();
          return {};
        }
        default: {
          QV_TRY_ASSIGN(std::string t, r.read_string("an RFC 3339 date-time"));
          auto parsed = UtcDateTime::parse_rfc3339(t);
          if (!parsed) return Err(r.error("invalid timestamp: " + parsed.error()));
          out.timestamp = *parsed;
          return {};
        }
      }
    }, kForm);
  });
}

// ---------------------------------------------------------------------------
// GovernanceDecision

std::string_view decision_level_text(DecisionLevel level) noexcept {
  // Blocked leaves the switch and shares the last return, so a value outside the enumeration also
  // reads as "blocked" and not as a permissive level.
  switch (level) {
    case DecisionLevel::AutoApproved: return "auto_approved";
    case DecisionLevel::Flagged: return "flagged";
    case DecisionLevel::Held: return "held";
    case DecisionLevel::Blocked: break;
  }
  return "blocked";
}

// policy_not_configured has no member of its own here; on a proceeding decision it shows as
// "policy_coverage" inside metadata. A missing snapshot is written as null.
Value GovernanceDecision::to_value() const {
  return Value(ValueMap{
      {"agent_id", Value(agent_id)},
      {"allowed", Value(is_allowed())},
      {"level", Value(decision_level_text(level))},
      {"metadata", metadata},
      {"policy_snapshot", policy_snapshot ? *policy_snapshot : Value()},
      {"reason", Value(reason)},
      {"timestamp", Value(timestamp.to_rfc3339_offset())},
      {"tool_name", Value(tool_name)},
  });
}

std::string GovernanceDecision::to_json() const { return json::write(to_value()); }

// ---------------------------------------------------------------------------
// McpGovernanceEnforcer

struct McpGovernanceEnforcer::State {
  // Must not change once `governed` is filled, because the entries there point at the policies
  // stored in this object.
  McpGovernanceConfig config;
  const common::async::Clock* clock = nullptr;
  // Each policy with its snapshot, built once: one lookup per call.
  struct GovernedTool {
    const McpToolPolicy* policy;
    Value snapshot;
  };
  std::map<std::string, GovernedTool, std::less<>> governed;

  // Guards `rates` and `checks_since_sweep`. These members are mutable because the checks are
  // const and still have to count calls.
  mutable std::mutex rate_mu;
  mutable std::unordered_map<RateKey, RateWindow, RateKeyHash, RateKeyEqual> rates;
  mutable std::size_t checks_since_sweep = 0;

  // An audit entry as kept: a tool call's metadata is merged with its
  // argument names only when the log is read, so a check shares the
  // context's values instead of building a map.
  struct AuditRecord {
    McpAuditEntry entry;  // metadata: the context's, unmerged
    // Kept whole and beside the entry until audit_entries() takes the names out of it, so the
    // argument values stay in memory as long as the record does.
    Value args;
    bool tool_call = false;
  };
  // Guards `audit` alone; a check takes it after the rate lock has been released.
  mutable std::mutex audit_mu;
  mutable std::deque<AuditRecord> audit;

  explicit State(std::size_t seed) : rates(16, RateKeyHash{seed}) {}

  GovernanceDecision evaluate(const McpActionContext& ctx) const;
  void apply_rate_limit(const McpActionContext& ctx, const McpToolPolicy& policy, GovernanceDecision& d) const;
  void record(AuditRecord entry) const;
};

Result<McpGovernanceEnforcer, std::string> McpGovernanceEnforcer::create(McpGovernanceConfig config,
                                                                          EnforcerOptions options) {
  // Validation comes before any state is built, so a bad configuration yields an error and no
  // enforcer.
  if (auto valid = config.validate(); !valid) {
    return Err("McpGovernanceConfig::validate failed \u2014 fix the config before constructing the enforcer: " +
               valid.error());
  }
  // Two draws of the random device are joined, the first shifted up by 32 bits, to seed the hash
  // of the rate map.
  auto state = std::make_shared<State>(static_cast<std::size_t>(std::random_device{}()) << 32 ^ std::random_device{}());
  state->clock = options.clock != nullptr ? options.clock : &common::async::system_clock();
  state->config = std::move(config);
  // Runs over the configuration already moved into the state. Taking the addresses from the
  // parameter before the move would tie them to an object that ends with this function.
  for (const auto& [name, policy] : state->config.tool_policies) {
    state->governed.emplace(name, State::GovernedTool{&policy, policy_snapshot(policy)});
  }
  (void)kAuditPreallocateMax;  // a deque grows in blocks; nothing to reserve
  return McpGovernanceEnforcer(std::move(state));
}

const McpGovernanceConfig& McpGovernanceEnforcer::config() const noexcept { return state_->config; }

// Returns at the first refusal, so the reason names the earliest layer that objects and later ones
// are not consulted. The one change made to shared state is the call recorded by
// apply_rate_limit().
GovernanceDecision McpGovernanceEnforcer::State::evaluate(const McpActionContext& ctx) const {
  // Layer 1: caller allow-list.
  if (!config.caller_allow_list.empty()) {
    // An empty list switches this layer off. Otherwise the agent must be listed and the tool must
    // be in that agent's own set; both refusals count as made without a policy.
    const auto caller = config.caller_allow_list.find(ctx.agent_id);
    if (caller == config.caller_allow_list.end()) {
      return blocked(ctx, "caller is not registered in caller_allow_list (Layer 1 \u2014 RBAC default-deny)", true,
                     std::nullopt);
    }
    if (caller->second.find(ctx.tool_name) == caller->second.end()) {
      return blocked(ctx, "caller has no grant for this tool (Layer 1 \u2014 RBAC default-deny)", true, std::nullopt);
    }
  }
  // Layer 1t: tenant isolation.
  if (auto refusal = tenant_refusal(config, tenant_of(ctx.metadata), ctx.tool_name)) {
    return blocked(ctx, std::move(*refusal), true, std::nullopt);
  }
  // Layer 1.5: registration.
  const auto found = governed.find(ctx.tool_name);
  if (found == governed.end()) {
    // Returns from here directly, so an unregistered tool that is let through meets no cost,
    // argument, clearance, rate or approval check.
    if (config.default_policy == DefaultPolicy::Allow) {
      GovernanceDecision d;
      d.level = DecisionLevel::AutoApproved;
      d.tool_name = ctx.tool_name;
      d.agent_id = ctx.agent_id;
      d.reason = "tool is not registered \u2014 default-allow policy (un-governed)";
      d.timestamp = ctx.timestamp;
      d.policy_not_configured = true;
      mark_not_configured(d);
      return d;
    }
    return blocked(ctx, "tool is not registered \u2014 default-deny policy (Layer 1.5)", true, std::nullopt);
  }
  const McpToolPolicy& policy = *found->second.policy;
  const Value& snapshot = found->second.snapshot;
  // From here on a policy governs the call, so refusals carry its snapshot and are not marked as
  // lacking one.
  auto block = [&](std::string reason) { return blocked(ctx, std::move(reason), false, snapshot); };

  // Layer 3: cost sanity, with or without max_cost.
  if (ctx.cost_estimate) {
    // This test has to come first: comparisons with NaN are false, so NaN would pass both the
    // negative check and the later max_cost comparison.
    if (!std::isfinite(*ctx.cost_estimate)) return block("cost_estimate is not finite \u2014 fail-closed (Layer 3)");
    if (*ctx.cost_estimate < 0) return block("cost_estimate is negative \u2014 fail-closed (Layer 3)");
  }
  // Argument names: denied first, then allowed.
  if (!policy.denied_args.empty() || !policy.allowed_args.empty()) {
    // Only the top-level names of the arguments are looked at, not names nested inside their
    // values. Arguments that are no object have no names and pass both lists.
    const std::vector<std::string_view> names = arg_names(ctx.args);
    if (!policy.denied_args.empty()) {
      std::vector<std::string_view> denied;
      for (std::string_view n : names) {
        if (policy.denied_args.find(n) != policy.denied_args.end()) denied.push_back(n);
      }
      if (!denied.empty()) return block("arguments " + names_list(denied) + " are denied by tool policy");
    }
    // An empty allowed set puts no restriction on names. A name found in both sets is already
    // refused by the denied check above.
    if (!policy.allowed_args.empty()) {
      std::vector<std::string_view> unknown;
      for (std::string_view n : names) {
        if (policy.allowed_args.find(n) == policy.allowed_args.end()) unknown.push_back(n);
      }
      if (!unknown.empty()) return block("arguments " + names_list(unknown) + " are not in the allowed-args set");
    }
  }
  // Layer 2: clearance.
  if (policy.clearance_required) {
    const int required = clearance_rank(*policy.clearance_required);
    // Without this test an unknown level, rank -1, would lie below every valid rank and let each
    // recognized caller through.
    if (required < 0) return block("policy clearance_required is not a recognized level \u2014 fail-closed (Layer 2)");
    const Value* supplied = member(ctx.metadata, "caller_clearance");
    const core::SharedText* caller = supplied == nullptr ? nullptr : supplied->as_string();
    if (caller == nullptr) return block("metadata.caller_clearance not supplied \u2014 fail-closed (Layer 2)");
    const int rank = clearance_rank(caller->view());
    if (rank < 0) return block("metadata.caller_clearance is not a recognized level \u2014 fail-closed (Layer 2)");
    // A tool requiring "confidential" has rank 2: a caller with "restricted", rank 1, is refused,
    // while "confidential" and "secret", ranks 2 and 3, pass.
    if (rank < required) {
      return block("caller clearance '" + caller->str() + "' is below required '" + *policy.clearance_required + "'");
    }
  }
  // Layer 3: cost limit.
  GovernanceDecision d;
  d.level = DecisionLevel::AutoApproved;
  d.reason = "tool call within all governance constraints";
  if (ctx.cost_estimate && policy.max_cost) {
    const double c = *ctx.cost_estimate;
    const double m = *policy.max_cost;
    if (!std::isfinite(m)) return block("policy max_cost is non-finite \u2014 fail-closed (Layer 3)");
    // Both comparisons are strict. With a max_cost of 10, an estimate of 8 is approved, 8.01 up to
    // and including 10 is flagged but proceeds, and 10.01 is blocked. With a max_cost of 0, just
    // an estimate of 0 gets through, unflagged.
    if (c > m) return block("cost_estimate $" + money(c) + " exceeds max_cost $" + money(m));
    if (m > 0 && c > 0.8 * m) {
      d.level = DecisionLevel::Flagged;
      d.reason = "cost_estimate $" + money(c) + " is within 20% of max_cost $" + money(m);
    }
  }
  // Filled in before the rate check, which rewrites only the level, reason, metadata and timestamp
  // of a refused call and relies on the rest being there.
  d.tool_name = ctx.tool_name;
  d.agent_id = ctx.agent_id;
  d.policy_snapshot = snapshot;
  d.timestamp = ctx.timestamp;
  // Layer 5: rate.
  apply_rate_limit(ctx, policy, d);
  // Layer 6: approval.
  if (policy.requires_approval && d.is_allowed()) {
    // The reason is built before the level changes, since it quotes the earlier verdict: a call
    // near its cost limit says 'flagged' here. A held call has already taken its place in the rate
    // window.
    d.reason = "tool '" + ctx.tool_name + "' requires human approval before it may run (Layer 6 \u2014 held); " +
               "the prior verdict was '" + std::string(decision_level_text(d.level)) + "'";
    d.level = DecisionLevel::Held;
  }
  return d;
}

// Keeps the times of admitted calls per tenant, agent and tool, and admits a new call while fewer
// than the limit lie inside the window. Leaves the decision alone when the call is admitted or no
// limit applies.
void McpGovernanceEnforcer::State::apply_rate_limit(const McpActionContext& ctx, const McpToolPolicy& policy,
                                                    GovernanceDecision& d) const {
  std::optional<RateLimit> limit;
  if (policy.rate_limit) limit = RateLimit{*policy.rate_limit, kPolicyWindowSeconds};
  if (auto own = caller_rate_limit(ctx.metadata)) {
    // The lower rate wins; on equal rates the policy's.
    if (!limit || static_cast<double>(own->max) / static_cast<double>(own->window_seconds) <
                      static_cast<double>(limit->max) / static_cast<double>(limit->window_seconds)) {
      // The caller's count and window are taken over together. Against a policy of 5 per 60
      // seconds, a caller's 1 per 30 is the lower rate and replaces it, while 10 per 60 is
      // ignored.
      limit = own;
    }
  }
  if (!limit) return;
  const UtcDateTime now = ctx.timestamp;
  const UtcDateTime cutoff = reach_back(now, limit->window_seconds);
  const std::optional<std::string> tenant = tenant_of(ctx.metadata);
  // Holds views into `tenant` and the context, so both must stay alive until the lookup is done;
  // strings are built only for a new key.
  const RateKeyView key{tenant ? std::string_view(*tenant) : std::string_view(), ctx.agent_id, ctx.tool_name};
  bool admitted = false;
  {
    std::lock_guard lock(rate_mu);
    // The counter goes up on each limited check, even while the map is small. Once 256 have
    // passed, the first check to find more than 1024 keys sweeps them all under the lock.
    if (++checks_since_sweep >= kSweepEvery && rates.size() > kSweepAboveKeys) {
      for (auto it = rates.begin(); it != rates.end();) {
        // Each key is judged by its own last window. Using the current call's, perhaps 10 seconds,
        // would drop calls that still count towards an hourly limit.
        const UtcDateTime key_cutoff = reach_back(now, it->second.window_seconds);
        auto& calls = it->second.calls;
        while (!calls.empty() && calls.front() <= key_cutoff) calls.pop_front();
        it = calls.empty() ? rates.erase(it) : std::next(it);
      }
      checks_since_sweep = 0;
    }
    // Looked up after the sweep, which may have erased this very key and would have left an
    // earlier iterator dangling.
    auto found = rates.find(key);
    if (found == rates.end()) {
      found = rates.emplace(RateKey{std::string(key.tenant), std::string(key.agent), std::string(key.tool)}, RateWindow{})
                  .first;
    }
    RateWindow& window = found->second;
    window.window_seconds = limit->window_seconds;
    while (!window.calls.empty() && window.calls.front() <= cutoff) window.calls.pop_front();
    // With 2 per 60 seconds, calls at 0 and 10 are admitted and one at 30 is refused. At 60 the
    // cutoff is 0, the call at 0 drops out because the bound is inclusive, and the new call is
    // admitted. Refused calls are not recorded, so repeated tries do not prolong the wait.
    if (window.calls.size() < limit->max) {
      window.calls.push_back(now);
      admitted = true;
    }
  }
  if (admitted) return;
  d.level = DecisionLevel::Blocked;
  d.reason = "rate limit exceeded: " + std::to_string(limit->max) + " invocations within " +
             std::to_string(limit->window_seconds) + "s window for tool '" + ctx.tool_name + "' (Layer 5)";
  d.metadata = Value();
  d.timestamp = now;
}

void McpGovernanceEnforcer::State::record(AuditRecord entry) const {
  std::lock_guard lock(audit_mu);
  // Drops the oldest entry to make room: with a maximum of 3, the fourth record pushes out the
  // first. The empty test keeps pop_front() away from an empty deque if the maximum is 0.
  if (!audit.empty() && audit.size() >= config.max_audit_entries) audit.pop_front();
  audit.push_back(std::move(entry));
}

GovernanceDecision McpGovernanceEnforcer::check_tool_call(const McpActionContext& ctx) const {
  const State& s = *state_;
  GovernanceDecision d;
  // Other standard exceptions become a refusal, but running out of memory is passed on to the
  // caller, with no decision and no audit record. Its handler must stand first, as std::bad_alloc
  // is itself a std::exception.
  try {
    d = s.evaluate(ctx);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    d = blocked(ctx, std::string("internal error during governance check \u2014 fail-closed: ") + e.what(), true,
                std::nullopt);
  }
  if (d.level == DecisionLevel::Held) {
    log::warn(kEnforcerLogTarget, "mcp.governance.held_with_no_review_queue", {{"tool", ctx.tool_name}});
  }
  // Runs for refusals as well as approvals, and after the final level is known, so the log shows
  // the decision the caller gets.
  if (s.config.audit_enabled) {
    s.record(State::AuditRecord{
        McpAuditEntry{ctx.cost_estimate, d.tool_name, d.agent_id, d.level, d.reason, ctx.metadata, d.timestamp},
        ctx.args, true});
  }
  return d;
}

// Only the tenant decides; the agent id is carried into the decision and the audit log but not
// checked. There is no context to supply a time, so it is read from the enforcer's clock.
GovernanceDecision McpGovernanceEnforcer::check_resource_access(std::string_view resource, std::string_view agent_id,
                                                                const std::optional<std::string>& tenant_id) const {
  const State& s = *state_;
  GovernanceDecision d;
  // The resource takes the place of the tool name, so audit entries for reads show their URI
  // there.
  d.tool_name = std::string(resource);
  d.agent_id = std::string(agent_id);
  d.timestamp = UtcDateTime::from_system(s.clock->system_now());
  if (auto refusal = tenant_refusal(s.config, tenant_id, resource)) {
    d.level = DecisionLevel::Blocked;
    d.reason = std::move(*refusal);
  } else {
    d.level = DecisionLevel::AutoApproved;
    d.reason = "resource access within tenant scope";
    // Approval without any grants means nothing was actually checked, and the marker makes that
    // visible; with grants, the tenant was found to hold this resource.
    d.policy_not_configured = s.config.tenant_grants.empty();
    mark_not_configured(d);
  }
  if (s.config.audit_enabled) {
    s.record(State::AuditRecord{
        McpAuditEntry{std::nullopt, d.tool_name, d.agent_id, d.level, d.reason, Value(), d.timestamp}, Value(), false});
  }
  return d;
}

// Counts keys whose calls have all expired too, until a sweep removes them.
std::size_t McpGovernanceEnforcer::rate_key_count() const {
  std::lock_guard lock(state_->rate_mu);
  return state_->rates.size();
}

std::size_t McpGovernanceEnforcer::audit_len() const {
  std::lock_guard lock(state_->audit_mu);
  return state_->audit.size();
}

std::vector<McpAuditEntry> McpGovernanceEnforcer::audit_entries() const {
  std::vector<State::AuditRecord> records;
  {
    // The lock covers only the copying. Merging the argument names, which builds a new map for
    // each tool call, happens afterwards and does not hold up running checks.
    std::lock_guard lock(state_->audit_mu);
    records.assign(state_->audit.begin(), state_->audit.end());
  }
  std::vector<McpAuditEntry> out;
  out.reserve(records.size());
  for (State::AuditRecord& r : records) {
    // Works on the copied record, so the stored one stays unmerged and a later read gives the same
    // result. Resource entries have no arguments and keep their metadata as recorded.
    if (r.tool_call) r.entry.metadata = audit_metadata(r.entry.metadata, r.args);
    out.push_back(std::move(r.entry));
  }
  return out;
}

}  // namespace quorvel::mcp
