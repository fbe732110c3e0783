// OrchOrchestrationDecision, OrchTraceEmitter, OrchReasoningStore and
// OrchReasoningRecord: decisions recorded with their rationale in a store
// that every emitter built on it appends to.
#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "common/float_text.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/virn_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
namespace orch = tamrix::orchestration;
using orch::OrchestrationDecision;
using orch::ReasoningRecord;
using orch::ReasoningStore;

// Builds a new Python list holding one record object per element, in the order of the vector; an
// empty vector gives an empty list. The caller receives a new reference, or nullptr if the list or
// one of its items can't be created.
PyObject* record_list(const std::vector<ReasoningRecord>& records) {
  // PyList_New leaves its slots null, so the list must not reach other Python code until the loop
  // has filled it. The Ref owns it meanwhile, so an early return drops the partly filled list
  // along with the items already placed in it.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyObject* item = PyOrchReasoningRecord::create(records[i]);
    if (item == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to item, so item must not be released here. It also
    // skips releasing an old slot value, which is right just because the list is new and the slot
    // still null.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// ---------------------------------------------------------------------------
// OrchOrchestrationDecision

constexpr frame::Param kCountParams[] = {{"subtask_count"}};
// The last number of a signature with parameters equals the number of entries in its parameter
// table and the size given to the frame::Args or frame::MethodCall that parses it. Adding a
// parameter means changing all three together.
constexpr frame::Signature kDecompositionSig{"OrchOrchestrationDecision.decomposition()", kCountParams, 1};
constexpr frame::Param kDesignParams[] = {{"subtask_description"}, {"is_novel"}};
constexpr frame::Signature kDesignSig{"OrchOrchestrationDecision.design()", kDesignParams, 2};
constexpr frame::Param kRecompositionParams[] = {{"strategy"}, {"action_count"}};
constexpr frame::Signature kRecompositionSig{"OrchOrchestrationDecision.recomposition()", kRecompositionParams, 2};
constexpr frame::Param kInjectionParams[] = {{"method"}, {"selected_key_count"}};
constexpr frame::Signature kInjectionSig{"OrchOrchestrationDecision.context_injection()", kInjectionParams, 2};
constexpr frame::Param kEscalationParams[] = {{"action"}};
constexpr frame::Signature kEscalationSig{"OrchOrchestrationDecision.escalation()", kEscalationParams, 1};

// The first argument goes unnamed because static methods have no instance to work on. The count is
// written straight into the Decomposition, which then becomes the value of a new decision object.
PyObject* decomposition(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  orch::Decomposition d;
  // The || order matters: a[0] is read only once parse has succeeded, and the first failure
  // returns nullptr.
  if (!a.parse(kDecompositionSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), d.subtask_count)) {
    return nullptr;
  }
  return PyOrchOrchestrationDecision::create(d);
}
// Works like decomposition, but with two arguments of different kinds: the text goes through a
// view first, while the flag is written directly into the Design.
PyObject* design(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view text;
  orch::Design d;
  if (!a.parse(kDesignSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !frame::arg_flag(a[1], a.name(1), d.is_novel)) {
    return nullptr;
  }
  // A string_view doesn't own its characters, so the text is copied into a std::string before it
  // becomes part of a decision that outlives this call.
  d.subtask_description = std::string(text);
  // d isn't used again, so moving it spares a second copy of the description.
  return PyOrchOrchestrationDecision::create(std::move(d));
}
// The strategy is taken as free text: nothing here compares it with a list of known strategies, so
// whatever string the caller gives ends up in the decision.
PyObject* recomposition(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view text;
  orch::Recomposition d;
  if (!a.parse(kRecompositionSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !frame::arg_u64(a[1], a.name(1), d.action_count)) {
    return nullptr;
  }
  d.strategy = std::string(text);
  return PyOrchOrchestrationDecision::create(std::move(d));
}
// Follows the same path as recomposition, with method kept as free text and selected_key_count
// parsed as an unsigned 64-bit value.
PyObject* context_injection(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view text;
  orch::ContextInjection d;
  if (!a.parse(kInjectionSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !frame::arg_u64(a[1], a.name(1), d.selected_key_count)) {
    return nullptr;
  }
  d.method = std::string(text);
  return PyOrchOrchestrationDecision::create(std::move(d));
}
// Escalation carries nothing but its text, so it is built in place from the copied string instead
// of being filled field by field.
PyObject* escalation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kEscalationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  return PyOrchOrchestrationDecision::create(orch::Escalation{std::string(text)});
}

PyObject* decision_str(PyObject* self) {
  return read_shared<PyOrchOrchestrationDecision>(
      self, [](const OrchestrationDecision& d) { return str(orch::display_text(d)); });
}
// Wraps the text that str() gives in the class name and quotes, so a decision displayed as X has
// the repr OrchOrchestrationDecision('X'). A change to display_text shows in both.
PyObject* decision_repr(PyObject* self) {
  return read_shared<PyOrchOrchestrationDecision>(self, [](const OrchestrationDecision& d) {
    return str("OrchOrchestrationDecision('" + orch::display_text(d) + "')");
  });
}

// Each entry passes the same signature object that its function parses with, so a parameter change
// made in the signature reaches both places. The end marker must stay last, since Python reads the
// table until it meets it.
PyMethodDef kDecisionMethods[] = {
    frame::static_method<&decomposition>("decomposition", kDecompositionSig, "A decomposition into subtasks."),
    frame::static_method<&design>("design", kDesignSig, "An agent design for a subtask."),
    frame::static_method<&recomposition>("recomposition", kRecompositionSig, "A plan recomposition."),
    frame::static_method<&context_injection>("context_injection", kInjectionSig, "A context injection."),
    frame::static_method<&escalation>("escalation", kEscalationSig, "An answer to an escalation."),
    frame::end_of_methods(),
};
// The {0, nullptr} entry ends the slot table and must stay last. There is no Py_tp_new entry, as
// decisions are made through the five static factories.
PyType_Slot kDecisionSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&decision_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&decision_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchReasoningStore

using Store = PyOrchReasoningStore;
constexpr frame::Signature kStoreSig{"OrchReasoningStore.__new__()", {}, 0};

// Each call makes a separate ReasoningStore behind a shared_ptr. That pointer, not the store
// itself, is the value of the Python object, which is what lets emitters refer to the same store
// later. The type is passed on so that the new object belongs to the class Python asked for.
PyObject* store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kStoreSig, args, nargs, kwnames)) return nullptr;
  return Store::create_in(type, std::make_shared<ReasoningStore>());
}

constexpr frame::Signature kRecordsSig{"OrchReasoningStore.records()", {}, 0};
constexpr frame::Param kNodeParams[] = {{"node_id"}};
constexpr frame::Signature kForNodeSig{"OrchReasoningStore.records_for_node()", kNodeParams, 1};
constexpr frame::Signature kLenSig{"OrchReasoningStore.len()", {}, 0};
constexpr frame::Signature kEmptySig{"OrchReasoningStore.is_empty()", {}, 0};
constexpr frame::Signature kSummarySig{"OrchReasoningStore.summary()", {}, 0};

// The list is built afresh on each call, so records emitted later don't appear in a list already
// returned, and changing that list leaves the store as it was.
PyObject* store_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Store> call;
  if (!call.begin(kRecordsSig, self, args, nargs, kwnames)) return nullptr;
  return record_list(call.value()->records());
}
// Shares record_list with store_records, so a node for which the store returns no records gives an
// empty list, not an error.
PyObject* store_for_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Store, 1> call;
  std::string_view node;
  if (!call.begin(kForNodeSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), node)) {
    return nullptr;
  }
  return record_list(call.value()->records_for_node(node));
}
// This is an ordinary method named len. The slot table below has no length slot, so it isn't what
// backs Python's built-in len().
PyObject* store_len(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Store> call;
  if (!call.begin(kLenSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value()->size());
}
PyObject* store_is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Store> call;
  if (!call.begin(kEmptySig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value()->size() == 0);
}
PyObject* store_summary(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Store> call;
  if (!call.begin(kSummarySig, self, args, nargs, kwnames)) return nullptr;
  // The texts are held in a local vector so that they stay alive while the loop turns them into
  // Python strings.
  const std::vector<std::string> texts = call.value()->summary();
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyObject* s = str(texts[i]);
    if (s == nullptr) return nullptr;
    // As in record_list, the list takes over the reference to s, and an early return above
    // releases whatever was filled so far.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}
// The count is read when repr is called, so a store with three records gives
// OrchReasoningStore(records=3).
PyObject* store_repr(PyObject* self) {
  return read_shared<Store>(self, [](const std::shared_ptr<ReasoningStore>& s) {
    return str("OrchReasoningStore(records=" + std::to_string(s->size()) + ")");
  });
}

PyMethodDef kStoreMethods[] = {
    frame::method<&store_records>("records", kRecordsSig, "All records, oldest first."),
    frame::method<&store_for_node>("records_for_node", kForNodeSig, "The records of one plan node, oldest first."),
    frame::method<&store_len>("len", kLenSig, "Number of records."),
    frame::method<&store_is_empty>("is_empty", kEmptySig, "Whether the store holds no record."),
    frame::method<&store_summary>("summary", kSummarySig, "The display text of each record's decision."),
    frame::end_of_methods(),
};
PyType_Slot kStoreSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchTraceEmitter

using Emitter = PyOrchTraceEmitter;
constexpr frame::Param kEmitterParams[] = {{"store"}};
constexpr frame::Signature kEmitterSig{"OrchTraceEmitter.__new__()", kEmitterParams, 1};

// The emitter keeps no records of its own: its value is the store's shared_ptr. The underlying
// store therefore stays alive as long as the emitter does, even after the Python store object has
// gone.
PyObject* emitter_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kEmitterSig, args, nargs, kwnames)) return nullptr;
  // held is declared before extract and lasts until the function returns, so it covers the read of
  // store->value below.
  frame::SharedBorrow held;
  auto* store = Store::extract(a[0], a.name(0), held);
  if (store == nullptr) return nullptr;
  return Emitter::create_in(type, store->value);
}

// The order of these entries fixes the indices used in emitter_emit, from 0 for decision to 4 for
// node_id. Only node_id may be left out; it then counts as None.
constexpr frame::Param kEmitParams[] = {
    {"decision"}, {"rationale"}, {"alternatives"}, {"confidence_bps"}, {"node_id", false, "None"}};
constexpr frame::Signature kEmitSig{"OrchTraceEmitter.emit()", kEmitParams, 5};

// Converts all five arguments before touching the store, so a call with a bad argument returns
// nullptr without recording anything. The decision is extracted first, then the others from left
// to right.
PyObject* emitter_emit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Emitter, 5> call;
  if (!call.begin(kEmitSig, self, args, nargs, kwnames)) return nullptr;
  // Must stay in scope until the return statement, because decision->value is still read there.
  frame::SharedBorrow held;
  auto* decision = PyOrchOrchestrationDecision::extract(call[0], call.name(0), held);
  if (decision == nullptr) return nullptr;
  std::string_view rationale;
  std::vector<std::string> alternatives;
  std::uint16_t confidence = 0;
  std::optional<std::string> node_id;
  if (!frame::arg_str(call[1], call.name(1), rationale) || !arg_str_list(call[2], call.name(2), alternatives) ||
      !frame::arg_u16(call[3], call.name(3), confidence) || !frame::arg_optional_str(call[4], call.name(4), node_id)) {
    return nullptr;
  }
  // The rationale is copied since it is just a view, while alternatives and node_id are locals not
  // needed again and can be moved. The record that orch::emit returns is wrapped for the caller,
  // who gets it without having to query the store.
  return PyOrchReasoningRecord::create(orch::emit(*call.value(), decision->value, std::string(rationale),
                                                  std::move(alternatives), confidence, std::move(node_id)));
}
// store_len is the size of the shared store, not the number of records this emitter made. If two
// emitters on one store each record one decision, both show store_len=2.
PyObject* emitter_repr(PyObject* self) {
  return read_shared<Emitter>(self, [](const std::shared_ptr<ReasoningStore>& s) {
    return str("OrchTraceEmitter(store_len=" + std::to_string(s->size()) + ")");
  });
}

PyMethodDef kEmitterMethods[] = {
    frame::method<&emitter_emit>("emit", kEmitSig, "Record a decision with its rationale."),
    frame::end_of_methods(),
};
PyType_Slot kEmitterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&emitter_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&emitter_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchReasoningRecord

using Record = PyOrchReasoningRecord;

PyObject* rec_id(PyObject* self) {
  return read_shared<Record>(self, [](const ReasoningRecord& r) { return str(r.id); });
}
// A record emitted without a node has an empty optional here, which becomes None in Python.
PyObject* rec_node(PyObject* self) {
  return read_shared<Record>(self,
                             [](const ReasoningRecord& r) -> PyObject* { return r.node_id ? str(*r.node_id) : frame::none(); });
}
// The record holds its decision as text, so this gives a string and not an
// OrchOrchestrationDecision.
PyObject* rec_decision(PyObject* self) {
  return read_shared<Record>(self, [](const ReasoningRecord& r) { return str(r.decision); });
}
PyObject* rec_rationale(PyObject* self) {
  return read_shared<Record>(self, [](const ReasoningRecord& r) { return str(r.rationale); });
}
// Makes a new list on each access, so editing the returned list in Python doesn't alter the
// record.
PyObject* rec_alternatives(PyObject* self) {
  // The return type has to be spelled out because the lambda returns both nullptr and a PyObject*,
  // from which no single type can be deduced.
  return read_shared<Record>(self, [](const ReasoningRecord& r) -> PyObject* {
    frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(r.alternatives.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < r.alternatives.size(); ++i) {
      PyObject* s = str(r.alternatives[i]);
      if (s == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
    }
    return list.release();
  });
}
PyObject* rec_bps(PyObject* self) {
  return read_shared<Record>(self, [](const ReasoningRecord& r) { return PyLong_FromLong(r.confidence_bps); });
}
// Gives the same field as confidence_bps as a fraction, where 10000 stands for 1.0; 8500 becomes
// 0.85. The divisor is a floating-point literal because integer division would turn every value
// below 10000 into 0.
PyObject* rec_confidence(PyObject* self) {
  return read_shared<Record>(self,
                             [](const ReasoningRecord& r) { return PyFloat_FromDouble(r.confidence_bps / 10000.0); });
}
PyObject* rec_timestamp(PyObject* self) {
  return read_shared<Record>(self, [](const ReasoningRecord& r) { return instant_text(r.timestamp); });
}
// Shows the confidence as a percentage, hence the division by 100.0 here against 10000.0 in
// rec_confidence: 8525 is 85.25 percent here and 0.8525 there.
PyObject* rec_repr(PyObject* self) {
  return read_shared<Record>(self, [](const ReasoningRecord& r) {
    return str("OrchReasoningRecord(decision='" + r.decision +
               "', confidence=" + common::shortest_float(r.confidence_bps / 100.0) + "%)");
  });
}

// The table installs getters alone, so the attributes can't be assigned from Python.
// confidence_bps and confidence are two views of one stored number. The end marker must stay last.
PyGetSetDef kRecordGetSets[] = {
    frame::getter<&rec_id>("id", nullptr),
    frame::getter<&rec_node>("node_id", nullptr),
    frame::getter<&rec_decision>("decision", nullptr),
    frame::getter<&rec_rationale>("rationale", nullptr),
    frame::getter<&rec_alternatives>("alternatives", nullptr),
    frame::getter<&rec_bps>("confidence_bps", nullptr),
    frame::getter<&rec_confidence>("confidence", nullptr),
    frame::getter<&rec_timestamp>("timestamp", nullptr),
    frame::end_of_getsets(),
};
// No Py_tp_new entry here: record objects are created by emitter_emit and by record_list.
PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&rec_repr>)},
    {0, nullptr},
};

}  // namespace

// The null between methods and slots is the place of the getter table, which this class doesn't
// have. The class text is written out by hand, whereas the two classes with a constructor
// signature build theirs with frame::class_doc.
frame::ClassSpec OrchOrchestrationDecisionClass::spec() {
  return {"builtins.OrchOrchestrationDecision",
          "The five categories of LLM-driven orchestration decisions.\n\nCreate via static factory methods:\n\n"
          "```python\n"
          "dec = OrchestrationDecision.decomposition(3)\n"
          "dec = OrchestrationDecision.design(\"parse CSV\", True)\n"
          "dec = OrchestrationDecision.recomposition(\"Replace\", 2)\n"
          "dec = OrchestrationDecision.context_injection(\"Semantic\", 4)\n"
          "dec = OrchestrationDecision.escalation(\"Retry\")\n"
          "```",
          kDecisionMethods, nullptr, kDecisionSlots};
}
// Passes the signature that store_new parses with, so the documented constructor and the accepted
// arguments come from one definition.
frame::ClassSpec OrchReasoningStoreClass::spec() {
  return {"builtins.OrchReasoningStore",
          frame::class_doc("OrchReasoningStore", kStoreSig, "Append-only store of reasoning records."), kStoreMethods,
          nullptr, kStoreSlots};
}
// With no getter table, the emitter has no attribute that leads back to its store; a caller who
// wants to read the records has to keep the store object.
frame::ClassSpec OrchTraceEmitterClass::spec() {
  return {"builtins.OrchTraceEmitter",
          frame::class_doc("OrchTraceEmitter", kEmitterSig, "Records orchestration decisions in a reasoning store."),
          kEmitterMethods, nullptr, kEmitterSlots};
}
// The reverse of the other three: a record has getters and no methods, so the method table is the
// null one.
frame::ClassSpec OrchReasoningRecordClass::spec() {
  return {"builtins.OrchReasoningRecord", "A recorded orchestration decision.", nullptr, kRecordGetSets,
          kRecordSlots};
}

}  // namespace quorvel::python::orchestration
