// Idempotency keys: the address of a node result in the idempotency store.
//
// generate_key turns the runtime's IdempotencyKeyStrategy, the tenant and a
// node execution into one of three outcomes: no key, a key, or refused.
//
//   exec:{tenant|*}/{workflow_hash}/{run_id}/{node_id}
//   input:{tenant}/{workflow_hash}/{node_id}/{fingerprint}
//   custom:{tenant}/{workflow_hash}/{node_id}/{value text}
//
// Input-scoped and from-input keys are shared by every run of a workflow, so
// they are refused unless a tenant is declared: otherwise one tenant could be
// served another tenant's cached outputs. The tenant is escaped; the other
// components are written as given.
//
// Everything here is a pure function: no I/O, no locks, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime_config.hpp"
#include "core/value/value.hpp"

namespace quorvel::core::idempotency {

// The outcome of a key derivation.
class KeyOutcome {
 public:
  enum class Kind : std::uint8_t { NoKey, Key, Refused };

  static KeyOutcome no_key() { return KeyOutcome(Kind::NoKey, {}); }
  static KeyOutcome key(std::string key) { return KeyOutcome(Kind::Key, std::move(key)); }
  static KeyOutcome refused() { return KeyOutcome(Kind::Refused, {}); }

  Kind kind() const noexcept { return kind_; }
  bool has_key() const noexcept { return kind_ == Kind::Key; }
  bool is_refused() const noexcept { return kind_ == Kind::Refused; }
  // The key; empty unless has_key().
  const std::string& key_text() const noexcept { return key_; }

  friend bool operator==(const KeyOutcome&, const KeyOutcome&) = default;

 private:
  KeyOutcome(Kind kind, std::string key) : kind_(kind), key_(std::move(key)) {}
  Kind kind_;
  std::string key_;
};

// The message the node step logs (WARN) when generate_key refuses.
inline constexpr std::string_view kRefusedMessage =
    "idempotency refused: this strategy shares one cache namespace across executions and no tenant is "
    "declared, so the cache cannot be shown to be tenant-scoped. The node will execute and its result will "
    "NOT be cached. Declare the tenant via RuntimeBuilder::extension(TenantId(...)) \u2014 a single-tenant "
    "deployment may use any stable value \u2014 or switch to IdempotencyKeyStrategy::ExecutionScoped.";

// A tenant counts as declared when it holds at least one character that is
// not Unicode White_Space. Bytes that are not valid UTF-8 count as content.
bool tenant_declared(std::optional<std::string_view> tenant) noexcept;

// First 16 bytes of SHA-256 over the JSON text of `config` overlaid with
// `inputs` (an input wins over a configuration entry of the same key), as 32
// lowercase hex digits.
std::string input_fingerprint(const ValueMap& inputs, const ValueMap& config);

// The text form of `value` (Value::to_text), except that a byte buffer,
// wherever it sits, also carries a digest of its content ("<3 bytes:" + 32
// hex digits + ">"): the bare "<3 bytes>" would make every three-byte input
// share one key.
std::string key_value_text(const Value& value);

// Derives the key of one node execution. `inputs` and `config` are only read.
KeyOutcome generate_key(const IdempotencyKeyStrategy& strategy, std::optional<std::string_view> tenant,
                        std::string_view workflow_hash, std::string_view run_id, std::string_view node_id,
                        const ValueMap& inputs, const ValueMap& config);

// The variant name of `strategy` as the refusal event shows it:
// "InputScoped", or FromInput("payment_id") with the field name.
std::string strategy_field(const IdempotencyKeyStrategy& strategy);

// Logs the refusal at WARN (target "quorvel_core::runtime", the node step's
// target) with the fields run_id, node_id and strategy.
void log_refused(std::string_view run_id, std::string_view node_id, const IdempotencyKeyStrategy& strategy);

}  // namespace quorvel::core::idempotency
