// GDPRComplianceNode: GDPR bookkeeping about users in three process-wide
// stores shared by every instance: granted consents, data subject requests
// and an audit trail of every operation but the trail's own reading. The
// stores keep no index by user, so erasure, export and trail reads walk the
// whole store they read. A failed execution changes no store.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/security/security_frame.hpp"

namespace quorvel::nodes::enterprise {

namespace gdpr_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;
using security::string_input;

// One consent, stored under text_pair_key(user_id, consent_type), so a user has one key per
// consent type. The record repeats user_id because the walks by user compare this field instead of
// taking the key apart.
struct ConsentRecord {
  std::string user_id;
  std::string consent_type;
  std::int64_t timestamp = 0;
  bool granted = true;
};

// A data subject request, keyed by its own request_id, so several requests by one user stand side
// by side.
struct DsarRecord {
  std::string request_id;
  std::string user_id;
  std::string request_type;
  std::string status;
  std::int64_t created_at = 0;
};

// The trail's output renames two of these fields: event_id is reported as entry_id and action as
// operation.
struct AuditEvent {
  std::string event_id;
  std::string user_id;
  std::string action;
  std::string details;
  std::int64_t timestamp = 0;
};

// Created on the first call; the language guarantees that this happens once even when several
// threads arrive together. The two stores below work the same way.
common::async::ShardedMap<ConsentRecord>& consent_store() {
  static common::async::ShardedMap<ConsentRecord> store;
  return store;
}

common::async::ShardedMap<DsarRecord>& dsar_store() {
  static common::async::ShardedMap<DsarRecord> store;
  return store;
}

common::async::ShardedMap<AuditEvent>& audit_trail() {
  static common::async::ShardedMap<AuditEvent> store;
  return store;
}

// Adds one event under a fresh identifier, stamped with the current time. The operations call it
// after their store work, so the details can state the outcome.
void record_gdpr_audit_event(std::string_view user_id, std::string_view action, std::string_view details) {
  AuditEvent e{new_uuid_v4_string(), std::string(user_id), std::string(action), std::string(details),
               enterprise_unix_now()};
  // Copied before the move below; taking the key from e in the same call that moves e would depend
  // on the order in which the arguments are evaluated.
  const std::string key = e.event_id;
  audit_trail().insert(key, std::move(e));
}

// Rows without a final flag are optional, since EntParam::required defaults to false; execute
// supplies the fallback for those.
EntTypeSpec spec() {
  return {"GDPRComplianceNode",
          "GDPR compliance operations: consent, DSAR, erasure, portability, audit",
          {"enterprise", "gdpr", "compliance", "privacy"},
          {
              {"operation", K::String, "GDPR operation type", true},
              {"user_id", K::String, "User identifier", true},
              {"consent_type", K::String, "Type of consent (marketing, analytics, etc.)"},
              {"request_type", K::String, "Type of DSAR (access, rectification, erasure)"},
          },
          {
              {"result", K::Object, "Operation result details"},
              {"compliant", K::Boolean, "Whether the operation is GDPR compliant"},
              {"actions_taken", ParamType::array(K::String), "List of actions performed"},
          }};
}

// Wraps an operation's own result into the three declared outputs. The action names are copied
// into the list, so they need to live only as long as the call.
ValueMap outputs(ValueMap result, bool compliant, std::initializer_list<std::string_view> actions) {
  core::Array list;
  for (const std::string_view a : actions) list.push_back(Value(a));
  ValueMap out;
  out.insert("actions_taken", Value(std::move(list)));
  out.insert("compliant", Value(compliant));
  out.insert("result", Value(std::move(result)));
  return out;
}

// Checks the two required inputs, settles the fallbacks for the optional ones, then runs the one
// branch whose name equals the operation. Both checks come before any store is touched, so a
// refused input leaves no record and no audit event.
Result<ValueMap, NodeError> execute(const ValueMap& in) {
  auto operation = security::required_string(in, "operation");
  if (!operation.ok()) return Err(std::move(operation).error());
  auto user = security::required_string(in, "user_id");
  if (!user.ok()) return Err(std::move(user).error());
  const std::string user_id(*user);
  // With no usable text the type becomes "general", so a grant and a check that both leave it out
  // meet at the same key: for user "u1" that is "2:u1:general".
  const core::SharedText* ct = string_input(in, "consent_type");
  const std::string consent_type = ct != nullptr ? ct->str() : "general";
  const core::SharedText* rt = string_input(in, "request_type");
  const std::string request_type = rt != nullptr ? rt->str() : "access";
  const std::string_view op = *operation;

  if (op == "consent_check") {
    const auto rec = consent_store().find(text_pair_key(user_id, consent_type));
    // A missing record and one with granted false both count as no consent. That is still a
    // successful execution: has_consent and compliant are both false, and the check is audited
    // like a positive one.
    const bool has = rec.has_value() && rec->granted;
    record_gdpr_audit_event(user_id, op,
                            "Checked consent for " + consent_type + ": " + (has ? "true" : "false"));
    ValueMap result;
    result.insert("consent_type", Value(consent_type));
    result.insert("has_consent", Value(has));
    result.insert("user_id", Value(user_id));
    return outputs(std::move(result), has, {"consent_verified"});
  }
  if (op == "grant_consent") {
    // Read once, so the stored and the reported timestamp are the same.
    const std::int64_t now = enterprise_unix_now();
    consent_store().insert(text_pair_key(user_id, consent_type), ConsentRecord{user_id, consent_type, now, true});
    record_gdpr_audit_event(user_id, op, "Consent granted for " + consent_type);
    ValueMap result;
    result.insert("consent_type", Value(consent_type));
    result.insert("granted", Value(true));
    result.insert("timestamp", Value(now));
    result.insert("user_id", Value(user_id));
    return outputs(std::move(result), true, {"consent_recorded"});
  }
  if (op == "data_subject_request") {
    // This one identifier is the store key, part of the record, part of the audit text and an
    // output, which lets a caller match all of them.
    const std::string request_id = new_uuid_v4_string();
    const std::int64_t now = enterprise_unix_now();
    dsar_store().insert(request_id, DsarRecord{request_id, user_id, request_type, "pending", now});
    record_gdpr_audit_event(user_id, op, "DSAR created: type=" + request_type + ", id=" + request_id);
    ValueMap result;
    result.insert("created_at", Value(now));
    result.insert("request_id", Value(request_id));
    result.insert("request_type", Value(request_type));
    result.insert("status", Value("pending"));
    result.insert("user_id", Value(user_id));
    return outputs(std::move(result), true, {"dsar_created", "audit_logged"});
  }
  if (op == "right_to_erasure") {
    // The keys are gathered first and erased after the walk has ended, so the store is not changed
    // while for_each is still visiting it.
    std::vector<std::string> keys;
    consent_store().for_each([&](const std::string& k, const ConsentRecord& r) {
      if (r.user_id == user_id) keys.push_back(k);
    });
    for (const std::string& k : keys) consent_store().erase(k);
    // A user without consents gives an empty key list: records_removed is 0, and the erasure is
    // still confirmed and audited.
    record_gdpr_audit_event(user_id, op,
                            "Erasure completed: removed " + std::to_string(keys.size()) + " consent record(s)");
    ValueMap result;
    result.insert("erasure_confirmed", Value(true));
    result.insert("records_removed", Value(static_cast<std::int64_t>(keys.size())));
    result.insert("user_id", Value(user_id));
    return outputs(std::move(result), true, {"consent_records_removed", "erasure_confirmed", "audit_logged"});
  }
  if (op == "data_portability") {
    // Consents and requests are gathered in two separate walks, so the export is not one snapshot;
    // a record added meanwhile may or may not be in it.
    core::Array consents;
    consent_store().for_each([&](const std::string&, const ConsentRecord& r) {
      if (r.user_id != user_id) return;
      consents.push_back(Value(ValueMap{{"consent_type", Value(r.consent_type)},
                                        {"granted", Value(r.granted)},
                                        {"timestamp", Value(r.timestamp)}}));
    });
    core::Array requests;
    dsar_store().for_each([&](const std::string&, const DsarRecord& r) {
      if (r.user_id != user_id) return;
      requests.push_back(Value(ValueMap{{"created_at", Value(r.created_at)},
                                        {"request_id", Value(r.request_id)},
                                        {"request_type", Value(r.request_type)},
                                        {"status", Value(r.status)}}));
    });
    // Recorded once both walks are done.
    record_gdpr_audit_event(user_id, op, "User data exported");
    ValueMap data;
    data.insert("consents", Value(std::move(consents)));
    data.insert("data_subject_requests", Value(std::move(requests)));
    ValueMap result;
    result.insert("data", Value(std::move(data)));
    result.insert("format", Value("json"));
    result.insert("user_id", Value(user_id));
    return outputs(std::move(result), true, {"data_exported", "audit_logged"});
  }
  if (op == "audit_trail") {
    // This branch records no event, so reading the trail does not lengthen it. The entries are not
    // sorted: they come in the order of the walk, and a reader who needs them by time must use
    // timestamp.
    core::Array entries;
    audit_trail().for_each([&](const std::string&, const AuditEvent& e) {
      if (e.user_id != user_id) return;
      entries.push_back(Value(ValueMap{{"details", Value(e.details)},
                                       {"entry_id", Value(e.event_id)},
                                       {"operation", Value(e.action)},
                                       {"timestamp", Value(e.timestamp)}}));
    });
    // Counted here because entries is moved into the result below.
    const auto count = static_cast<std::int64_t>(entries.size());
    ValueMap result;
    result.insert("entries", Value(std::move(entries)));
    result.insert("entry_count", Value(count));
    result.insert("user_id", Value(user_id));
    return outputs(std::move(result), true, {"audit_trail_retrieved"});
  }
  // Reached when no name matched. The comparison is exact, so "Grant_Consent" ends here, with
  // nothing stored or audited.
  return Err(NodeError::invalid_input(
      "operation",
      "consent_check, grant_consent, data_subject_request, right_to_erasure, data_portability, or audit_trail",
      std::string(op)));
}

}  // namespace gdpr_detail

// The execute function keeps nothing between calls, so all nodes can share it; what they have in
// common lies in the stores.
std::unique_ptr<core::NodeFactory> make_gdpr_compliance_node_factory() {
  return make_configless_factory(gdpr_detail::spec(), &gdpr_detail::execute);
}

}  // namespace quorvel::nodes::enterprise
