/*
 * Derives the key under which a node's result is cached, or decides that there is none.
 * generate_key switches on the strategy, asks tenant_declared whether the tenant may scope a
 * shared key, and joins the parts with join_key. The last part of a shared key comes from
 * input_fingerprint, which hashes the merged inputs and configuration, or from key_value_text,
 * which writes a single input as text. Equal arguments have to give equal text, so a change to the
 * format makes results stored under earlier keys unreachable.
 */
#include "core/runtime/idempotency_key.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "common/hash.hpp"
#include "common/log.hpp"
#include "core/log_targets.hpp"
#include "core/store_api/records.hpp"
#include "core/value/json.hpp"
#include "core/value/value_internal.hpp"

namespace quorvel::core::idempotency {
namespace {

// Length of the White_Space character starting at s[i], or 0 if there is none
// there. Matches the UTF-8 encodings directly; the set is small and fixed.
std::size_t whitespace_length(std::string_view s, std::size_t i) noexcept {
  // Past the end this yields 0x100, which no byte equals, so a sequence cut short by the end of
  // the text matches nothing and counts as content.
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u;
  };
  const unsigned b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2) return (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;  // NEL, NBSP
  if (b0 == 0xE1) return (byte(1) == 0x9A && byte(2) == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE2) {
    const unsigned b1 = byte(1), b2 = byte(2);
    // With E2 80 in front, 80 to 8A are U+2000 to U+200A, and A8, A9 and AF are U+2028, U+2029 and
    // U+202F. U+200B (E2 80 8B) falls outside the range and so counts as content.
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    return 0;
  }
  if (b0 == 0xE3) return (byte(1) == 0x80 && byte(2) == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

std::string short_digest(std::string_view bytes) { return common::sha256_hex(bytes).substr(0, 32); }

// Value::to_text, with byte buffers made distinguishable by their content.
struct KeyTextSink {
  std::string& out;

  void leaf(const Value& v) {
    if (const SharedBytes* b = v.as_bytes()) {
      out += '<';
      // 24 characters hold the 20 digits of the largest 64-bit size, so to_chars has room and its
      // error code is not looked at.
      std::array<char, 24> digits{};
      out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), b->size()).ptr);
      out += " bytes:";
      out += short_digest(b->view());
      out += '>';
      return;
    }
    v.append_text(out);
  }
  void begin_array() { out += '['; }
  void end_array() { out += ']'; }
  void begin_object() { out += '{'; }
  void end_object() { out += '}'; }
  void separator() { out += ", "; }
  void key(std::string_view k) {
    out += '"';
    out += k;
    out += "\": ";
  }
};

std::string join_key(std::string_view prefix, std::string_view a, std::string_view b, std::string_view c,
                     std::string_view d) {
  std::string key;
  key.reserve(prefix.size() + a.size() + b.size() + c.size() + d.size() + 3);
  key += prefix;
  key += a;
  key += '/';
  key += b;
  key += '/';
  key += c;
  key += '/';
  key += d;
  return key;
}

}  // namespace

bool tenant_declared(std::optional<std::string_view> tenant) noexcept {
  if (!tenant) return false;
  const std::string_view s = *tenant;
  // Steps by whole characters: a space followed by U+00A0 advances 1, then 2, reaches the end and
  // returns false, as empty text does at once. The first character that is not white space ends
  // the scan.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = whitespace_length(s, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

std::string input_fingerprint(const ValueMap& inputs, const ValueMap& config) {
  // The configuration goes in first so that inputs override it: config {a: 1, b: 2} with inputs
  // {b: 3} is hashed as {a: 1, b: 3}.
  ValueMap merged = config;
  for (const auto& [key, value] : inputs) merged.insert(key, value);
  // The writer cannot fail (non-finite floats become null), so there is no
  // empty-input fallback to take.
  return short_digest(json::write(merged));
}

std::string key_value_text(const Value& value) {
  std::string out;
  KeyTextSink sink{out};
  detail::Walker<KeyTextSink>(sink).run(value);
  return out;
}

KeyOutcome generate_key(const IdempotencyKeyStrategy& strategy, std::optional<std::string_view> tenant,
                        std::string_view workflow_hash, std::string_view run_id, std::string_view node_id,
                        const ValueMap& inputs, const ValueMap& config) {
  using Kind = IdempotencyKeyStrategy::Kind;
  const bool declared = tenant_declared(tenant);
  switch (strategy.kind()) {
    case Kind::None: return KeyOutcome::no_key();
    // The run id is part of this key, so separate runs do not share it, and a missing tenant is
    // written as "*" instead of being refused.
    case Kind::ExecutionScoped: {
      const std::string scope = declared ? escape_key_segment(*tenant) : std::string("*");
      return KeyOutcome::key(join_key("exec:", scope, workflow_hash, run_id, node_id));
    }
    case Kind::InputScoped:
      if (!declared) return KeyOutcome::refused();
      return KeyOutcome::key(
          join_key("input:", escape_key_segment(*tenant), workflow_hash, node_id, input_fingerprint(inputs, config)));
    case Kind::FromInput: {
      // Tested before the field is looked up: without a tenant the outcome is a refusal even when
      // the field is missing too.
      if (!declared) return KeyOutcome::refused();
      const Value* value = inputs.get(strategy.field());
      // Only the inputs are searched. A field that is set just in the configuration gives no key.
      if (value == nullptr) return KeyOutcome::no_key();
      return KeyOutcome::key(
          join_key("custom:", escape_key_segment(*tenant), workflow_hash, node_id, key_value_text(*value)));
    }
  }
  // Reached only when kind() matches none of the cases above.
  return KeyOutcome::no_key();
}

std::string strategy_field(const IdempotencyKeyStrategy& strategy) {
  using Kind = IdempotencyKeyStrategy::Kind;
  switch (strategy.kind()) {
    case Kind::None: return "None";
    case Kind::ExecutionScoped: return "ExecutionScoped";
    case Kind::InputScoped: return "InputScoped";
    // The field name goes between the quotes as it is, without escaping.
    case Kind::FromInput: return "FromInput(\"" + strategy.field() + "\")";
  }
  return {};
}

void log_refused(std::string_view run_id, std::string_view node_id, const IdempotencyKeyStrategy& strategy) {
  common::log::warn(kRuntimeTarget, kRefusedMessage,
                    {{"run_id", std::string(run_id)},
                     {"node_id", std::string(node_id)},
                     {"strategy", strategy_field(strategy)}});
}

}  // namespace quorvel::core::idempotency
