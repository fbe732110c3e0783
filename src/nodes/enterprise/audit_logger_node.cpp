// EnterpriseAuditLoggerNode: turns one set of inputs into one signed audit
// entry, stores it in the process-wide audit store and logs its id. Every
// check comes before the id, time and signature are made, so a failed
// execution stores and logs nothing. The node keeps only a keyed MAC state,
// never the key's text, and writes the key nowhere.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "common/async/sharded_map.hpp"
#include "common/log.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/white_space.hpp"
#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::enterprise {

namespace audit_logger_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;
using security::string_input;

// One map for the process, made on the first call and shared by the nodes and find_audit_entry, so
// an entry can be looked up whichever node wrote it.
common::async::ShardedMap<EnterpriseAuditEntry>& audit_store() {
  static common::async::ShardedMap<EnterpriseAuditEntry> store;
  return store;
}

EntTypeSpec spec() {
  return {"EnterpriseAuditLoggerNode",
          "Regulatory-scope audit logging with HMAC-SHA256 signatures over every recorded field, for tamper "
          "detection",
          {"enterprise", "audit", "compliance", "signature"},
          {
              {"event_type", K::String, "Type of audit event", true},
              {"actor_id", K::String, "ID of the actor", true},
              {"actor_role", K::String, "Role of the actor"},
              {"resource", K::Object, "Resource being acted upon"},
              {"action", K::String, "The action performed", true},
              {"outcome", K::String, "Outcome: success or failure"},
              {"tenant_id", K::String, "Tenant identifier"},
              {"metadata", K::Object, "Additional metadata"},
              {"regulatory_scope", ParamType::array(K::String),
               "Uninterpreted compliance tags (not validated against any set)"},
          },
          {
              {"audit_id", K::String, "Unique identifier of the audit entry"},
              {"timestamp", K::String, "ISO 8601 timestamp"},
              {"signature", K::String, "HMAC-SHA256 hex signature over all recorded fields"},
              {"stored", K::Boolean, "Whether the entry was stored"},
          }};
}

// Only a null from string_input takes the fallback; a text it does return is copied untrimmed,
// unlike outcome in execute.
std::string text_or(const ValueMap& in, std::string_view key, std::string_view fallback) {
  const core::SharedText* s = string_input(in, key);
  return std::string(s != nullptr ? s->view() : fallback);
}

// A missing key becomes an empty object, while a key that is present is converted whatever its
// kind, an explicit null included.
Value json_field(const ValueMap& in, std::string_view key) {
  const Value* v = in.get(key);
  return v == nullptr ? Value(ValueMap{}) : core::json::to_document(*v);
}

// Missing and null both mean no tags. Otherwise the first bad element ends the read and its
// zero-based index goes into the error, so a list is taken whole or not at all. Order and
// duplicates are kept.
Result<std::vector<std::string>, NodeError> read_scope(const ValueMap& in) {
  std::vector<std::string> scope;
  const Value* v = in.get("regulatory_scope");
  if (v == nullptr || v->is_null()) return scope;
  auto refuse = [](std::string got) {
    return NodeError::invalid_input("regulatory_scope", "an array of non-empty strings", std::move(got));
  };
  const core::Array* items = v->as_array();
  if (items == nullptr) return Err(refuse(std::string(value_kind_phrase(*v)) + " (not an array)"));
  scope.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const Value& item = (*items)[i];
    const core::SharedText* s = item.as_string();
    if (s == nullptr) {
      return Err(refuse("element " + std::to_string(i) + " is " + std::string(value_kind_phrase(item))));
    }
    // Trimming serves only the blank test; the stored tag keeps its surrounding white space.
    if (common::trim_white_space(s->view()).empty()) return Err(refuse("element " + std::to_string(i) + " is blank"));
    scope.emplace_back(s->view());
  }
  return scope;
}

Result<ValueMap, NodeError> execute(const AuditSigner& signer, const ValueMap& in) {
  EnterpriseAuditEntry e;
  // The first name to fail in this order is the one reported. The dereferences after the loop rely
  // on it having returned for any input where string_input would give null.
  for (const std::string_view name : {"event_type", "actor_id", "action"}) {
    auto text = security::required_string(in, name);
    if (!text.ok()) return Err(std::move(text).error());
  }
  e.event_type = string_input(in, "event_type")->str();
  e.actor_id = string_input(in, "actor_id")->str();
  e.action = string_input(in, "action")->str();
  e.actor_role = text_or(in, "actor_role", "user");
  e.resource = json_field(in, "resource");
  // A missing or blank outcome becomes unknown, and surrounding white space is dropped, so "
  // success " is recorded as success. Other words are kept without a check against a set.
  const core::SharedText* outcome = string_input(in, "outcome");
  const std::string_view trimmed = outcome != nullptr ? common::trim_white_space(outcome->view()) : std::string_view{};
  e.outcome = trimmed.empty() ? "unknown" : std::string(trimmed);
  e.tenant_id = text_or(in, "tenant_id", "default");
  e.metadata = json_field(in, "metadata");
  auto scope = read_scope(in);
  if (!scope.ok()) return Err(std::move(scope).error());
  e.regulatory_scope = std::move(*scope);

  // The signer is given the entry itself, so id and time must be in place before sign. A recorded
  // field changed afterwards would no longer match the signature.
  e.audit_id = new_uuid_v4_string();
  e.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now()).to_rfc3339_offset();
  e.signature = signer.sign(e);

  ValueMap out;
  out.insert("audit_id", Value(e.audit_id));
  out.insert("signature", Value(e.signature));
  out.insert("stored", Value(true));
  out.insert("timestamp", Value(e.timestamp));
  // A separate copy, because passing e.audit_id beside std::move(e) could read a moved-from
  // string, and the log call needs the id afterwards. The output above is likewise filled before
  // the move.
  const std::string id = e.audit_id;
  audit_store().insert(id, std::move(e));
  // Logging after the insert means the id was handed to the store before it shows up in the log.
  // Of the entry's fields only the id is logged, not the actor or the resource.
  common::log::info("quorvel_nodes::enterprise::audit_logger", "enterprise audit event logged",
                    {{"audit", "true"}, {"audit_id", id}});
  return out;
}

core::NodeResult create(const ValueMap& config) {
  const core::SharedText* raw = string_input(config, "signing_key");
  const std::string_view key = raw != nullptr ? common::trim_white_space(raw->view()) : std::string_view{};
  // The test runs on the trimmed text, so a key of white space alone is refused. The signer gets
  // the same trimmed view, so a trailing newline in the configured key does not alter the
  // signatures.
  if (key.empty()) {
    return Err(NodeError::invalid_input(
        "signing_key",
        "a non-empty signing key supplied by configuration (audit signatures are unforgeable only if the key is a "
        "real secret; there is deliberately no default)",
        "no `signing_key`, or an empty one"));
  }
  // The callable holds this pointer by value, which keeps the signer alive as long as the callable
  // itself; executions share the one const signer, and config need not outlive this call.
  auto signer = std::make_shared<const AuditSigner>(key);
  return make_sync_node(spec(), [signer](const ValueMap& in) { return execute(*signer, in); });
}

}  // namespace audit_logger_detail

std::unique_ptr<core::NodeFactory> make_audit_logger_node_factory() {
  return make_library_factory(ent_metadata(audit_logger_detail::spec()),
                              [](core::ValueMap config) { return audit_logger_detail::create(config); });
}

// The caller receives its own value, or an empty optional when no entry has that id. The signature
// comes back as stored and is not verified here.
std::optional<EnterpriseAuditEntry> find_audit_entry(std::string_view audit_id) {
  return audit_logger_detail::audit_store().find(std::string(audit_id));
}

}  // namespace quorvel::nodes::enterprise
