#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::records {

std::string_view word(Capability c) noexcept {
  static constexpr std::string_view kWords[] = {"LlmCall",      "ToolCall",      "ExternalApiCall", "FileRead",
                                                "FileWrite",    "DatabaseRead",  "DatabaseWrite",   "Delegation",
                                                "CodeExecution", "TrustManagement"};
  return kWords[static_cast<std::size_t>(c)];
}

std::string_view display_text(Capability c) noexcept {
  static constexpr std::string_view kTexts[] = {"llm_call",      "tool_call",     "external_api_call", "file_read",
                                                "file_write",    "database_read", "database_write",    "delegation",
                                                "code_execution", "trust_management"};
  return kTexts[static_cast<std::size_t>(c)];
}

std::string_view word(TrustLevel level) noexcept {
  static constexpr std::string_view kWords[] = {"Untrusted", "Restricted", "Supervised", "Autonomous", "Full"};
  return kWords[static_cast<std::size_t>(level)];
}

std::string_view word(SigningPayloadVersion version) noexcept {
  static constexpr std::string_view kWords[] = {"v1-legacy", "v2-complete", "v3-complete"};
  return kWords[static_cast<std::size_t>(version)];
}

std::string_view word(ConstraintDimension dimension) noexcept {
  static constexpr std::string_view kWords[] = {"financial", "operational", "temporal", "data_access",
                                                "communication"};
  return kWords[static_cast<std::size_t>(dimension)];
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

Result<std::string, OvexError> ledger_export_text(std::span<const LedgerEntry> entries) {
  TextWriter w;
  w.begin_array();
  for (const auto& e : entries) write_value(w, e);
  w.end();
  return w.take();
}

}  // namespace quorvel::ovex::records
