// The test hook _event_dispatch_stats; built only with the module's test
// hooks.
#include "core/register.hpp"
#include "events/events.hpp"

namespace quorvel::python {

namespace {

constexpr frame::Signature kStatsSig{"_event_dispatch_stats()", {}, 0};

// The dispatch queue as tests see it: {"state", "capacity", "queued", "shed"}.
PyObject* event_dispatch_stats(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!frame::parse_args(kStatsSig, args, nargs, kwnames, nullptr)) return nullptr;
  const DispatchStats stats = dispatch_stats();
  return Py_BuildValue("{s:s#,s:n,s:n,s:K}", "state", stats.state.data(), static_cast<Py_ssize_t>(stats.state.size()),
                       "capacity", static_cast<Py_ssize_t>(stats.capacity), "queued",
                       static_cast<Py_ssize_t>(stats.queued), "shed", static_cast<unsigned long long>(stats.shed));
}

PyMethodDef kHooks[] = {
    frame::function<&event_dispatch_stats>("_event_dispatch_stats", kStatsSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_event_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
