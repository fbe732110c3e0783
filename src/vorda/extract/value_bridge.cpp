/*
 * Binds the shared payload walker to the names and width ceilings of the HTTP routes. Results and
 * arguments take the same walk; they differ in the WalkerNames reported and in who sets the
 * ceiling: the caller for results, a constant for inbound JSON.
 */
#include "vorda/extract/value_bridge.hpp"

#include <string>

#include "common/log.hpp"
#include "vorda/extract/payload_walker.hpp"

namespace quorvel::vorda::extract {

namespace {

constexpr WalkerNames kResponseWalker{"extract::value_bridge::value_to_json_with_fanout", "handler response",
                                      "quorvel_vorda::extract::value_bridge"};
constexpr WalkerNames kArgumentWalker{"extract::value_bridge::json_value_to_value", "MCP/HTTP arguments",
                                      "quorvel_vorda::extract::value_bridge"};

}  // namespace

Result<core::Value, VordaError> value_to_json_with_fanout(const core::Value& value, std::size_t depth,
                                                          std::size_t ceiling) {
  return walk_payload(kResponseWalker, value, depth, ceiling);
}

Result<core::Value, VordaError> json_value_to_value(const core::Value& json, std::size_t depth) {
  return walk_payload(kArgumentWalker, json, depth, kInboundFanoutLimit);
}

Result<core::ValueMap, VordaError> json_object_to_value_map(const core::Value& json) {
  // Members are walked by walk_inbound_object itself, not through json_value_to_value, so a change
  // made only in that function does not reach request bodies.
  return walk_inbound_object(kArgumentWalker, "request body must be a JSON object", json);
}

void log_legacy_registration(std::string_view name, std::string_view kind) {
  // The removal version stands both in the message and in a field, so the two have to change
  // together.
  common::log::warn("vorda.handler.legacy_registration",
                    "legacy ValueMap->Value handler registered; migrate to VordaExtract-based handlers (see "
                    "crate::extract). This API is removed in 3.21.0; until then it continues to route correctly "
                    "through LegacyHandlerAdapter.",
                    {{"handler", std::string(name)},
                     {"kind", std::string(kind)},
                     {"migration_guide", "docs/vorda/migrating-handlers.md"},
                     {"deprecated_since", "3.19.0"},
                     {"removal_version", "3.21.0"}});
}

}  // namespace quorvel::vorda::extract
