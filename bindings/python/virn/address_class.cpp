// VirnAddress: a parsed D/T/R address, compared by value, never hashed.
#include <algorithm>
#include <optional>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "virn/address_args.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {

// The result points into the Python object, not at a copy, so it may be used only while `holder`
// keeps its borrow. Declare the holder in the scope that uses the pointer. Callers return at once
// on null and rely on extract having set the exception.
const gov::Address* extract_virn_address_arg(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  auto* obj = PyVirnAddress::extract(o, param, holder);
  return obj == nullptr ? nullptr : &obj->value;
}

namespace {

// An absent address is an ordinary result and becomes None, while a null from create passes
// through as a failure.
PyObject* optional_address(std::optional<gov::Address> a) {
  return a ? PyVirnAddress::create(std::move(*a)) : frame::none();
}

// In each signature the last number agrees with its parameter list and with the size of the Args
// or MethodCall that parses it, so change them together.
constexpr frame::Param kParseParams[] = {{"s"}};
constexpr frame::Signature kParseSig{"VirnAddress.parse()", kParseParams, 1};
constexpr frame::Param kLcaParams[] = {{"a"}, {"b"}};
constexpr frame::Signature kLcaSig{"VirnAddress.lca()", kLcaParams, 2};
constexpr frame::Param kOtherParams[] = {{"other"}};
constexpr frame::Signature kIsPrefixOfSig{"VirnAddress.is_prefix_of()", kOtherParams, 1};
constexpr frame::Signature kParentSig{"VirnAddress.parent()", {}, 0};
constexpr frame::Signature kDepthSig{"VirnAddress.depth()", {}, 0};
constexpr frame::Signature kAncestorsSig{"VirnAddress.ancestors()", {}, 0};
constexpr frame::Signature kTeamSegmentSig{"VirnAddress.team_segment()", {}, 0};
constexpr frame::Signature kDepartmentSegmentSig{"VirnAddress.department_segment()", {}, 0};
constexpr frame::Signature kContainmentUnitSig{"VirnAddress.containment_unit()", {}, 0};

// The shape check runs under the name "address" (not the parameter's own
// `s`), then the address parser with its own texts.
PyObject* address_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  // The order of the || matters: a[0] may be read only after the parse succeeds. A non-str is
  // reported under `s`, but parse("") gives "address: D/T/R address must not be empty".
  if (!a.parse(kParseSig, args, nargs, kwnames) || !arg_address_text(a[0], a.name(0), text, "address")) {
    return nullptr;
  }
  // Passing the shape check does not make an address: "D1-T1" has only allowed characters, yet its
  // D is not followed by an R, so the grammar refuses it here.
  auto parsed = gov::Address::parse(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, parsed.error().message());
    return nullptr;
  }
  return PyVirnAddress::create(std::move(*parsed));
}

PyObject* address_lca(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kLcaSig, args, nargs, kwnames)) return nullptr;
  // Each argument needs its own holder, and both must live until lca has read the two addresses.
  // `a` is extracted first, so when both are wrong the error is about `a`.
  frame::SharedBorrow hold_a, hold_b;
  const gov::Address* x = extract_virn_address_arg(a[0], a.name(0), hold_a);
  if (x == nullptr) return nullptr;
  const gov::Address* y = extract_virn_address_arg(a[1], a.name(1), hold_b);
  if (y == nullptr) return nullptr;
  // D1-R1-T1-R1 and D1-R1-T1-R2 share D1-R1-T1, which ends in a team without a role, so the answer
  // falls back to D1-R1.
  return optional_address(gov::Address::lca(*x, *y));
}

PyObject* address_is_prefix_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnAddress, 1> call;
  if (!call.begin(kIsPrefixOfSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hold;
  const gov::Address* other = extract_virn_address_arg(call[0], call.name(0), hold);
  if (other == nullptr) return nullptr;
  // Both references reach into borrowed objects, so `call` and `hold` must stay in scope until the
  // comparison is done.
  const auto& mine = call.value().segments();
  const auto& theirs = other->segments();
  // The strict size test makes the prefix a proper one and also guards std::equal, which reads
  // mine.size() elements of `theirs` with no end check. Whole segments are compared, not text:
  // D1-R1 against D1-R10-T1-R1 passes 2 < 4, but R1 differs from R10, so the result is False.
  const bool prefix = mine.size() < theirs.size() && std::equal(mine.begin(), mine.end(), theirs.begin());
  return frame::boolean(prefix);
}

// Shared body of the four methods that take no arguments and yield an address or None. Op is the
// member function to call, fixed at compile time, so each wrapper supplies just that and its own
// signature.
template <auto Op>
PyObject* derived(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  frame::MethodCall<PyVirnAddress> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return optional_address((call.value().*Op)());
}

// Not a way to climb to the root: D1-R1-T1-R1 already gives None although D1-R1 lies above it. Use
// ancestors for that.
PyObject* address_parent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return derived<&gov::Address::parent>(kParentSig, self, args, nargs, kwnames);
}
PyObject* address_team_segment(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return derived<&gov::Address::team_segment>(kTeamSegmentSig, self, args, nargs, kwnames);
}
PyObject* address_department_segment(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return derived<&gov::Address::department_segment>(kDepartmentSegmentSig, self, args, nargs, kwnames);
}
// Whichever unit is nearer wins: D1-R1-T1-R1-R5 gives the team's D1-R1-T1-R1, while D1-R1-R2,
// having no team, gives D1-R1.
PyObject* address_containment_unit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return derived<&gov::Address::containment_unit>(kContainmentUnitSig, self, args, nargs, kwnames);
}

// Role segments count too, so D1-R1 has depth 2 although it names one department.
PyObject* address_depth(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnAddress> call;
  if (!call.begin(kDepthSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().depth());
}

PyObject* address_ancestors(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnAddress> call;
  if (!call.begin(kAncestorsSig, self, args, nargs, kwnames)) return nullptr;
  // For D1-R1-T1-R1 the candidates are D1, D1-R1 and D1-R1-T1; only D1-R1 leaves no unit without
  // its role, so the list has one entry.
  return frame::list_of_new<PyVirnAddress>(call.value().ancestors());
}

// The text is rendered from the parsed value, not kept from the input, so an address parsed from
// "d01-r1" prints as D1-R1.
PyObject* address_str(PyObject* self) {
  return frame::read_shared<PyVirnAddress>(self, [](const gov::Address& a) { return frame::str(a.render()); });
}
PyObject* address_repr(PyObject* self) {
  return frame::read_shared<PyVirnAddress>(
      self, [](const gov::Address& a) { return frame::str("VirnAddress('" + a.render() + "')"); });
}

// The signature in each entry is the one its function parses with; keep the two the same. The end
// marker must stay last, since CPython walks the table until it meets it.
PyMethodDef kMethods[] = {
    frame::static_method<&address_parse>(
        "parse", kParseSig,
        "Parse a D/T/R address string (e.g. \"D1-R1-T1-R1\").\n\nType letters may be lower case and numbers may "
        "carry leading zeros; the text form is normalised (\"d01-r1\" is D1-R1).\n\nRaises:\n    ValueError: the "
        "text fails the shape check or the D/T/R grammar."),
    frame::static_method<&address_lca>(
        "lca", kLcaSig,
        "The lowest common ancestor of two addresses: their longest common prefix that is itself a valid "
        "address, or None."),
    frame::method<&address_is_prefix_of>(
        "is_prefix_of", kIsPrefixOfSig,
        "Whether this address is a proper prefix of `other` (an address is not a prefix of itself)."),
    frame::method<&address_parent>(
        "parent", kParentSig,
        "The address without its last segment, or None when that is not a valid address (the parent of "
        "D1-R1-T1-R1 is None)."),
    frame::method<&address_depth>("depth", kDepthSig, "The number of segments."),
    frame::method<&address_ancestors>("ancestors", kAncestorsSig,
                                      "The valid proper prefixes of this address, shallowest first."),
    frame::method<&address_team_segment>(
        "team_segment", kTeamSegmentSig,
        "The nearest team together with its lead role (D1-R1-T1-R1-R5 gives D1-R1-T1-R1), or None."),
    frame::method<&address_containment_unit>("containment_unit", kContainmentUnitSig,
                                             "The nearest department or team together with its head role, or None."),
    frame::method<&address_department_segment>("department_segment", kDepartmentSegmentSig,
                                               "The nearest department together with its head role, or None."),
    frame::end_of_methods(),
};

// Addresses compare by value, so a hash based on identity would give equal addresses different
// hashes. The explicit slot makes hash() raise TypeError instead, which also keeps addresses out
// of sets and dict keys; str(addr) can serve as the key. The zero entry ends the list.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&address_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&address_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyVirnAddress>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

}  // namespace

// The method table needs static storage, because the method objects CPython builds keep pointing
// at its entries for as long as they live.
frame::ClassSpec VirnAddressClass::spec() {
  return {"builtins.VirnAddress",
          "A validated D/T/R organisational address.\n\nGrammar: every D (department) or T (team) segment must be "
          "immediately followed by an R (role) segment. Invalid addresses are rejected at parse time.\n\n"
          "Example:\n    addr = VirnAddress.parse(\"D1-R1-T1-R1\")\n    assert addr.depth() == 4\n    assert "
          "str(addr) == \"D1-R1-T1-R1\"",
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::virn
