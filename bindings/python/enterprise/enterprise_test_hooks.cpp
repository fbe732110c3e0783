// The test hook _abac_regex_cache_size(): the number of compiled patterns
// the attribute evaluator's process-wide cache holds, for tests that check
// it stays within its bound. Built only with the module's test hooks.
#include "core/register.hpp"
#include "enterprise/abac/abac_evaluator.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace {

PyObject* regex_cache_size(PyObject*, PyObject*) noexcept {
  return PyLong_FromSize_t(enterprise::abac::regex_cache_size());
}

PyMethodDef kHooks[] = {
    {"_abac_regex_cache_size", &regex_cache_size, METH_NOARGS,
     "_abac_regex_cache_size()\n--\n\nCompiled patterns the ABAC evaluator's cache holds now."},
    frame::end_of_methods(),
};

}  // namespace

bool add_enterprise_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
