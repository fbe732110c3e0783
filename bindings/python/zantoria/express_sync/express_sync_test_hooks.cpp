// The test hook _express_sync_fault(express): an operation that throws
// inside `inner`, poisoning it (the call raises the panic exception). Built
// only with the module's test hooks.
#include <stdexcept>

#include "core/register.hpp"
#include "zantoria/express_sync/express_sync_class.hpp"

namespace quorvel::python {

namespace {

constexpr frame::Param kFaultParams[] = {{"express"}};
constexpr frame::Signature kFaultSig{"_express_sync_fault()", kFaultParams, 1};

PyObject* express_sync_fault(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFaultSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  auto* obj = PyZantoriaExpressSync::extract(a[0], a.name(0), hold);
  if (obj == nullptr) return nullptr;
  auto out = run_sync(
      *obj->value.inner,
      [](::quorvel::zantoria::ZantoriaExpress&) -> Result<void, ::quorvel::zantoria::ZantoriaError> {
        throw std::runtime_error("injected fault inside ZantoriaExpressSync");
      },
      raise_as("_express_sync_fault"));
  return out ? frame::none() : nullptr;
}

PyMethodDef kHooks[] = {
    frame::function<&express_sync_fault>("_express_sync_fault", kFaultSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_express_sync_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
