#include "nodes/identity/api_key_auth_node.hpp"

#include <string>
#include <utility>

#include "auth/api_key.hpp"
#include "common/blake3.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::identity {

namespace api_key_auth_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "APIKeyAuthNode";

std::vector<ParamRow> input_rows() {
  return {
      {"api_key", ParamType::Kind::String, "The API key to validate", true},
      {"expected_hash", ParamType::Kind::String, "Blake3 hash of the expected API key"},
      {"expected_key", ParamType::Kind::String, "Plaintext expected key (hashed internally for comparison)"},
      {"key_location", ParamType::Kind::String, "Key location: 'header' (default), 'query_param', 'bearer_token'"},
      {"header_name", ParamType::Kind::String, "Header name for key extraction (default: 'X-API-Key')"},
      {"key_id", ParamType::Kind::String, "Identifier for this API key"},
      {"permissions", ParamType::array(ParamType::Kind::String), "Permissions associated with this key"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"valid", ParamType::Kind::Boolean, "Whether the API key is valid"},
      {"key_id", ParamType::Kind::String, "Key identifier"},
      {"permissions", ParamType::array(ParamType::Kind::String), "Associated permissions"},
  };
}

// True, with the text in `out`, when the input is a string.
bool read_text(const ValueMap& inputs, std::string_view name, std::string_view& out) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_string() == nullptr) return false;
  out = v->as_string()->view();
  return true;
}

class ApiKeyAuthNode final : public core::nodes::SyncParamListNode {
 public:
  ApiKeyAuthNode() : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    std::string_view api_key;
    if (!read_text(inputs, "api_key", api_key)) return Err(NodeError::missing_input("api_key"));
    std::string_view location;
    if (read_text(inputs, "key_location", location) && location != "header" && location != "query_param" &&
        location != "bearer_token") {
      return Err(NodeError::invalid_input("key_location", "'header', 'query_param', or 'bearer_token'",
                                          std::string(location)));
    }
    // Digests, never keys, are compared; a given digest is used exactly as
    // given, so an upper-case digest does not match.
    std::string reference;
    std::string_view given;
    if (read_text(inputs, "expected_hash", given)) {
      reference.assign(given);
    } else if (read_text(inputs, "expected_key", given)) {
      reference = common::blake3_hex(given);
    } else {
      return Err(NodeError::missing_input("expected_hash or expected_key"));
    }
    const std::string presented = common::blake3_hex(api_key);

    ValueMap out;
    out.insert("valid", Value(auth::constant_time_equal(presented, reference)));
    if (const Value* v = inputs.get("key_id"); v != nullptr && v->as_string() != nullptr) out.insert("key_id", *v);
    if (const Value* v = inputs.get("permissions")) out.insert("permissions", *v);
    return out;
  }
};

}  // namespace api_key_auth_detail

using namespace api_key_auth_detail;

std::unique_ptr<core::NodeFactory> make_api_key_auth_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "API key validation with blake3 hashing and constant-time comparison",
                       metadata_params(input_rows()), metadata_params(output_rows()), {"auth", "api-key", "security"}),
      [](ValueMap) -> core::NodeResult {
        return std::shared_ptr<const core::Node>(std::make_shared<ApiKeyAuthNode>());
      });
}

}  // namespace quorvel::nodes::identity
