// OvexConstraintDimensions, OvexDelegationScope and OvexDelegationChain, and
// the argument readers the chain methods share (capabilities, trust levels,
// scopes).
#include <string>
#include <vector>

#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/delegation/tightening.hpp"
#include "ovex/human/pseudo_agent.hpp"
#include "ovex/key_classes.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {

namespace records = ovex::records;

// Turns Python arguments into trust records and presents three record types as Python classes.
// Constructors and methods parse their arguments against a signature, read them one by one, and
// return nullptr at the first failure with a Python exception set. A level passes through two
// checks, byte range and then trust range, before it picks a row of constraints. Property and repr
// readers run a small function on the record while a shared borrow is held, and the chain's length
// and repr rest on one counting helper. The spec functions hand the static tables to the frame,
// and the add functions register the classes on a module.
Result<records::Capability, std::string> parse_capability(std::string_view text) {
  if (auto capability = ovex::human::capability_from_name(text)) return *capability;
  return Err("unknown capability: '" + std::string(text) + "'");
}

// Rejects only what does not fit a byte, so the two kinds of bad level raise different exceptions:
// 256 is an OverflowError here, while 5 passes and becomes a ValueError in trust_level_or_raise.
// On failure out keeps its old value.
bool arg_level_byte(PyObject* o, const char* param, std::uint8_t& out) {
  std::uint32_t wide = 0;
  if (!frame::arg_u32(o, param, wide)) return false;
  // Must come before the narrowing cast, which would wrap 256 to 0 and so turn an absurd argument
  // into a valid level.
  if (wide > 0xFF) {
    frame::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    frame::add_param_note(param);
    return false;
  }
  out = static_cast<std::uint8_t>(wide);
  return true;
}

// An empty result means a ValueError is already set, so callers just return. The cast runs only
// after the bound check, so no value above Full becomes a TrustLevel. The bound follows the
// enumeration but the "0-4" in the message is fixed text; a change to the levels must touch both.
std::optional<records::TrustLevel> trust_level_or_raise(std::uint8_t level) {
  if (level > static_cast<std::uint8_t>(records::TrustLevel::Full)) {
    frame::raise(PyExc_ValueError, "trust level must be 0-4, got " + std::to_string(level));
    return std::nullopt;
  }
  return static_cast<records::TrustLevel>(level);
}

// The borrow lives in the caller's holder, not here, so the caller has to keep holder alive for as
// long as it reads the returned object's value.
PyOvexDelegationScope::Obj* extract_scope_argument(PyObject* o, frame::SharedBorrow& holder) {
  return PyOvexDelegationScope::extract(o, "scope", holder);
}

namespace {

// Lowercase words, unlike Python's True and False; the dimensions repr depends on this spelling.
const char* truth_word(bool b) { return b ? "true" : "false"; }

// ---------------------------------------------------------------------------
// OvexConstraintDimensions

constexpr frame::Param kLevelParams[] = {{"level"}};
constexpr frame::Signature kForLevelSig{"OvexConstraintDimensions.for_level()", kLevelParams, 1};

// A static method, so the first argument is ignored. Level 3 yields an object, 5 a ValueError and
// 256 an OverflowError.
PyObject* dimensions_for_level(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kForLevelSig, args, nargs, kwnames)) return nullptr;
  std::uint8_t byte = 0;
  if (!arg_level_byte(a[0], a.name(0), byte)) return nullptr;
  const auto level = trust_level_or_raise(byte);
  if (!level) return nullptr;
  // Only the constraints of the level's posture are kept; its other parts are dropped with the
  // temporary.
  return PyOvexConstraintDimensions::create(ovex::chain::posture_for_level(*level).constraints);
}

// The flag is a template argument, which gives each property its own plain function with the
// address that the getter table needs at compile time.
template <bool records::ConstraintDimensions::*Flag>
PyObject* dimensions_flag(PyObject* self) {
  return frame::read_shared<PyOvexConstraintDimensions>(
      self, [](const records::ConstraintDimensions& d) { return frame::boolean(d.*Flag); });
}
PyObject* dimensions_max_context_tokens(PyObject* self) {
  return frame::read_shared<PyOvexConstraintDimensions>(
      self, [](const records::ConstraintDimensions& d) { return PyLong_FromUnsignedLongLong(d.max_context_tokens); });
}

// reasoning_required is not part of this text, so two objects with the same repr may still differ
// in that flag.
PyObject* dimensions_repr(PyObject* self) {
  return frame::read_shared<PyOvexConstraintDimensions>(self, [](const records::ConstraintDimensions& d) {
    std::string out = "OvexConstraintDimensions(network=";
    out += truth_word(d.allow_network);
    out += ", fs=";
    out += truth_word(d.allow_filesystem);
    out += ", code=";
    out += truth_word(d.allow_code_execution);
    out += ", state=";
    out += truth_word(d.allow_state_mutation);
    out += ", delegation=";
    out += truth_word(d.allow_delegation);
    out += ", tokens=" + std::to_string(d.max_context_tokens) + ")";
    return frame::str(out);
  });
}

using Dims = records::ConstraintDimensions;
PyMethodDef kDimensionsMethods[] = {
    frame::static_method<&dimensions_for_level>(
        "for_level", kForLevelSig,
        "Creates constraint dimensions appropriate for a given trust level (0-4).\n\nThe values are the trust "
        "protocol's level table, the one that issued trust blocks and delegations use.\n\nRaises:\n    "
        "ValueError: a level above 4.\n    OverflowError: a level outside 0-255."),
    frame::end_of_methods(),
};

PyGetSetDef kDimensionsGetSets[] = {
    frame::getter<&dimensions_flag<&Dims::allow_network>>("allow_network", nullptr),
    frame::getter<&dimensions_flag<&Dims::allow_filesystem>>("allow_filesystem", nullptr),
    frame::getter<&dimensions_flag<&Dims::allow_code_execution>>("allow_code_execution", nullptr),
    frame::getter<&dimensions_flag<&Dims::allow_state_mutation>>("allow_state_mutation", nullptr),
    frame::getter<&dimensions_flag<&Dims::allow_delegation>>("allow_delegation", nullptr),
    frame::getter<&dimensions_max_context_tokens>("max_context_tokens", nullptr),
    frame::getter<&dimensions_flag<&Dims::reasoning_required>>("reasoning_required", nullptr),
    frame::end_of_getsets(),
};

// There is no Py_tp_new entry here, in keeping with for_level being the way to get an instance.
PyType_Slot kDimensionsSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&dimensions_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexDelegationScope

constexpr frame::Param kScopeNewParams[] = {{"domain"}, {"operations", false}, {"max_financial_cents", false}};
constexpr frame::Signature kScopeNewSig{"OvexDelegationScope.__new__()", kScopeNewParams, 3};
constexpr frame::Param kParentParams[] = {{"parent"}};
constexpr frame::Signature kIsSubsetSig{"OvexDelegationScope.is_subset_of()", kParentParams, 1};

// The record is built in a local and handed over only once every argument has been read, so a bad
// argument never leaves a half-filled Python object.
PyObject* scope_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kScopeNewSig, args, nargs, kwnames)) return nullptr;
  records::DelegationScope scope;
  std::string_view domain;
  if (!frame::arg_str(a[0], a.name(0), domain)) return nullptr;
  // The view does not own its characters, so the scope takes its own copy.
  scope.domain = std::string(domain);
  if (frame::given(a[1]) && !arg_str_list(a[1], a.name(1), scope.operations)) return nullptr;
  // Presence is what counts: a cap of 0 is stored as a real ceiling of nothing, while leaving the
  // argument out keeps the optional empty, meaning no ceiling.
  if (frame::given(a[2])) {
    std::uint64_t cap = 0;
    if (!frame::arg_u64(a[2], a.name(2), cap)) return nullptr;
    scope.max_financial_cents = cap;
  }
  return PyOvexDelegationScope::create_in(type, std::move(scope));
}

// Self is the narrower side and the argument the wider one; swapping them reverses the answer.
// With equal domains and operations, a cap of 500 fits a parent cap of 1000, but a scope with no
// cap does not, since it is unlimited.
PyObject* scope_is_subset_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexDelegationScope, 1> call;
  if (!call.begin(kIsSubsetSig, self, args, nargs, kwnames)) return nullptr;
  // Has to outlive the comparison below, which reads the parent's record in place.
  frame::SharedBorrow parent_borrow;
  PyOvexDelegationScope::Obj* parent = PyOvexDelegationScope::extract(call[0], call.name(0), parent_borrow);
  if (parent == nullptr) return nullptr;
  return frame::boolean(ovex::delegation::is_subset_of(call.value(), parent->value));
}

// f runs while the borrow is held, so it should return a finished Python object and not a
// reference into the record.
template <class F>
PyObject* scope_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexDelegationScope>(self, f);
}
PyObject* scope_domain(PyObject* self) {
  return scope_read(self, [](const records::DelegationScope& s) { return frame::str(s.domain); });
}
// Builds a new list on each read, so changing the list in Python leaves the scope as it was.
PyObject* scope_operations(PyObject* self) {
  return scope_read(self, [](const records::DelegationScope& s) {
    return frame::list_of(s.operations, [](const std::string& op) { return frame::str(op); });
  });
}
PyObject* scope_max_financial_cents(PyObject* self) {
  // Tests whether a cap exists, not its value, so a ceiling of 0 comes back as 0 and not as None.
  return scope_read(self, [](const records::DelegationScope& s) {
    return s.max_financial_cents ? PyLong_FromUnsignedLongLong(*s.max_financial_cents) : frame::none();
  });
}

// The domain goes between the single quotes as it is; the operations are
// quoted and escaped.
PyObject* scope_repr(PyObject* self) {
  // The financial cap is not shown, so scopes that differ only in their ceiling print alike.
  return scope_read(self, [](const records::DelegationScope& s) {
    std::string out = "OvexDelegationScope(domain='" + s.domain + "', ops=";
    common::append_quoted_list(out, s.operations);
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kScopeMethods[] = {
    frame::method<&scope_is_subset_of>(
        "is_subset_of", kIsSubsetSig,
        "Returns True if this scope is a subset of parent.\n\nThe domains must be equal (exact, case-sensitive); "
        "every operation of this scope must be among the parent's (a parent listing none admits only a scope "
        "listing none); and a financial cap must be at most the parent's (a scope without a cap fits only a "
        "parent without one)."),
    frame::end_of_methods(),
};

PyGetSetDef kScopeGetSets[] = {
    frame::getter<&scope_domain>("domain", nullptr),
    frame::getter<&scope_operations>("operations", nullptr),
    frame::getter<&scope_max_financial_cents>("max_financial_cents", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kScopeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&scope_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&scope_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexDelegationChain

constexpr frame::Param kKeypairParams[] = {{"keypair"}};
constexpr frame::Signature kChainNewSig{"OvexDelegationChain.__new__()", kKeypairParams, 1};

// The key pair's value goes in twice, once into the chain and once beside it in the held record.
// The borrow is needed only while both are made.
PyObject* delegation_chain_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kChainNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow keypair_borrow;
  PyOvexKeyPair::Obj* keypair = PyOvexKeyPair::extract(a[0], a.name(0), keypair_borrow);
  if (keypair == nullptr) return nullptr;
  return PyOvexDelegationChain::create_in(
      type, HeldDelegationChain{ovex::chain::DelegationChain(keypair->value), keypair->value});
}

// Takes the shared borrow before touching the chain and returns a plain number, so nothing refers
// to the chain once the borrow ends. An empty result means the borrow was refused and the
// exception is set; zero is a valid count.
std::optional<std::size_t> delegation_count(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyOvexDelegationChain::of(self)->borrow)) return std::nullopt;
  return PyOvexDelegationChain::of(self)->value.chain.records().size();
}

Py_ssize_t delegation_chain_len(PyObject* self) {
  const auto n = delegation_count(self);
  if (!n) return -1;
  // A larger count would turn negative in the cast, and Python reads -1 from a length slot as an
  // error.
  if (*n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    frame::raise(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
    return -1;
  }
  return static_cast<Py_ssize_t>(*n);
}

// A failed count returns nullptr without raising again, as the exception is already set.
PyObject* delegation_chain_repr(PyObject* self) {
  const auto n = delegation_count(self);
  return n ? frame::str("OvexDelegationChain(delegations=" + std::to_string(*n) + ")") : nullptr;
}

// With a length slot and no boolean slot, Python takes truth from the length: a chain with no
// delegations is false in a condition, and the test itself can raise if the borrow fails.
PyType_Slot kDelegationChainSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&delegation_chain_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&delegation_chain_repr>)},
    {Py_mp_length, reinterpret_cast<void*>(&frame::len_trampoline<&delegation_chain_len>)},
    {0, nullptr},
};

}  // namespace

// The tables are passed by address and so need static storage, as they have here.
frame::ClassSpec OvexConstraintDimensionsClass::spec() {
  return {"builtins.OvexConstraintDimensions",
          "Constraint dimensions scoping an agent's operational boundaries.\n\nMade only by `for_level(level)`; "
          "an instance never changes.",
          kDimensionsMethods, kDimensionsGetSets, kDimensionsSlots};
}

frame::ClassSpec OvexDelegationScopeClass::spec() {
  return {"builtins.OvexDelegationScope",
          frame::class_doc("OvexDelegationScope", kScopeNewSig,
                           "Defines the operational scope of a delegation.\n\n`operations` is a sequence of str "
                           "(not a str), kept in order with duplicates; `max_financial_cents` a non-negative int "
                           "below 2**64, or None for no ceiling. Nothing else is checked: an empty domain and a "
                           "ceiling of 0 are kept as given."),
          kScopeMethods, kScopeGetSets, kScopeSlots};
}

// The nullptr stands for the property table: this class has methods and a length but no
// properties.
frame::ClassSpec OvexDelegationChainClass::spec() {
  return {"builtins.OvexDelegationChain",
          frame::class_doc("OvexDelegationChain", kChainNewSig,
                           "A delegation chain with constraint-tightening enforcement.\n\n`len` counts every "
                           "delegation held, revoked ones included. The chain shares the key pair it was made "
                           "with; deleting the OvexKeyPair object does not affect it."),
          delegation_chain_methods(), nullptr, kDelegationChainSlots};
}

bool add_constraint_dimensions_class(PyObject* module) {
  return frame::add_class<OvexConstraintDimensionsClass>(module);
}

// The second class is tried only if the first was added, so the first failure's exception is the
// one the importer sees.
bool add_delegation_classes(PyObject* module) {
  return frame::add_class<OvexDelegationScopeClass>(module) && frame::add_class<OvexDelegationChainClass>(module);
}

}  // namespace quorvel::python
