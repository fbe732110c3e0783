/*
 * Gives Python two classes: an immutable agent card and a registry that finds cards by capability.
 * A call's arguments are parsed and converted first, and a step that refuses ends the call with
 * nullptr, so the core code runs on converted values. A card object wraps its record by value,
 * while a registry object wraps a shared_ptr, which is what lets a protocol object work on the
 * same store. Cards that leave the registry become new Python objects. The tables and slots tie
 * the functions to their Python names, and the two spec() functions hand them over for class
 * creation.
 */
#include "tamrix/a2a/agent_card_class.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentCard;

// ---------------------------------------------------------------------------
// AgentCard

template <class F>
PyObject* card_field(PyObject* self, F f) {
  // The getters and the repr all read through here. f gets the wrapped card by const reference and
  // returns a finished Python object, so no reference into the card leaves the call.
  return frame::read_shared<PyAgentCard>(self, f);
}
PyObject* card_id(PyObject* self) {
  return card_field(self, [](const AgentCard& c) { return frame::str(c.id); });
}
PyObject* card_name(PyObject* self) {
  return card_field(self, [](const AgentCard& c) { return frame::str(c.name); });
}
PyObject* card_description(PyObject* self) {
  return card_field(self, [](const AgentCard& c) { return frame::str(c.description); });
}
PyObject* card_capabilities(PyObject* self) {
  return card_field(self, [](const AgentCard& c) {
    // The list is built anew on each read, so Python code that appends to it changes its own list
    // and not the card.
    return frame::list_of(c.capabilities, [](const std::string& s) { return frame::str(s); });
  });
}

constexpr frame::Param kCardNewParams[] = {{"name"}, {"description"}};
// The parameter order fixes the indices used in card_new: a[0] is name and a[1] is description.
constexpr frame::Signature kCardNewSig{"AgentCard.__new__()", kCardNewParams, 2};
// Shared by with_capability, has_capability and AgentRegistry.discover, so renaming it changes the
// keyword of all three.
constexpr frame::Param kCapabilityParam[] = {{"capability"}};
constexpr frame::Signature kWithCapabilitySig{"AgentCard.with_capability()", kCapabilityParam, 1};
constexpr frame::Signature kHasCapabilitySig{"AgentCard.has_capability()", kCapabilityParam, 1};

// parse must come first in the condition, because a[0] and a[1] are filled by it. The texts are
// owned strings, since they are moved into the new card.
PyObject* card_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string name;
  std::string description;
  if (!a.parse(kCardNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), name) ||
      !frame::arg_text(a[1], a.name(1), description)) {
    return nullptr;
  }
  return PyAgentCard::create_in(type, AgentCard::make(std::move(name), std::move(description)));
}

// Leaves self as it was: the core method returns another card, which gets its own Python object.
// No type is passed to create, unlike in card_new, so the result does not follow the type of self.
PyObject* card_with_capability(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentCard, 1> call;
  std::string capability;
  if (!call.begin(kWithCapabilitySig, self, args, nargs, kwnames) ||
      !frame::arg_text(call[0], call.name(0), capability)) {
    return nullptr;
  }
  return PyAgentCard::create(call.value().with_capability(std::move(capability)));
}

PyObject* card_has_capability(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentCard, 1> call;
  // A view is enough because the text is just compared during this call. with_capability needs an
  // owned string, as its new card keeps the text.
  std::string_view capability;
  if (!call.begin(kHasCapabilitySig, self, args, nargs, kwnames) ||
      !frame::arg_str(call[0], call.name(0), capability)) {
    return nullptr;
  }
  return frame::boolean(call.value().has_capability(capability));
}

// Leaves out id and description, so two cards with equal names and capabilities but different ids
// print alike.
PyObject* card_repr(PyObject* self) {
  return card_field(self, [](const AgentCard& c) {
    std::string out = "AgentCard(";
    common::append_quoted(out, c.name);
    out += ", capabilities=";
    common::append_quoted_list(out, c.capabilities);
    out += ')';
    return frame::str(out);
  });
}

// Each entry carries the same signature constant that its function parses with; change the two
// together. The closing entry is what tells CPython where the table stops.
PyMethodDef kCardMethods[] = {
    frame::method<&card_with_capability>("with_capability", kWithCapabilitySig,
                                         "Add a capability to this agent card. Returns a new card (builder pattern)."),
    frame::method<&card_has_capability>("has_capability", kHasCapabilitySig,
                                        "Whether this agent has a given capability."),
    frame::end_of_methods(),
};

// Getters alone: the promise that a card may be shared between threads rests on there being no way
// to change it from here.
PyGetSetDef kCardGetSets[] = {
    frame::getter<&card_id>("id", "The auto-generated agent ID."),
    frame::getter<&card_name>("name", "The agent name."),
    frame::getter<&card_description>("description", "The agent description."),
    frame::getter<&card_capabilities>("capabilities", "List of capabilities."),
    frame::end_of_getsets(),
};

// CPython calls tp_new with an argument tuple and a keyword dict, whereas card_new takes an array,
// a count and keyword names; the trampoline bridges the two forms. The zero entry ends the list.
PyType_Slot kCardSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&card_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&card_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AgentRegistry

constexpr frame::Signature kRegistryNewSig{"AgentRegistry.__new__()", {}, 0};
constexpr frame::Param kCardParam[] = {{"card"}};
constexpr frame::Signature kRegisterSig{"AgentRegistry.register()", kCardParam, 1};
constexpr frame::Param kAgentIdParam[] = {{"agent_id"}};
constexpr frame::Signature kGetSig{"AgentRegistry.get()", kAgentIdParam, 1};
constexpr frame::Signature kDeregisterSig{"AgentRegistry.deregister()", kAgentIdParam, 1};
// Reuses the parameter declared for the card methods above.
constexpr frame::Signature kDiscoverSig{"AgentRegistry.discover()", kCapabilityParam, 1};
constexpr frame::Signature kListAllSig{"AgentRegistry.list_all()", {}, 0};

// Each construction makes a separate, empty store. Two Python objects share one when its
// shared_ptr is handed on, as A2AProtocol's constructor does.
PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kRegistryNewSig, args, nargs, kwnames)) return nullptr;
  return PyAgentRegistry::create_in(type, std::make_shared<tamrix::AgentRegistry>());
}

PyObject* registry_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentRegistry, 1> call;
  // Declared at function level so that the borrow on the card argument lasts until register_card
  // has read the value.
  frame::SharedBorrow card_borrow;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  const auto* card = PyAgentCard::extract(call[0], call.name(0), card_borrow);
  if (card == nullptr) return nullptr;
  // The card is reached through a const pointer, so it cannot be moved from and the caller's
  // object stays usable. The text returned is the agent's ID.
  return frame::str(call.value()->register_card(card->value));
}

PyObject* registry_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentRegistry, 1> call;
  std::string_view id;
  if (!call.begin(kGetSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) return nullptr;
  std::optional<AgentCard> card = call.value()->get(id);
  // An unknown ID gives None, not an exception. The found card is already a separate value, so it
  // is moved into its Python object.
  return card ? PyAgentCard::create(std::move(*card)) : frame::none();
}

PyObject* registry_deregister(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentRegistry, 1> call;
  std::string_view id;
  if (!call.begin(kDeregisterSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) {
    return nullptr;
  }
  // Removing an ID that is not there is an ordinary outcome and gives False.
  return frame::boolean(call.value()->deregister(id));
}

PyObject* registry_discover(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentRegistry, 1> call;
  std::string_view capability;
  if (!call.begin(kDiscoverSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), capability)) {
    return nullptr;
  }
  // No match gives an empty list.
  return cards_to_list(call.value()->discover(capability));
}

PyObject* registry_list_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentRegistry> call;
  if (!call.begin(kListAllSig, self, args, nargs, kwnames)) return nullptr;
  return cards_to_list(call.value()->list_all());
}

// A length slot reports failure as -1 with an exception set, not as nullptr, so the borrow is
// taken by hand here. It has to stay held while len() runs.
Py_ssize_t registry_len(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyAgentRegistry::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyAgentRegistry::of(self)->value->len());
}

// Prints the size and no cards: with two registered it reads AgentRegistry(count=2).
PyObject* registry_repr(PyObject* self) {
  return frame::read_shared<PyAgentRegistry>(self, [](const std::shared_ptr<tamrix::AgentRegistry>& r) {
    return frame::str("AgentRegistry(count=" + std::to_string(r->len()) + ")");
  });
}

PyMethodDef kRegistryMethods[] = {
    frame::method<&registry_register>("register", kRegisterSig, "Register an agent card. Returns the agent's ID."),
    frame::method<&registry_get>("get", kGetSig, "Get a specific agent card by ID."),
    frame::method<&registry_deregister>("deregister", kDeregisterSig,
                                        "Remove an agent from the registry. Returns True if it existed."),
    frame::method<&registry_discover>("discover", kDiscoverSig, "Discover agents that have the given capability."),
    frame::method<&registry_list_all>("list_all", kListAllSig, "List all registered agent cards."),
    frame::end_of_methods(),
};

// Python also uses the length slot for truth tests when a type has no bool slot, so an empty
// registry counts as false in an `if`.
PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&registry_len>)},
    {0, nullptr},
};

}  // namespace

// The vector is this function's own copy, so moving each card out of it does not touch the
// registry. It sits outside the unnamed namespace because A2AProtocol's discovery uses it too.
PyObject* cards_to_list(std::vector<AgentCard> cards) {
  return frame::list_of(cards, [](AgentCard& c) { return PyAgentCard::create(std::move(c)); });
}

// CPython takes the part of a type name before the last dot as the module, so the class shows up
// as a builtin.
frame::ClassSpec AgentCardClass::spec() {
  return {"builtins.AgentCard",
          frame::class_doc("AgentCard", kCardNewSig,
                           "An agent capability declaration for the A2A protocol.\n\n"
                           "Args:\n"
                           "    name: Human-readable agent name.\n"
                           "    description: Description of what this agent does.\n\n"
                           "Example:\n"
                           "    >>> card = AgentCard(\"researcher\", \"Researches topics\")\n"
                           "    >>> card = card.with_capability(\"research\")\n"
                           "    >>> card = card.with_capability(\"text-generation\")\n"
                           "    >>> assert card.has_capability(\"research\")"),
          kCardMethods, kCardGetSets, kCardSlots};
}

// The nullptr stands where AgentCard passes its getter table: a registry has no properties.
frame::ClassSpec AgentRegistryClass::spec() {
  return {"builtins.AgentRegistry",
          frame::class_doc("AgentRegistry", kRegistryNewSig,
                           "Registry for discovering agents by their capabilities.\n\n"
                           "Thread-safe. Use with the A2A protocol for multi-agent discovery.\n\n"
                           "Discovery and listing follow the registry's internal hash order: not the order of "
                           "registration, and not stable between processes.\n\n"
                           "Example:\n"
                           "    >>> registry = AgentRegistry()\n"
                           "    >>> registry.register(AgentCard(\"coder\", \"Writes code\").with_capability(\"code-gen\"))\n"
                           "    >>> assert len(registry.discover(\"code-gen\")) == 1"),
          kRegistryMethods, nullptr, kRegistrySlots};
}

}  // namespace quorvel::python::tamrix_area
