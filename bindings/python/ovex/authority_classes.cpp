// OvexOrgId, OvexAgentId, OvexOrganizationalAuthority and
// OvexAuthorityRegistry.
#include "ovex/authority_classes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "ovex/ovex_errors.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {

namespace authority = ovex::authority;
using authority::OrganizationalAuthority;

// Shared by from_chain, lookup and unregister. The record is moved into a new Python object that
// owns it, so later changes to a registry do not show in objects already handed out.
PyObject* authority_into_python(OrganizationalAuthority value) {
  return PyOvexOrganizationalAuthority::create(HeldAuthority{std::move(value)});
}

// The returned pointer is good only while holder keeps its borrow, so the caller declares the
// holder first and lets it outlive each use of the object. A null return means the exception is
// already set.
PyOvexTulmChain::Obj* extract_chain_argument(PyObject* o, frame::SharedBorrow& holder) {
  return PyOvexTulmChain::extract(o, "chain", holder);
}

namespace {

// Raised by the registry methods as OvexValidationError. The OvexOrgId constructor uses the same
// words with a plain ValueError.
constexpr std::string_view kEmptyOrgId = "organization ID must not be empty";

// Returns nullptr so that a function returning PyObject* can raise and leave in one statement;
// org_id_argument ignores the result and returns false instead.
PyObject* raise_family(frame::ExceptionId id, std::string_view message) {
  frame::raise(frame::exception(id), message);
  return nullptr;
}

}  // namespace

// The genesis values as they are: a chain's genesis was checked when it was
// set, and the derivation takes it on trust.
PyObject* authority_of_chain(const HeldTulmChain& held) {
  // The holder can be empty once its chain has been consumed, so this test has to come before the
  // first use of held.chain.
  if (!held.chain) return raise_family(frame::ExceptionId::OvexAuthorityError, "chain consumed");
  // A reference into the chain, not a copy, so the caller must keep its borrow until this function
  // returns.
  const auto& genesis = held.chain->genesis();
  if (!genesis) {
    return raise_family(frame::ExceptionId::OvexAuthorityError,
                        "chain has no genesis block — cannot derive authority");
  }
  // The braces fill the record by position: org id, key, capabilities. The values are copied out
  // of the genesis block, and the 64-digit key check in authority_new is not repeated on this
  // path.
  return authority_into_python({genesis->org_id, genesis->public_key_hex, genesis->capabilities});
}

namespace {

// ---------------------------------------------------------------------------
// OvexOrgId, OvexAgentId: one shape, two classes that never compare equal.

template <class Py>
struct IdentifierKind;
// The primary template is declared without a body, so using the identifier functions with a class
// that has no specialization fails to compile.
template <>
struct IdentifierKind<PyOvexOrgId> {
  static constexpr const char* kEmpty = "organization ID must not be empty";
  // Holds the opening quote; identifier_repr adds the closing one, so the text acme gives
  // OvexOrgId('acme').
  static constexpr const char* kReprHead = "OvexOrgId('";
};
template <>
struct IdentifierKind<PyOvexAgentId> {
  static constexpr const char* kEmpty = "agent ID must not be empty";
  // A different head keeps the two kinds apart in logs even when their texts are equal.
  static constexpr const char* kReprHead = "OvexAgentId('";
};

// Both constructors take the same single parameter, but each has its own signature below so that
// argument errors name the right class.
constexpr frame::Param kIdParams[] = {{"id"}};
constexpr frame::Signature kOrgIdNewSig{"OvexOrgId.__new__()", kIdParams, 1};
constexpr frame::Signature kAgentIdNewSig{"OvexAgentId.__new__()", kIdParams, 1};
// Shared by both classes, hence no class name in front of the method.
constexpr frame::Signature kAsStrSig{"as_str()", {}, 0};

// The signature is a template argument because the slot needs a plain function with no room for
// extra data. Passing it by reference works since the signatures are namespace-scope constants
// with static storage.
template <class Py, const frame::Signature& Sig>
PyObject* identifier_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(a[0], a.name(0), id)) return nullptr;
  // Emptiness is the sole rule on the text: a single space is accepted, and nothing is trimmed or
  // changed in case.
  if (id.empty()) {
    frame::raise(PyExc_ValueError, IdentifierKind<Py>::kEmpty);
    return nullptr;
  }
  // The view is copied into a string the new object owns. Passing type through lets a Python
  // subclass get an instance of itself.
  return Py::create_in(type, IdentifierText{std::string(id)});
}

template <class Py>
PyObject* identifier_str(PyObject* self) {
  return frame::read_shared<Py>(self, [](const IdentifierText& v) { return frame::str(v.text); });
}
// Gives the same text as str(); the method form goes through MethodCall, which also refuses stray
// arguments.
template <class Py>
PyObject* identifier_as_str(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 0> call;
  if (!call.begin(kAsStrSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().text);
}
// The text goes between the quotes as it is.
template <class Py>
PyObject* identifier_repr(PyObject* self) {
  return frame::read_shared<Py>(self, [](const IdentifierText& v) {
    return frame::str(IdentifierKind<Py>::kReprHead + v.text + "')");
  });
}

// A variable template, so the two classes get separate tables with static storage, as CPython
// requires.
template <class Py>
PyMethodDef kIdentifierMethods[] = {
    frame::method<&identifier_as_str<Py>>("as_str", kAsStrSig, "Returns the identifier text."),
    frame::end_of_methods(),
};

// Comparison is by value, and hashing is switched off explicitly: hash() raises TypeError, so
// these ids cannot be dict keys or set members. Callers who need that use the text from as_str().
template <class Py, const frame::Signature& Sig>
PyType_Slot kIdentifierSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&identifier_new<Py, Sig>>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&identifier_str<Py>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&identifier_repr<Py>>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<Py>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexOrganizationalAuthority

constexpr frame::Param kAuthorityNewParams[] = {{"org_id"}, {"public_key_hex"}, {"capabilities", false}};
// Three parameters are declared but two are required; capabilities is marked optional, and
// authority_new has to test whether it was given.
constexpr frame::Signature kAuthorityNewSig{"OvexOrganizationalAuthority.__new__()", kAuthorityNewParams, 3};
constexpr frame::Param kChainParams[] = {{"chain"}};
constexpr frame::Signature kFromChainSig{"OvexOrganizationalAuthority.from_chain()", kChainParams, 1};
constexpr frame::Param kCapabilityParams[] = {{"capability"}};
constexpr frame::Signature kHasCapabilitySig{"OvexOrganizationalAuthority.has_capability()", kCapabilityParams, 1};

// Plain range checks that do not depend on the locale and accept both cases, so a and A pass while
// g does not.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Each name by exact spelling; the first unknown one raises its ValueError.
bool parse_capabilities(const std::vector<std::string>& names, std::vector<ovex::records::Capability>& out) {
  // On failure out keeps the names parsed before the bad one. That does no harm in authority_new,
  // which drops the whole record when this returns false.
  out.reserve(names.size());
  for (const auto& name : names) {
    auto capability = parse_capability(name);
    if (!capability) {
      frame::raise(PyExc_ValueError, capability.error());
      return false;
    }
    // Order is kept and repeats are not removed here: llm_call listed twice gives two entries, and
    // the repr then counts 2.
    out.push_back(*capability);
  }
  return true;
}

// Argument types are checked first, then key length, key digits and capability names. A call with
// several faults reports the first in that order, so moving a check changes which exception
// callers see.
PyObject* authority_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kAuthorityNewSig, args, nargs, kwnames)) return nullptr;
  OrganizationalAuthority value;
  {
    // The inner block ends the borrow of the org id as soon as its text is copied, so it is not
    // held while the remaining arguments are converted.
    frame::SharedBorrow org_borrow;
    PyOvexOrgId::Obj* org = PyOvexOrgId::extract(a[0], a.name(0), org_borrow);
    if (org == nullptr) return nullptr;
    value.org_id = org->value.text;
  }
  std::string_view key;
  if (!frame::arg_str(a[1], a.name(1), key)) return nullptr;
  std::vector<std::string> names;
  // Leaving capabilities out and passing None mean the same: names stays empty and the authority
  // grants nothing. The given() test comes first because an omitted argument has no object to
  // convert.
  if (frame::given(a[2]) && a[2] != Py_None && !arg_str_list(a[2], a.name(2), names)) return nullptr;
  // Two hex digits per byte make 64 for 32 bytes. A key with one digit dropped is reported as "got
  // 63".
  if (key.size() != 64) {
    return raise_family(frame::ExceptionId::OvexValidationError,
                        "public_key_hex must be 64 hex chars (32 bytes), got " + std::to_string(key.size()));
  }
  // Runs after the length check, so a key of the right length with one stray character gets the
  // hex message and not the length one.
  for (const char c : key) {
    if (!is_hex_digit(c)) return raise_family(frame::ExceptionId::OvexValidationError, "public_key_hex is not valid hex");
  }
  if (!parse_capabilities(names, value.capabilities)) return nullptr;
  // The key is stored in the spelling given, with no change of case.
  value.public_key_hex = std::string(key);
  return PyOvexOrganizationalAuthority::create_in(type, HeldAuthority{std::move(value)});
}

PyObject* authority_from_chain(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromChainSig, args, nargs, kwnames)) return nullptr;
  // Declared before the extraction and alive to the end of the function, so the chain stays
  // borrowed while authority_of_chain copies from its genesis block.
  frame::SharedBorrow chain_borrow;
  PyOvexTulmChain::Obj* chain = extract_chain_argument(a[0], chain_borrow);
  if (chain == nullptr) return nullptr;
  return authority_of_chain(chain->value);
}

// An unknown name raises instead of returning False, so a misspelt capability is not mistaken for
// one that was not granted.
PyObject* authority_has_capability(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexOrganizationalAuthority, 1> call;
  if (!call.begin(kHasCapabilitySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  auto capability = parse_capability(name);
  if (!capability) {
    frame::raise(PyExc_ValueError, capability.error());
    return nullptr;
  }
  const auto& held = call.value().authority.capabilities;
  // A linear search over the granted list. With only llm_call held, asking for tool_call gives
  // False; an authority without capabilities gives False for each known name.
  return frame::boolean(std::find(held.begin(), held.end(), *capability) != held.end());
}

// Unwraps HeldAuthority once for the getters and the repr, so their lambdas work on the plain
// record while the shared borrow is held.
template <class F>
PyObject* authority_read(PyObject* self, F f) {
  return frame::read_shared<PyOvexOrganizationalAuthority>(self,
                                                           [&](const HeldAuthority& h) { return f(h.authority); });
}
PyObject* authority_org_id(PyObject* self) {
  return authority_read(self, [](const OrganizationalAuthority& a) { return frame::str(a.org_id); });
}
PyObject* authority_public_key_hex(PyObject* self) {
  return authority_read(self, [](const OrganizationalAuthority& a) { return frame::str(a.public_key_hex); });
}
// Builds a new list on each read, so editing the returned list leaves the authority unchanged. The
// names come from display_text, since the strings passed to the constructor are not kept.
PyObject* authority_capabilities(PyObject* self) {
  return authority_read(self, [](const OrganizationalAuthority& a) {
    return frame::list_of(a.capabilities,
                          [](ovex::records::Capability c) { return frame::str(ovex::records::display_text(c)); });
  });
}

// A key longer than 16 bytes shows its first and last 8 characters.
PyObject* authority_repr(PyObject* self) {
  return authority_read(self, [](const OrganizationalAuthority& a) {
    const std::string& key = a.public_key_hex;
    // Up to 16 characters the two ends of eight would cover the whole key, so it is shown in full.
    // A 64-character key becomes 8 + 3 + 8 = 19 characters. The constructor admits just 64, but a
    // key taken from a genesis block is not measured here.
    const std::string shown = key.size() <= 16 ? key : key.substr(0, 8) + "..." + key.substr(key.size() - 8);
    return frame::str("OvexOrganizationalAuthority(org_id='" + a.org_id + "', public_key=" + shown +
                      ", capabilities=" + std::to_string(a.capabilities.size()) + ")");
  });
}

// The error texts quoted here are raised in authority_of_chain and by parse_capability; keep them
// in step.
PyMethodDef kAuthorityMethods[] = {
    frame::static_method<&authority_from_chain>(
        "from_chain", kFromChainSig,
        "Derives the authority from the genesis block of a live chain.\n\nRaises:\n    OvexAuthorityError: \"chain "
        "consumed\" or \"chain has no genesis block — cannot derive authority\"."),
    frame::method<&authority_has_capability>(
        "has_capability", kHasCapabilitySig,
        "Returns True when the capability was granted at the root.\n\nRaises:\n    ValueError: \"unknown capability: "
        "'<name>'\"."),
    frame::end_of_methods(),
};

PyGetSetDef kAuthorityGetSets[] = {
    frame::getter<&authority_org_id>("org_id", "The organisation id (a str)."),
    frame::getter<&authority_public_key_hex>("public_key_hex", "The public key as given (64 hex characters)."),
    frame::getter<&authority_capabilities>("capabilities", "The capability names, in the order granted."),
    frame::end_of_getsets(),
};

// As with the identifiers, value comparison is paired with hashing switched off, so an authority
// cannot be a dict key even though it is immutable. Use its org_id as the key instead.
PyType_Slot kAuthoritySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&authority_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&authority_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyOvexOrganizationalAuthority>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexAuthorityRegistry

constexpr frame::Signature kRegistryNewSig{"OvexAuthorityRegistry.__new__()", {}, 0};
constexpr frame::Param kAuthorityParams[] = {{"authority"}};
constexpr frame::Signature kRegisterSig{"OvexAuthorityRegistry.register()", kAuthorityParams, 1};
// Shared by lookup and unregister, which take the same single argument.
constexpr frame::Param kOrgIdParams[] = {{"org_id"}};
constexpr frame::Signature kLookupSig{"OvexAuthorityRegistry.lookup()", kOrgIdParams, 1};
constexpr frame::Signature kUnregisterSig{"OvexAuthorityRegistry.unregister()", kOrgIdParams, 1};
// The "False" here is text for the signature; the value used when the argument is left out is set
// by the local force in registry_replace. Change both together.
constexpr frame::Param kReplaceParams[] = {{"org_id"}, {"authority"}, {"force_replace", false, "False"}};
constexpr frame::Signature kReplaceSig{"OvexAuthorityRegistry.replace()", kReplaceParams, 3};
constexpr frame::Signature kListOrgsSig{"OvexAuthorityRegistry.list_orgs()", {}, 0};

// Takes no borrow itself, so the caller must already hold one, as registry_contains and
// registry_len do. The stored value is a pointer, hence the extra dereference.
authority::AuthorityRegistry& registry_of(PyObject* self) { return *PyOvexAuthorityRegistry::of(self)->value; }

// Parsing with an empty signature still matters, because it refuses stray arguments. The registry
// is allocated on the heap, so its address stays fixed when the owning pointer moves into the
// Python object.
PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kRegistryNewSig, args, nargs, kwnames)) return nullptr;
  return PyOvexAuthorityRegistry::create_in(type, std::make_unique<authority::AuthorityRegistry>());
}

// A copy of the argument's authority, read under its borrow.
std::optional<OrganizationalAuthority> authority_argument(PyObject* o, const char* param) {
  frame::SharedBorrow borrow;
  PyOvexOrganizationalAuthority::Obj* obj = PyOvexOrganizationalAuthority::extract(o, param, borrow);
  // An empty optional means the exception is already set, so callers return nullptr without
  // raising again.
  if (obj == nullptr) return std::nullopt;
  // The copy is complete before the borrow is released at the end of the function, so the caller
  // can move from it freely and the Python argument keeps its own record.
  return obj->value.authority;
}

// A non-empty org id; OvexValidationError for the empty text.
bool org_id_argument(PyObject* o, const char* param, std::string_view& out) {
  if (!frame::arg_str(o, param, out)) return false;
  // Type comes before content: a non-string fails in arg_str, and just a real but empty string
  // reaches this message.
  if (out.empty()) {
    raise_family(frame::ExceptionId::OvexValidationError, kEmptyOrgId);
    return false;
  }
  return true;
}

// No id is passed separately, because the entry goes in under the authority's own org id. A
// refusal by the registry comes back as an error value and is translated to the Python exception
// here.
PyObject* registry_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexAuthorityRegistry, 1> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  auto value = authority_argument(call[0], call.name(0));
  if (!value) return nullptr;
  auto done = call.value()->register_authority(std::move(*value));
  if (!done) return ovex_authority_error_to_pyerr(done.error());
  return frame::none();
}

// All three arguments are converted before the empty-id check. With an empty org_id and the number
// 5 as authority, the caller hears about the authority's type; using org_id_argument here would
// reverse that.
PyObject* registry_replace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexAuthorityRegistry, 3> call;
  if (!call.begin(kReplaceSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view org_id;
  if (!frame::arg_str(call[0], call.name(0), org_id)) return nullptr;
  auto value = authority_argument(call[1], call.name(1));
  if (!value) return nullptr;
  // The default is the refusing one: unless the caller passes True, the registry turns the
  // replacement down.
  bool force = false;
  if (frame::given(call[2]) && !frame::arg_bool(call[2], call.name(2), force)) return nullptr;
  if (org_id.empty()) return raise_family(frame::ExceptionId::OvexValidationError, kEmptyOrgId);
  // Both the id asked for and the authority with its own id go in, which lets the registry compare
  // the two before it overwrites.
  auto done = call.value()->replace(org_id, std::move(*value), force);
  if (!done) return ovex_authority_error_to_pyerr(done.error());
  return frame::none();
}

PyObject* registry_lookup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexAuthorityRegistry, 1> call;
  if (!call.begin(kLookupSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view org_id;
  if (!org_id_argument(call[0], call.name(0), org_id)) return nullptr;
  auto found = call.value()->lookup(org_id);
  // An unregistered id is an ordinary answer, None, and not an exception. A hit is wrapped as a
  // new Python object, so it stays valid if the entry is later replaced or removed.
  return found ? authority_into_python(std::move(*found)) : frame::none();
}

// Hands the removed record back to the caller, so it can be registered again. A second call with
// the same id finds nothing and returns None.
PyObject* registry_unregister(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexAuthorityRegistry, 1> call;
  if (!call.begin(kUnregisterSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view org_id;
  if (!org_id_argument(call[0], call.name(0), org_id)) return nullptr;
  auto removed = call.value()->unregister(org_id);
  return removed ? authority_into_python(std::move(*removed)) : frame::none();
}

PyObject* registry_list_orgs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexAuthorityRegistry, 0> call;
  if (!call.begin(kListOrgsSig, self, args, nargs, kwnames)) return nullptr;
  // Copied under the registry's lock, turned into str objects after it.
  const std::vector<std::string> ids = call.value()->list_orgs();
  // The list is a snapshot: ids registered or removed by another thread after the copy do not show
  // in it. The order is the one the registry returned, as nothing is sorted here.
  return frame::list_of(ids, [](const std::string& id) { return frame::str(id); });
}

// The slot answers 1, 0 or -1, where -1 means an exception is set. It is installed without a
// trampoline, so it calls frame::guarded itself to keep C++ exceptions from crossing into the
// interpreter.
int registry_contains(PyObject* self, PyObject* key) noexcept {
  return frame::guarded<int>(-1, [&]() -> int {
    frame::SharedBorrow b;
    if (!b.take(PyOvexAuthorityRegistry::of(self)->borrow)) return -1;
    std::string_view org_id;
    // An empty or non-string key raises instead of counting as absent, so "" in reg is an error
    // and not False.
    if (!org_id_argument(key, "org_id", org_id)) return -1;
    return registry_of(self).contains(org_id) ? 1 : 0;
  });
}

// A length of -1 tells Python that an exception is set, which is what a failed borrow leaves
// behind.
Py_ssize_t registry_len(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyOvexAuthorityRegistry::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(registry_of(self).count());
}

// Shows the number of entries and no ids, so the text stays short however large the registry
// grows.
PyObject* registry_repr(PyObject* self) {
  return frame::read_shared<PyOvexAuthorityRegistry>(self, [](const auto& reg) {
    return frame::str("OvexAuthorityRegistry(authorities=" + std::to_string(reg->count()) + ")");
  });
}

// The order of refusals described for replace is carried out by the registry, after
// registry_replace has rejected an empty org_id.
PyMethodDef kRegistryMethods[] = {
    frame::method<&registry_register>(
        "register", kRegisterSig,
        "Registers an authority under its own org id.\n\nAn org id already present is refused, so that an existing "
        "authority can never be overwritten silently; rotate a key with replace(force_replace=True).\n\nRaises:\n    "
        "OvexAuthorityError: the org id is already registered."),
    frame::method<&registry_replace>(
        "replace", kReplaceSig,
        "Overwrites the authority of a registered org id.\n\nChecks in order: force_replace must be True, the "
        "authority's org id must equal org_id, and org_id must be registered.\n\nRaises:\n    OvexValidationError: an "
        "empty org_id.\n    OvexAuthorityError: any of the refusals above."),
    frame::method<&registry_lookup>("lookup", kLookupSig,
                                    "Returns a copy of the authority registered for org_id, or None.\n\nRaises:\n    "
                                    "OvexValidationError: an empty org_id."),
    frame::method<&registry_unregister>("unregister", kUnregisterSig,
                                        "Removes and returns the authority of org_id, or None when there was "
                                        "none.\n\nRaises:\n    OvexValidationError: an empty org_id."),
    frame::method<&registry_list_orgs>("list_orgs", kListOrgsSig,
                                       "List all registered organization ids in sorted order."),
    frame::end_of_methods(),
};

// The contains row points straight at its function, unlike the others, because registry_contains
// does its own guarding. Wrapping or replacing it has to keep that protection.
PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&registry_len>)},
    {Py_sq_contains, reinterpret_cast<void*>(&registry_contains)},
    {0, nullptr},
};

}  // namespace

// The same signature object feeds the help text and the constructor, so the documented parameters
// cannot drift from the parsed ones. The null entry means no attributes: the text is read through
// str() or as_str().
frame::ClassSpec OvexOrgIdClass::spec() {
  return {"builtins.OvexOrgId", frame::class_doc("OvexOrgId", kOrgIdNewSig, "Organization identifier in the trust framework."),
          kIdentifierMethods<PyOvexOrgId>, nullptr, kIdentifierSlots<PyOvexOrgId, kOrgIdNewSig>};
}

frame::ClassSpec OvexAgentIdClass::spec() {
  return {"builtins.OvexAgentId", frame::class_doc("OvexAgentId", kAgentIdNewSig, "Agent identifier in the trust framework."),
          kIdentifierMethods<PyOvexAgentId>, nullptr, kIdentifierSlots<PyOvexAgentId, kAgentIdNewSig>};
}

// The equality described here leaves capabilities out, so two authorities can compare equal and
// still answer has_capability differently.
frame::ClassSpec OvexOrganizationalAuthorityClass::spec() {
  return {"builtins.OvexOrganizationalAuthority",
          frame::class_doc(
              "OvexOrganizationalAuthority", kAuthorityNewSig,
              "The root authority of an organisation.\n\nEvery trust chain is rooted in a genesis block that binds an "
              "organisation to a public key and an initial capability set; this class is the Python view of that "
              "binding. Authorities are built from known parameters or from the genesis block of a live chain "
              "(from_chain); both give the same immutable record. Two authorities are equal when org id and key "
              "agree.\n\nExample:\n    kp = OvexKeyPair.generate()\n    auth = OvexOrganizationalAuthority(\n        "
              "OvexOrgId(\"acme-corp\"), kp.public_key_hex, [\"llm_call\", \"tool_call\"])\n    auth.org_id, "
              "auth.public_key_hex, auth.capabilities\n\nRaises:\n    TypeError: org_id not an OvexOrgId, "
              "capabilities a str or not a sequence.\n    OvexValidationError: a key other than 64 hex characters.\n    "
              "ValueError: \"unknown capability: '<name>'\"."),
          kAuthorityMethods, kAuthorityGetSets, kAuthoritySlots};
}

frame::ClassSpec OvexAuthorityRegistryClass::spec() {
  return {"builtins.OvexAuthorityRegistry",
          frame::class_doc(
              "OvexAuthorityRegistry", kRegistryNewSig,
              "A thread-safe registry of organisational authorities keyed by org id.\n\nImplements the authority-chain "
              "protocol: look up an authority by organisation name and get the record or None. Populate it at "
              "start-up, extend it at run time and query it from any thread; every entry is a fully built "
              "OvexOrganizationalAuthority, and a registered one is never overwritten silently.\n\nExample:\n    reg "
              "= OvexAuthorityRegistry()\n    reg.register(auth)\n    reg.lookup(\"acme-corp\")"),
          kRegistryMethods, nullptr, kRegistrySlots};
}

// Stops at the first failure, so a false result can leave OvexOrgId already added to the module.
bool add_identifier_classes(PyObject* module) {
  return frame::add_class<OvexOrgIdClass>(module) && frame::add_class<OvexAgentIdClass>(module);
}

// Adds the authority class ahead of the registry that stores it; if the first fails, the second is
// not attempted.
bool add_authority_classes(PyObject* module) {
  return frame::add_class<OvexOrganizationalAuthorityClass>(module) &&
         frame::add_class<OvexAuthorityRegistryClass>(module);
}

}  // namespace quorvel::python
