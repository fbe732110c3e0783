// PluginManifest, PluginParamDef, PluginWasiCapabilities, PluginError.
// Constructors convert and copy without validating; only from_json checks a
// manifest (through the record's reader), and it reports as ValueError.
#include "plugin/plugin_classes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::plugin_area {
namespace {

using quorvel::plugin::PluginManifest;
using quorvel::plugin::PluginParamDef;
using quorvel::plugin::WasiCapabilities;

// Common path for every getter and repr in these classes: take a shared borrow on the wrapper,
// then pass the wrapped value to f by const reference. The borrow b lives until f has returned, so
// f may read the value freely, but it has to return a finished Python object and never a pointer
// or view into the value. Py must be the wrapper class that self really is, since nothing here
// checks the type.
template <class Py, class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  // A null return tells CPython that an exception is pending, so this relies on take having set
  // one when the borrow is refused.
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return f(Py::of(self)->value);
}

// The reprs print lower-case words, so a set flag reads required=true and not Python's True.
const char* flag_text(bool b) { return b ? "true" : "false"; }

// The test is for presence, not for a non-zero number: an empty optional becomes None, while a
// stored 0 comes back as the int 0.
PyObject* optional_u64(const std::optional<std::uint64_t>& v) {
  return v ? PyLong_FromUnsignedLongLong(*v) : frame::none();
}

// An omitted argument arrives as a null pointer and an explicit None as Py_None; both succeed and
// leave out untouched. A real value is converted into the local v first, so out is filled only
// when the conversion worked.
bool arg_optional_u64(PyObject* o, const char* param, std::optional<std::uint64_t>& out) {
  if (o == nullptr || o == Py_None) return true;
  std::uint64_t v = 0;
  if (!frame::arg_u64(o, param, v)) return false;
  out = v;
  return true;
}

// Builds a new list on every call, so appending to the result in Python does not reach the C++
// vector.
PyObject* str_list(const std::vector<std::string>& items) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* s = frame::str(items[i]);
    // Leaving early here lets the Ref drop the half-filled list. The slots not yet reached are
    // still null from PyList_New, which list deallocation accepts.
    if (s == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to s, so s must not be released afterwards. It
    // neither checks bounds nor frees an old item, which fits here because the list was created
    // with exactly items.size() empty slots.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

// Works like str_list, with each record wrapped in a Python object through create. The list is new
// on each read, so changing manifest.inputs in Python alters only that list and not the manifest.
PyObject* param_list(const std::vector<PluginParamDef>& params) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(params.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < params.size(); ++i) {
    PyObject* p = PyPluginParamDef::create(params[i]);
    if (p == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), p);
  }
  return list.release();
}

// --- PluginParamDef

constexpr frame::Param kParamParams[] = {
    {"name"}, {"param_type"}, {"required", false, "False"}, {"description", false}};
// The count has to match both the array above and the Args<4> in param_new, and the array order
// fixes the indexes used there: 0 name, 1 param_type, 2 required, 3 description.
constexpr frame::Signature kParamSig{"PluginParamDef.__new__()", kParamParams, 4};

// Fills a local record from the arguments and wraps it only after every conversion has succeeded,
// so a failure leaves no half-built Python object behind.
PyObject* param_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kParamSig, args, nargs, kwnames)) return nullptr;
  PluginParamDef p;
  // The chain stops at the first failed conversion, so later arguments are not looked at once an
  // error is pending. An omitted required is null and keeps the record's own default, but an
  // explicit None does go to arg_flag. The description is passed on even when omitted, so
  // arg_optional_str has to cope with null.
  if (!frame::arg_text(a[0], a.name(0), p.name) || !frame::arg_text(a[1], a.name(1), p.param_type) ||
      (a[2] && !frame::arg_flag(a[2], a.name(2), p.required)) ||
      !frame::arg_optional_str(a[3], a.name(3), p.description)) {
    return nullptr;
  }
  // Passing on the type that Python called lets a subclass be instantiated as itself.
  return PyPluginParamDef::create_in(type, std::move(p));
}

PyObject* p_name(PyObject* s) {
  return read<PyPluginParamDef>(s, [](const PluginParamDef& p) { return frame::str(p.name); });
}
PyObject* p_type(PyObject* s) {
  return read<PyPluginParamDef>(s, [](const PluginParamDef& p) { return frame::str(p.param_type); });
}
PyObject* p_required(PyObject* s) {
  return read<PyPluginParamDef>(s, [](const PluginParamDef& p) { return frame::boolean(p.required); });
}
// A missing description reads as None, whereas one that is present but empty reads as an empty
// str.
PyObject* p_description(PyObject* s) {
  return read<PyPluginParamDef>(
      s, [](const PluginParamDef& p) { return p.description ? frame::str(*p.description) : frame::none(); });
}
// For name q, type String and a set flag this gives PluginParamDef(name='q', type='String',
// required=true). The label is type although the attribute is param_type, and the description is
// left out, so the text is for display and not for rebuilding the object.
PyObject* p_repr(PyObject* s) {
  return read<PyPluginParamDef>(s, [](const PluginParamDef& p) {
    return frame::str("PluginParamDef(name='" + p.name + "', type='" + p.param_type +
                      "', required=" + flag_text(p.required) + ")");
  });
}

// CPython walks this table until it meets the end entry, so new getters go above it.
PyGetSetDef kParamGetSets[] = {
    frame::getter<&p_name>("name", "Parameter name."),
    frame::getter<&p_type>("param_type", "Type as a string (e.g., \"String\", \"Integer\", \"Object\")."),
    frame::getter<&p_required>("required", "Whether this parameter is required."),
    frame::getter<&p_description>("description", "Optional description."),
    frame::end_of_getsets(),
};
// Construction happens entirely in tp_new, and str() shares the repr function. The zero entry ends
// the slot list.
PyType_Slot kParamSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&param_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&p_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&p_repr>)},
    {0, nullptr},
};

// --- PluginWasiCapabilities

constexpr frame::Param kWasiParams[] = {{"filesystem", false, "False"},
                                        {"network", false, "False"},
                                        {"clock", false, "False"},
                                        {"env_vars", false}};
// All four parameters are optional, so a call without arguments is valid and keeps the defaults of
// the WasiCapabilities record.
constexpr frame::Signature kWasiSig{"PluginWasiCapabilities.__new__()", kWasiParams, 4};

PyObject* wasi_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kWasiSig, args, nargs, kwnames)) return nullptr;
  WasiCapabilities w;
  // The three flags are skipped only when omitted, so None reaches arg_flag for them. For
  // env_vars, None counts as omitted and leaves the record's list as it is.
  if ((a[0] && !frame::arg_flag(a[0], a.name(0), w.filesystem)) ||
      (a[1] && !frame::arg_flag(a[1], a.name(1), w.network)) ||
      (a[2] && !frame::arg_flag(a[2], a.name(2), w.clock)) ||
      (a[3] && a[3] != Py_None && !arg_str_list(a[3], a.name(3), w.env_vars))) {
    return nullptr;
  }
  return PyPluginWasiCapabilities::create_in(type, std::move(w));
}

PyObject* w_filesystem(PyObject* s) {
  return read<PyPluginWasiCapabilities>(s, [](const WasiCapabilities& w) { return frame::boolean(w.filesystem); });
}
PyObject* w_network(PyObject* s) {
  return read<PyPluginWasiCapabilities>(s, [](const WasiCapabilities& w) { return frame::boolean(w.network); });
}
PyObject* w_clock(PyObject* s) {
  return read<PyPluginWasiCapabilities>(s, [](const WasiCapabilities& w) { return frame::boolean(w.clock); });
}
PyObject* w_env_vars(PyObject* s) {
  return read<PyPluginWasiCapabilities>(s, [](const WasiCapabilities& w) { return str_list(w.env_vars); });
}
// With only network set and the variables A and B, the result is
// WasiCapabilities(filesystem=false, network=true, clock=false, env_vars=["A", "B"]). The prefix
// lacks the Plugin part of the Python class name.
PyObject* w_repr(PyObject* s) {
  return read<PyPluginWasiCapabilities>(s, [](const WasiCapabilities& w) {
    std::string out = "WasiCapabilities(filesystem=";
    out += flag_text(w.filesystem);
    out += ", network=";
    out += flag_text(w.network);
    out += ", clock=";
    out += flag_text(w.clock);
    out += ", env_vars=[";
    for (std::size_t i = 0; i < w.env_vars.size(); ++i) {
      // The separator goes before each item except the first, so one name gives ["A"] and an empty
      // list gives [].
      if (i) out += ", ";
      out += '"' + w.env_vars[i] + '"';
    }
    out += "])";
    return frame::str(out);
  });
}

PyGetSetDef kWasiGetSets[] = {
    frame::getter<&w_filesystem>("filesystem", "Whether filesystem access is allowed."),
    frame::getter<&w_network>("network", "Whether network access is allowed."),
    frame::getter<&w_clock>("clock", "Whether clock access (non-deterministic) is allowed."),
    frame::getter<&w_env_vars>("env_vars", "List of allowed environment variable names."),
    frame::end_of_getsets(),
};
PyType_Slot kWasiSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&wasi_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&w_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&w_repr>)},
    {0, nullptr},
};

// --- PluginManifest

constexpr frame::Param kManifestParams[] = {{"name"},
                                            {"version"},
                                            {"description"},
                                            {"abi_version", false},
                                            {"inputs", false},
                                            {"outputs", false},
                                            {"memory_limit_bytes", false},
                                            {"fuel_limit", false},
                                            {"wasi_capabilities", false}};
// Indexes 0 to 2 are required and 3 to 8 optional. manifest_new addresses arguments by these
// positions, so inserting a parameter means renumbering there as well as changing both counts.
constexpr frame::Signature kManifestSig{"PluginManifest.__new__()", kManifestParams, 9};

// Converts the plain arguments in one chain and handles the capabilities object separately,
// because reading another Python object needs a borrow on it.
PyObject* manifest_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<9> a;
  if (!a.parse(kManifestSig, args, nargs, kwnames)) return nullptr;
  PluginManifest m;
  // Omitted or None for abi_version, inputs and outputs keeps what a default-constructed manifest
  // holds. The two limits need no such guard because arg_optional_u64 treats both cases itself and
  // leaves the optional unchanged.
  if (!frame::arg_text(a[0], a.name(0), m.name) || !frame::arg_text(a[1], a.name(1), m.version) ||
      !frame::arg_text(a[2], a.name(2), m.description) ||
      (a[3] && a[3] != Py_None && !frame::arg_u32(a[3], a.name(3), m.abi_version)) ||
      (a[4] && a[4] != Py_None && !arg_record_list<PyPluginParamDef>(a[4], a.name(4), m.inputs)) ||
      (a[5] && a[5] != Py_None && !arg_record_list<PyPluginParamDef>(a[5], a.name(5), m.outputs)) ||
      !arg_optional_u64(a[6], a.name(6), m.memory_limit_bytes) || !arg_optional_u64(a[7], a.name(7), m.fuel_limit)) {
    return nullptr;
  }
  if (a[8] && a[8] != Py_None) {
    // The borrow must outlive the assignment below, since caps points into the caller's object.
    // The value is copied into the manifest, and the borrow ends with this block.
    frame::SharedBorrow borrow;
    auto* caps = PyPluginWasiCapabilities::extract(a[8], a.name(8), borrow);
    if (caps == nullptr) return nullptr;
    m.wasi_capabilities = caps->value;
  }
  return PyPluginManifest::create_in(type, std::move(m));
}

PyObject* m_name(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) { return frame::str(m.name); });
}
PyObject* m_version(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) { return frame::str(m.version); });
}
PyObject* m_description(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) { return frame::str(m.description); });
}
PyObject* m_abi_version(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) { return PyLong_FromUnsignedLong(m.abi_version); });
}
PyObject* m_inputs(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) { return param_list(m.inputs); });
}
PyObject* m_outputs(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) { return param_list(m.outputs); });
}
// None means that the manifest stores no limit of its own. The default number is not filled in
// here; Python code can get it from default_memory_limit().
PyObject* m_memory_limit(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) { return optional_u64(m.memory_limit_bytes); });
}
PyObject* m_fuel_limit(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) { return optional_u64(m.fuel_limit); });
}
// The capabilities are a plain member and not an optional, so a manifest built without them still
// yields an object holding the defaults, not None.
PyObject* m_wasi(PyObject* s) {
  return read<PyPluginManifest>(
      s, [](const PluginManifest& m) { return PyPluginWasiCapabilities::create(m.wasi_capabilities); });
}
// Parameters are shown as counts only: two inputs and one output print as inputs=2, outputs=1.
PyObject* m_repr(PyObject* s) {
  return read<PyPluginManifest>(s, [](const PluginManifest& m) {
    return frame::str("PluginManifest(name='" + m.name + "', version='" + m.version +
                      "', inputs=" + std::to_string(m.inputs.size()) +
                      ", outputs=" + std::to_string(m.outputs.size()) + ")");
  });
}

constexpr frame::Param kFromJsonParams[] = {{"json"}};
constexpr frame::Signature kFromJsonSig{"PluginManifest.from_json()", kFromJsonParams, 1};
// Methods without parameters still get a signature, so that parse can check the call. These
// objects have static storage, which also lets their addresses serve as template arguments to
// constant below.
constexpr frame::Signature kToJsonSig{"PluginManifest.to_json()", {}, 0};
constexpr frame::Signature kAbiSig{"PluginManifest.current_abi_version()", {}, 0};
constexpr frame::Signature kMemorySig{"PluginManifest.default_memory_limit()", {}, 0};
constexpr frame::Signature kFuelSig{"PluginManifest.default_fuel_limit()", {}, 0};

// Static method, so the first parameter is unused. The text is a view that owns no characters; it
// is consumed before the function returns, while the caller still holds the str argument.
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  // The order matters: a[0] is meaningful only after parse has succeeded, and the short circuit
  // ensures that.
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto manifest = PluginManifest::from_json(text);
  // The reader reports failure through its return value, so the error is turned into a Python
  // exception here before null is returned.
  if (!manifest) {
    frame::raise(PyExc_ValueError, manifest.error().to_string());
    return nullptr;
  }
  // The value is moved out because the result is not used again. A static method receives no
  // class, so there is no type to hand to create_in.
  return PyPluginManifest::create(std::move(manifest).value());
}

// begin checks the arguments and prepares access to self, so value() may be used only after it
// succeeds. The call object stays in scope until the string has been built.
PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPluginManifest> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_json());
}

// One body serves the three methods that return a fixed number. Signature and value are template
// arguments, so each instantiation is a separate function with the plain shape the method table
// expects, and it needs no stored state. Parsing with Args<> still runs so that the call is
// checked against Sig.
template <const frame::Signature& Sig, std::uint64_t Value>
PyObject* constant(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(Value);
}

// Each entry names the same signature object that its function parses with; keep the two in step
// when changing a method. Only to_json works on an instance, while the others are static and can
// be called on the class.
PyMethodDef kManifestMethods[] = {
    frame::static_method<&from_json>("from_json", kFromJsonSig, "Parse and validate a manifest from a JSON string."),
    frame::method<&to_json>("to_json", kToJsonSig, "Serialize the manifest to a JSON string."),
    frame::static_method<&constant<kAbiSig, quorvel::plugin::kAbiVersion>>("current_abi_version", kAbiSig,
                                                                           "Current host ABI version."),
    frame::static_method<&constant<kMemorySig, quorvel::plugin::kDefaultMemoryLimit>>(
        "default_memory_limit", kMemorySig, "Default memory limit in bytes (64 MiB)."),
    frame::static_method<&constant<kFuelSig, quorvel::plugin::kDefaultFuelLimit>>(
        "default_fuel_limit", kFuelSig, "Default fuel limit (1 billion instructions)."),
    frame::end_of_methods(),
};
PyGetSetDef kManifestGetSets[] = {
    frame::getter<&m_name>("name", "Node type name for registry."),
    frame::getter<&m_version>("version", "Semver version string."),
    frame::getter<&m_description>("description", "Human-readable description."),
    frame::getter<&m_abi_version>("abi_version", "Plugin ABI version."),
    frame::getter<&m_inputs>("inputs", "Input parameter definitions."),
    frame::getter<&m_outputs>("outputs", "Output parameter definitions."),
    frame::getter<&m_memory_limit>("memory_limit_bytes", "Maximum WASM memory in bytes (None = default 64 MiB)."),
    frame::getter<&m_fuel_limit>("fuel_limit", "Maximum fuel / CPU budget (None = default 1 billion)."),
    frame::getter<&m_wasi>("wasi_capabilities", "WASI sandbox capabilities."),
    frame::end_of_getsets(),
};
PyType_Slot kManifestSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&manifest_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&m_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&m_repr>)},
    {0, nullptr},
};

// --- PluginError

constexpr frame::Param kErrorParams[] = {{"variant"}, {"message"}};
constexpr frame::Signature kErrorSig{"PluginError.__new__()", kErrorParams, 2};

// Both texts are required and stored as given. The variant is not compared here with the names
// listed in the attribute's documentation.
PyObject* error_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kErrorSig, args, nargs, kwnames)) return nullptr;
  PluginErrorValue e;
  if (!frame::arg_text(a[0], a.name(0), e.variant) || !frame::arg_text(a[1], a.name(1), e.message)) return nullptr;
  return PyPluginError::create_in(type, std::move(e));
}

PyObject* e_variant(PyObject* s) {
  return read<PyPluginError>(s, [](const PluginErrorValue& e) { return frame::str(e.variant); });
}
PyObject* e_message(PyObject* s) {
  return read<PyPluginError>(s, [](const PluginErrorValue& e) { return frame::str(e.message); });
}
// str() gives the message alone, while repr() adds the variant. For variant Load and message bad
// header, str() is bad header and repr() is PluginError(variant='Load', message='bad header').
PyObject* e_str(PyObject* s) { return e_message(s); }
PyObject* e_repr(PyObject* s) {
  return read<PyPluginError>(s, [](const PluginErrorValue& e) {
    return frame::str("PluginError(variant='" + e.variant + "', message='" + e.message + "')");
  });
}

PyGetSetDef kErrorGetSets[] = {
    frame::getter<&e_variant>("variant",
                              "Error variant name.\n\nOne of Load, Instantiation, Execution, Serialization, Manifest, "
                              "Memory, Timeout, MissingExport, AbiMismatch, Io."),
    frame::getter<&e_message>("message", "Error message."),
    frame::end_of_getsets(),
};
// Unlike the other three classes, this one uses separate functions for tp_repr and tp_str.
PyType_Slot kErrorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&error_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&e_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&e_str>)},
    {0, nullptr},
};

}  // namespace

// Joins the tables above into one class description. CPython descriptors keep pointers to the
// method and getter entries, so those tables must stay at namespace scope and not become locals.
// The signature passed to class_doc is the one the constructor parses with.
frame::ClassSpec PluginManifestClass::spec() {
  return {"builtins.PluginManifest",
          frame::class_doc("PluginManifest", kManifestSig,
                           "Plugin manifest declaring metadata, I/O schema, and resource limits."),
          kManifestMethods, kManifestGetSets, kManifestSlots};
}

// The null stands for the method table, as this class offers attributes only.
frame::ClassSpec PluginParamDefClass::spec() {
  return {"builtins.PluginParamDef",
          frame::class_doc("PluginParamDef", kParamSig, "A parameter definition in a plugin manifest."), nullptr,
          kParamGetSets, kParamSlots};
}

frame::ClassSpec PluginWasiCapabilitiesClass::spec() {
  return {"builtins.PluginWasiCapabilities",
          frame::class_doc("PluginWasiCapabilities", kWasiSig,
                           "WASI sandbox capabilities for a plugin.\n\n"
                           "All capabilities default to disabled for maximum isolation."),
          nullptr, kWasiGetSets, kWasiSlots};
}

frame::ClassSpec PluginErrorClass::spec() {
  return {"builtins.PluginError",
          frame::class_doc("PluginError", kErrorSig, "Plugin error with variant information."), nullptr,
          kErrorGetSets, kErrorSlots};
}

}  // namespace quorvel::python::plugin_area
