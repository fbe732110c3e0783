/*
 * Offers plain functions that turn trust and ledger records into JSON values or text and read them
 * back, nearly all by forwarding to shared record templates. The hand-written part is
 * LedgerContent, a variant stored as an object with one key that names the alternative:
 * `read_custom` parses it and `debug_custom` prints it, both relying on the order of
 * kVariantNames. Multi-signature policies also get a check that goes beyond their shape.
 */
#include "ovex/records/trust_records.hpp"

#include "ovex/delegation/multi_sig.hpp"
#include "ovex/records/record_debug.hpp"
#include "ovex/records/record_value_reader.hpp"

namespace quorvel::ovex::records {

// Indexes by the enumerator's value, so the array must keep Capability's declaration order:
// CodeExecution is 8 and gives "code_execution". The texts differ from `word`, which gives
// "CodeExecution".
std::string_view display_text(Capability c) noexcept {
  static constexpr std::string_view kTexts[] = {"llm_call",      "tool_call",     "external_api_call", "file_read",
                                                "file_write",    "database_read", "database_write",    "delegation",
                                                "code_execution", "trust_management"};
  return kTexts[static_cast<std::size_t>(c)];
}

JsonValue to_json_value(const ResourceLimits& record) { return to_value(record); }
JsonValue to_json_value(const ConstraintDimensions& record) { return to_value(record); }
JsonValue to_json_value(const TrustPosture& record) { return to_value(record); }
JsonValue to_json_value(const DelegationScope& record) { return to_value(record); }
JsonValue to_json_value(const RawMultiSigPolicy& record) { return to_value(record); }
JsonValue to_json_value(const MultiSigBundle& record) { return to_value(record); }
JsonValue to_json_value(const Rfc3161Timestamp& record) { return to_value(record); }
JsonValue to_json_value(const GenesisBlock& record) { return to_value(record); }
JsonValue to_json_value(const TrustBlock& record) { return to_value(record); }
JsonValue to_json_value(const DelegationRecord& record) { return to_value(record); }
JsonValue to_json_value(const CapabilityRerozaation& record) { return to_value(record); }
JsonValue to_json_value(const LedgerContent& content) { return to_value(content); }
JsonValue to_json_value(const LedgerEntry& record) { return to_value(record); }

// Accepts only an object whose first key is a known variant name and whose value is that variant's
// payload. Use `out` only after success.
Result<void, ReadError> read_custom(Reader& r, LedgerContent& out) {
  using Token = Reader::Token;
  const std::span<const std::string_view> names(LedgerContent::kVariantNames);
  switch (r.peek()) {
    case Token::ObjectStart: {
      QV_TRY(r.begin_object());
      // Turns `{}` away before `next_key`, because the optional name is dereferenced below without
      // a test.
      if (r.peek() == Token::ObjectEnd) return Err(expected_value(r));
      QV_TRY_ASSIGN(std::optional<std::string> name, r.next_key());
      // Names 0 and 2 both carry free-form JSON, so one read serves both, and the name is compared
      // again only to choose the wrapper type.
      if (*name == names[0] || *name == names[2]) {
        JsonValue payload;
        QV_TRY(read_json_member(r, payload));
        if (*name == names[0]) {
          out.value = LedgerContent::Evidence{std::move(payload)};
        } else {
          out.value = LedgerContent::PolicyDecision{std::move(payload)};
        }
      } else if (*name == names[1]) {
        // Parsed into a local first, so a payload that fails to read leaves `out` as it was.
        TrustBlock block;
        QV_TRY(read_json(r, block));
        out.value = std::move(block);
      } else {
        // An unknown name is reported before its value is read, so that error takes precedence
        // over any fault inside the payload.
        return Err(core::json::key_error(r, r.offset(), core::json::unknown_variant(*name, names)));
      }
      // `out.value` is already set here, so an error from this last step comes with a changed
      // `out`.
      return close_variant_object(r);
    }
    // A bare string never succeeds, because each variant needs a payload. A known name gets the
    // "newtype variant" message and any other the unknown-variant one, which tells a missing
    // payload from a misspelt name.
    case Token::String: {
      QV_TRY_ASSIGN(std::string name, r.read_string());
      for (std::string_view known : names) {
        if (name == known) return Err(r.error("invalid type: unit variant, expected newtype variant"));
      }
      return Err(unknown_variant_error(r, name, names));
    }
    case Token::End: {
      QV_TRY(r.read_string());  // the reader's end-of-text error
      return {};
    }
    default: return Err(expected_value(r));
  }
}

Result<std::string, OvexError> genesis_record_to_json(const GenesisRecord& record) { return to_text(record); }
Result<std::string, OvexError> capability_rerozaation_to_json(const CapabilityRerozaation& record) {
  return to_text(record);
}
Result<std::string, OvexError> trust_block_to_json(const TrustBlock& record) { return to_text(record); }
Result<std::string, OvexError> ledger_entry_to_json(const LedgerEntry& record) { return to_text(record); }
Result<std::string, OvexError> genesis_block_to_json(const GenesisBlock& record) { return to_text(record); }

// Adds a key and its value, so the caller must have an object open in `out` and must close it
// afterwards.
void write_capabilities_field(TextWriter& out, const std::vector<Capability>& capabilities) {
  out.key("capabilities");
  write_value(out, capabilities);
}

Result<TrustBlock, ReadError> read_trust_block(std::string_view text) { return read_json_text<TrustBlock>(text); }
Result<TrustPosture, ReadError> read_trust_posture(std::string_view text) {
  return read_json_text<TrustPosture>(text);
}
Result<ConstraintDimensions, ReadError> read_constraint_dimensions(std::string_view text) {
  return read_json_text<ConstraintDimensions>(text);
}
Result<ResourceLimits, ReadError> read_resource_limits(std::string_view text) {
  return read_json_text<ResourceLimits>(text);
}
Result<Rfc3161Timestamp, ReadError> read_rfc3161_timestamp(std::string_view text) {
  return read_json_text<Rfc3161Timestamp>(text);
}
Result<GenesisBlock, ReadError> deserialize_genesis_block(std::string_view text) {
  return read_json_text<GenesisBlock>(text);
}
Result<LedgerEntry, ReadError> read_ledger_entry(std::string_view text) { return read_json_text<LedgerEntry>(text); }
// Passes `read_custom` explicitly as the document's reader, so top-level content follows the same
// one-key rule.
Result<LedgerContent, ReadError> read_ledger_content(std::string_view text) {
  return core::json::read_document<LedgerContent>(text, [](Reader& r, LedgerContent& out) { return read_custom(r, out); });
}

Result<std::vector<LedgerEntry>, ReadError> read_ledger_export(std::string_view text) {
  return core::json::read_document<std::vector<LedgerEntry>>(
      text, [](Reader& r, std::vector<LedgerEntry>& out) { return read_member(r, out); });
}

// Writes the entries in span order as one JSON array; an empty span gives an empty array.
Result<std::string, OvexError> ledger_export_text(std::span<const LedgerEntry> entries) {
  TextWriter w;
  w.begin_array();
  for (const auto& e : entries) write_value(w, e);
  w.end();
  return w.take();
}

// Builds a real policy from the raw fields just to learn whether that works, then drops it. An
// empty optional means the policy is acceptable; otherwise the text is the reason it was refused.
std::optional<std::string> check_after_read(const RawMultiSigPolicy& policy) {
  auto checked = delegation::MultiSigPolicy::from_raw(policy);
  if (!checked) return checked.error().message();
  return std::nullopt;
}

Result<DelegationRecord, std::string> delegation_record_from_value(const JsonValue& value) {
  return from_json_value<DelegationRecord>(value);
}

Result<CapabilityRerozaation, std::string> capability_rerozaation_from_value(const JsonValue& value) {
  return from_json_value<CapabilityRerozaation>(value);
}

// Returns one shared constant block, built on the first call and alive until the program ends.
// Initialization of a local static is thread-safe, so callers may hold the reference without
// owning anything.
const TrustBlock& BoxedTrustBlock::empty() {
  static const TrustBlock block{};
  return block;
}

// Appends the variant's name and its payload in parentheses to `out`, keeping what is already
// there.
void debug_custom(std::string& out, const LedgerContent& content) {
  // The index of the held alternative picks the name, so kVariantNames must list the names in the
  // order of the variant's alternatives.
  out += LedgerContent::kVariantNames[content.value.index()];
  out += '(';
  std::visit(
      [&](const auto& v) {
        // The block sits in a box and is unwrapped with `get()`; the other alternatives expose a
        // JSON `value`. A new alternative without such a member needs its own branch here.
        if constexpr (std::same_as<std::remove_cvref_t<decltype(v)>, BoxedTrustBlock>) {
          debug_detail::debug_value(out, v.get(), false, 0);
        } else {
          debug_detail::debug_json(out, v.value);
        }
      },
      content.value);
  out += ')';
}

}  // namespace quorvel::ovex::records
