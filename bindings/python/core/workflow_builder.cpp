/*
 * Wraps the engine's workflow builder and the workflow it produces as two Python classes. Calls on
 * the builder collect nodes and connections in an engine object held in an optional; build() moves
 * that object out, empties the optional and turns the result into a Workflow or a RuntimeError.
 * After that, methods that need the builder fail through one shared check, while repr still works.
 * A builder can also be written to JSON and restored from it, and the finished Workflow offers
 * counts, a cycle test and its definition, with no method that changes it.
 */
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "core/register.hpp"
#include "core_classes.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;

// Shared by live() and builder_build so that a used-up builder gives the same message from either
// path.
constexpr const char* kConsumed = "WorkflowBuilder has already been consumed by build()";

// The live builder in `v`, or nullptr with the consumed RuntimeError.
core::WorkflowBuilder* live(std::optional<core::WorkflowBuilder>& v) {
  // The optional itself is the consumed flag: it is filled when the object is created and emptied
  // by builder_build.
  if (!v) {
    frame::raise(PyExc_RuntimeError, kConsumed);
    return nullptr;
  }
  return &*v;
}

// `config`: omitted or None is empty; else it must be a dict.
bool config_arg(PyObject* o, core::ValueMap& out) {
  // Returns with out untouched, so the caller's freshly made map stays empty and the node gets an
  // empty configuration.
  if (!frame::given(o)) return true;
  if (!frame::arg_dict(o, "config")) return false;
  return py_dict_to_value_map(o, out);
}

constexpr frame::Signature kNewSig{"WorkflowBuilder.__new__()", {}, 0};

PyObject* builder_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // The requested type is passed on so that the new object is of the type Python asked for, unlike
  // from_json, which has none to pass.
  return PyWorkflowBuilder::create_in(type, core::WorkflowBuilder());
}

// Looks at the optional directly and not through live(), since printing a consumed builder should
// describe it and not raise.
PyObject* builder_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyWorkflowBuilder::of(self)->borrow)) return nullptr;
  return PyUnicode_FromString(PyWorkflowBuilder::of(self)->value ? "WorkflowBuilder(active)"
                                                                 : "WorkflowBuilder(consumed)");
}

// The false marks config as optional; type_name and node_id have to be given.
constexpr frame::Param kAddNodeParams[] = {{"type_name"}, {"node_id"}, {"config", false}};
constexpr frame::Signature kAddNodeSig{"WorkflowBuilder.add_node()", kAddNodeParams, 3};

// Works in the order argument types, live builder, configuration values, and changes the builder
// last, so a failure in an earlier step adds no node.
PyObject* builder_add_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyWorkflowBuilder, 3> call;
  if (!call.begin(kAddNodeSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view type_name, node_id;
  if (!frame::arg_str(call[0], call.name(0), type_name) || !frame::arg_str(call[1], call.name(1), node_id))
    return nullptr;
  // The type of config is checked before the builder's state, while its contents are converted
  // after. On a consumed builder, config=5 is therefore reported as a wrong type, but a dict
  // holding an unconvertible value gets the consumed error. config_arg repeats the check because
  // it can be called on its own.
  if (frame::given(call[2]) && !frame::arg_dict(call[2], call.name(2))) return nullptr;
  core::WorkflowBuilder* builder = live(call.value());
  if (builder == nullptr) return nullptr;
  core::ValueMap config;
  if (!config_arg(call[2], config)) return nullptr;
  // The names are views into text owned by the Python arguments, so the builder is handed strings
  // of its own.
  builder->add_node(std::string(type_name), std::string(node_id), std::move(config));
  return frame::none();
}

constexpr frame::Param kAutoParams[] = {{"type_name"}, {"config", false}};
constexpr frame::Signature kAutoSig{"WorkflowBuilder.add_node_auto_id()", kAutoParams, 2};

// Follows the same order of checks as add_node, but the ID comes from the engine.
PyObject* builder_add_node_auto_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyWorkflowBuilder, 2> call;
  if (!call.begin(kAutoSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view type_name;
  if (!frame::arg_str(call[0], call.name(0), type_name)) return nullptr;
  if (frame::given(call[1]) && !frame::arg_dict(call[1], call.name(1))) return nullptr;
  core::WorkflowBuilder* builder = live(call.value());
  if (builder == nullptr) return nullptr;
  core::ValueMap config;
  if (!config_arg(call[1], config)) return nullptr;
  // The caller needs the returned ID to name this node in later connect() calls.
  return frame::str(builder->add_node_auto_id(std::string(type_name), std::move(config)));
}

constexpr frame::Param kCyclesParams[] = {{"enabled"}};
constexpr frame::Signature kCyclesSig{"WorkflowBuilder.enable_cycles()", kCyclesParams, 1};

PyObject* builder_enable_cycles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyWorkflowBuilder, 1> call;
  if (!call.begin(kCyclesSig, self, args, nargs, kwnames)) return nullptr;
  bool enabled = false;
  if (!frame::arg_bool(call[0], call.name(0), enabled)) return nullptr;
  // Comes after the argument check, as in the other changing methods, so a bad argument is
  // reported before a consumed builder.
  core::WorkflowBuilder* builder = live(call.value());
  if (builder == nullptr) return nullptr;
  builder->set_enable_cycles(enabled);
  return frame::none();
}

constexpr frame::Param kConnectParams[] = {{"source"}, {"source_output"}, {"target"}, {"target_input"}};
constexpr frame::Signature kConnectSig{"WorkflowBuilder.connect()", kConnectParams, 4};
constexpr frame::Signature kAddConnectionSig{"WorkflowBuilder.add_connection()", kConnectParams, 4};

// Body of both connect() and add_connection(). The signature is passed in so that argument errors
// name the method the user called; the two share one parameter array, which is why the names can
// be read from it directly.
PyObject* connect_impl(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  frame::MutatingCall<PyWorkflowBuilder, 4> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  // Filled in parameter order: source, source_output, target, target_input. The loop stops at the
  // first argument that is not text, before the builder is looked at.
  std::string_view s[4];
  for (int i = 0; i < 4; ++i) {
    if (!frame::arg_str(call[i], kConnectParams[i].name, s[i])) return nullptr;
  }
  core::WorkflowBuilder* builder = live(call.value());
  if (builder == nullptr) return nullptr;
  // The four strings go in by position, so connect("a", "out", "b", "in") links output "out" of
  // "a" to input "in" of "b". Swapping two of them would still compile, as they share a type.
  builder->add_connection(std::string(s[0]), std::string(s[1]), std::string(s[2]), std::string(s[3]));
  return frame::none();
}

PyObject* builder_connect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return connect_impl(kConnectSig, self, args, nargs, kwnames);
}
PyObject* builder_add_connection(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return connect_impl(kAddConnectionSig, self, args, nargs, kwnames);
}

constexpr frame::Param kBuildParams[] = {{"registry"}};
constexpr frame::Signature kBuildSig{"WorkflowBuilder.build()", kBuildParams, 1};

// Takes the registry first, then empties the builder, then builds. A wrong registry argument thus
// leaves the builder usable, whereas a failure from the engine does not.
PyObject* builder_build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyWorkflowBuilder, 1> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  // Declared at function level so that the borrow of the registry lasts through the build that
  // reads it.
  frame::SharedBorrow registry_borrow;
  auto* registry = PyNodeRegistry::extract(call[0], call.name(0), registry_borrow);
  if (registry == nullptr) return nullptr;
  // A reference to the optional itself, not the pointer live() would give, because the slot has to
  // be emptied below.
  auto& slot = call.value();
  if (!slot) {
    frame::raise(PyExc_RuntimeError, kConsumed);
    return nullptr;
  }
  // A failed build consumes the builder too.
  core::WorkflowBuilder builder = std::move(*slot);
  // Moving out of an optional leaves it engaged with a moved-from value. Without the reset, later
  // calls would find a builder here and work on that leftover instead of raising the consumed
  // error.
  slot.reset();
  auto built = builder.build(*registry->value);
  if (!built) {
    // The fixed message names only the node; why its factory refused the
    // configuration travels as the exception's cause.
    if (const auto* failed = built.error().get<core::WorkflowErrorKinds::NodeCreationFailed>()) {
      // Has to be raised first: the next call takes the pending exception and attaches it to the
      // new one.
      frame::raise(PyExc_RuntimeError, failed->source.to_string());
      frame::raise_from_pending(PyExc_RuntimeError, "workflow build failed: " + built.error().to_string());
      return nullptr;
    }
    // Other kinds of build error carry their whole explanation in the message, so no cause is
    // attached.
    frame::raise(PyExc_RuntimeError, "workflow build failed: " + built.error().to_string());
    return nullptr;
  }
  // The workflow is moved into its Python object, which has no link back to the builder.
  return PyWorkflow::create(std::move(*built));
}

constexpr frame::Signature kToJsonSig{"WorkflowBuilder.to_json()", {}, 0};

// Reads the builder through a definition made for this call, so more nodes can be added and the
// text taken again. A consumed builder raises.
PyObject* builder_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowBuilder> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  core::WorkflowBuilder* builder = live(call.value());
  if (builder == nullptr) return nullptr;
  return frame::str(builder->to_definition().to_json());
}

constexpr frame::Param kFromJsonParams[] = {{"json_str"}};
constexpr frame::Signature kFromJsonSig{"WorkflowBuilder.from_json()", kFromJsonParams, 1};

// A static method, so the first parameter is unused and the arguments are parsed directly, without
// an object to borrow.
PyObject* builder_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto definition = core::WorkflowDefinition::from_json(text);
  if (!definition) {
    // Malformed text ends here, before a Python object is made.
    frame::raise(PyExc_RuntimeError, "deserialization failed: " + definition.error().to_string());
    return nullptr;
  }
  // With no type at hand this makes a plain WorkflowBuilder. It comes back live and can be
  // extended before build().
  return PyWorkflowBuilder::create(core::WorkflowBuilder::from_definition(*definition));
}

constexpr frame::Signature kNodeIdsSig{"WorkflowBuilder.get_node_ids()", {}, 0};

// Gives the IDs in the order the builder stores its nodes; a builder without nodes gives an empty
// list.
PyObject* builder_get_node_ids(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowBuilder> call;
  if (!call.begin(kNodeIdsSig, self, args, nargs, kwnames)) return nullptr;
  core::WorkflowBuilder* builder = live(call.value());
  if (builder == nullptr) return nullptr;
  // A reference into the builder, not a copy, so nothing in the loop may change the builder.
  const auto& nodes = builder->nodes();
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(nodes.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    PyObject* s = frame::str(nodes[i].node_id);
    if (s == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

constexpr frame::Signature kConnectionsSig{"WorkflowBuilder.get_connections()", {}, 0};

// Returns one new dict for each connection, in the builder's order. Changing the dicts or the list
// has no effect on the builder.
PyObject* builder_get_connections(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowBuilder> call;
  if (!call.begin(kConnectionsSig, self, args, nargs, kwnames)) return nullptr;
  core::WorkflowBuilder* builder = live(call.value());
  if (builder == nullptr) return nullptr;
  const auto& conns = builder->connections();
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(conns.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < conns.size(); ++i) {
    const auto& c = conns[i];
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    // The keys match the parameter names of connect(), so a returned dict can be passed back as
    // connect(**d); renaming one side would break that. Pointers are stored to avoid copying the
    // strings.
    const std::pair<const char*, const std::string*> fields[] = {{"source", &c.source_node},
                                                                  {"source_output", &c.source_output},
                                                                  {"target", &c.target_node},
                                                                  {"target_input", &c.target_input}};
    for (const auto& [key, text] : fields) {
      // PyDict_SetItemString takes its own reference, so this one has to be dropped by Ref. The
      // list below differs: PyList_SET_ITEM takes over the reference, hence the release() there.
      Ref v = Ref::steal(frame::str(*text));
      if (!v || PyDict_SetItemString(d.get(), key, v.get()) < 0) return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), d.release());
  }
  return list.release();
}

// The table ends with a sentinel entry, which has to stay last because CPython reads up to it.
PyMethodDef kBuilderMethods[] = {
    frame::method<&builder_add_node>("add_node", kAddNodeSig, "Add a node to the workflow."),
    frame::method<&builder_add_node_auto_id>("add_node_auto_id", kAutoSig, "Add a node with an auto-generated ID."),
    frame::method<&builder_enable_cycles>(
        "enable_cycles", kCyclesSig,
        "Enable or disable cycle support for this workflow.\n\nA cyclic workflow must also be executed with a "
        "`RuntimeConfig` whose `enable_cycles` is true."),
    frame::method<&builder_connect>("connect", kConnectSig,
                                    "Connect an output port of one node to an input port of another."),
    frame::method<&builder_add_connection>("add_connection", kAddConnectionSig, "Alias for `connect()`."),
    frame::method<&builder_build>("build", kBuildSig,
                                  "Build and validate the workflow.\n\nConsumes the builder: later calls raise "
                                  "`RuntimeError`. Raises `RuntimeError` when the\nworkflow fails validation."),
    frame::method<&builder_to_json>(
        "to_json", kToJsonSig,
        "Serialize the workflow builder state to a JSON string.\n\nThe builder is not consumed."),
    frame::static_method<&builder_from_json>(
        "from_json", kFromJsonSig,
        "Create a `WorkflowBuilder` from a JSON string.\n\nAccepts the text of an earlier `to_json()` call."),
    frame::method<&builder_get_node_ids>("get_node_ids", kNodeIdsSig, "Get the list of all node IDs in the workflow."),
    frame::method<&builder_get_connections>("get_connections", kConnectionsSig,
                                            "Get the list of all connections in the workflow."),
    frame::end_of_methods(),
};

PyType_Slot kBuilderSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&builder_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&builder_repr>)},
    {0, nullptr},
};

// Workflow ------------------------------------------------------------------

const core::Workflow& workflow_of(PyObject* self) { return *PyWorkflow::of(self)->value; }

// Shared body of the three counting methods. The engine getter is a template argument, and its
// type demands a const noexcept member, so a getter that could throw through the C call does not
// fit.
template <std::size_t (core::Workflow::*Count)() const noexcept>
PyObject* workflow_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         const frame::Signature& sig) {
  frame::MethodCall<PyWorkflow> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(((*call.value()).*Count)());
}

constexpr frame::Signature kNodeCountSig{"Workflow.node_count()", {}, 0};
constexpr frame::Signature kConnectionCountSig{"Workflow.connection_count()", {}, 0};
constexpr frame::Signature kLevelCountSig{"Workflow.level_count()", {}, 0};
constexpr frame::Signature kHasCyclesSig{"Workflow.has_cycles()", {}, 0};
constexpr frame::Signature kWfToJsonSig{"Workflow.to_json()", {}, 0};
constexpr frame::Signature kToDefinitionSig{"Workflow.to_definition()", {}, 0};

// This and the next two give the shared body the four-parameter shape the other methods in the
// table have, each pairing its getter with the signature used in argument errors.
PyObject* wf_node_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return workflow_count<&core::Workflow::node_count>(self, args, nargs, kwnames, kNodeCountSig);
}
PyObject* wf_connection_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return workflow_count<&core::Workflow::connection_count>(self, args, nargs, kwnames, kConnectionCountSig);
}
PyObject* wf_level_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return workflow_count<&core::Workflow::level_count>(self, args, nargs, kwnames, kLevelCountSig);
}

PyObject* wf_has_cycles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflow> call;
  if (!call.begin(kHasCyclesSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value()->has_cycles());
}

PyObject* wf_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflow> call;
  if (!call.begin(kWfToJsonSig, self, args, nargs, kwnames)) return nullptr;
  // The definition and its text are made anew on each call, so repeated calls on a large workflow
  // repeat the work.
  return frame::str(call.value()->to_definition().to_json());
}

// Goes through JSON text and Python's own json module instead of building the dict by hand, so the
// result equals json.loads(wf.to_json()). It is a new dict each time, and editing it leaves the
// workflow as it is.
PyObject* wf_to_definition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflow> call;
  if (!call.begin(kToDefinitionSig, self, args, nargs, kwnames)) return nullptr;
  Ref text = Ref::steal(frame::str(call.value()->to_definition().to_json()));
  if (!text) return nullptr;
  // An import or parse error is passed on as it is, since the exception is already set.
  Ref json = Ref::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  return PyObject_CallMethod(json.get(), "loads", "O", text.get());
}

PyObject* wf_repr(PyObject* self) {
  frame::SharedBorrow b;
  // A slot function gets no call object, so the borrow is taken by hand and held while the three
  // counts are read.
  if (!b.take(PyWorkflow::of(self)->borrow)) return nullptr;
  const auto& wf = workflow_of(self);
  return PyUnicode_FromFormat("Workflow(nodes=%zu, connections=%zu, levels=%zu)", wf.node_count(),
                              wf.connection_count(), wf.level_count());
}

PyMethodDef kWorkflowMethods[] = {
    frame::method<&wf_node_count>("node_count", kNodeCountSig, "Returns the number of nodes in the workflow."),
    frame::method<&wf_connection_count>("connection_count", kConnectionCountSig,
                                        "Returns the number of connections in the workflow."),
    frame::method<&wf_level_count>("level_count", kLevelCountSig,
                                   "Returns the number of execution levels for parallel execution."),
    frame::method<&wf_has_cycles>("has_cycles", kHasCyclesSig,
                                  "Returns ``True`` if the workflow graph contains cycles."),
    frame::method<&wf_to_json>("to_json", kWfToJsonSig, "Serialize the workflow to a JSON string."),
    frame::method<&wf_to_definition>("to_definition", kToDefinitionSig,
                                     "Get the workflow definition as a Python dict."),
    frame::end_of_methods(),
};

// There is no constructor slot here; builder_build makes the objects through PyWorkflow::create.
PyType_Slot kWorkflowSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&wf_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec WorkflowBuilderClass::spec() {
  return {"builtins.WorkflowBuilder",
          frame::class_doc("WorkflowBuilder", kNewSig,
                           "Builder for constructing validated workflow DAGs.\n\nAdd nodes by type name and unique "
                           "identifier, connect them by naming source and target\nports, then call `build()` to "
                           "validate and produce an immutable `Workflow`."),
          kBuilderMethods, nullptr, kBuilderSlots};
}

// The documentation is a plain string without a signature, as there is no constructor signature to
// describe.
frame::ClassSpec WorkflowClass::spec() {
  return {"builtins.Workflow",
          "An immutable, validated, pre-optimized workflow DAG.\n\n"
          "Created by `WorkflowBuilder.build()`. Cannot be modified after creation.",
          kWorkflowMethods, nullptr, kWorkflowSlots};
}

// The && chain runs from left to right, so if adding NodeRegistry fails, neither of the other two
// is tried.
bool register_core_classes(PyObject* module) {
  return frame::add_class<NodeRegistryClass>(module) && frame::add_class<WorkflowBuilderClass>(module) &&
         frame::add_class<WorkflowClass>(module);
}

}  // namespace quorvel::python
