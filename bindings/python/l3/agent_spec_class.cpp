// AgentSpec: the read-only blueprint of a layer-3 agent, built from Python
// or read from JSON.
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/agent_json.hpp"
#include "l3/agent_value_classes.hpp"
#include "trust_directory/constraint_envelope_class.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::AgentSpec;

// Builds AgentSpec records from Python arguments or JSON and exposes them to Python. Construction
// converts the arguments one by one into a local record and creates the Python object only after
// every conversion has succeeded; JSON input takes a separate path through l3::read_agent_spec and
// ends in the same class. Getters, repr and to_json work from the stored record and do not alter
// it. The tables at the end tie these functions to their Python names, and spec() hands them over
// as the class description.
constexpr frame::Param kNewParams[] = {{"spec_id"},
                                       {"name"},
                                       {"envelope", false},
                                       {"description", false},
                                       {"capabilities", false},
                                       {"tool_ids", false},
                                       {"max_children", false},
                                       {"max_depth", false},
                                       {"max_lifetime_secs", false},
                                       {"metadata", false}};
// spec_new reads its arguments by position in this table, so a[2] is the envelope and a[8] the
// lifetime. Reordering or inserting a parameter means changing those indexes, this count and the
// size of Args<10> together.
constexpr frame::Signature kNewSig{"AgentSpec.__new__()", kNewParams, 10};

// An argument that is not given succeeds and leaves `out` alone, so an absent limit stays unset
// and does not become 0. A given 0 is stored as a limit of 0, which the getter reports as 0 and
// not as None.
bool arg_optional_u64(PyObject* o, const char* param, std::optional<std::uint64_t>& out) {
  if (!frame::given(o)) return true;
  std::uint64_t value = 0;
  if (!frame::arg_u64(o, param, value)) return false;
  out = value;
  return true;
}

PyObject* spec_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<10> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  AgentSpec s;
  // The chain stops at the first failure, so the earliest bad argument in this order decides the
  // exception and no converter runs after one is raised. Optional arguments that are not given
  // leave the record's defaults in place.
  if (!frame::arg_text(a[0], a.name(0), s.spec_id) || !frame::arg_text(a[1], a.name(1), s.name) ||
      (frame::given(a[2]) && !copy_constraint_envelope(a[2], a.name(2), s.envelope)) ||
      (frame::given(a[3]) && !frame::arg_text(a[3], a.name(3), s.description)) ||
      (frame::given(a[4]) && !arg_str_list(a[4], a.name(4), s.capabilities)) ||
      (frame::given(a[5]) && !arg_str_list(a[5], a.name(5), s.tool_ids)) ||
      !arg_optional_u64(a[6], a.name(6), s.max_children) || !arg_optional_u64(a[7], a.name(7), s.max_depth)) {
    return nullptr;
  }
  double lifetime = 0;
  // Metadata is checked here to be a dict, before the lifetime's range is judged. With
  // max_lifetime_secs=-1.0 and metadata=3, the caller therefore hears about the metadata first.
  if ((frame::given(a[8]) && !frame::arg_f64(a[8], a.name(8), lifetime)) ||
      (frame::given(a[9]) && !frame::arg_dict(a[9], a.name(9)))) {
    return nullptr;
  }
  if (frame::given(a[8])) {
    // Bad input, so an ordinary ValueError the caller can catch.
    std::string why;
    // The number has already passed as a float; this step decides whether a duration can hold it.
    // An empty result means it was refused, and `why` then carries the message for the exception.
    auto ttl = tamrix::ttl_from_secs(lifetime, why);
    if (!ttl) {
      frame::raise(PyExc_ValueError, why);
      return nullptr;
    }
    s.max_lifetime = *ttl;
  }
  if (frame::given(a[9])) {
    core::ValueMap map;
    // The dict is converted in full before the record's metadata is touched, so a value with no
    // JSON form ends construction with the converter's exception.
    if (!l3_dict_to_json_map(a[9], map)) return nullptr;
    s.metadata.reserve(map.size());
    // The map is local and not used again, so its values are moved out. If two entries gave the
    // same name, the later one would replace the earlier.
    for (auto& [name, value] : map) s.metadata.insert_or_assign(name.str(), std::move(value));
  }
  // The requested type is passed on so that constructing a Python subclass gives an instance of
  // that subclass; from_json has no type to pass and uses plain create.
  return PyAgentSpec::create_in(type, std::move(s));
}

// Builds a Python list from the stored strings at each call, so appending to the result does not
// change the blueprint.
PyObject* str_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}

// The reverse of arg_optional_u64: an unset limit becomes None, a set one an int over the full
// unsigned 64-bit range.
PyObject* optional_u64(const std::optional<std::uint64_t>& v) {
  return v ? PyLong_FromUnsignedLongLong(*v) : frame::none();
}

PyObject* spec_id(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) { return frame::str(s.spec_id); });
}
PyObject* name(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) { return frame::str(s.name); });
}
PyObject* description(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) { return frame::str(s.description); });
}
PyObject* capabilities(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) { return str_list(s.capabilities); });
}
PyObject* tool_ids(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) { return str_list(s.tool_ids); });
}
PyObject* max_children(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) { return optional_u64(s.max_children); });
}
PyObject* max_depth(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) { return optional_u64(s.max_depth); });
}
PyObject* max_lifetime_secs(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) {
    if (!s.max_lifetime) return frame::none();
    // Dividing by the floating-point 1e9 keeps the fraction: 90 secs and 500000000 nanos give
    // 90.5. A double has about 16 significant digits, so a very long lifetime can lose its last
    // nanoseconds.
    return PyFloat_FromDouble(static_cast<double>(s.max_lifetime->secs) + s.max_lifetime->nanos / 1e9);
  });
}
PyObject* envelope(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) { return PyConstraintEnvelope::create(s.envelope); });
}
// Fills a new dict on each access, so editing the result leaves the blueprint's metadata as it
// was.
PyObject* metadata(PyObject* self) {
  // The return type is spelled out because the lambda returns both nullptr and a PyObject*, from
  // which no single type can be deduced.
  return frame::read_shared<PyAgentSpec>(self, [](const AgentSpec& s) -> PyObject* {
    frame::Ref d = frame::Ref::steal(PyDict_New());
    if (!d) return nullptr;
    for (const auto& [key, value] : s.metadata) {
      frame::Ref k = frame::Ref::steal(frame::str(key));
      frame::Ref v = frame::Ref::steal(value_to_py(value));
      // PyDict_SetItem takes its own references, so `k` and `v` still drop theirs at the end of
      // each round. On failure `d` releases the partly filled dict.
      if (!k || !v || PyDict_SetItem(d.get(), k.get(), v.get()) < 0) return nullptr;
    }
    return d.release();
  });
}

constexpr frame::Signature kToJsonSig{"AgentSpec.to_json()", {}, 0};

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentSpec> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  out.reserve(512);
  // On failure the text gathered so far is dropped with `out`, so Python never receives a partial
  // document.
  auto written = l3::write_agent_spec(out, call.value());
  if (!written) {
    frame::raise(PyExc_ValueError, written.error());
    return nullptr;
  }
  return frame::str(out);
}

constexpr frame::Param kJsonParams[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"AgentSpec.from_json()", kJsonParams, 1};

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  // A view, not a copy: it stays valid because the caller keeps the argument alive for the length
  // of the call.
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = l3::read_agent_spec(text);
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  return PyAgentSpec::create(std::move(*read));
}

// The text is inserted without quotes or escapes, and the identifier is labelled id:
// AgentSpec("worker", "Worker") prints as AgentSpec(id=worker, name=Worker).
PyObject* spec_repr(PyObject* self) {
  return frame::read_shared<PyAgentSpec>(
      self, [](const AgentSpec& s) { return frame::str("AgentSpec(id=" + s.spec_id + ", name=" + s.name + ")"); });
}

PyMethodDef kMethods[] = {
    frame::method<&to_json>("to_json", kToJsonSig, "Serializes to a JSON string."),
    frame::static_method<&from_json>("from_json", kFromJsonSig, "Deserializes from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&spec_id>("spec_id", nullptr),
    frame::getter<&name>("name", nullptr),
    frame::getter<&description>("description", nullptr),
    frame::getter<&capabilities>("capabilities", nullptr),
    frame::getter<&tool_ids>("tool_ids", nullptr),
    frame::getter<&max_children>("max_children", nullptr),
    frame::getter<&max_depth>("max_depth", nullptr),
    frame::getter<&max_lifetime_secs>("max_lifetime_secs", nullptr),
    frame::getter<&envelope>("envelope", "Returns the constraint envelope of this blueprint."),
    frame::getter<&metadata>("metadata",
                             "Arbitrary orchestration-layer metadata as a dict.\n\n"
                             "Values are JSON values; the keys \"model\" and \"role_address\" are read by the "
                             "layer-3 agent factory builder."),
    frame::end_of_getsets(),
};

// The zero entry ends the table; CPython reads slots until it meets one.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&spec_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&spec_repr>)},
    {0, nullptr},
};

}  // namespace

// The class documentation is built from kNewSig, the same signature spec_new parses with, so both
// follow one parameter table. CPython keeps pointers into the method and getter tables, so they
// must have static storage.
frame::ClassSpec AgentSpecClass::spec() {
  return {"builtins.AgentSpec",
          frame::class_doc(
              "AgentSpec", kNewSig,
              "Blueprint containing everything needed to instantiate an agent at runtime.\n\n"
              "``AgentSpec`` is a value type: it can be reused to spawn multiple instances.\n\n"
              "Args:\n"
              "    spec_id: Unique identifier of this blueprint.\n"
              "    name: Human-readable name.\n"
              "    envelope: Optional ConstraintEnvelope (defaults to unrestricted).\n"
              "    description: What the agent does.\n"
              "    capabilities: Capability names the agent offers.\n"
              "    tool_ids: Tools the agent may use.\n"
              "    max_children: Maximum number of child agents.\n"
              "    max_depth: Maximum delegation depth.\n"
              "    max_lifetime_secs: Maximum lifetime in seconds.\n"
              "    metadata: Orchestration metadata; \"model\" overrides the model of the built agent and "
              "\"role_address\" scopes a governed agent's governance interceptor.\n\n"
              "Examples:\n"
              "    spec = AgentSpec(\"worker\", \"Worker\", envelope=ConstraintEnvelope())\n"
              "    spec = AgentSpec(\"reviewer\", \"Reviewer\", capabilities=[\"code-review\"])\n"
              "    spec = AgentSpec(\"lead\", \"Lead\", metadata={\"role_address\": \"D1-R1\"})"),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
