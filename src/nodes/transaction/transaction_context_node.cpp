// TransactionContextNode: process-wide transaction contexts with an id,
// free-form metadata, participants, a creation time, a deadline and a
// status that ends committed, rolled back or timed out. A context past its
// deadline stays active until a `get` or `update` looks at it, so `end` can
// still close it. Pure bookkeeping: nothing is contacted.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

namespace context_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Outcome = Result<ValueMap, NodeError>;

// Keeps transaction contexts in a shared register and moves each from Active to one final status.
// Only create makes a record, under a fresh id; get, update and end look one up by the id that
// create returned. The deadline is fixed at creation, and get or update stores TimedOut once it
// has passed. Since update and end accept only Active contexts, whichever call first stores a
// final status settles the outcome. Replies are built by output from the record itself.
constexpr std::string_view kType = "TransactionContextNode";
constexpr std::int64_t kDefaultTimeout = 300;

// The sibling node files define functions of the same name and signature; the enclosing detail
// namespace is what keeps them apart at link time.
std::vector<ParamRow> input_rows() {
  return {
      {"operation", ParamType::Kind::String, "Operation: create, get, update, or end", true},
      {"transaction_id", ParamType::Kind::String, "Transaction ID (required for get/update/end)"},
      {"metadata", ParamType::Kind::Object, "Metadata for create/update"},
      {"timeout_seconds", ParamType::Kind::Integer, "Timeout in seconds (default 300)"},
      {"participant", ParamType::Kind::String, "Participant name for update operation"},
      {"end_status", ParamType::Kind::String, "End status: committed or rolled_back"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"transaction_id", ParamType::Kind::String, "Transaction identifier"},
      {"status", ParamType::Kind::String, "Current transaction status"},
      {"created_at", ParamType::Kind::Integer, "Unix timestamp of creation"},
      {"metadata", ParamType::Kind::Object, "Transaction metadata"},
      {"participants", ParamType::array(ParamType::Kind::String), "List of participant names"},
  };
}

ValueMap output(const TransactionContextRecord& r) {
  ValueMap out;
  out.insert("transaction_id", Value(r.id));
  out.insert("status", Value(context_status_text(r.status)));
  // The unsigned timestamp is capped at INT64_MAX so that it fits the signed Integer output.
  out.insert("created_at", Value(static_cast<std::int64_t>(std::min<std::uint64_t>(r.created_at, INT64_MAX))));
  out.insert("metadata", r.metadata);
  out.insert("participants", string_array(r.participants));
  return out;
}

NodeError not_found(std::string_view id) {
  return NodeError::execution_failed("transaction '" + std::string(id) + "' not found");
}

std::string status_of(const TransactionContextRecord& r) { return std::string(context_status_text(r.status)); }

class TransactionContextNode final : public core::nodes::SyncParamListNode {
 public:
  explicit TransactionContextNode(std::int64_t timeout_seconds)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        timeout_seconds_(timeout_seconds) {}

  std::string_view type_name() const override { return kType; }

  Outcome execute_now(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    const auto operation = bound_string(inputs, "operation");
    const auto id = bound_string(inputs, "transaction_id");
    const auto participant = bound_string(inputs, "participant");
    const auto end_status = bound_string(inputs, "end_status");
    const auto metadata = bound_json(inputs, "metadata");
    const auto timeout = bound_integer(inputs, "timeout_seconds");
    inputs = ValueMap();
    if (!operation) return Err(NodeError::missing_input("operation"));
    const std::string& op = *operation;
    auto& reg = transaction_context_register();

    // Create ignores a transaction_id in the inputs. A timeout_seconds input goes before the
    // node's configured timeout, and both matter only here, because later operations compare
    // against the stored deadline.
    if (op == "create") {
      TransactionContextRecord r;
      r.id = common::uuid_v4();
      r.metadata = metadata.value_or(empty_object());
      r.created_at = unix_now(ctx);
      r.deadline = deadline_after(r.created_at, timeout.value_or(timeout_seconds_));
      // The reply and the key are taken before the record is moved into the register; after the
      // move r may no longer be read.
      ValueMap out = output(r);
      std::string key = r.id;
      reg.insert(std::move(key), std::move(r));
      return out;
    }
    // Comes before the id test, so a mistyped operation is reported as such even when the id is
    // missing too. A new operation must be added here and get its own branch above the end code,
    // which handles whatever is left.
    if (op != "get" && op != "update" && op != "end") {
      return Err(core::nodes::unknown_operation("one of: create, get, update, end", op));
    }
    if (!id) return Err(NodeError::missing_input("transaction_id"));
    const std::uint64_t now = unix_now(ctx);

    if (op == "get") {
      // The first call may change the record, the second only builds the reply. The deadline
      // itself already counts as passed: with a deadline of 1300 the context is Active at 1299 and
      // TimedOut at 1300. A context in a final status keeps it, however late the call.
      const bool found = reg.update(*id, [&](TransactionContextRecord* r) {
        if (r == nullptr) return false;
        if (r->status == ContextStatus::Active && now >= r->deadline) r->status = ContextStatus::TimedOut;
        return true;
      });
      if (!found) return Err(not_found(*id));
      return reg.read(*id, [&](const TransactionContextRecord* r) -> Outcome {
        if (r == nullptr) return Err(not_found(*id));
        return output(*r);
      });
    }
    if (op == "update") {
      return reg.update(*id, [&](TransactionContextRecord* r) -> Outcome {
        if (r == nullptr) return Err(not_found(*id));
        if (r->status != ContextStatus::Active) {
          return Err(NodeError::execution_failed("cannot update transaction '" + *id + "': status is '" +
                                                 status_of(*r) + "'"));
        }
        // The new status stays in the record although the call fails. The first late update thus
        // reports the timeout, while later ones, and any end, are refused by their status test.
        // Neither participant nor metadata is applied.
        if (now >= r->deadline) {
          r->status = ContextStatus::TimedOut;
          return Err(NodeError::execution_failed("transaction '" + *id + "' has timed out"));
        }
        // Naming a participant again is no error; the list keeps one entry per name, in order of
        // first mention.
        if (participant &&
            std::find(r->participants.begin(), r->participants.end(), *participant) == r->participants.end()) {
          r->participants.push_back(*participant);
        }
        // Two objects are merged at the top level only: stored {"a": 1} and given {"b": 2} end up
        // with both keys, and a nested object is inserted whole. If either side is not an object,
        // the given value replaces the stored one. Without a metadata input the stored value
        // stays.
        if (metadata) {
          ValueMap* stored = r->metadata.as_object();
          const ValueMap* given = metadata->as_object();
          if (stored != nullptr && given != nullptr) {
            for (const auto& [k, v] : *given) stored->insert(k, v);
          } else {
            r->metadata = *metadata;
          }
        }
        return output(*r);
      });
    }
    // end
    if (!end_status) return Err(NodeError::missing_input("end_status"));
    // The status is tested before the end_status text, so a closed context reports its status even
    // if the text is invalid too.
    return reg.update(*id, [&](TransactionContextRecord* r) -> Outcome {
      if (r == nullptr) return Err(not_found(*id));
      if (r->status != ContextStatus::Active) {
        return Err(NodeError::execution_failed("cannot end transaction '" + *id + "': status is '" + status_of(*r) +
                                               "'"));
      }
      if (*end_status == "committed") {
        r->status = ContextStatus::Committed;
      } else if (*end_status == "rolled_back") {
        r->status = ContextStatus::RolledBack;
      } else {
        // Nothing has been changed at this point, so the context stays Active and the caller can
        // try again with a valid text.
        return Err(NodeError::invalid_input("end_status", "committed or rolled_back", *end_status));
      }
      return output(*r);
    });
  }

 private:
  std::int64_t timeout_seconds_;
};

}  // namespace context_detail

std::unique_ptr<core::NodeFactory> make_transaction_context_factory() {
  using namespace context_detail;
  return make_library_factory(
      library_metadata(kType, "transaction", "Creates and manages transaction contexts with isolation and timeouts",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"transaction", "context", "distributed"}),
      [](core::ValueMap config) -> core::NodeResult {
        // The configured timeout becomes the node's default, with 300 seconds as the fallback.
        return std::make_shared<TransactionContextNode>(configured_timeout(config, kDefaultTimeout));
      });
}

}  // namespace quorvel::nodes::transaction
