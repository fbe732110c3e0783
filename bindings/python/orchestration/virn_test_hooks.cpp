// A test hook for the layered-verdict classes, which no operation makes:
// builds an OrchL3Verdict from plain values. Built only with
// QUORVEL_TEST_HOOKS (core/register.hpp).
#include <string>
#include <vector>

#include "convert/sequence_args.hpp"
#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/virn_classes.hpp"

namespace quorvel::python {
namespace {

using namespace orchestration;
namespace l3 = tamrix::orchestration;

// Converts a Python str to an L3Zone. out is written only once the name has parsed, so a failed
// call leaves the caller's zone as it was, with an exception naming the rejected text.
bool zone_arg(PyObject* o, const char* param, l3::L3Zone& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  auto z = parse_l3_zone(text);
  if (!z) {
    frame::raise(PyExc_ValueError, "unknown zone: '" + std::string(text) + "'");
    return false;
  }
  out = *z;
  return true;
}

// The enum value is copied into out while held still covers the Python object, so the caller keeps
// nothing that depends on that object.
bool source_arg(PyObject* o, const char* param, l3::L3VerdictSource& out) {
  frame::SharedBorrow held;
  auto* source = PyOrchL3VerdictSource::extract(o, param, held);
  if (source == nullptr) return false;
  out = source->value;
  return true;
}

constexpr frame::Param kVerdictParams[] = {{"zone"}, {"source"}, {"hold_id", false}, {"layers", false}};
constexpr frame::Signature kVerdictSig{"_orch_l3_verdict()", kVerdictParams, 4};

// layers: (detail or None, OrchL3VerdictSource, zone name) triples, in order.
PyObject* l3_verdict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // parse has to come first in the chain below, because it fills the a[] entries that the
  // converters read.
  frame::Args<4> a;
  l3::L3Verdict v;
  if (!a.parse(kVerdictSig, args, nargs, kwnames) || !zone_arg(a[0], a.name(0), v.zone) ||
      !source_arg(a[1], a.name(1), v.source) || !frame::arg_optional_str(a[2], a.name(2), v.hold_id)) {
    return nullptr;
  }
  if (v.hold_id) {
    // The parsed form goes to a separate string, since the input being read is v.hold_id itself,
    // and then replaces it.
    std::string id;
    if (!parse_uuid_text(*v.hold_id, id)) return nullptr;
    v.hold_id = std::move(id);
  }
  // Without layers the verdict keeps an empty per_layer_results.
  if (frame::given(a[3]) &&
      !for_each_sequence_item(a[3], a.name(3), [&](PyObject* item) {
        // PyTuple_GET_ITEM checks neither type nor length, so both are tested here. A list of
        // three items is refused too.
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) {
          frame::raise(PyExc_TypeError, "a layer is a (detail, source, zone) tuple");
          return false;
        }
        l3::L3LayerResult r;
        // The comma expression makes push_back count as true, and it runs only after all three
        // fields have converted. A bad item ends the walk and the whole verdict is dropped, not
        // just that layer.
        return frame::arg_optional_str(PyTuple_GET_ITEM(item, 0), a.name(3), r.detail) &&
               source_arg(PyTuple_GET_ITEM(item, 1), a.name(3), r.source) &&
               zone_arg(PyTuple_GET_ITEM(item, 2), a.name(3), r.zone) && (v.per_layer_results.push_back(r), true);
      })) {
    return nullptr;
  }
  return PyOrchL3Verdict::create(std::move(v));
}

PyMethodDef kHooks[] = {
    frame::function<&l3_verdict>("_orch_l3_verdict", kVerdictSig, ""),
    frame::end_of_methods(),
};

}  // namespace

// PyModule_AddFunctions keeps using the table after it returns, which is why kHooks has static
// storage.
bool add_virn_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
