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

constexpr frame::Signature kCacheSizeSig{"_abac_regex_cache_size()", {}, 0};

PyMethodDef kHooks[] = {
    {"_abac_regex_cache_size", &regex_cache_size, METH_NOARGS,
     frame::signed_doc("_abac_regex_cache_size", nullptr, kCacheSizeSig,
                       "Compiled patterns the ABAC evaluator's cache holds now.")},
    frame::end_of_methods(),
};

}  // namespace

bool add_enterprise_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
