// AdapterId, AdapterInfo, AdapterMetadata, TrainingMethod,
// DefaultAdapterManager and InFlightCounter. The four records are immutable
// values; the manager and the counter are handles on shared native objects
// whose own locks and atomics make sharing them between threads safe.
#include <string>
#include <utility>

#include "align_serving/serving_classes.hpp"
#include "common/float_text.hpp"
#include "common/hash.hpp"
#include "common/utf8.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::align_serving {
namespace {

using PyAdapterId = frame::Class<AdapterIdClass>;
using PyAdapterInfo = frame::Class<AdapterInfoClass>;
using PyAdapterMetadata = frame::Class<AdapterMetadataClass>;
using PyTrainingMethod = frame::Class<TrainingMethodClass>;
using PyManager = frame::Class<DefaultAdapterManagerClass>;
using PyCounter = frame::Class<InFlightCounterClass>;

// Prefix of the ValueError text for AdapterId.from_string(), contains() and remove(), which all
// parse their argument through arg_adapter_id().
constexpr const char* kInvalidUuid = "invalid UUID: ";

// Reads the wall clock, not a steady one, so a system clock adjustment can give a later record an
// earlier time. Don't order records by these stamps alone.
common::time::UtcDateTime utc_now() { return common::time::UtcDateTime::from_system(std::chrono::system_clock::now()); }

// Turns a Python str into the native enum for metadata_new() and method_new(). It returns false
// with a Python exception set and leaves out untouched, so a caller need only return nullptr.
bool arg_method(PyObject* o, const char* param, serving::TrainingMethod& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  const auto method = serving::parse_training_method(text);
  if (!method) {
    // The text is a string_view, which operator+ does not join to a string literal, hence the
    // std::string copy.
    frame::raise(PyExc_ValueError, "unknown training method: " + std::string(text));
    return false;
  }
  out = *method;
  return true;
}

// A str argument parsed as an adapter id (ValueError "invalid UUID: ...").
bool arg_adapter_id(PyObject* o, const char* param, serving::AdapterId& out) {
  // The view does not own its bytes, so it is parsed at once, while the caller's argument still
  // keeps the str alive.
  std::string_view text;
  // The && matters: parsing runs only once arg_str has filled text, and a wrong argument type
  // keeps the exception arg_str raised.
  return frame::arg_str(o, param, text) && parse_adapter_id(text, kInvalidUuid, out);
}

// ---------------------------------------------------------------------------
// AdapterId

constexpr frame::Signature kIdSig{"AdapterId.__new__()", {}, 0};

// Takes no arguments and draws a fresh random id on each call. The type handed to __new__ goes on
// to create_in(), whereas from_string() has no type to pass and uses create().
PyObject* id_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kIdSig, args, nargs, kwnames)) return nullptr;
  return PyAdapterId::create_in(type, serving::AdapterId::random());
}

// An entry with just a name is a required parameter; optional ones below carry false and, mostly,
// the text of their default.
constexpr frame::Param kFromStringParams[] = {{"uuid_str"}};
constexpr frame::Signature kFromStringSig{"AdapterId.from_string()", kFromStringParams, 1};

// A static method, so the first parameter carries no instance and is ignored. Argument parsing
// must come first because a[0] is read from its result.
PyObject* id_from_string(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  serving::AdapterId id;
  if (!a.parse(kFromStringSig, args, nargs, kwnames) || !arg_adapter_id(a[0], a.name(0), id)) return nullptr;
  return PyAdapterId::create(id);
}

// Uses the same conversion as AdapterInfo.id and the manager's register methods, so an id has one
// text form wherever Python meets it.
PyObject* id_str(PyObject* self) {
  return frame::read_shared<PyAdapterId>(self, [](const serving::AdapterId& id) { return id_to_py(id); });
}
// Wraps the id's text as AdapterId(...), without quotes; code that needs the bare id should use
// str().
PyObject* id_repr(PyObject* self) {
  return frame::read_shared<PyAdapterId>(
      self, [](const serving::AdapterId& id) { return frame::str("AdapterId(" + id.to_string() + ")"); });
}

// The same in every process: SipHash-1-3 under the zero key over the 16
// bytes, -1 (Python's error mark) reported as -2.
Py_hash_t id_hash(PyObject* self) noexcept {
  // The value is read without a borrow, which holds only as long as an id never changes after
  // construction. A hash that could change would also break dicts and sets holding the id.
  const auto& bytes = PyAdapterId::of(self)->value.bytes();
  // The unsigned hash is reinterpreted as signed, so results in the upper half turn negative. With
  // a 64-bit Py_hash_t, 0xFFFFFFFFFFFFFFFF becomes -1, the one value that must not be returned.
  const auto h = static_cast<Py_hash_t>(
      common::siphash13(0, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  // Ids hashing to -1 and to -2 now collide, which costs one extra comparison and nothing else,
  // since equality still decides.
  return h == -1 ? -2 : h;
}

// Python walks this table until the end marker, so new entries go before it.
PyMethodDef kIdMethods[] = {
    frame::static_method<&id_from_string>("from_string", kFromStringSig,
                                          "Creates an adapter ID from a UUID string."),
    frame::end_of_methods(),
};

// Equality and hash belong together: a type that sets tp_richcompare but no tp_hash does not
// inherit object's hash and could not be a dict key. id_hash goes in without a trampoline, as it
// is noexcept and already has the slot's signature.
PyType_Slot kIdSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&id_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&id_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&id_str>)},
    {Py_tp_hash, reinterpret_cast<void*>(&id_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyAdapterId>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AdapterInfo

constexpr frame::Param kInfoParams[] = {{"name", false, "\"\""}, {"scale", false, "1.0"}, {"path", false, "\"\""}};
// The third entry of each parameter is only text for the signature. An omitted argument keeps the
// value AdapterInfo's own field starts with, so a changed default has to be changed in both
// places.
constexpr frame::Signature kInfoSig{"AdapterInfo.__new__()", kInfoParams, 3};

// Builds the record natively, field by field, then moves it into the Python object. For
// AdapterInfo(name="finance-lora", scale=0.8), a[0] and a[1] are set, while a[2] is null and path
// keeps its default.
PyObject* info_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kInfoSig, args, nargs, kwnames)) return nullptr;
  serving::AdapterInfo info;
  // A null entry means the argument was not given, so its conversion is skipped. The chain stops
  // at the first failed conversion, which leaves exactly that error set; the partly filled record
  // is dropped.
  if ((a[0] != nullptr && !frame::arg_text(a[0], a.name(0), info.name)) ||
      (a[1] != nullptr && !arg_f32(a[1], a.name(1), info.scale)) ||
      (a[2] != nullptr && !frame::arg_text(a[2], a.name(2), info.path))) {
    return nullptr;
  }
  // The id and load time are not parameters: each construction gets its own, even with equal
  // arguments. They are set after the arguments have been checked.
  info.id = serving::AdapterId::random();
  info.loaded_at = utc_now();
  return PyAdapterInfo::create_in(type, std::move(info));
}

// Fixes the class for the getters and the repr below. The callback gets the record by const
// reference and returns a new Python reference, or nullptr with an exception set, which becomes
// the result.
template <class F>
PyObject* read_info(PyObject* self, F f) {
  return frame::read_shared<PyAdapterInfo>(self, f);
}

// Gives the id as text, not as an AdapterId object. The text is what the manager's contains() and
// remove() take.
PyObject* info_id(PyObject* self) {
  return read_info(self, [](const serving::AdapterInfo& i) { return id_to_py(i.id); });
}
PyObject* info_name(PyObject* self) {
  return read_info(self, [](const serving::AdapterInfo& i) { return frame::str(i.name); });
}
// Widening to double is exact but shows the single-precision rounding: a scale given as 0.8 reads
// back as 0.800000011920929. Python code should compare with a tolerance.
PyObject* info_scale(PyObject* self) {
  return read_info(self, [](const serving::AdapterInfo& i) { return PyFloat_FromDouble(static_cast<double>(i.scale)); });
}
// Unlike the name, the path goes through lossy_utf8(), so one whose bytes are not valid UTF-8
// still yields a str. Such a str may not name the same file any more.
PyObject* info_path(PyObject* self) {
  return read_info(self, [](const serving::AdapterInfo& i) { return frame::str(common::lossy_utf8(i.path)); });
}
// The scale is cut to two decimals and the name is not quoted: the example above reads
// AdapterInfo(name=finance-lora, scale=0.80, id=...). The path is left out.
PyObject* info_repr(PyObject* self) {
  return read_info(self, [](const serving::AdapterInfo& i) {
    return frame::str("AdapterInfo(name=" + i.name + ", scale=" + common::fixed_float(static_cast<double>(i.scale), 2) +
                      ", id=" + i.id.to_string() + ")");
  });
}

// Only getters are listed, which is what keeps the record fixed after info_new(). Adding a setter
// would break the immutability that lets threads share it.
PyGetSetDef kInfoGetSets[] = {
    frame::getter<&info_id>("id", "The adapter's unique ID."),
    frame::getter<&info_name>("name", "Human-readable adapter name."),
    frame::getter<&info_scale>("scale", "Blending scale (0.0 = disabled, 1.0 = full strength)."),
    frame::getter<&info_path>("path", "File-system path the adapter was loaded from."),
    frame::end_of_getsets(),
};

// No comparison or hash slot is set, so object's identity rules apply: two infos built from equal
// arguments are unequal.
PyType_Slot kInfoSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&info_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&info_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AdapterMetadata

constexpr frame::Param kMetadataParams[] = {{"name"},
                                            {"rank", false, "16"},
                                            {"alpha", false, "32.0"},
                                            {"base_model", false, "\"\""},
                                            {"path", false, "\"\""},
                                            {"method", false, "\"lora\""}};
// The positions in kMetadataParams are the indexes into a[] in metadata_new(), so reordering one
// means reordering the other. Only name is required; the default texts must match the initial
// values of the native fields.
constexpr frame::Signature kMetadataSig{"AdapterMetadata.__new__()", kMetadataParams, 6};

// AdapterMetadata("finance-lora", method="qlora") fills a[0] and a[5]; the four null entries
// between them leave rank, alpha, base_model and path at their native defaults.
PyObject* metadata_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kMetadataSig, args, nargs, kwnames)) return nullptr;
  serving::AdapterMetadata m;
  // The name is converted without a null check because the signature marks it required, so a
  // successful parse guarantees it. The others are optional and must be checked before use. An
  // unknown method name fails here with ValueError, before any object exists.
  if (!frame::arg_text(a[0], a.name(0), m.name) || (a[1] != nullptr && !frame::arg_u32(a[1], a.name(1), m.rank)) ||
      (a[2] != nullptr && !arg_f32(a[2], a.name(2), m.alpha)) ||
      (a[3] != nullptr && !frame::arg_text(a[3], a.name(3), m.base_model)) ||
      (a[4] != nullptr && !frame::arg_text(a[4], a.name(4), m.path)) ||
      (a[5] != nullptr && !arg_method(a[5], a.name(5), m.method))) {
    return nullptr;
  }
  // Stamped when the record is built, not when it is registered: registering the same metadata
  // later carries this same time.
  m.created_at = utc_now();
  return PyAdapterMetadata::create_in(type, std::move(m));
}

// The counterpart of read_info() for metadata, with the same contract for the callback.
template <class F>
PyObject* read_metadata(PyObject* self, F f) {
  return frame::read_shared<PyAdapterMetadata>(self, f);
}

PyObject* metadata_name(PyObject* self) {
  return read_metadata(self, [](const serving::AdapterMetadata& m) { return frame::str(m.name); });
}
// unsigned long has at least 32 bits on every platform, so a 32-bit rank, even 4294967295,
// converts without loss.
PyObject* metadata_rank(PyObject* self) {
  return read_metadata(self, [](const serving::AdapterMetadata& m) { return PyLong_FromUnsignedLong(m.rank); });
}
// Widened like AdapterInfo.scale: 32.0 comes back exactly, but 0.1 comes back as
// 0.10000000149011612.
PyObject* metadata_alpha(PyObject* self) {
  return read_metadata(self,
                       [](const serving::AdapterMetadata& m) { return PyFloat_FromDouble(static_cast<double>(m.alpha)); });
}
PyObject* metadata_base_model(PyObject* self) {
  return read_metadata(self, [](const serving::AdapterMetadata& m) { return frame::str(m.base_model); });
}
// Gives the method's display text, not a TrainingMethod instance, so callers compare it with a
// str.
PyObject* metadata_method(PyObject* self) {
  return read_metadata(self, [](const serving::AdapterMetadata& m) {
    return frame::str(serving::training_method_display(m.method));
  });
}
// Shows name, rank and method; alpha, base_model and path are left out, so two different records
// can print alike.
PyObject* metadata_repr(PyObject* self) {
  return read_metadata(self, [](const serving::AdapterMetadata& m) {
    return frame::str("AdapterMetadata(name=" + m.name + ", rank=" + std::to_string(m.rank) +
                      ", method=" + std::string(serving::training_method_display(m.method)) + ")");
  });
}

// path and created_at have no getter here. They still travel to native code, because the register
// methods copy the whole record.
PyGetSetDef kMetadataGetSets[] = {
    frame::getter<&metadata_name>("name", nullptr),
    frame::getter<&metadata_rank>("rank", nullptr),
    frame::getter<&metadata_alpha>("alpha", nullptr),
    frame::getter<&metadata_base_model>("base_model", nullptr),
    frame::getter<&metadata_method>("method", nullptr),
    frame::end_of_getsets(),
};

// As with AdapterInfo, equality is by identity, not by field.
PyType_Slot kMetadataSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&metadata_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&metadata_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TrainingMethod

constexpr frame::Param kMethodParams[] = {{"method"}};
// The single parameter is required, so method_new() can use a[0] without a null check.
constexpr frame::Signature kMethodSig{"TrainingMethod.__new__()", kMethodParams, 1};

// Converts through the same arg_method() as AdapterMetadata, so both accept the same names and
// raise the same ValueError. The empty initial value is never stored: an object is created only
// after arg_method() has written the method.
PyObject* method_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  serving::TrainingMethod method{};
  if (!a.parse(kMethodSig, args, nargs, kwnames) || !arg_method(a[0], a.name(0), method)) return nullptr;
  return PyTrainingMethod::create_in(type, method);
}

// Serves both the value property and str(), so the two cannot drift apart.
PyObject* method_value(PyObject* self) {
  return frame::read_shared<PyTrainingMethod>(
      self, [](serving::TrainingMethod m) { return frame::str(serving::training_method_display(m)); });
}
PyObject* method_repr(PyObject* self) {
  return frame::read_shared<PyTrainingMethod>(self, [](serving::TrainingMethod m) {
    return frame::str("TrainingMethod(" + std::string(serving::training_method_display(m)) + ")");
  });
}

// Read-only as well; a different method needs a new object.
PyGetSetDef kMethodGetSets[] = {
    frame::getter<&method_value>("value", "String representation of the training method."),
    frame::end_of_getsets(),
};

// Instances compare by value but are deliberately unhashable: PyObject_HashNotImplemented makes
// hash() raise TypeError, so they cannot be dict keys or set members. Use the value string as a
// key instead.
PyType_Slot kMethodSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&method_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&method_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&method_value>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyTrainingMethod>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DefaultAdapterManager

constexpr frame::Signature kManagerSig{"DefaultAdapterManager.__new__()", {}, 0};

PyObject* manager_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kManagerSig, args, nargs, kwnames)) return nullptr;
  // The runtime the checked registration runs on is had first, so a manager
  // that could never register does not come into being.
  if (auto rt = process_runtime(ProcessRuntime::Serving); !rt) {
    // The reason the runtime could not be had reaches Python as RuntimeError from the constructor
    // rather than from a later registration.
    frame::raise(PyExc_RuntimeError, rt.error());
    return nullptr;
  }
  // Held through a shared_ptr so that a native call can share ownership of the manager, as the one
  // in manager_register() does.
  return PyManager::create_in(type, std::make_shared<serving::DefaultAdapterManager>());
}

// Shared by both register signatures, so the parameter has the same name in each.
constexpr frame::Param kMetadataArg[] = {{"metadata"}};
constexpr frame::Signature kRegisterSig{"DefaultAdapterManager.register_from_metadata()", kMetadataArg, 1};
constexpr frame::Signature kRegisterUncheckedSig{"DefaultAdapterManager.register_from_metadata_unchecked()",
                                                 kMetadataArg, 1};

// The checked path: copy the metadata, run register_adapter() through the call bridge, then turn
// its outcome into an id string or an exception. Unlike the other methods here, it goes through
// the bridge instead of calling the manager directly.
PyObject* manager_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyManager, 1> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  serving::AdapterMetadata metadata;
  // Takes a copy, so the move below empties the copy and the caller's Python object stays whole
  // and can be used again. Anything but an AdapterMetadata is refused here.
  if (!frame::copy_instance<PyAdapterMetadata>(call[0], call.name(0), metadata)) return nullptr;
  // The callback captures metadata by reference and moves from it, so it may run once at most and
  // must finish before this function returns. Passing the shared_ptr lets the bridge keep the
  // manager alive during the call.
  auto outcome = bridge::call_holding(kServingCalls, call.value(), [&](serving::DefaultAdapterManager& m) {
    return m.register_adapter(std::move(metadata));
  });
  return outcome_to_py(std::move(outcome), [](const serving::AdapterId& id) { return id_to_py(id); });
}

// Calls the manager directly on the current thread, and register_unchecked() hands back an id
// rather than an outcome, so after argument conversion there is no native error to translate.
PyObject* manager_register_unchecked(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyManager, 1> call;
  if (!call.begin(kRegisterUncheckedSig, self, args, nargs, kwnames)) return nullptr;
  serving::AdapterMetadata metadata;
  if (!frame::copy_instance<PyAdapterMetadata>(call[0], call.name(0), metadata)) return nullptr;
  return id_to_py(call.value()->register_unchecked(std::move(metadata)));
}

// Shared by contains() and remove(), which take the id as a str.
constexpr frame::Param kAdapterIdArg[] = {{"adapter_id"}};
constexpr frame::Signature kContainsSig{"DefaultAdapterManager.contains()", kAdapterIdArg, 1};
constexpr frame::Signature kRemoveSig{"DefaultAdapterManager.remove()", kAdapterIdArg, 1};

// A well-formed id that is not registered gives False, whereas malformed text raises ValueError.
// Callers must not read every failure as "not there".
PyObject* manager_contains(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyManager, 1> call;
  serving::AdapterId id;
  if (!call.begin(kContainsSig, self, args, nargs, kwnames) || !arg_adapter_id(call[0], call.name(0), id)) {
    return nullptr;
  }
  return frame::boolean(call.value()->contains(id));
}

// Two kinds of failure stay apart: malformed text is a ValueError, a failed removal a
// RuntimeError. A contains() that returned True is no guarantee, since another thread may remove
// the id in between; catch the error instead.
PyObject* manager_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyManager, 1> call;
  serving::AdapterId id;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames) || !arg_adapter_id(call[0], call.name(0), id)) {
    return nullptr;
  }
  // The result must be tested before returning None, or Python would take a failed removal for a
  // success.
  auto removed = call.value()->remove(id);
  if (!removed) {
    frame::raise(PyExc_RuntimeError, removed.error().to_string());
    return nullptr;
  }
  return frame::none();
}

// Neither method takes arguments; calls with any are refused by begin().
constexpr frame::Signature kLenSig{"DefaultAdapterManager.len()", {}, 0};
constexpr frame::Signature kIsEmptySig{"DefaultAdapterManager.is_empty()", {}, 0};

// The method form of len(mgr). Both read the manager's own count, so they agree unless another
// thread changes the registry between the calls.
PyObject* manager_len_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyManager> call;
  if (!call.begin(kLenSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value()->len());
}
// Asks the manager itself rather than comparing len() with zero; next to a separate len() call it
// is a second reading and may already differ.
PyObject* manager_is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyManager> call;
  if (!call.begin(kIsEmptySig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value()->is_empty());
}

// The length slot returns a plain integer with -1 as the error mark, so read_shared(), which
// returns an object, does not fit. The borrow is taken by hand and b must stay in scope until the
// count has been read.
Py_ssize_t manager_len(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyManager::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyManager::of(self)->value->len());
}

// The count is a reading of that moment; other threads may register or remove adapters before the
// text is used.
PyObject* manager_repr(PyObject* self) {
  return frame::read_shared<PyManager>(self, [](const DefaultAdapterManagerClass::Value& m) {
    return frame::str("DefaultAdapterManager(adapters=" + std::to_string(m->len()) + ")");
  });
}

// Each signature appears here and in the begin() call of its function. The two must be the same
// one, or the advertised parameters would differ from those accepted.
PyMethodDef kManagerMethods[] = {
    frame::method<&manager_register>("register_from_metadata", kRegisterSig,
                                     "Register an adapter from metadata and return its ID as a string."),
    frame::method<&manager_register_unchecked>("register_from_metadata_unchecked", kRegisterUncheckedSig,
                                               "Register an adapter from metadata without checksum validation."),
    frame::method<&manager_contains>("contains", kContainsSig, "Check if an adapter is registered by ID string."),
    frame::method<&manager_remove>("remove", kRemoveSig,
                                   "Remove an adapter by ID string.\n\nRaises:\n    RuntimeError: If the adapter is "
                                   "not registered."),
    frame::method<&manager_len_method>("len", kLenSig, "Returns the number of registered adapters."),
    frame::method<&manager_is_empty>("is_empty", kIsEmptySig, "Returns True if no adapters are registered."),
    frame::end_of_methods(),
};

// The sequence length slot enables len(mgr) and also decides truth: with no boolean slot, an empty
// manager counts as false. Python code testing for a missing manager should compare with None.
PyType_Slot kManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&manager_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&manager_len>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// InFlightCounter

constexpr frame::Signature kCounterSig{"InFlightCounter.__new__()", {}, 0};

// Unlike manager_new(), it asks for no runtime, so only bad arguments or a failed creation can
// make it fail.
PyObject* counter_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kCounterSig, args, nargs, kwnames)) return nullptr;
  return PyCounter::create_in(type, std::make_shared<serving::InFlightCounter>());
}

// The counter methods take no arguments, so their signatures differ in name alone.
constexpr frame::Signature kGetSig{"InFlightCounter.get()", {}, 0};
constexpr frame::Signature kIncrementSig{"InFlightCounter.increment()", {}, 0};
constexpr frame::Signature kDrainedSig{"InFlightCounter.is_drained()", {}, 0};

// A single reading; for a before-and-after pair use the value increment() returns, which cannot be
// split by another thread.
PyObject* counter_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCounter> call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value()->get());
}
// Passes on the value from before the addition: on a counter at 0 the call returns 0, and get()
// then gives 1.
PyObject* counter_increment(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCounter> call;
  if (!call.begin(kIncrementSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value()->increment());
}
// True means zero at that instant only. Another thread can increment straight afterwards, so new
// requests have to be stopped before the answer is relied on.
PyObject* counter_is_drained(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCounter> call;
  if (!call.begin(kDrainedSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value()->is_drained());
}
// Reads the count through the same get() as the Python method.
PyObject* counter_repr(PyObject* self) {
  return frame::read_shared<PyCounter>(self, [](const InFlightCounterClass::Value& c) {
    return frame::str("InFlightCounter(count=" + std::to_string(c->get()) + ")");
  });
}

PyMethodDef kCounterMethods[] = {
    frame::method<&counter_get>("get", kGetSig, "Returns the current count."),
    frame::method<&counter_increment>("increment", kIncrementSig,
                                      "Increments the counter by one. Returns the previous value."),
    frame::method<&counter_is_drained>("is_drained", kDrainedSig,
                                       "Whether all requests have drained (counter is zero)."),
    frame::end_of_methods(),
};

// There is no length or boolean slot, so a counter is true even at zero; test is_drained(), not
// the object.
PyType_Slot kCounterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&counter_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&counter_repr>)},
    {0, nullptr},
};

}  // namespace

// The fields are name, doc, methods, properties and slots, with nullptr for a table the class
// lacks. The signature goes into the doc as well, so help() shows what __new__ parses.
frame::ClassSpec AdapterIdClass::spec() {
  return {"quorvel.align.AdapterId",
          frame::class_doc("AdapterId", kIdSig,
                           "Unique identifier for a loaded adapter.\n\nExample:\n    aid = AdapterId()\n    "
                           "print(str(aid))"),
          kIdMethods, nullptr, kIdSlots};
}

// A record with properties and no methods, so the method table is the null one.
frame::ClassSpec AdapterInfoClass::spec() {
  return {"quorvel.align.AdapterInfo",
          frame::class_doc("AdapterInfo", kInfoSig,
                           "Metadata about a loaded adapter.\n\nExample:\n    info = "
                           "AdapterInfo(name=\"finance-lora\", scale=0.8)"),
          nullptr, kInfoGetSets, kInfoSlots};
}

frame::ClassSpec AdapterMetadataClass::spec() {
  return {"quorvel.align.AdapterMetadata",
          frame::class_doc("AdapterMetadata", kMetadataSig, "Metadata about a LoRA adapter."), nullptr,
          kMetadataGetSets, kMetadataSlots};
}

// The names listed in the doc are plain text; parse_training_method() decides what is accepted, so
// a new method needs both updated.
frame::ClassSpec TrainingMethodClass::spec() {
  return {"quorvel.align.TrainingMethod",
          frame::class_doc("TrainingMethod", kMethodSig,
                           "The fine-tuning method used to produce an adapter.\n\nValues: \"lora\", \"qlora\", "
                           "\"prompt_tuning\", \"prefix_tuning\", \"full_fine_tune\", \"ia3\", \"adalora\", "
                           "\"other\"."),
          nullptr, kMethodGetSets, kMethodSlots};
}

// Methods but no properties: every query is a call, as its answer can change between two uses.
frame::ClassSpec DefaultAdapterManagerClass::spec() {
  return {"quorvel.align.DefaultAdapterManager",
          frame::class_doc("DefaultAdapterManager", kManagerSig,
                           "Concurrent adapter registry backed by a sharded concurrent map.\n\nManages adapter "
                           "metadata: registration, lookup and removal by ID.\n\nExample:\n    mgr = "
                           "DefaultAdapterManager()\n    mgr.register_from_metadata(AdapterMetadata(\"finance-lora\"))"
                           "\n    assert len(mgr) == 1"),
          kManagerMethods, nullptr, kManagerSlots};
}

// The doc's example follows the code: one increment on a new counter leaves get() at 1.
frame::ClassSpec InFlightCounterClass::spec() {
  return {"quorvel.align.InFlightCounter",
          frame::class_doc("InFlightCounter", kCounterSig,
                           "Atomic counter tracking in-flight inference requests.\n\nIt serves safe adapter hot-swap "
                           "coordination by tracking active requests and waiting for them to drain.\n\nExample:\n    "
                           "c = InFlightCounter()\n    c.increment()\n    assert c.get() == 1"),
          kCounterMethods, nullptr, kCounterSlots};
}

}  // namespace quorvel::python::align_serving
