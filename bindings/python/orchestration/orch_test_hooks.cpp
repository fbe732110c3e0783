// The orchestration area's test hooks: what only a run does to an outbox
// or a vacancy manager, and what only a run reads of a governance bundle,
// done from Python so tests can watch the classes involved; and a
// summarised context, which nothing in the module makes. Built only with QUORVEL_TEST_HOOKS (core/register.hpp).
#include "common/uuid.hpp"
#include "convert/sequence_args.hpp"
#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/governance_classes.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/planning_classes.hpp"
#include "tamrix/governance/governance_time.hpp"

namespace quorvel::python {
namespace {

using namespace orchestration;

constexpr frame::Param kPlaceParams[] = {
    {"transport"}, {"sender"}, {"receiver"}, {"payload"}, {"correlation_id", false}, {"count", false}};
constexpr frame::Signature kPlaceSig{"_orch_place_envelope()", kPlaceParams, 6};

// Places `count` (default 1) envelopes from sender to receiver carrying
// copies of the payload, each with a new id and the current time; returns
// the last id.
PyObject* place_envelope(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kPlaceSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow transport_borrow, payload_borrow;
  auto* transport = PyOrchMessageTransport::extract(a[0], a.name(0), transport_borrow);
  if (transport == nullptr) return nullptr;
  std::string_view sender_text, receiver_text;
  std::optional<std::string> correlation_text;
  std::uint64_t count = 1;
  if (!frame::arg_str(a[1], a.name(1), sender_text) || !frame::arg_str(a[2], a.name(2), receiver_text)) return nullptr;
  auto* payload = PyOrchTransportPayload::extract(a[3], a.name(3), payload_borrow);
  if (payload == nullptr || !frame::arg_optional_str(a[4], a.name(4), correlation_text) ||
      (frame::given(a[5]) && !frame::arg_u64(a[5], a.name(5), count))) {
    return nullptr;
  }
  tamrix::planning::TransportEnvelope e;
  if (!parse_uuid_text(sender_text, e.sender) || !parse_uuid_text(receiver_text, e.receiver)) return nullptr;
  if (!parse_optional_uuid_text(correlation_text, e.correlation_id)) return nullptr;
  e.payload = payload->value;
  std::string last;
  for (std::uint64_t i = 0; i < count; ++i) {
    e.message_id = common::uuid_v4();
    e.sent_at = tamrix::governance::governance_now();
    last = e.message_id;
    transport->value->send(e);
  }
  return frame::str(last);
}

constexpr frame::Param kVacancyParams[] = {{"vacancy"}, {"orphan"}, {"parent"}, {"orphan_type"}, {"action"}};
constexpr frame::Signature kVacancySig{"_orch_record_vacancy()", kVacancyParams, 5};

// Registers the orphan (its parent gone) and logs one vacancy event.
PyObject* record_vacancy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kVacancySig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow vacancy_borrow, type_borrow, action_borrow;
  auto* vacancy = PyOrchVacancyManager::extract(a[0], a.name(0), vacancy_borrow);
  std::string_view orphan_text;
  std::optional<std::string> parent_text;
  if (vacancy == nullptr || !frame::arg_str(a[1], a.name(1), orphan_text) ||
      !frame::arg_optional_str(a[2], a.name(2), parent_text)) {
    return nullptr;
  }
  auto* type = PyOrchOrphanType::extract(a[3], a.name(3), type_borrow);
  if (type == nullptr) return nullptr;
  auto* action = PyOrchVacancyAction::extract(a[4], a.name(4), action_borrow);
  if (action == nullptr) return nullptr;
  std::string orphan;
  if (!parse_uuid_text(orphan_text, orphan)) return nullptr;
  std::optional<std::string> parent;
  if (!parse_optional_uuid_text(parent_text, parent)) return nullptr;
  vacancy->value->register_orphans({{parent.has_value(), parent.value_or(std::string()), orphan, true}});
  return frame::str(vacancy->value->record_vacancy(orphan, parent, type->value, action->value).id);
}

constexpr frame::Param kSnapshotParams[] = {{"hooks"}};
constexpr frame::Signature kSnapshotSig{"_orch_hooks_snapshot()", kSnapshotParams, 1};

// The governance snapshot a run reads from the bundle's components.
PyObject* hooks_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kSnapshotSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* hooks = PyOrchGovernanceHooks::extract(a[0], a.name(0), borrow);
  if (hooks == nullptr) return nullptr;
  return PyOrchGovernanceSnapshot::create(tamrix::governance::governance_snapshot(hooks->value, 0, 0));
}

constexpr frame::Param kSummaryParams[] = {{"preserved"}, {"summarized"}, {"dropped"}, {"context_json"}};
constexpr frame::Signature kSummarySig{"_orch_summarized_context()", kSummaryParams, 4};

// An OrchSummarizedContext of three key lists and a JSON object text.
PyObject* summarized_context(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  SummarizedContext c;
  std::string_view text;
  if (!a.parse(kSummarySig, args, nargs, kwnames) || !arg_str_list(a[0], a.name(0), c.preserved_keys) ||
      !arg_str_list(a[1], a.name(1), c.summarized_keys) || !arg_str_list(a[2], a.name(2), c.dropped_keys) ||
      !frame::arg_str(a[3], a.name(3), text)) {
    return nullptr;
  }
  ovex::canonical::JsonValue context;
  if (!exact_json_arg(text, "invalid JSON: ", true, context)) return nullptr;
  c.context = std::move(*context.as_object());
  return PyOrchSummarizedContext::create(std::move(c));
}

PyMethodDef kHooks[] = {
    frame::function<&hooks_snapshot>("_orch_hooks_snapshot", kSnapshotSig, ""),
    frame::function<&place_envelope>("_orch_place_envelope", kPlaceSig, ""),
    frame::function<&record_vacancy>("_orch_record_vacancy", kVacancySig, ""),
    frame::function<&summarized_context>("_orch_summarized_context", kSummarySig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_virn_test_hooks(PyObject* module);  // virn_test_hooks.cpp

bool add_orchestration_test_hooks(PyObject* module) {
  return PyModule_AddFunctions(module, kHooks) == 0 && add_virn_test_hooks(module);
}

}  // namespace quorvel::python
