// The enterprise test hooks, built only with the module's test hooks:
// _abac_regex_cache_size(), the number of compiled patterns the attribute
// evaluator's process-wide cache holds, for tests that check it stays within
// its bound; _sso_session_round_trip(session), a session dict read and
// written again, for tests of the two conversions.
#include "core/register.hpp"
#include "enterprise/abac/abac_evaluator.hpp"
#include "enterprise/sso_session_dicts.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace {

PyObject* regex_cache_size(PyObject*, PyObject*) noexcept {
  return PyLong_FromSize_t(enterprise::abac::regex_cache_size());
}

PyObject* sso_session_round_trip(PyObject*, PyObject* session) noexcept {
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    enterprise::sso::SsoSession read;
    if (!enterprise_bindings::parse_sso_session_dict(session, read)) return nullptr;
    return enterprise_bindings::sso_session_to_py(read);
  });
}

constexpr frame::Signature kCacheSizeSig{"_abac_regex_cache_size()", {}, 0};
constexpr frame::Param kRoundTripParams[] = {{"session"}};
constexpr frame::Signature kRoundTripSig{"_sso_session_round_trip()", kRoundTripParams, 1, 1};

PyMethodDef kHooks[] = {
    {"_abac_regex_cache_size", &regex_cache_size, METH_NOARGS,
     frame::signed_doc("_abac_regex_cache_size", nullptr, kCacheSizeSig,
                       "Compiled patterns the ABAC evaluator's cache holds now.")},
    {"_sso_session_round_trip", &sso_session_round_trip, METH_O,
     frame::signed_doc("_sso_session_round_trip", nullptr, kRoundTripSig, "The session dict read and written again.")},
    frame::end_of_methods(),
};

}  // namespace

bool add_enterprise_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
