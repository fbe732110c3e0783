// DistributedTransactionManagerNode: a process-wide register of distributed
// transactions (type "saga" or "2pc") with their enlisted resources, a
// deadline read at `status`, commit and rollback, and the active count. No
// commit protocol runs and no resource is contacted.
//
// Kept as it is by design: `rollback` succeeds in any status and may follow
// `commit`, overwriting it; "timed_out" is never stored, only reported by
// `status` once the deadline passed, and `list` and the active count ignore
// deadlines. The count walks the shards one after another, so it reflects
// concurrent operations as they stand, not one instant.
#include <cctype>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/redact/url_mask.hpp"
#include "common/ascii.hpp"
#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/value_conversions.hpp"
#include "nodes/transaction/binding.hpp"
#include "nodes/transaction/registers.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace quorvel::nodes::transaction {

namespace dtm_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Outcome = Result<ValueMap, NodeError>;

constexpr std::string_view kType = "DistributedTransactionManagerNode";
// In seconds. It applies only when the node's configuration holds no integer `timeout_seconds`,
// and a `timeout_seconds` input to `begin` overrides either value for that one transaction.
constexpr std::int64_t kDefaultTimeout = 300;

// Feeds both the node's constructor and the factory's metadata, so the two descriptions stay
// alike. What an operation needs beyond `operation` is checked in execute_now.
std::vector<ParamRow> input_rows() {
  return {
      {"operation", ParamType::Kind::String, "Operation: begin, enlist, status, list, rollback, commit", true},
      {"transaction_type", ParamType::Kind::String, "Transaction type: saga or 2pc"},
      {"transaction_id", ParamType::Kind::String, "Transaction identifier"},
      {"resource", ParamType::Kind::Object, "Resource to enlist (type, connection_string)"},
      {"timeout_seconds", ParamType::Kind::Integer, "Transaction timeout (default 300)"},
  };
}

// The names must match the keys inserted by output() and by the `list` branch of execute_now,
// which build their maps separately.
std::vector<ParamRow> output_rows() {
  return {
      {"transaction_id", ParamType::Kind::String, "Transaction identifier"},
      {"status", ParamType::Kind::String, "Transaction status"},
      {"enlisted_resources", ParamType::array(ParamType::Kind::String), "Resources enlisted in the transaction"},
      {"active_transactions", ParamType::Kind::Integer, "Count of active transactions"},
      {"transaction_type", ParamType::Kind::String, "Type of transaction (saga/2pc)"},
  };
}

// Visits every record, so the cost grows with all transactions ever begun, not just the active
// ones. Call it with no register callback running, because the walk takes the shard locks itself.
std::int64_t active_count() {
  std::int64_t n = 0;
  distributed_transaction_register().for_each(
      [&](const std::string&, const DistributedTransactionRecord& r) { n += r.status == "active" ? 1 : 0; });
  return n;
}

// Copies of a record's fields, made while its shard is locked, so that the output can be built
// once the lock is gone.
struct Snapshot {
  std::string id, status, type;
  std::vector<std::string> resources;
};

ValueMap output(Snapshot s) {
  ValueMap out;
  out.insert("transaction_id", Value(s.id));
  out.insert("status", Value(s.status));
  out.insert("transaction_type", Value(s.type));
  out.insert("enlisted_resources", string_array(s.resources));
  out.insert("active_transactions", Value(active_count()));  // taken after the record's lock is released
  return out;
}

// The status is passed in, not read from the record, because `status` may report "timed_out" while
// the record still says "active".
Snapshot snapshot(const DistributedTransactionRecord& r, std::string status) {
  return Snapshot{r.id, std::move(status), r.transaction_type, r.resources};
}

NodeError not_found(std::string_view id) {
  return NodeError::execution_failed("transaction '" + std::string(id) + "' not found");
}

}  // namespace dtm_detail

// Key-value connection strings ("host=db password=s3cret",
// "Server=db;Pwd=s3cret") carry no URL for mask_db_urls to find: the value
// of every password-like key becomes "***" (quoted values whole).
std::string mask_key_value_passwords(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"password", "passwd", "pwd"};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool masked = false;
    // A key counts only at the start of a word, so the "pwd" inside "mypwd" is not taken for one.
    // Letters, digits and the underscore continue a word; a space, ";" or the start of the text
    // ends it.
    const bool at_word_start = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
    if (at_word_start) {
      for (std::string_view key : kKeys) {
        if (i + key.size() > text.size() || !common::iequals(text.substr(i, key.size()), key)) continue;
        std::size_t j = i + key.size();
        while (j < text.size() && text[j] == ' ') ++j;
        // Without a "=" after optional spaces the word is ordinary text: "password reset" is
        // copied through unchanged.
        if (j >= text.size() || text[j] != '=') continue;
        ++j;
        while (j < text.size() && text[j] == ' ') ++j;
        // In "host=db password=s3cret" the key starts at i = 8, the "=" is at 16, the value starts
        // at j = 17 and the scan stops at end = 23, giving "host=db password=***".
        std::size_t end = j;
        if (end < text.size() && (text[end] == '\'' || text[end] == '"')) {
          const char quote = text[end];
          // Steps past the opening quote. The loop then takes a backslash and the character after
          // it as a pair, so an escaped quote does not end the value early.
          ++end;
          while (end < text.size() && text[end] != quote) end += (text[end] == '\\' && end + 1 < text.size()) ? 2 : 1;
          // Takes the closing quote into the masked part. A quote that is never closed makes the
          // value run to the end of the text.
          if (end < text.size()) ++end;
        } else {
          while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ';') ++end;
        }
        // Copies the key, the spaces and the "=" as written, so "Server=db;Pwd=s3cret" becomes
        // "Server=db;Pwd=***" with its spelling kept. An empty value, as in "pwd=;", gets the mask
        // too.
        out.append(text.substr(i, j - i));
        out += "***";
        // Resumes at the character that ended the value, so nothing inside the value is read as a
        // key, and a ";" or space there is copied by the normal path.
        i = end;
        masked = true;
        break;
      }
    }
    if (!masked) out += text[i++];
  }
  return out;
}

// "{type}:{connection string, masked}" or "{type}:default"; anything but an
// object with a string `type` is "unknown:default".
std::string resource_identifier(const core::Value& resource) {
  // A value that is no object gives a null map, which the next lines treat like an object without
  // `type`.
  const core::ValueMap* m = resource.as_object();
  const core::Value* type = m ? m->get("type") : nullptr;
  if (type == nullptr || type->as_string() == nullptr) return "unknown:default";
  const core::Value* cs = m->get("connection_string");
  // Both maskers run because the string may hold a URL or key-value pairs. A missing or non-string
  // connection string gives "default", so two such resources of one type share an identifier.
  std::string where = cs != nullptr && cs->as_string() != nullptr
                          ? mask_key_value_passwords(common::redact::mask_db_urls(cs->as_string()->view()))
                          : std::string("default");
  return std::string(type->as_string()->view()) + ":" + where;
}

namespace dtm_detail {

// Holds only its default timeout. The transactions live in the process-wide register, so one
// instance can commit what another began.
class DistributedTransactionManagerNode final : public core::nodes::SyncParamListNode {
 public:
  explicit DistributedTransactionManagerNode(std::int64_t timeout_seconds)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        timeout_seconds_(timeout_seconds) {}

  std::string_view type_name() const override { return kType; }

  Outcome execute_now(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    const auto operation = bound_string(inputs, "operation");
    const auto type = bound_string(inputs, "transaction_type");
    const auto id = bound_string(inputs, "transaction_id");
    const auto resource = bound_json(inputs, "resource");
    const auto timeout = bound_integer(inputs, "timeout_seconds");
    // The values needed are already held in the optionals above, so the rest of the inputs can be
    // released before any work starts.
    inputs = ValueMap();
    if (!operation) return Err(NodeError::missing_input("operation"));
    const std::string& op = *operation;
    auto& reg = distributed_transaction_register();

    if (op == "begin") {
      if (!type) return Err(NodeError::missing_input("transaction_type"));
      // The input wins over the configured value: a node configured with 60 and given 10 uses 10.
      const std::int64_t seconds = timeout.value_or(timeout_seconds_);
      // The comparison is exact, so "SAGA" or "2PC" is refused.
      if (*type != "2pc" && *type != "saga") return Err(NodeError::invalid_input("transaction_type", "saga or 2pc", *type));
      DistributedTransactionRecord r;
      r.id = common::uuid_v4();
      r.transaction_type = *type;
      r.status = "active";
      r.created_at = unix_now(ctx);
      // Created at 1000 with 300 seconds, the deadline is 1300. A zero or negative timeout puts it
      // at the creation time, so `status` reports "timed_out" as soon as it is asked.
      r.deadline = deadline_after(r.created_at, seconds);
      // The snapshot and the key must be copied before the insert, which moves the record away.
      Snapshot s = snapshot(r, "active");
      std::string key = r.id;
      reg.insert(std::move(key), std::move(r));
      return output(std::move(s));
    }
    // Names no transactions: it returns the count, with null or empty values under the other keys
    // so that the output has the same shape as for the other operations.
    if (op == "list") {
      ValueMap out;
      out.insert("active_transactions", Value(active_count()));
      out.insert("status", Value("ok"));
      out.insert("transaction_id", Value());
      out.insert("transaction_type", Value());
      out.insert("enlisted_resources", Value(core::Array()));
      return out;
    }
    // Checked before the identifier, so a misspelled operation is reported as such even when
    // `transaction_id` is missing too. It also lets the last branch below assume `rollback`.
    if (op != "enlist" && op != "status" && op != "rollback" && op != "commit") {
      return Err(core::nodes::unknown_operation("one of: begin, enlist, status, list, rollback, commit", op));
    }
    if (!id) return Err(NodeError::missing_input("transaction_id"));

    // Only an initial value; each of the four branches replaces it or returns first.
    Result<Snapshot, NodeError> done = Err(not_found(*id));
    if (op == "enlist") {
      if (!resource) return Err(NodeError::missing_input("resource"));
      // Worked out before the lock is taken, to keep the callback short.
      const std::string rid = resource_identifier(*resource);
      // The status test, the duplicate search and the append run under one lock, so two concurrent
      // calls cannot both enlist the same resource. A null record means the id is not registered.
      done = reg.update(*id, [&](DistributedTransactionRecord* r) -> Result<Snapshot, NodeError> {
        if (r == nullptr) return Err(not_found(*id));
        if (r->status != "active") {
          return Err(NodeError::execution_failed("cannot enlist resource in transaction '" + *id + "': status is '" +
                                                 r->status + "'"));
        }
        // Compares masked identifiers, so two connection strings that differ only in the password
        // count as the same resource.
        if (std::find(r->resources.begin(), r->resources.end(), rid) != r->resources.end()) {
          return Err(NodeError::execution_failed("resource '" + rid + "' is already enlisted in transaction '" + *id +
                                                 "'"));
        }
        r->resources.push_back(rid);
        return snapshot(*r, r->status);
      });
    } else if (op == "status") {
      const std::uint64_t now = unix_now(ctx);
      done = reg.read(*id, [&](const DistributedTransactionRecord* r) -> Result<Snapshot, NodeError> {
        if (r == nullptr) return Err(not_found(*id));
        // Only an active transaction can time out, and the deadline itself already counts as
        // passed: with a deadline of 1300, 1299 reports "active" and 1300 "timed_out".
        const bool timed_out = r->status == "active" && now >= r->deadline;
        return snapshot(*r, timed_out ? "timed_out" : r->status);
      });
    } else if (op == "commit") {
      done = reg.update(*id, [&](DistributedTransactionRecord* r) -> Result<Snapshot, NodeError> {
        if (r == nullptr) return Err(not_found(*id));
        // Refuses a second commit as well as a commit after a rollback. It reads the stored
        // status, so the deadline plays no part here.
        if (r->status != "active") {
          return Err(NodeError::execution_failed("cannot commit transaction '" + *id + "': status is '" + r->status +
                                                 "'"));
        }
        r->status = "committed";
        return snapshot(*r, r->status);
      });
    } else {  // rollback
      done = reg.update(*id, [&](DistributedTransactionRecord* r) -> Result<Snapshot, NodeError> {
        if (r == nullptr) return Err(not_found(*id));
        r->status = "rolled_back";
        return snapshot(*r, r->status);
      });
    }
    if (!done) return Err(std::move(done).error());
    return output(std::move(*done));
  }

 private:
  std::int64_t timeout_seconds_;
};

}  // namespace dtm_detail

std::unique_ptr<core::NodeFactory> make_distributed_transaction_manager_factory() {
  using namespace dtm_detail;
  return make_library_factory(
      library_metadata(kType, "transaction", "Unified distributed transaction management with saga and 2PC support",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"transaction", "distributed", "manager", "saga", "2pc"}),
      [](core::ValueMap config) -> core::NodeResult {
        // The timeout is read from the configuration once, when the node is built.
        return std::make_shared<DistributedTransactionManagerNode>(configured_timeout(config, kDefaultTimeout));
      });
}

}  // namespace quorvel::nodes::transaction
