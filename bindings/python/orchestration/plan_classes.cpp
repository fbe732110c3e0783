// OrchComposedPlan, OrchComposedNode, OrchComposedEdge,
// OrchComposedEdgeType, OrchRecompositionAction, OrchRecompositionResult
// and OrchRecoveryStrategy: the executable plan and the planner's repairs
// of it, with their JSON forms.
#include <array>
#include <string>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/planning_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using planning::ComposedEdge;
using planning::ComposedNode;
using planning::ComposedPlan;
using planning::EdgeType;
using planning::RecompositionAction;
using planning::RecompositionResult;
using planning::RecoveryStrategy;

// Shared by the from_json signatures of the plan, the action and the result.
constexpr frame::Param kJsonParams[] = {{"json"}};

// Python takes the short forms and any case; JSON only the exact names.
constexpr std::array<std::string_view, 4> kEdgeSpellings{"data", "data_dependency", "completion",
                                                         "completion_dependency"};
// Maps a spelling to its edge type. On failure out is left alone and parse_variant has already set
// the ValueError, so callers simply return nullptr.
bool read_edge_type(std::string_view text, EdgeType& out) {
  const auto index = parse_variant(OrchEnum::ComposedEdgeType, text, kEdgeSpellings);
  if (!index) return false;
  // Each type owns two neighbouring spellings, so halving the index gives the enumerator: "data"
  // (0) and "data_dependency" (1) give 0, "completion" (2) and "completion_dependency" (3) give 1.
  // Spellings must stay in pairs and in enumerator order.
  out = static_cast<EdgeType>(*index / 2);
  return true;
}


// ---------------------------------------------------------------------------
// OrchComposedEdgeType

constexpr frame::Param kNameParams[] = {{"name"}};
// The count must agree with the parameter list and with the size of frame::Args in the function
// that parses it; the same holds for the other signatures here.
constexpr frame::Signature kEdgeTypeSig{"OrchComposedEdgeType.__new__()", kNameParams, 1};

// The || chain runs left to right and stops at the first failure, whose exception is the one
// Python sees. The conversion must come before read_edge_type, which needs the text in name.
PyObject* edge_type_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  EdgeType t{};
  if (!a.parse(kEdgeTypeSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name) ||
      !read_edge_type(name, t)) {
    return nullptr;
  }
  return PyOrchComposedEdgeType::create_in(type, t);
}
// The spelling given to the constructor is not stored. Objects made from "data" and
// "DATA_DEPENDENCY" hold the same enumerator and so report the same name.
PyObject* edge_type_name(PyObject* self) {
  return read_shared<PyOrchComposedEdgeType>(self, [](EdgeType t) { return str(planning::edge_type_name(t)); });
}
PyObject* edge_type_repr(PyObject* self) {
  return read_shared<PyOrchComposedEdgeType>(self, [](EdgeType t) {
    // Converting the name to std::string first lets + join it with the literals on both sides.
    return str("OrchComposedEdgeType('" + std::string(planning::edge_type_name(t)) + "')");
  });
}
// CPython's attribute descriptors point into a table like this, so it needs static storage. The
// end entry stops the scan, and new getters go before it.
PyGetSetDef kEdgeTypeGetSets[] = {
    frame::getter<&edge_type_name>("name", nullptr),
    frame::end_of_getsets(),
};
// The zero entry ends the slot list. There is no Py_tp_str, so str() falls back to the repr.
PyType_Slot kEdgeTypeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&edge_type_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&edge_type_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchComposedEdge

constexpr frame::Param kEdgeParams[] = {{"from_node"}, {"to_node"}, {"edge_type", false, "\"data_dependency\""}};
// The quoted default in kEdgeParams is not converted by edge_new, so it has to agree with the
// value a fresh ComposedEdge starts with.
constexpr frame::Signature kEdgeSig{"OrchComposedEdge.__new__()", kEdgeParams, 3};

// Fills a local edge and moves it into the Python object once every argument has converted, so a
// failure leaves no half-built object. The node names are stored as given; there is no plan here
// to look them up in.
PyObject* edge_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  ComposedEdge e;
  if (!a.parse(kEdgeSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), e.from) ||
      !frame::arg_text(a[1], a.name(1), e.to)) {
    return nullptr;
  }
  // Only an omitted argument takes the default; None is refused as a non-str.
  if (a[2] != nullptr) {
    std::string_view text;
    // Python callers may use a short form here, so "completion" and "Completion_Dependency" give
    // the same edge.
    if (!frame::arg_str(a[2], a.name(2), text) || !read_edge_type(text, e.edge_type)) return nullptr;
  }
  return PyOrchComposedEdge::create_in(type, std::move(e));
}
PyObject* edge_from(PyObject* self) {
  return read_shared<PyOrchComposedEdge>(self, [](const ComposedEdge& e) { return str(e.from); });
}
PyObject* edge_to(PyObject* self) {
  return read_shared<PyOrchComposedEdge>(self, [](const ComposedEdge& e) { return str(e.to); });
}
// The edge holds a bare enumerator, which is wrapped for Python on reading. The constructor takes
// a str instead, so copying an edge from Python means passing edge.edge_type.name.
PyObject* edge_kind(PyObject* self) {
  return read_shared<PyOrchComposedEdge>(
      self, [](const ComposedEdge& e) { return PyOrchComposedEdgeType::create(e.edge_type); });
}
// Leaves out the edge type, so a data edge and a completion edge between the same two nodes print
// alike, for example OrchComposedEdge(a -> b).
PyObject* edge_repr(PyObject* self) {
  return read_shared<PyOrchComposedEdge>(
      self, [](const ComposedEdge& e) { return str("OrchComposedEdge(" + e.from + " -> " + e.to + ")"); });
}
PyGetSetDef kEdgeGetSets[] = {
    frame::getter<&edge_from>("from_node", nullptr),
    frame::getter<&edge_to>("to_node", nullptr),
    frame::getter<&edge_kind>("edge_type", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kEdgeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&edge_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&edge_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchComposedNode

constexpr frame::Param kNodeParams[] = {{"node_id"}, {"subtask_index"}, {"description"}, {"optional", false, "False"}};
// "False" is the default for optional; node_new leaves the field untouched when the argument is
// omitted, so ComposedNode's own initial value has to agree.
constexpr frame::Signature kNodeSig{"OrchComposedNode.__new__()", kNodeParams, 4};

// Required fields convert in parameter order, and the flag is converted when it was passed. The
// null test must stand before arg_flag, because an omitted argument is a null pointer.
PyObject* node_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  ComposedNode n;
  if (!a.parse(kNodeSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), n.node_id) ||
      !frame::arg_u64(a[1], a.name(1), n.subtask_index) || !frame::arg_text(a[2], a.name(2), n.description) ||
      (a[3] != nullptr && !frame::arg_flag(a[3], a.name(3), n.optional))) {
    return nullptr;
  }
  return PyOrchComposedNode::create_in(type, std::move(n));
}
PyObject* node_id(PyObject* self) {
  return read_shared<PyOrchComposedNode>(self, [](const ComposedNode& n) { return str(n.node_id); });
}
// The index is read as an unsigned 64-bit number, so it goes back the same way. A signed
// conversion would show values from 2^63 upwards as negative.
PyObject* node_index(PyObject* self) {
  return read_shared<PyOrchComposedNode>(
      self, [](const ComposedNode& n) { return PyLong_FromUnsignedLongLong(n.subtask_index); });
}
PyObject* node_description(PyObject* self) {
  return read_shared<PyOrchComposedNode>(self, [](const ComposedNode& n) { return str(n.description); });
}
PyObject* node_optional(PyObject* self) {
  return read_shared<PyOrchComposedNode>(self, [](const ComposedNode& n) { return frame::boolean(n.optional); });
}
// Writes the flag in lower case, unlike Python's own True and False: OrchComposedNode('n1',
// optional=false). The index and description are left out, and the id is inserted without
// escaping.
PyObject* node_repr(PyObject* self) {
  return read_shared<PyOrchComposedNode>(self, [](const ComposedNode& n) {
    return str("OrchComposedNode('" + n.node_id + "', optional=" + (n.optional ? "true" : "false") + ")");
  });
}
PyGetSetDef kNodeGetSets[] = {
    frame::getter<&node_id>("node_id", nullptr),
    frame::getter<&node_index>("subtask_index", nullptr),
    frame::getter<&node_description>("description", nullptr),
    frame::getter<&node_optional>("optional", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kNodeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&node_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&node_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchComposedPlan

using Plan = PyOrchComposedPlan;

constexpr frame::Param kPlanParams[] = {{"name"}, {"nodes"}, {"edges"}};
// The three positions correspond to a[0], a[1] and a[2] in plan_new, so reordering the list means
// changing the indices there too.
constexpr frame::Signature kPlanSig{"OrchComposedPlan.__new__()", kPlanParams, 3};

// Builds the plan from Python lists of OrchComposedNode and OrchComposedEdge objects, with nodes
// converted before edges. The step is pure conversion: edge ends are not compared with node ids,
// and an edge keeps whatever names it was made with.
PyObject* plan_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  ComposedPlan p;
  if (!a.parse(kPlanSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), p.name) ||
      !arg_record_list<PyOrchComposedNode>(a[1], a.name(1), p.nodes) ||
      !arg_record_list<PyOrchComposedEdge>(a[2], a.name(2), p.edges)) {
    return nullptr;
  }
  return Plan::create_in(type, std::move(p));
}
PyObject* plan_name(PyObject* self) {
  return read_shared<Plan>(self, [](const ComposedPlan& p) { return str(p.name); });
}
// Builds a Python list from the C++ vector, so appending to the returned list does not change the
// plan. To alter a plan from Python, make a new one from the edited lists.
PyObject* plan_nodes(PyObject* self) {
  return read_shared<Plan>(self, [](const ComposedPlan& p) { return frame::list_of_new<PyOrchComposedNode>(p.nodes); });
}
// As with nodes, the list is separate from the plan's own vector.
PyObject* plan_edges(PyObject* self) {
  return read_shared<Plan>(self, [](const ComposedPlan& p) { return frame::list_of_new<PyOrchComposedEdge>(p.edges); });
}
// Gives sizes instead of contents, for example OrchComposedPlan('p', 3 nodes, 2 edges). The nouns
// stay plural, so a single node shows as "1 nodes".
PyObject* plan_repr(PyObject* self) {
  return read_shared<Plan>(self, [](const ComposedPlan& p) {
    return str("OrchComposedPlan('" + p.name + "', " + std::to_string(p.nodes.size()) + " nodes, " +
               std::to_string(p.edges.size()) + " edges)");
  });
}

constexpr frame::Signature kPlanFromJsonSig{"OrchComposedPlan.from_json()", kJsonParams, 1};
// An empty parameter list with count 0: the method works on self alone.
constexpr frame::Signature kPlanToJsonSig{"OrchComposedPlan.to_json()", {}, 0};

// A static method, so its first parameter is unused and no type is passed in. That is why it ends
// in create, where the constructor uses create_in with the type it was given.
PyObject* plan_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  ComposedPlan p;
  if (!a.parse(kPlanFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !read_json_arg(text, planning::read_composed_plan, p)) {
    return nullptr;
  }
  return Plan::create(std::move(p));
}
// Methods with an argument list go through MethodCall, whose begin handles self and the arguments
// together and must succeed before value() is used. The getters take no arguments and use
// read_shared.
PyObject* plan_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Plan> call;
  if (!call.begin(kPlanToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return str(planning::composed_plan_text(call.value()));
}

// CPython keeps pointers into method tables too, so this one is static and ends with its own end
// entry.
PyMethodDef kPlanMethods[] = {
    frame::method<&plan_to_json>("to_json", kPlanToJsonSig, "Serialize to JSON."),
    frame::static_method<&plan_from_json>("from_json", kPlanFromJsonSig, "Deserialize from JSON."),
    frame::end_of_methods(),
};
PyGetSetDef kPlanGetSets[] = {
    frame::getter<&plan_name>("name", nullptr),
    frame::getter<&plan_nodes>("nodes", nullptr),
    frame::getter<&plan_edges>("edges", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kPlanSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&plan_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&plan_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchRecompositionAction

using Action = PyOrchRecompositionAction;
using A = RecompositionAction;

// Used by both retry_node and remove_node, which take the same single argument.
constexpr frame::Param kNodeIdParams[] = {{"node_id"}};
constexpr frame::Param kReplaceParams[] = {{"old_node_id"}, {"new_description"}, {"new_capabilities"}};
constexpr frame::Param kSkipParams[] = {{"node_id"}, {"reason"}};
// The new node gets no id from the caller: the list has a description, capabilities and the nodes
// it depends on.
constexpr frame::Param kAddParams[] = {{"description"}, {"capabilities"}, {"depends_on"}};
constexpr frame::Param kReasonParams[] = {{"reason"}};
// The signatures name the Python methods, while the functions behind them have shorter names;
// kActionMethods ties the two together.
constexpr frame::Signature kRetrySig{"OrchRecompositionAction.retry_node()", kNodeIdParams, 1};
constexpr frame::Signature kReplaceSig{"OrchRecompositionAction.replace_node()", kReplaceParams, 3};
constexpr frame::Signature kSkipSig{"OrchRecompositionAction.skip_node()", kSkipParams, 2};
constexpr frame::Signature kAddSig{"OrchRecompositionAction.add_node()", kAddParams, 3};
constexpr frame::Signature kRemoveSig{"OrchRecompositionAction.remove_node()", kNodeIdParams, 1};
constexpr frame::Signature kAbortSig{"OrchRecompositionAction.abort_plan()", kReasonParams, 1};

// The six factories share this pattern: fill one alternative's struct, then wrap it in A. The type
// of v alone selects the kind of action, so no tag is passed and the struct must match the
// signature used.
PyObject* action_retry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  A::RetryNode v;
  if (!a.parse(kRetrySig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.node_id)) return nullptr;
  return Action::create(A{std::move(v)});
}
// Names the node to replace and describes its successor. A static factory has no plan at hand, so
// whether old_node_id exists is not decided here.
PyObject* action_replace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  A::ReplaceNode v;
  if (!a.parse(kReplaceSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.old_node_id) ||
      !frame::arg_text(a[1], a.name(1), v.new_description) || !arg_str_list(a[2], a.name(2), v.new_capabilities)) {
    return nullptr;
  }
  return Action::create(A{std::move(v)});
}
// Both the node and the reason are required; a caller without a reason still has to pass a string.
PyObject* action_skip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  A::SkipNode v;
  if (!a.parse(kSkipSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.node_id) ||
      !frame::arg_text(a[1], a.name(1), v.reason)) {
    return nullptr;
  }
  return Action::create(A{std::move(v)});
}
// Capabilities and dependencies are both lists of strings, so swapping them would convert without
// an error. Keep the order of a[1] and a[2] in step with kAddParams.
PyObject* action_add(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  A::AddNode v;
  if (!a.parse(kAddSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.description) ||
      !arg_str_list(a[1], a.name(1), v.capabilities) || !arg_str_list(a[2], a.name(2), v.depends_on)) {
    return nullptr;
  }
  return Action::create(A{std::move(v)});
}
// Differs from action_retry in the struct and the signature alone. Mixing up the struct would
// still compile, and would turn a removal into a retry.
PyObject* action_remove(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  A::RemoveNode v;
  if (!a.parse(kRemoveSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.node_id)) return nullptr;
  return Action::create(A{std::move(v)});
}
// Applies to the plan as a whole, so it carries a reason and no node id.
PyObject* action_abort(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  A::AbortPlan v;
  if (!a.parse(kAbortSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.reason)) return nullptr;
  return Action::create(A{std::move(v)});
}

constexpr frame::Signature kActionFromJsonSig{"OrchRecompositionAction.from_json()", kJsonParams, 1};
constexpr frame::Signature kActionToJsonSig{"OrchRecompositionAction.to_json()", {}, 0};

PyObject* action_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  // Starts as a default action that the reader overwrites. It does not reach Python if reading
  // fails, because the function returns first.
  A action;
  if (!a.parse(kActionFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !read_json_arg(text, planning::read_recomposition_action, action)) {
    return nullptr;
  }
  return Action::create(std::move(action));
}
// Turns whichever kind of action is stored into text; the kind comes from the value itself, so one
// method serves all six factories.
PyObject* action_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Action> call;
  if (!call.begin(kActionToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return str(planning::recomposition_action_text(call.value()));
}
// Tells Python code which kind of action it holds, without parsing the JSON form.
PyObject* action_type(PyObject* self) {
  return read_shared<Action>(self, [](const A& a) { return str(planning::action_tag(a)); });
}
// Shows the tag without the fields, so two retries of different nodes print the same.
PyObject* action_repr(PyObject* self) {
  return read_shared<Action>(
      self, [](const A& a) { return str("OrchRecompositionAction('" + std::string(planning::action_tag(a)) + "')"); });
}

// The factories and from_json are static and are called on the class; to_json is the one entry
// here that needs an instance.
PyMethodDef kActionMethods[] = {
    frame::static_method<&action_retry>("retry_node", kRetrySig, "Create a retry_node action."),
    frame::static_method<&action_skip>("skip_node", kSkipSig, "Create a skip_node action."),
    frame::static_method<&action_remove>("remove_node", kRemoveSig, "Create a remove_node action."),
    frame::static_method<&action_abort>("abort_plan", kAbortSig, "Create an abort_plan action."),
    frame::static_method<&action_replace>("replace_node", kReplaceSig, "Create a replace_node action."),
    frame::static_method<&action_add>("add_node", kAddSig, "Create an add_node action."),
    frame::method<&action_to_json>("to_json", kActionToJsonSig, ""),
    frame::static_method<&action_from_json>("from_json", kActionFromJsonSig, ""),
    frame::end_of_methods(),
};
// The fields of an action, such as its node id or reason, have no getters.
PyGetSetDef kActionGetSets[] = {
    frame::getter<&action_type>("action_type", "The action type name."),
    frame::end_of_getsets(),
};
// Unlike the other slot tables here, this one has no Py_tp_new; actions are made by the static
// factories or from_json.
PyType_Slot kActionSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&action_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchRecoveryStrategy

constexpr frame::Signature kStrategySig{"OrchRecoveryStrategy.__new__()", kNameParams, 1};

// Takes the five full names in any letter case, with no short forms as edge types have.
// read_strategy is defined below, outside the unnamed namespace.
PyObject* strategy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  RecoveryStrategy s{};
  if (!a.parse(kStrategySig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name) ||
      !read_strategy(name, s)) {
    return nullptr;
  }
  return PyOrchRecoveryStrategy::create_in(type, s);
}
// Serves both as the name getter and as the str() slot, so the two give the same text.
PyObject* strategy_name_get(PyObject* self) {
  return read_shared<PyOrchRecoveryStrategy>(self, [](RecoveryStrategy s) { return str(strategy_name(s)); });
}
PyObject* strategy_repr(PyObject* self) {
  return read_shared<PyOrchRecoveryStrategy>(
      self, [](RecoveryStrategy s) { return str("OrchRecoveryStrategy('" + strategy_name(s) + "')"); });
}
PyGetSetDef kStrategyGetSets[] = {
    frame::getter<&strategy_name_get>("name", nullptr),
    frame::end_of_getsets(),
};
// With Py_tp_str set, str() gives the bare name, such as retry, while repr() gives
// OrchRecoveryStrategy('retry').
PyType_Slot kStrategySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&strategy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&strategy_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&strategy_name_get>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchRecompositionResult

using Recomposition = PyOrchRecompositionResult;

constexpr frame::Param kResultParams[] = {{"strategy"}, {"description"}, {"actions"}};
constexpr frame::Signature kResultSig{"OrchRecompositionResult.__new__()", kResultParams, 3};

// The strategy and the actions are stored side by side without being compared, so a "skip" result
// may carry any list of actions, including an empty one.
PyObject* result_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string_view strategy;
  RecompositionResult r;
  // The name is parsed only once all three arguments have converted, so a
  // bad actions argument is reported before a bad strategy name.
  if (!a.parse(kResultSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), strategy) ||
      !frame::arg_text(a[1], a.name(1), r.description) || !arg_record_list<Action>(a[2], a.name(2), r.actions) ||
      !read_strategy(strategy, r.strategy)) {
    return nullptr;
  }
  return Recomposition::create_in(type, std::move(r));
}
// Returns an OrchRecoveryStrategy although the constructor takes a str. Passing a strategy on to a
// new result therefore needs its name.
PyObject* result_strategy(PyObject* self) {
  return read_shared<Recomposition>(
      self, [](const RecompositionResult& r) { return PyOrchRecoveryStrategy::create(r.strategy); });
}
PyObject* result_description(PyObject* self) {
  return read_shared<Recomposition>(self, [](const RecompositionResult& r) { return str(r.description); });
}
// A list built from the stored vector; editing it leaves the result unchanged.
PyObject* result_actions(PyObject* self) {
  return read_shared<Recomposition>(self,
                                    [](const RecompositionResult& r) { return frame::list_of_new<Action>(r.actions); });
}
// Gives the number of actions, not their kinds: OrchRecompositionResult(strategy='retry', 2
// actions).
PyObject* result_repr(PyObject* self) {
  return read_shared<Recomposition>(self, [](const RecompositionResult& r) {
    return str("OrchRecompositionResult(strategy='" + strategy_name(r.strategy) + "', " +
               std::to_string(r.actions.size()) + " actions)");
  });
}

constexpr frame::Signature kResultFromJsonSig{"OrchRecompositionResult.from_json()", kJsonParams, 1};
constexpr frame::Signature kResultToJsonSig{"OrchRecompositionResult.to_json()", {}, 0};

// Follows the same path as plan_from_json, with the reader for results filling the strategy,
// description and actions in one step.
PyObject* result_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  RecompositionResult r;
  if (!a.parse(kResultFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !read_json_arg(text, planning::read_recomposition_result, r)) {
    return nullptr;
  }
  return Recomposition::create(std::move(r));
}
// The text covers the whole result, so its actions need no separate to_json calls.
PyObject* result_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Recomposition> call;
  if (!call.begin(kResultToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return str(planning::recomposition_result_text(call.value()));
}

PyMethodDef kResultMethods[] = {
    frame::method<&result_to_json>("to_json", kResultToJsonSig, "Serialize to JSON."),
    frame::static_method<&result_from_json>("from_json", kResultFromJsonSig, "Deserialize from JSON."),
    frame::end_of_methods(),
};
PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_strategy>("strategy", nullptr),
    frame::getter<&result_description>("description", nullptr),
    frame::getter<&result_actions>("actions", nullptr),
    frame::end_of_getsets(),
};
// No Py_tp_str here, so str() of a result shows the repr.
PyType_Slot kResultSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&result_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

}  // namespace

// Used in both directions: a position becomes an enumerator in read_strategy, and an enumerator
// becomes a position in strategy_name. The order must follow RecoveryStrategy, and the names must
// be lower case because parse_variant folds the input but not this list.
constexpr std::array<std::string_view, 5> kStrategyNames{"retry", "replace", "skip", "restructure", "abort"};
// "Restructure" is folded to "restructure", found at index 3 and cast to the enumerator with value
// 3. An unknown name leaves out unchanged, with the ValueError set.
bool read_strategy(std::string_view text, RecoveryStrategy& out) {
  const auto index = parse_variant(OrchEnum::RecoveryStrategy, text, kStrategyNames);
  if (!index) return false;
  out = static_cast<RecoveryStrategy>(*index);
  return true;
}
// Indexes without a range check, so s must be one of the five enumerators.
std::string strategy_name(RecoveryStrategy s) { return std::string(kStrategyNames[static_cast<std::size_t>(s)]); }

// The fields are the type name, the doc text, then the method, getter and slot tables. nullptr
// stands for no methods.
frame::ClassSpec OrchComposedEdgeTypeClass::spec() {
  return {"builtins.OrchComposedEdgeType",
          frame::class_doc("OrchComposedEdgeType", kEdgeTypeSig,
                           "Edge type in a composed plan.\n\nValues: ``\"data_dependency\"``, "
                           "``\"completion_dependency\"``."),
          nullptr, kEdgeTypeGetSets, kEdgeTypeSlots};
}
// An edge has no methods of its own; its JSON form is written as part of a plan.
frame::ClassSpec OrchComposedEdgeClass::spec() {
  return {"builtins.OrchComposedEdge", frame::class_doc("OrchComposedEdge", kEdgeSig, "An edge in a composed plan."),
          nullptr, kEdgeGetSets, kEdgeSlots};
}
frame::ClassSpec OrchComposedNodeClass::spec() {
  return {"builtins.OrchComposedNode", frame::class_doc("OrchComposedNode", kNodeSig, "A node in a composed plan."),
          nullptr, kNodeGetSets, kNodeSlots};
}
// Plans have a method table as well, for to_json and from_json.
frame::ClassSpec OrchComposedPlanClass::spec() {
  return {"builtins.OrchComposedPlan",
          frame::class_doc("OrchComposedPlan", kPlanSig, "A composed plan with nodes and edges."), kPlanMethods,
          kPlanGetSets, kPlanSlots};
}
// The doc is a plain string rather than class_doc with a signature, since this class defines no
// constructor to describe.
frame::ClassSpec OrchRecompositionActionClass::spec() {
  return {"builtins.OrchRecompositionAction", "A typed recomposition action. Serialize/deserialize via JSON.",
          kActionMethods, kActionGetSets, kActionSlots};
}
frame::ClassSpec OrchRecompositionResultClass::spec() {
  return {"builtins.OrchRecompositionResult",
          frame::class_doc("OrchRecompositionResult", kResultSig,
                           "Recomposition result with strategy and typed actions."),
          kResultMethods, kResultGetSets, kResultSlots};
}
// The values in the doc repeat kStrategyNames by hand, so a change to one needs the same change in
// the other.
frame::ClassSpec OrchRecoveryStrategyClass::spec() {
  return {"builtins.OrchRecoveryStrategy",
          frame::class_doc("OrchRecoveryStrategy", kStrategySig,
                           "Recovery strategy for failure handling.\n\nValues: \"retry\", \"replace\", \"skip\", "
                           "\"restructure\", \"abort\"."),
          nullptr, kStrategyGetSets, kStrategySlots};
}

}  // namespace quorvel::python::orchestration
