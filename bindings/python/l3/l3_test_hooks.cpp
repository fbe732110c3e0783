// The layer-3 area's test hook: no operation of the module returns a
// GradientClassification, so tests make one to watch its properties.
// Built only with QUORVEL_TEST_HOOKS (core/register.hpp).
#include <string>
#include <string_view>

#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/plan_value_classes.hpp"

namespace quorvel::python {
namespace {

constexpr frame::Param kParams[] = {{"zone"}, {"action"}, {"reason", false, "\"\""}};
constexpr frame::Signature kSig{"_l3_gradient_classification()", kParams, 3};

// (zone name, action type name, reason) -> GradientClassification.
PyObject* make_classification(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string_view zone, action;
  GradientClassificationValue c;
  if (!a.parse(kSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), zone) ||
      !frame::arg_str(a[1], a.name(1), action) || (a[2] != nullptr && !frame::arg_text(a[2], a.name(2), c.reason))) {
    return nullptr;
  }
  auto parsed = tamrix::l3::parse_gradient_zone(zone);
  if (!parsed) {
    frame::raise(PyExc_ValueError, parsed.error());
    return nullptr;
  }
  c.zone = *parsed;
  constexpr std::string_view kActions[] = {"Proceed", "Retry", "Hold", "Block", "Skip"};
  std::size_t i = 0;
  while (i < 5 && kActions[i] != action) ++i;
  if (i == 5) {
    frame::raise(PyExc_ValueError, "unknown action: " + std::string(action));
    return nullptr;
  }
  c.action = static_cast<GradientClassificationValue::Action>(i);
  return PyGradientClassification::create(std::move(c));
}

PyMethodDef kHooks[] = {
    frame::function<&make_classification>("_l3_gradient_classification", kSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_l3_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
