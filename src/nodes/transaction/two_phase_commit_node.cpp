// TwoPhaseCommitCoordinatorNode: the bookkeeping of two-phase commit. A
// workflow opens a transaction with its participants (prepare), reports
// votes (vote), may add participants while voting is open
// (register_participant) and asks for the decision (decide): commit when
// every participant voted yes, abort otherwise, a silent participant then
// counting as "timeout". No participant is contacted.
//
// vote, register_participant and decide each hold the shard's writer lock
// from lookup to the end of their change, so each is atomic against the
// others and a transaction is decided once; a repeated decide returns the
// first decision. The prepare timeout is kept with the transaction and
// never acted on: decide treats a missing vote as a timeout whenever called.
#include <optional>
#include <string>
#include <utility>

#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/transaction/binding.hpp"
#include "nodes/transaction/registers.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace quorvel::nodes::transaction {

namespace two_phase_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Outcome = Result<ValueMap, NodeError>;

// Tracks the votes of a transaction's participants and turns them into one stored decision.
// prepare creates the record with an empty vote for each participant, and vote fills them in until
// the last one moves the status from Preparing to Prepared. decide works from either status and
// ends in Committed or Aborted, after which votes and registrations are refused. execute_now
// checks the inputs an operation needs before it calls the matching function, and the functions
// share state only through the register.
constexpr std::string_view kType = "TwoPhaseCommitCoordinatorNode";
constexpr std::int64_t kDefaultTimeout = 30;

std::vector<ParamRow> input_rows() {
  return {
      {"operation", ParamType::Kind::String, "Operation: prepare, vote, decide, register_participant, get_status",
       true},
      {"transaction_id", ParamType::Kind::String, "Transaction ID (auto-generated on prepare)"},
      {"participant_id", ParamType::Kind::String, "Participant identifier"},
      {"vote", ParamType::Kind::String, "Vote: yes or no"},
      {"participants", ParamType::array(ParamType::Kind::Object), "List of participant configurations"},
      {"timeout_seconds", ParamType::Kind::Integer, "Prepare timeout (default 30)"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"transaction_id", ParamType::Kind::String, "Transaction identifier"},
      {"status", ParamType::Kind::String, "Current 2PC status"},
      {"votes", ParamType::Kind::Object, "Map of participant_id -> vote"},
      {"commit_outcome", ParamType::Kind::String, "Final decision: commit or abort"},
  };
}

// A participant who has not voted still appears in the votes, with a default Value, so callers can
// see who is outstanding. commit_outcome is likewise a default Value until decide has set it.
ValueMap two_phase_output(const TwoPhaseRecord& r) {
  ValueMap votes;
  for (const auto& [id, vote] : r.votes) votes.insert(id, vote ? Value(vote_text(*vote)) : Value());
  ValueMap out;
  out.insert("transaction_id", Value(r.transaction_id));
  out.insert("status", Value(two_phase_status_text(r.status)));
  out.insert("votes", Value(std::move(votes)));
  out.insert("commit_outcome", r.commit_outcome ? Value(*r.commit_outcome) : Value());
  return out;
}

NodeError not_found(std::string_view id) {
  return NodeError::execution_failed("2PC transaction '" + std::string(id) + "' not found");
}

std::string status_of(const TwoPhaseRecord& r) { return std::string(two_phase_status_text(r.status)); }

// Each field is optional because the operations need different ones; execute_now and prepare test
// a field just before it is used.
struct Bound {
  std::optional<std::string> operation, transaction_id, participant_id, vote;
  std::optional<std::vector<Value>> participants;
  std::optional<std::int64_t> timeout_seconds;
};

// Validates the whole list before anything is stored, so one bad entry leaves no half-built
// transaction behind. A transaction_id in the inputs is not used, as the id is generated here.
// Status and outcome are not set and keep the defaults of the record type.
Outcome prepare(const Bound& in, std::int64_t default_timeout) {
  if (!in.participants) return Err(NodeError::missing_input("participants"));
  if (in.participants->empty()) {
    return Err(NodeError::invalid_input("participants", "non-empty array of participant configurations",
                                        "empty array"));
  }
  TwoPhaseRecord record;
  for (std::size_t i = 0; i < in.participants->size(); ++i) {
    const ValueMap* p = (*in.participants)[i].as_object();
    const Value* id = p ? p->get("id") : nullptr;
    // Covers an entry that is no object, one without an id and one whose id is not a string. The
    // index counts from 0, so a bad second entry is reported as participants[1].id.
    if (id == nullptr || id->as_string() == nullptr) {
      return Err(NodeError::invalid_input("participants[" + std::to_string(i) + "].id", "string",
                                          "missing or non-string"));
    }
    // Repeated ids collapse into one participant: "a", "b", "a" leaves two votes to wait for.
    record.votes.try_emplace(std::string(id->as_string()->view()), std::nullopt);
  }
  record.transaction_id = common::uuid_v4();
  record.prepare_timeout_seconds = in.timeout_seconds.value_or(default_timeout);
  // Copied because the record is moved into the register on the next line, and the id is still
  // needed to read it back.
  const std::string id = record.transaction_id;
  two_phase_register().insert(id, std::move(record));
  return two_phase_register().read(id, [](const TwoPhaseRecord* r) -> Outcome {
    if (r == nullptr) return Err(NodeError::execution_failed("internal error: registry entry missing after insert"));
    return two_phase_output(*r);
  });
}

// While the status is Preparing a participant may vote again and the later vote counts. With
// participants a and b, a vote from a leaves the status alone; the vote from b completes the set,
// moves it to Prepared and freezes both votes. A "no" does not abort by itself, it only makes the
// later decide do so.
Outcome vote(const std::string& id, const std::string& participant, const std::string& vote_text_in) {
  return two_phase_register().update(id, [&](TwoPhaseRecord* r) -> Outcome {
    if (r == nullptr) return Err(not_found(id));
    if (r->status != TwoPhaseStatus::Preparing) {
      return Err(NodeError::execution_failed("cannot vote on 2PC '" + id + "': status is '" + status_of(*r) + "'"));
    }
    const auto it = r->votes.find(participant);
    if (it == r->votes.end()) {
      return Err(NodeError::execution_failed("participant '" + participant + "' not registered for 2PC '" + id + "'"));
    }
    // The text is checked before the record is touched, so an unknown vote leaves an earlier one
    // in place.
    ParticipantVote v;
    if (vote_text_in == "yes") {
      v = ParticipantVote::Yes;
    } else if (vote_text_in == "no") {
      v = ParticipantVote::No;
    } else {
      return Err(NodeError::invalid_input("vote", "yes or no", vote_text_in));
    }
    it->second = v;
    // Asks only whether everyone has voted, not how, so Prepared can also mean that a "no" is
    // among the votes.
    bool all = true;
    for (const auto& [p, cast] : r->votes) all = all && cast.has_value();
    if (all) r->status = TwoPhaseStatus::Prepared;
    return two_phase_output(*r);
  });
}

Outcome register_participant(const std::string& id, const std::string& participant) {
  return two_phase_register().update(id, [&](TwoPhaseRecord* r) -> Outcome {
    if (r == nullptr) return Err(not_found(id));
    if (r->status != TwoPhaseStatus::Preparing) {
      return Err(NodeError::execution_failed("cannot register participant for 2PC '" + id + "': status is '" +
                                             status_of(*r) + "'"));
    }
    // try_emplace leaves an existing entry alone, so registering a participant twice does not
    // erase a vote already cast. A new participant starts without a vote and so holds back the
    // move to Prepared until it votes.
    r->votes.try_emplace(participant, std::nullopt);
    return two_phase_output(*r);
  });
}

Outcome decide(const std::string& id) {
  return two_phase_register().update(id, [&](TwoPhaseRecord* r) -> Outcome {
    if (r == nullptr) return Err(not_found(id));
    // An already decided transaction returns here unchanged, which keeps the outcome stable
    // however often decide is called.
    if (r->status != TwoPhaseStatus::Preparing && r->status != TwoPhaseStatus::Prepared) return two_phase_output(*r);
    bool all_yes = true;
    // An empty vote compares unequal to Yes, so one silent participant is enough for an abort. The
    // loop has at least one entry to look at, because prepare refuses an empty list and no
    // function here removes a participant.
    for (const auto& [p, v] : r->votes) all_yes = all_yes && v == ParticipantVote::Yes;
    if (all_yes) {
      r->commit_outcome = "commit";
      r->status = TwoPhaseStatus::Committed;
    } else {
      r->commit_outcome = "abort";
      // Only empty votes are filled in: with a on yes and b silent, a keeps its yes and b becomes
      // Timeout.
      for (auto& [p, v] : r->votes) {
        if (!v) v = ParticipantVote::Timeout;
      }
      r->status = TwoPhaseStatus::Aborted;
    }
    return two_phase_output(*r);
  });
}

// Only reads: asking for the status neither decides the transaction nor marks silent participants.
Outcome get_status(const std::string& id) {
  return two_phase_register().read(id, [&](const TwoPhaseRecord* r) -> Outcome {
    if (r == nullptr) return Err(not_found(id));
    return two_phase_output(*r);
  });
}

class TwoPhaseCommitCoordinatorNode final : public core::nodes::SyncParamListNode {
 public:
  explicit TwoPhaseCommitCoordinatorNode(std::int64_t timeout_seconds)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        timeout_seconds_(timeout_seconds) {}

  std::string_view type_name() const override { return kType; }

  Outcome execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Bound in{bound_string(inputs, "operation"),      bound_string(inputs, "transaction_id"),
                   bound_string(inputs, "participant_id"), bound_string(inputs, "vote"),
                   bound_list(inputs, "participants"),     bound_integer(inputs, "timeout_seconds")};
    inputs = ValueMap();
    if (!in.operation) return Err(NodeError::missing_input("operation"));
    const std::string& op = *in.operation;
    // Handled before the transaction_id test, since this is the one operation that runs without an
    // existing id.
    if (op == "prepare") return prepare(in, timeout_seconds_);
    // The list must match the branches below. The last line takes whatever is left as a vote, so
    // an operation added here without its own branch would be run as one.
    const bool known = op == "vote" || op == "decide" || op == "register_participant" || op == "get_status";
    if (!known) {
      return Err(core::nodes::unknown_operation("one of: prepare, vote, decide, register_participant, get_status", op));
    }
    // The tests go from the input most operations need to the one only vote needs, so a call that
    // lacks several is told about the first in that order.
    if (!in.transaction_id) return Err(NodeError::missing_input("transaction_id"));
    if (op == "decide") return decide(*in.transaction_id);
    if (op == "get_status") return get_status(*in.transaction_id);
    if (!in.participant_id) return Err(NodeError::missing_input("participant_id"));
    if (op == "register_participant") return register_participant(*in.transaction_id, *in.participant_id);
    if (!in.vote) return Err(NodeError::missing_input("vote"));
    return vote(*in.transaction_id, *in.participant_id, *in.vote);
  }

 private:
  std::int64_t timeout_seconds_;
};

}  // namespace two_phase_detail

std::unique_ptr<core::NodeFactory> make_two_phase_commit_factory() {
  using namespace two_phase_detail;
  return make_library_factory(
      library_metadata(kType, "transaction", "Two-phase commit protocol coordinator with prepare/commit/abort phases",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"transaction", "2pc", "two-phase-commit", "distributed"}),
      [](core::ValueMap config) -> core::NodeResult {
        // The configured value, or 30 without one, is what prepare stores when the inputs bring no
        // timeout_seconds.
        return std::make_shared<TwoPhaseCommitCoordinatorNode>(configured_timeout(config, kDefaultTimeout));
      });
}

}  // namespace quorvel::nodes::transaction
