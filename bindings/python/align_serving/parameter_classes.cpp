// EngineConfig, SamplingParams, ModelParams and ModelInfo: the settings the
// inference engine works with and the description of its model. Immutable
// values; nothing here checks ranges but EngineConfig's roots, which are
// looked up on disk at once so a bad root fails where it is written.
#include <string>
#include <utility>

#include "align_serving/serving_classes.hpp"
#include "common/utf8.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::align_serving {
namespace {

using PyEngineConfig = frame::Class<EngineConfigClass>;
using PyModelParams = frame::Class<ModelParamsClass>;
using PyModelInfo = frame::Class<ModelInfoClass>;

// Also serves the 32-bit fields, since a uint32_t widens to uint64_t without loss. Returns a new
// reference, or null with the Python error set when the allocation fails.
PyObject* u64(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
// Widening a float to double is exact, but it exposes the float's own rounding: a temperature held
// as the float nearest 0.7 reads back in Python as 0.699999988079071, so compare with a tolerance.
PyObject* f32(float v) { return PyFloat_FromDouble(static_cast<double>(v)); }

// ---------------------------------------------------------------------------
// EngineConfig

constexpr frame::Param kConfigParams[] = {
    {"drain_timeout_secs", false, "30"}, {"max_concurrent_requests", false, "8"}, {"allowed_model_roots", false}};
// The 3 must equal the number of entries in kConfigParams and the size of frame::Args in
// config_new, and the order of the entries fixes which a[i] config_new reads. The default texts
// are not what config_new stores: an omitted argument leaves the member as EngineConfigValue
// initialises it, so a new default has to be changed in both places.
constexpr frame::Signature kConfigSig{"EngineConfig.__new__()", kConfigParams, 3};

// Converts into a local value and creates the Python object last, so a failure at an earlier step
// returns null with no half-built object to release.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  EngineConfigValue v;
  // A null slot means the argument was omitted. An explicit None is not null and goes on to
  // arg_u64 like any other object; only allowed_model_roots is tested with frame::given, because
  // there None stands for no restriction.
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), v.drain_timeout_secs)) return nullptr;
  if (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), v.max_concurrent_requests)) return nullptr;
  if (frame::given(a[2])) {
    std::vector<std::string> roots;
    // The order matters: roots is filled first, and policy_from_roots runs only if that worked.
    // This step looks at the disk, so building a config with roots does file-system work, while
    // one without them keeps the default-constructed policy.
    if (!arg_str_list(a[2], a.name(2), roots) || !policy_from_roots(roots, v.policy)) return nullptr;
  }
  return PyEngineConfig::create_in(type, std::move(v));
}

// The getters and the repr of this class go through here, so the wrapper they read is named once.
// f gets the stored value by const reference and supplies the new reference that goes back to
// Python.
template <class F>
PyObject* read_config(PyObject* self, F f) {
  return frame::read_shared<PyEngineConfig>(self, f);
}

PyObject* config_drain(PyObject* self) {
  return read_config(self, [](const EngineConfigValue& v) { return u64(v.drain_timeout_secs); });
}
PyObject* config_max(PyObject* self) {
  return read_config(self, [](const EngineConfigValue& v) { return u64(v.max_concurrent_requests); });
}
PyObject* config_root_count(PyObject* self) {
  return read_config(self, [](const EngineConfigValue& v) { return PyLong_FromSize_t(v.policy.roots().size()); });
}
PyObject* config_unrestricted(PyObject* self) {
  return read_config(self, [](const EngineConfigValue& v) { return frame::boolean(v.policy.is_unrestricted()); });
}
PyObject* config_repr(PyObject* self) {
  return read_config(self, [](const EngineConfigValue& v) {
    // A timeout of 30 and a limit of 8 give "EngineConfig(drain_timeout=30s, max_concurrent=8)".
    // The labels are not the constructor's keywords, so the text cannot be evaluated back, and the
    // roots are left out.
    return frame::str("EngineConfig(drain_timeout=" + std::to_string(v.drain_timeout_secs) +
                      "s, max_concurrent=" + std::to_string(v.max_concurrent_requests) + ")");
  });
}

// Python walks the table up to its end marker, so new getters go before end_of_getsets(). The
// attribute descriptors keep pointing into the table, so it needs static storage.
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_drain>("drain_timeout_secs", "Drain timeout in seconds."),
    frame::getter<&config_max>("max_concurrent_requests", "Maximum concurrent requests."),
    frame::getter<&config_root_count>("allowed_model_root_count",
                                      "Number of configured allowed model roots. ``0`` when unrestricted."),
    frame::getter<&config_unrestricted>("path_policy_unrestricted",
                                        "Whether this config applies no path containment (the default)."),
    frame::end_of_getsets(),
};

// The slots hold untyped pointers, so the compiler cannot check that a function suits its slot id:
// pair Py_tp_new with new_trampoline and Py_tp_repr with unary_trampoline. The zero entry ends the
// list.
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SamplingParams

constexpr frame::Param kSamplingParams[] = {
    {"temperature", false, "0.7"}, {"top_p", false, "0.9"},          {"top_k", false, "40"},
    {"max_tokens", false, "256"},  {"repetition_penalty", false, "1.1"}, {"seed", false, "0"},
    {"stop_sequences", false}};
constexpr frame::Signature kSamplingSig{"SamplingParams.__new__()", kSamplingParams, 7};

PyObject* sampling_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<7> a;
  if (!a.parse(kSamplingSig, args, nargs, kwnames)) return nullptr;
  serving::SamplingParams s;
  // The conversions run left to right and stop at the first failure, so with several bad arguments
  // the error is that of the earliest parameter. Fields already written do not matter then,
  // because s is discarded. Only stop_sequences is tested with frame::given; the six numbers are
  // tested just for having been omitted.
  if ((a[0] != nullptr && !arg_f32(a[0], a.name(0), s.temperature)) ||
      (a[1] != nullptr && !arg_f32(a[1], a.name(1), s.top_p)) ||
      (a[2] != nullptr && !frame::arg_u32(a[2], a.name(2), s.top_k)) ||
      (a[3] != nullptr && !frame::arg_u32(a[3], a.name(3), s.max_tokens)) ||
      (a[4] != nullptr && !arg_f32(a[4], a.name(4), s.repetition_penalty)) ||
      (a[5] != nullptr && !frame::arg_u32(a[5], a.name(5), s.seed)) ||
      (frame::given(a[6]) && !arg_str_list(a[6], a.name(6), s.stop_sequences))) {
    return nullptr;
  }
  return PySamplingParams::create_in(type, std::move(s));
}

template <class F>
PyObject* read_sampling(PyObject* self, F f) {
  return frame::read_shared<PySamplingParams>(self, f);
}

PyObject* sampling_temperature(PyObject* self) {
  return read_sampling(self, [](const serving::SamplingParams& s) { return f32(s.temperature); });
}
PyObject* sampling_top_p(PyObject* self) {
  return read_sampling(self, [](const serving::SamplingParams& s) { return f32(s.top_p); });
}
PyObject* sampling_top_k(PyObject* self) {
  return read_sampling(self, [](const serving::SamplingParams& s) { return u64(s.top_k); });
}
PyObject* sampling_max_tokens(PyObject* self) {
  return read_sampling(self, [](const serving::SamplingParams& s) { return u64(s.max_tokens); });
}
PyObject* sampling_repetition_penalty(PyObject* self) {
  return read_sampling(self, [](const serving::SamplingParams& s) { return f32(s.repetition_penalty); });
}
PyObject* sampling_seed(PyObject* self) {
  return read_sampling(self, [](const serving::SamplingParams& s) { return u64(s.seed); });
}
PyObject* sampling_repr(PyObject* self) {
  return read_sampling(self, [](const serving::SamplingParams& s) {
    // Shows three of the settings. top_k, repetition_penalty, seed and the stop sequences are left
    // out, so objects with equal text may still differ.
    return frame::str("SamplingParams(temp=" + serving::f32_text(s.temperature) +
                      ", top_p=" + serving::f32_text(s.top_p) + ", max_tokens=" + std::to_string(s.max_tokens) +
                      ")");
  });
}

PyGetSetDef kSamplingGetSets[] = {
    frame::getter<&sampling_temperature>("temperature", nullptr),
    frame::getter<&sampling_top_p>("top_p", nullptr),
    frame::getter<&sampling_top_k>("top_k", nullptr),
    frame::getter<&sampling_max_tokens>("max_tokens", nullptr),
    frame::getter<&sampling_repetition_penalty>("repetition_penalty", nullptr),
    frame::getter<&sampling_seed>("seed", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kSamplingSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&sampling_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&sampling_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ModelParams

constexpr frame::Param kModelParams[] = {
    {"context_length", false, "0"}, {"gpu_layers", false, "0"},    {"threads", false, "0"},
    {"use_mmap", false, "True"},    {"use_mlock", false, "False"}, {"batch_size", false, "512"},
    {"seed", false, "0"}};
// model_params_new reaches its arguments by index alone. Inserting an entry in the middle of
// kModelParams shifts each later a[i], so the count here, Args<7> and the conversion chain have to
// change together.
constexpr frame::Signature kModelSig{"ModelParams.__new__()", kModelParams, 7};

PyObject* model_params_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<7> a;
  if (!a.parse(kModelSig, args, nargs, kwnames)) return nullptr;
  serving::ModelParams p;
  // ModelParams(gpu_layers=32) fills just a[1], so p.gpu_layers becomes 32 and the other six
  // fields keep the values serving::ModelParams starts with.
  if ((a[0] != nullptr && !frame::arg_u32(a[0], a.name(0), p.context_length)) ||
      (a[1] != nullptr && !frame::arg_u32(a[1], a.name(1), p.gpu_layers)) ||
      (a[2] != nullptr && !frame::arg_u32(a[2], a.name(2), p.threads)) ||
      (a[3] != nullptr && !frame::arg_flag(a[3], a.name(3), p.use_mmap)) ||
      (a[4] != nullptr && !frame::arg_flag(a[4], a.name(4), p.use_mlock)) ||
      (a[5] != nullptr && !frame::arg_u32(a[5], a.name(5), p.batch_size)) ||
      (a[6] != nullptr && !frame::arg_u32(a[6], a.name(6), p.seed))) {
    return nullptr;
  }
  return PyModelParams::create_in(type, p);
}

template <class F>
PyObject* read_model(PyObject* self, F f) {
  return frame::read_shared<PyModelParams>(self, f);
}

// A member's name cannot be passed to a function as an argument, so the macro pastes it into the
// lambda. Each use defines a whole function with its own name, which the table below needs because
// frame::getter takes a function's address as a template argument. make is the converter that
// suits the field's type.
#define QV_MODEL_PARAM(fn, field, make) \
  PyObject* fn(PyObject* self) {        \
    return read_model(self, [](const serving::ModelParams& p) { return make(p.field); }); \
  }
QV_MODEL_PARAM(model_context_length, context_length, u64)
QV_MODEL_PARAM(model_gpu_layers, gpu_layers, u64)
QV_MODEL_PARAM(model_threads, threads, u64)
QV_MODEL_PARAM(model_use_mmap, use_mmap, frame::boolean)
QV_MODEL_PARAM(model_use_mlock, use_mlock, frame::boolean)
QV_MODEL_PARAM(model_batch_size, batch_size, u64)
QV_MODEL_PARAM(model_seed, seed, u64)
#undef QV_MODEL_PARAM

PyObject* model_params_repr(PyObject* self) {
  return read_model(self, [](const serving::ModelParams& p) {
    return frame::str("ModelParams(ctx=" + std::to_string(p.context_length) + ", gpu_layers=" +
                      std::to_string(p.gpu_layers) + ", threads=" + std::to_string(p.threads) +
                      ", batch=" + std::to_string(p.batch_size) + ")");
  });
}

PyGetSetDef kModelGetSets[] = {
    frame::getter<&model_context_length>("context_length", nullptr),
    frame::getter<&model_gpu_layers>("gpu_layers", nullptr),
    frame::getter<&model_threads>("threads", nullptr),
    frame::getter<&model_use_mmap>("use_mmap", nullptr),
    frame::getter<&model_use_mlock>("use_mlock", nullptr),
    frame::getter<&model_batch_size>("batch_size", nullptr),
    frame::getter<&model_seed>("seed", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kModelSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&model_params_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&model_params_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ModelInfo

template <class F>
PyObject* read_info(PyObject* self, F f) {
  return frame::read_shared<PyModelInfo>(self, f);
}

// The name is not taken from a Python argument here, so nothing in this code establishes that it
// is valid UTF-8, which a Python str needs; hence lossy_utf8 first. The same goes for format and
// path.
PyObject* info_name(PyObject* self) {
  return read_info(self, [](const serving::ModelInfo& m) { return frame::str(common::lossy_utf8(m.name)); });
}
PyObject* info_format(PyObject* self) {
  return read_info(self, [](const serving::ModelInfo& m) { return frame::str(common::lossy_utf8(m.format)); });
}
PyObject* info_parameter_count(PyObject* self) {
  return read_info(self, [](const serving::ModelInfo& m) { return u64(m.parameter_count); });
}
PyObject* info_context_length(PyObject* self) {
  return read_info(self, [](const serving::ModelInfo& m) { return u64(m.context_length); });
}
PyObject* info_path(PyObject* self) {
  return read_info(self, [](const serving::ModelInfo& m) { return frame::str(common::lossy_utf8(m.path)); });
}
PyObject* info_repr(PyObject* self) {
  return read_info(self, [](const serving::ModelInfo& m) {
    // The parts are joined first and converted in one pass. ASCII punctuation follows both
    // strings, so a character cut off at the end of one cannot merge with the bytes after it.
    return frame::str(common::lossy_utf8("ModelInfo(name=" + m.name + ", format=" + m.format +
                                         ", params=" + std::to_string(m.parameter_count) + ")"));
  });
}

PyGetSetDef kInfoGetSets[] = {
    frame::getter<&info_name>("name", nullptr),
    frame::getter<&info_format>("format", nullptr),
    frame::getter<&info_parameter_count>("parameter_count", nullptr),
    frame::getter<&info_context_length>("context_length", nullptr),
    frame::getter<&info_path>("path", nullptr),
    frame::end_of_getsets(),
};

// There is no Py_tp_new entry, and spec() gives a plain doc string without a call signature: this
// class describes a model and defines no constructor arguments.
PyType_Slot kInfoSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&info_repr>)},
    {0, nullptr},
};

}  // namespace

// class_doc gets the same signature object that config_new parses with, so the documented
// parameters cannot drift from the accepted ones. The promise of an early ValueError rests on
// config_new calling policy_from_roots during construction.
frame::ClassSpec EngineConfigClass::spec() {
  return {"quorvel.align.EngineConfig",
          frame::class_doc("EngineConfig", kConfigSig,
                           "Configuration for the inference engine.\n\n``allowed_model_roots``, when given, is "
                           "validated eagerly: every root must already exist and be a directory, and a root that "
                           "is not is refused here with ValueError rather than at the first ``load_model`` call. "
                           "Omitted or ``None`` means unrestricted."),
          nullptr, kConfigGetSets, kConfigSlots};
}

frame::ClassSpec SamplingParamsClass::spec() {
  return {"quorvel.align.SamplingParams",
          frame::class_doc("SamplingParams", kSamplingSig,
                           "Sampling parameters for text generation.\n\nExample:\n    params = "
                           "SamplingParams(temperature=0.8, max_tokens=128)"),
          nullptr, kSamplingGetSets, kSamplingSlots};
}

frame::ClassSpec ModelParamsClass::spec() {
  return {"quorvel.align.ModelParams",
          frame::class_doc("ModelParams", kModelSig,
                           "Parameters that control how a model is loaded.\n\nExample:\n    params = "
                           "ModelParams(context_length=4096, gpu_layers=32)"),
          nullptr, kModelGetSets, kModelSlots};
}

frame::ClassSpec ModelInfoClass::spec() {
  return {"quorvel.align.ModelInfo", "Information about a loaded model.", nullptr, kInfoGetSets, kInfoSlots};
}

}  // namespace quorvel::python::align_serving
