// PolicyArtifactRef: the read-only record of a persisted policy. Every
// method takes the shared borrow; getters build new str objects each read.
#include "frame/method_call.hpp"
#include "rl/rl_classes.hpp"
#include "rl/rl_convert.hpp"

namespace quorvel::python::rl {
namespace {

using quorvel::rl::PolicyArtifactRef;

// Exposes a persisted policy's record to Python as attributes, a short repr and two methods. Each
// getter passes a small lambda to read, which takes the shared borrow, runs the lambda on the
// record and gives the borrow back on return; if the borrow is refused, the lambda never runs. The
// lambda must therefore return a finished Python object and not a reference into the record. The
// two methods get their borrow from the call frame instead, and only verify can turn an engine
// error into a Python exception.
template <class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyPolicyArtifactRef::of(self)->borrow)) return nullptr;
  return f(PyPolicyArtifactRef::of(self)->value);
}

PyObject* a_path(PyObject* s) {
  return read(s, [](const PolicyArtifactRef& r) { return frame::str(r.path); });
}
// Returns the stored fingerprint without recomputing it. Checking it against the other fields is
// left to verify.
PyObject* a_sha(PyObject* s) {
  return read(s, [](const PolicyArtifactRef& r) { return frame::str(r.sha); });
}
PyObject* a_algorithm(PyObject* s) {
  return read(s, [](const PolicyArtifactRef& r) { return frame::str(r.algorithm); });
}
PyObject* a_policy_class(PyObject* s) {
  return read(s, [](const PolicyArtifactRef& r) { return frame::str(r.policy_class); });
}
PyObject* a_version(PyObject* s) {
  return read(s, [](const PolicyArtifactRef& r) { return frame::str(r.version); });
}
PyObject* a_framework(PyObject* s) {
  return read(s, [](const PolicyArtifactRef& r) { return frame::str(r.framework); });
}
// A record without a tenant reads as None, so Python callers must be ready for both None and str.
PyObject* a_tenant_id(PyObject* s) {
  return read(s, [](const PolicyArtifactRef& r) { return r.tenant_id ? frame::str(*r.tenant_id) : frame::none(); });
}

PyObject* a_repr(PyObject* s) {
  return read(s, [](const PolicyArtifactRef& r) {
    // Only the first eight characters of the fingerprint are shown: 0123456789abcdef appears as
    // 01234567 followed by the ellipsis. A shorter fingerprint is shown whole, since substr from
    // position 0 cannot throw.
    return frame::str("PolicyArtifactRef(algorithm=" + r.algorithm + ", framework=" + r.framework +
                      ", sha=" + r.sha.substr(0, 8) + "\xe2\x80\xa6)");
  });
}

constexpr frame::Signature kCanonicalSig{"PolicyArtifactRef.to_canonical_json()", {}, 0};
constexpr frame::Signature kVerifySig{"PolicyArtifactRef.verify()", {}, 0};

PyObject* to_canonical_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPolicyArtifactRef> call;
  if (!call.begin(kCanonicalSig, self, args, nargs, kwnames)) return nullptr;
  // The engine's text is passed on with nothing added or reformatted here, because callers compare
  // it byte for byte.
  return frame::str(call.value().to_canonical_json());
}

// Success is None and failure is an exception. The result is not a truth value, so Python code
// must call this as a statement and not test what it returns.
PyObject* verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPolicyArtifactRef> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  auto v = call.value().verify();
  if (!v) return rl_error_to_py(v.error());
  return frame::none();
}

PyMethodDef kMethods[] = {
    frame::method<&to_canonical_json>("to_canonical_json", kCanonicalSig,
                                      "Byte-stable canonical JSON encoding (cross-SDK fixture format)."),
    frame::method<&verify>("verify", kVerifySig, "Re-verify the SHA against the current field values."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&a_path>("path", "Filesystem path of the persisted artifact."),
    frame::getter<&a_sha>("sha", "Lowercase hex SHA-256 fingerprint over the canonical encoding."),
    frame::getter<&a_algorithm>("algorithm",
                                "Canonical algorithm name (`\"q-learning\"`, `\"epsilon-greedy-bandit\"`, ...)."),
    frame::getter<&a_policy_class>("policy_class", "Fully-qualified policy class identifier."),
    frame::getter<&a_version>("version", "Schema version of the artifact format."),
    frame::getter<&a_framework>("framework",
                                "Producing-framework label (`\"quorvel-rl-native\"` for the native agents)."),
    frame::getter<&a_tenant_id>("tenant_id", "Optional tenant scope."),
    frame::end_of_getsets(),
};

// The table has a repr but no Py_tp_new entry. Instances are created from C++ by train and save,
// which pass in the engine's finished record.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&a_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec PolicyArtifactRefClass::spec() {
  return {"builtins.PolicyArtifactRef",
          "Cross-SDK reference to a persisted RL policy artifact.\n\n"
          "Mirrors `quorvel_ml.rl.protocols.PolicyArtifactRef`. Constructed by\n"
          "`RlLifecycleProtocol.train` and `save`, consumed by `load`;\n"
          "`to_canonical_json` returns the byte-stable canonical form pinned by a\n"
          "shared cross-SDK fixture.",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::rl
