// Plan, PlanNode and PlanEdge: a layer-3 plan built from Python (nodes,
// then edges), inspected, validated and carried as JSON. Every value handed
// in or out is a copy; a plan changes only through add_node and add_edge.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/agent_value_classes.hpp"
#include "l3/plan_json_form.hpp"
#include "l3/plan_value_classes.hpp"
#include "tamrix/l3/plan_json.hpp"
#include "trust_directory/constraint_envelope_class.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::EdgeType;
using tamrix::l3::Plan;
using tamrix::l3::PlanEdge;
using tamrix::l3::PlanNode;
using NodeKind = tamrix::l3::PlanNodeState::Kind;

// Lets Python assemble a plan graph piece by piece and read it back. Nodes and edges are made as
// separate objects, then copied into a Plan by add_node and add_edge, so a node's inputs have to
// be set before it is added. Plan.validate reports structural errors as a list of texts, while
// failed conversions, refused nodes and bad JSON raise exceptions. The getters, node_ids and
// get_node return new Python objects built from the held values. Each class ends in tables that
// its spec() function passes to the framework.
constexpr std::string_view kEdgeTypeNames[] = {"DataDependency", "CompletionDependency", "CoStart"};

// ---------------------------------------------------------------------------
// Plan

constexpr frame::Param kPlanParams[] = {{"name"}, {"envelope", false}, {"gradient", false}};
// Only the name is required. The count has to match the entries in kPlanParams and the size of
// Args in plan_new.
constexpr frame::Signature kPlanSig{"Plan.__new__()", kPlanParams, 3};

// Collects the three parts in locals and creates the plan only when all of them converted. A later
// change to the gradient object, for instance through set_dimension_threshold, does not reach a
// plan that was made from it.
PyObject* plan_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string name;
  tamrix::ConstraintEnvelope envelope;
  tamrix::l3::PlanGradient gradient;
  // An envelope or gradient that frame::given does not count as given is skipped, and its
  // default-constructed local is used. This differs from the plain null tests in gradient_new.
  if (!a.parse(kPlanSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), name) ||
      (frame::given(a[1]) && !copy_constraint_envelope(a[1], a.name(1), envelope)) ||
      (frame::given(a[2]) && !frame::copy_instance<PyPlanGradient>(a[2], a.name(2), gradient))) {
    return nullptr;
  }
  // The locals are not used again, so they are moved into the plan instead of being copied a
  // second time.
  return PyPlan::create_in(type, Plan::create(std::move(name), std::move(envelope), std::move(gradient)));
}

constexpr frame::Param kNodeArg[] = {{"node"}};
constexpr frame::Signature kAddNodeSig{"Plan.add_node()", kNodeArg, 1};

// Copies the node out of its Python object and then offers the copy to the plan. The caller's node
// stays usable and independent: adding inputs to it afterwards does not change the plan.
PyObject* add_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPlan, 1> call;
  PlanNode node;
  // begin has to succeed before call[0] can be read. A wrong argument ends the call before the
  // plan's own add_node is reached.
  if (!call.begin(kAddNodeSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::copy_instance<PyPlanNode>(call[0], call.name(0), node)) {
    return nullptr;
  }
  // The plan can refuse a node, and the refusal reaches Python as a ValueError carrying the plan's
  // own message.
  auto added = call.value().add_node(std::move(node));
  if (!added) {
    frame::raise(PyExc_ValueError, added.error().to_string());
    return nullptr;
  }
  return frame::none();
}

constexpr frame::Param kEdgeArg[] = {{"edge"}};
constexpr frame::Signature kAddEdgeSig{"Plan.add_edge()", kEdgeArg, 1};

// Works like add_node up to the insertion: the edge is copied first, and a failed conversion
// leaves the plan as it was.
PyObject* add_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPlan, 1> call;
  PlanEdge edge;
  if (!call.begin(kAddEdgeSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::copy_instance<PyPlanEdge>(call[0], call.name(0), edge)) {
    return nullptr;
  }
  // There is no result to examine here, so a refusal is not reported the way it is in add_node.
  // Structural errors are reported by Plan.validate, which callers run once the graph is built.
  call.value().add_edge(std::move(edge));
  return frame::none();
}

constexpr frame::Signature kNodeIdsSig{"Plan.node_ids()", {}, 0};

// Returns the keys in sorted order, so the list does not depend on how the node container happens
// to iterate. An empty plan gives an empty list.
PyObject* node_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPlan> call;
  if (!call.begin(kNodeIdsSig, self, args, nargs, kwnames)) return nullptr;
  // Sorting pointers avoids copying every key. They point into the plan's own map, which nothing
  // changes before the list has been built.
  std::vector<const std::string*> keys;
  keys.reserve(call.value().nodes.size());
  for (const auto& entry : call.value().nodes) keys.push_back(&entry.first);
  // std::string compares as unsigned bytes, so this is UTF-8 byte order.
  std::sort(keys.begin(), keys.end(), [](const std::string* x, const std::string* y) { return *x < *y; });
  return frame::list_of(keys, [](const std::string* k) { return frame::str(*k); });
}

constexpr frame::Param kNodeIdArg[] = {{"node_id"}};
constexpr frame::Signature kGetNodeSig{"Plan.get_node()", kNodeIdArg, 1};

// Looks up one node by its exact id. The result is a copy, so calling add_input on it changes the
// copy and leaves the plan's node alone.
PyObject* get_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPlan, 1> call;
  std::string_view id;
  if (!call.begin(kGetNodeSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) {
    return nullptr;
  }
  auto found = call.value().nodes.find(std::string(id));
  // An unknown id is an ordinary answer and gives None, not an exception. An id of the wrong type
  // has already failed above.
  if (found == call.value().nodes.end()) return frame::none();
  return PyPlanNode::create(found->second);
}

constexpr frame::Param kPlanArg[] = {{"plan"}};
constexpr frame::Signature kValidateSig{"Plan.validate()", kPlanArg, 1};

// This is a static method: the plan comes in as an argument, as in Plan.validate(plan), and the
// first parameter is ignored. A plan with errors is a normal result, so an exception here means a
// bad call or a failed allocation, not an invalid plan.
PyObject* validate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  // held is declared at function level so that the borrow lasts while plan is in use. In a
  // narrower scope it would end before the errors had been turned into strings.
  frame::SharedBorrow held;
  if (!a.parse(kValidateSig, args, nargs, kwnames)) return nullptr;
  auto* plan = PyPlan::extract(a[0], a.name(0), held);
  if (plan == nullptr) return nullptr;
  auto valid = plan->value.validate();
  // A valid plan gives a new empty list, so callers can test the result for truth: an empty list
  // is false in Python.
  if (valid) return PyList_New(0);
  // Each error becomes one string, so a single call can report several problems.
  return frame::list_of(valid.error(), [](const tamrix::l3::ValidationError& e) { return frame::str(e.to_string()); });
}

constexpr frame::Signature kPlanToJsonSig{"Plan.to_json()", {}, 0};

// Writes the plan as text. Unlike the writers for events and gradients, this one returns a result
// that has to be tested.
PyObject* plan_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPlan> call;
  if (!call.begin(kPlanToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  out.reserve(128);
  // If writing fails, out may hold part of the text. It is dropped with the function's locals, and
  // Python sees only the ValueError.
  auto written = l3::write_plan(out, call.value());
  if (!written) {
    frame::raise(PyExc_ValueError, written.error());
    return nullptr;
  }
  return frame::str(out);
}

constexpr frame::Param kJsonArg[] = {{"s"}};
constexpr frame::Signature kPlanFromJsonSig{"Plan.from_json()", kJsonArg, 1};

// Turns JSON text into a new plan. Text that cannot be read raises ValueError; Plan.validate is
// not called from here, so a caller who wants the list of structural errors asks for it
// separately.
PyObject* plan_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kPlanFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = l3::read_plan(text);
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  return PyPlan::create(std::move(*read));
}

PyObject* plan_id(PyObject* self) {
  return frame::read_shared<PyPlan>(self, [](const Plan& p) { return frame::str(p.plan_id); });
}
PyObject* plan_name(PyObject* self) {
  return frame::read_shared<PyPlan>(self, [](const Plan& p) { return frame::str(p.name); });
}
PyObject* node_count(PyObject* self) {
  return frame::read_shared<PyPlan>(self, [](const Plan& p) { return PyLong_FromSize_t(p.nodes.size()); });
}
PyObject* edge_count(PyObject* self) {
  return frame::read_shared<PyPlan>(self, [](const Plan& p) { return PyLong_FromSize_t(p.edges.size()); });
}
// Looks at nodes only, so edges do not count: a plan with edges but no nodes still reports True.
PyObject* is_empty(PyObject* self) {
  return frame::read_shared<PyPlan>(self, [](const Plan& p) { return frame::boolean(p.nodes.empty()); });
}
// Wraps the state as it is at the time of the call. Reading the attribute again makes another
// object.
PyObject* plan_state(PyObject* self) {
  return frame::read_shared<PyPlan>(self, [](const Plan& p) { return PyPlanState::create(p.state); });
}
PyObject* suspension(PyObject* self) {
  return frame::read_shared<PyPlan>(self, [](const Plan& p) {
    // The record is dereferenced only when there is one; otherwise the result is None.
    return p.suspension ? PySuspensionRecord::create(*p.suspension) : frame::none();
  });
}

// Shows counts instead of contents, so the text stays short for a large plan. One named review
// with two nodes and one edge begins "Plan(name=review, nodes=2, edges=1".
PyObject* plan_repr(PyObject* self) {
  return frame::read_shared<PyPlan>(self, [](const Plan& p) {
    return frame::str("Plan(name=" + p.name + ", nodes=" + std::to_string(p.nodes.size()) +
                      ", edges=" + std::to_string(p.edges.size()) + ", state=" + std::string(p.state.label()) + ")");
  });
}

// validate and from_json are entered as static methods and do not use a self object; the other
// entries work on the plan they are called on.
PyMethodDef kPlanMethods[] = {
    frame::method<&add_node>("add_node", kAddNodeSig, "Adds a node to the plan."),
    frame::method<&add_edge>("add_edge", kAddEdgeSig, "Adds an edge to the plan."),
    frame::method<&node_ids>("node_ids", kNodeIdsSig, "Returns a list of all node IDs in the plan."),
    frame::method<&get_node>("get_node", kGetNodeSig, "Returns a node by ID, or None if not found."),
    frame::static_method<&validate>(
        "validate", kValidateSig,
        "Validates the plan structure and returns a list of error messages.\nReturns an empty list if the plan is valid."),
    frame::method<&plan_to_json>("to_json", kPlanToJsonSig, "Serializes to a JSON string."),
    frame::static_method<&plan_from_json>("from_json", kPlanFromJsonSig, "Deserializes from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kPlanGetSets[] = {
    frame::getter<&plan_id>("plan_id", "The unique plan ID."),
    frame::getter<&plan_name>("name", "The plan name."),
    frame::getter<&node_count>("node_count", "Number of nodes in the plan."),
    frame::getter<&edge_count>("edge_count", "Number of edges in the plan."),
    frame::getter<&is_empty>("is_empty", "Returns True if the plan has no nodes."),
    frame::getter<&plan_state>("state", "The current plan state."),
    frame::getter<&suspension>("suspension",
                               "VIRN N3 \xe2\x80\x94 present while the plan is suspended; carries the reason\n"
                               "and execution-frontier snapshot needed to resume from the exact\n"
                               "suspension point. Returns ``None`` when the plan is not suspended."),
    frame::end_of_getsets(),
};

PyType_Slot kPlanSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&plan_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&plan_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// PlanNode

constexpr frame::Param kNodeParams[] = {{"node_id"}, {"agent_spec"}, {"optional", false, "False"}};
constexpr frame::Signature kNodeSig{"PlanNode.__new__()", kNodeParams, 3};

// Both the id and the spec are required. The spec is copied into the node, so one AgentSpec object
// can serve several nodes without tying them together.
PyObject* node_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string id;
  tamrix::l3::AgentSpec spec;
  bool optional = false;
  // The optional flag is converted only if its slot was filled; otherwise the local keeps false,
  // in line with the "False" shown in kNodeParams.
  if (!a.parse(kNodeSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), id) ||
      !frame::copy_instance<PyAgentSpec>(a[1], a.name(1), spec) ||
      (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), optional))) {
    return nullptr;
  }
  return PyPlanNode::create_in(type, PlanNode::of(std::move(id), std::move(spec), optional));
}

constexpr frame::Param kInputParams[] = {{"key"}, {"source"}};
constexpr frame::Signature kAddInputSig{"PlanNode.add_input()", kInputParams, 2};

// Maps a local input name to the output of another node. The name is converted before the source
// is examined, so with two bad arguments the error is about the name.
PyObject* add_input(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPlanNode, 2> call;
  std::string input;
  if (!call.begin(kAddInputSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::arg_text(call[0], call.name(0), input)) {
    return nullptr;
  }
  // source points into the object that held borrows, so held has to live until the copy below is
  // made. Being declared after call, it is also released before call is.
  frame::SharedBorrow held;
  const tamrix::l3::PlanNodeOutput* source = extract_plan_node_output_arg(call[1], held, call.name(1));
  if (source == nullptr) return nullptr;
  // The source is copied into the node, so the Python object can go away afterwards. A key used
  // twice keeps only the later source: mapping "draft" to one output and then to another leaves
  // the second.
  call.value().input_mapping.insert_or_assign(std::move(input), *source);
  return frame::none();
}

PyObject* node_id(PyObject* self) {
  return frame::read_shared<PyPlanNode>(self, [](const PlanNode& n) { return frame::str(n.node_id); });
}
PyObject* node_optional(PyObject* self) {
  return frame::read_shared<PyPlanNode>(self, [](const PlanNode& n) { return frame::boolean(n.optional); });
}
PyObject* node_state(PyObject* self) {
  return frame::read_shared<PyPlanNode>(
      self, [](const PlanNode& n) { return frame::str(tamrix::l3::node_state_label(n.state.kind)); });
}
// Completed, Failed and Skipped are the kinds that count as terminal, and any other gives False. A
// new final kind has to be added to this test, or it will be reported as still open.
PyObject* node_is_terminal(PyObject* self) {
  return frame::read_shared<PyPlanNode>(self, [](const PlanNode& n) {
    const NodeKind k = n.state.kind;
    return frame::boolean(k == NodeKind::Completed || k == NodeKind::Failed || k == NodeKind::Skipped);
  });
}
// Reads the id from the node's own copy of the spec, so it is the id the spec had when the node
// was made.
PyObject* node_spec_id(PyObject* self) {
  return frame::read_shared<PyPlanNode>(self, [](const PlanNode& n) { return frame::str(n.agent_spec.spec_id); });
}
// The field is handed over whole so that optional_str can deal with a node that has no instance.
PyObject* node_instance_id(PyObject* self) {
  return frame::read_shared<PyPlanNode>(self, [](const PlanNode& n) { return frame::optional_str(n.instance_id); });
}
PyObject* node_retry_count(PyObject* self) {
  return frame::read_shared<PyPlanNode>(self,
                                        [](const PlanNode& n) { return PyLong_FromUnsignedLongLong(n.retry_count); });
}

// A required node with the id writer contains "id=writer" and "optional=false". The flag is in
// lower case, unlike Python's False.
PyObject* node_repr(PyObject* self) {
  return frame::read_shared<PyPlanNode>(self, [](const PlanNode& n) {
    return frame::str("PlanNode(id=" + n.node_id + ", state=" + std::string(tamrix::l3::node_state_label(n.state.kind)) +
                      ", optional=" + (n.optional ? "true" : "false") + ")");
  });
}

PyMethodDef kNodeMethods[] = {
    frame::method<&add_input>("add_input", kAddInputSig,
                              "Adds an input mapping: this node receives the output of another node.\n\n"
                              "Args:\n    key: The local input key name.\n    source: The PlanNodeOutput describing "
                              "the source."),
    frame::end_of_methods(),
};

// These attributes cover the node's own fields but not its input mapping, which add_input can fill
// but no getter returns.
PyGetSetDef kNodeGetSets[] = {
    frame::getter<&node_id>("node_id", nullptr),
    frame::getter<&node_optional>("optional", "Whether this node is optional."),
    frame::getter<&node_state>("state", "The current node state label."),
    frame::getter<&node_is_terminal>("is_terminal", "Returns True if the node is in a terminal state."),
    frame::getter<&node_spec_id>("spec_id", "The id of the AgentSpec the agent for this node is built from."),
    frame::getter<&node_instance_id>("instance_id", "The instance ID of the spawned agent, if any."),
    frame::getter<&node_retry_count>("retry_count", "The retry count."),
    frame::end_of_getsets(),
};

PyType_Slot kNodeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&node_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&node_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// PlanEdge

constexpr frame::Param kEdgeParams[] = {{"from_node"}, {"to_node"}};
// The three factories share one parameter table but have separate signatures, so each parses under
// its own name.
constexpr frame::Signature kDataSig{"PlanEdge.data()", kEdgeParams, 2};
constexpr frame::Signature kCompletionSig{"PlanEdge.completion()", kEdgeParams, 2};
constexpr frame::Signature kCoStartSig{"PlanEdge.co_start()", kEdgeParams, 2};

// One body serves all three edge types. The type and the signature are template arguments because
// the method table needs a plain function for each entry, with no place to carry extra data. The
// signature is passed by reference, which requires an object with static lifetime.
template <EdgeType T, const frame::Signature& Sig>
PyObject* make_edge(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  PlanEdge e;
  // The two names are written straight into the edge. An edge knows of no plan, so whether the
  // nodes exist cannot be tested here.
  if (!a.parse(Sig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), e.from) ||
      !frame::arg_text(a[1], a.name(1), e.to)) {
    return nullptr;
  }
  e.edge_type = T;
  return PyPlanEdge::create(std::move(e));
}

PyObject* edge_from(PyObject* self) {
  return frame::read_shared<PyPlanEdge>(self, [](const PlanEdge& e) { return frame::str(e.from); });
}
PyObject* edge_to(PyObject* self) {
  return frame::read_shared<PyPlanEdge>(self, [](const PlanEdge& e) { return frame::str(e.to); });
}
// The enumerator's number is the index into kEdgeTypeNames, so the two have to keep the same
// order. A type added without a name would read past the array.
PyObject* edge_type(PyObject* self) {
  return frame::read_shared<PyPlanEdge>(
      self, [](const PlanEdge& e) { return frame::str(kEdgeTypeNames[static_cast<std::size_t>(e.edge_type)]); });
}

// An edge made by PlanEdge.data("reviewer", "writer") prints as PlanEdge(reviewer -> writer,
// type=DataDependency).
PyObject* edge_repr(PyObject* self) {
  return frame::read_shared<PyPlanEdge>(self, [](const PlanEdge& e) {
    return frame::str("PlanEdge(" + e.from + " -> " + e.to +
                      ", type=" + std::string(kEdgeTypeNames[static_cast<std::size_t>(e.edge_type)]) + ")");
  });
}

// The Python names are shorter than the types they make: data gives DataDependency and completion
// gives CompletionDependency, and edge_type returns the long form. The type and the signature in
// each entry have to belong together, since nothing else ties them.
PyMethodDef kEdgeMethods[] = {
    frame::static_method<&make_edge<EdgeType::DataDependency, kDataSig>>("data", kDataSig,
                                                                          "Creates a DataDependency edge."),
    frame::static_method<&make_edge<EdgeType::CompletionDependency, kCompletionSig>>(
        "completion", kCompletionSig, "Creates a CompletionDependency edge."),
    frame::static_method<&make_edge<EdgeType::CoStart, kCoStartSig>>("co_start", kCoStartSig,
                                                                     "Creates a CoStart edge."),
    frame::end_of_methods(),
};

PyGetSetDef kEdgeGetSets[] = {
    frame::getter<&edge_from>("from_node", "Source node ID."),
    frame::getter<&edge_to>("to_node", "Target node ID."),
    frame::getter<&edge_type>("edge_type", "Edge type as a string."),
    frame::end_of_getsets(),
};

// There is no new slot, so edges are made through the three factories, which fix the type by their
// name.
PyType_Slot kEdgeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&edge_repr>)},
    {0, nullptr},
};

}  // namespace

// The class text is joined with kPlanSig, the same signature plan_new parses with, so a changed
// parameter shows in both.
frame::ClassSpec PlanClass::spec() {
  return {"builtins.Plan",
          frame::class_doc("Plan", kPlanSig,
                           "A directed acyclic graph of agent tasks with dependency edges.\n\n"
                           "The plan is the unit of L3 execution. It contains nodes (agent tasks),\n"
                           "edges (dependencies), a bounding envelope, and a verification gradient.\n\n"
                           "Args:\n"
                           "    name: Human-readable plan name.\n"
                           "    envelope: Optional ConstraintEnvelope bounding the plan.\n"
                           "    gradient: Optional PlanGradient configuration.\n\n"
                           "Example:\n"
                           "    plan = Plan(\"review\")\n"
                           "    plan.add_node(PlanNode(\"reviewer\", AgentSpec(\"reviewer\", \"Reviewer\")))\n"
                           "    plan.add_node(PlanNode(\"writer\", AgentSpec(\"writer\", \"Writer\")))\n"
                           "    plan.add_edge(PlanEdge.data(\"reviewer\", \"writer\"))\n"
                           "    errors = Plan.validate(plan)"),
          kPlanMethods, kPlanGetSets, kPlanSlots};
}

// In the example one spec is used for two nodes, which works because node_new copies it.
frame::ClassSpec PlanNodeClass::spec() {
  return {"builtins.PlanNode",
          frame::class_doc("PlanNode", kNodeSig,
                           "A single task within the plan, mapped to an AgentSpec.\n\n"
                           "Args:\n"
                           "    node_id: Unique identifier within the plan.\n"
                           "    agent_spec: The AgentSpec blueprint for this task.\n"
                           "    optional: If True, failure uses optional_node_failure gradient zone.\n\n"
                           "Example:\n"
                           "    spec = AgentSpec(\"reviewer\", \"Reviewer\")\n"
                           "    node = PlanNode(\"reviewer\", spec)\n"
                           "    extra = PlanNode(\"linter\", spec, optional=True)"),
          kNodeMethods, kNodeGetSets, kNodeSlots};
}

// Passes plain text without class_doc, since there is no constructor signature; the factories
// carry their own in kEdgeMethods.
frame::ClassSpec PlanEdgeClass::spec() {
  return {"builtins.PlanEdge",
          "A directed dependency between two plan nodes.\n\n"
          "Edge types:\n"
          "- ``data``: target cannot start until source completes successfully.\n"
          "- ``completion``: target cannot start until source completes (regardless of outcome).\n"
          "- ``co_start``: target starts when source starts (soft coordination).\n\n"
          "Example:\n"
          "    edge = PlanEdge.data(\"reviewer\", \"writer\")\n"
          "    cleanup = PlanEdge.completion(\"worker\", \"cleanup\")",
          kEdgeMethods, kEdgeGetSets, kEdgeSlots};
}

}  // namespace quorvel::python
