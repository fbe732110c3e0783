/*
 * Gives Python an in-memory message bus and a protocol object that joins a bus to a registry, and
 * adds these and the two card classes to a module. A bus call converts its arguments to owned C++
 * values, wraps the work in one of the *_op coroutines, drives it through bridge::call, and lets
 * outcome_to_py build the result or raise with that operation's prefix. Discovery and registration
 * skip the bridge and call the registry directly. Messages become dicts in bus_message_to_dict;
 * when that fails after messages were taken from a queue, put_back_and_raise returns the
 * unconverted ones and keeps the Python error.
 */
#include "tamrix/a2a/message_bus_classes.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/a2a/agent_card_class.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::BusMessage;
using tamrix::MessageBus;

// Driven by the calling thread, the lock released: every bus operation is
// one map operation under the bus mutex and never waits, so a hop to a
// runtime would cost more than the work. Each operation owns its message
// and a share of the store, so a Ctrl-C may leave it to finish alone.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// These are named arrays and not literals at the point of use because they are template arguments
// of raise_failed, and C++ does not accept a string literal there.
constexpr char kBusSendFailed[] = "bus send failed: ";
constexpr char kBusPeekFailed[] = "bus peek failed: ";
constexpr char kBusReceiveFailed[] = "bus receive failed: ";
constexpr char kSendMessageFailed[] = "a2a send_message failed: ";
constexpr char kReceiveMessageFailed[] = "a2a receive_message failed: ";
// Unreachable since the oldest message is taken in place, none re-sent;
// kept with the others so the set of texts callers match on stays whole.
[[maybe_unused]] constexpr char kReenqueueFailed[] = "a2a receive_message re-enqueue failed: ";
constexpr char kDiscoverAndDelegateFailed[] = "a2a discover_and_delegate send failed: ";
constexpr char kDelegateFailed[] = "delegate failed: ";

// Counts down to one forced conversion failure; zero or less means off. fail_bus_dict_after sets
// it and bus_message_to_dict uses it up. Relaxed order is enough because no other data depends on
// it.
std::atomic<std::int64_t> g_dict_failure_countdown{0};

// The result of an operation is either a T or an error, which is why send_each_op can co_return a
// count in one place and Err in another.
template <class T>
using BusOp = MessageBus::Task<T>;

// This and the other operations take their parameters by value on purpose. A coroutine keeps its
// parameters in its own frame, so the bus handle and the message stay alive even if the Python
// call has been interrupted and has returned. A reference parameter would dangle in that case.
BusOp<void> send_op(std::shared_ptr<MessageBus> bus, BusMessage message) {
  RowTask task;
  co_return co_await bus->send(std::move(message));
}
BusOp<std::uint64_t> peek_op(std::shared_ptr<MessageBus> bus, std::string agent_id) {
  RowTask task;
  co_return co_await bus->peek(std::move(agent_id));
}
// Drains the queue: once this succeeds the messages exist in its result alone, so a caller that
// cannot deliver them has to put them back.
BusOp<std::vector<BusMessage>> receive_op(std::shared_ptr<MessageBus> bus, std::string agent_id) {
  RowTask task;
  co_return co_await bus->receive(std::move(agent_id));
}
// An empty optional means that the queue had nothing in it, which is a success and not an error.
BusOp<std::optional<BusMessage>> take_first_op(std::shared_ptr<MessageBus> bus, std::string agent_id) {
  RowTask task;
  co_return co_await bus->take_first(std::move(agent_id));
}
// The counterpart of receive_op and take_first_op. The vector must be in queue order, oldest
// first, because it goes in ahead of whatever has arrived since.
BusOp<void> put_back_op(std::shared_ptr<MessageBus> bus, std::string agent_id, std::vector<BusMessage> messages) {
  RowTask task;
  co_return co_await bus->put_back(std::move(agent_id), std::move(messages));
}
// One message per card, each with its own id and stamp, stopping at the
// first failed send (those sent stay queued): the count sent.
BusOp<std::int64_t> send_each_op(std::shared_ptr<MessageBus> bus, std::string from_agent,
                                 std::vector<tamrix::AgentCard> cards, core::Value payload) {
  RowTask task;
  for (tamrix::AgentCard& card : cards) {
    // from_agent and payload are copied on each round because later messages need them again; the
    // card's id has no further use and is moved.
    auto sent = co_await bus->send(BusMessage::make(from_agent, std::move(card.id), payload));
    // With three cards and a failure on the second, the first message stays queued, the third is
    // not tried, and the caller gets the error without a count.
    if (!sent) co_return Err(std::move(sent).error());
  }
  // Moving the ids out emptied strings inside the cards but removed no card, so the size still
  // equals the number of sends.
  co_return static_cast<std::int64_t>(cards.size());
}
// The protocol is taken by value so that delegate_future runs on a copy living in this coroutine's
// frame for as long as the await lasts.
BusOp<BusMessage> delegate_op(tamrix::A2AProtocol protocol, std::string from_agent, std::string capability,
                              core::Value payload) {
  RowTask task;
  co_return co_await protocol.delegate_future(std::move(from_agent), std::move(capability), std::move(payload));
}

// The success converter for operations that yield no value, hence no parameter.
PyObject* none_of() { return frame::none(); }

// Wraps plain text in a one-key object: "hi" becomes {"content": "hi"}. send_message and
// discover_and_delegate both use it, so their receivers see the same form.
core::Value content_payload(std::string content) {
  return core::Value(core::ValueMap{{"content", core::Value(std::move(content))}});
}

// Puts `rest` back at the front of `agent_id`'s queue with the pending
// Python error kept aside, then raises that error again; a failed put-back
// cannot do better than the error already there.
PyObject* put_back_and_raise(const std::shared_ptr<MessageBus>& bus, std::string agent_id,
                             std::vector<BusMessage> rest) {
  // The error has to be taken aside before the bridge call, which may set or clear the
  // interpreter's pending exception itself.
  frame::Ref error = frame::take_error();
  (void)bridge::call(kCalls, put_back_op(bus, std::move(agent_id), std::move(rest)));
  // Drops an exception the put-back may have raised, so that the conversion error is the one
  // reported.
  PyErr_Clear();
  if (error) {
    PyObject* value = error.release();
    // PyErr_Restore takes over all three references. The type is borrowed from the value and so
    // needs a new one, value was released from its owner above, and PyException_GetTraceback
    // already returns a new reference, or null, which is allowed.
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value, PyException_GetTraceback(value));
  }
  // Returning nullptr lets callers end with `return put_back_and_raise(...)`.
  return nullptr;
}

// The messages as a list of dicts, oldest first; those not yet converted
// when a conversion fails go back to their queue.
PyObject* hand_over(const std::shared_ptr<MessageBus>& bus, std::string agent_id, std::vector<BusMessage> messages) {
  // Created at full length with empty slots, which the loop fills. It must not reach Python code
  // before the last slot is set; freeing it half filled is fine, as CPython skips null slots.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(messages.size())));
  // Nothing has been converted yet, so the whole batch goes back.
  if (!list) return put_back_and_raise(bus, std::move(agent_id), std::move(messages));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    PyObject* d = bus_message_to_dict(messages[i]);
    if (d == nullptr) {
      // Takes the failed message and those after it. With five messages and a failure at i = 2,
      // messages 2, 3 and 4 return to the queue in that order, while 0 and 1 were already
      // converted and do not.
      std::vector<BusMessage> rest(std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(i)),
                                   std::make_move_iterator(messages.end()));
      return put_back_and_raise(bus, std::move(agent_id), std::move(rest));
    }
    // The macro takes over the reference to d, so there is nothing to release here. It does not
    // release an old item, which is right for a slot that is still empty.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), d);
  }
  return list.release();
}

// ---------------------------------------------------------------------------
// InMemoryMessageBus

constexpr frame::Signature kBusNewSig{"InMemoryMessageBus.__new__()", {}, 0};
constexpr frame::Param kSendParams[] = {{"from_agent"}, {"to_agent"}, {"payload"}};
constexpr frame::Signature kSendSig{"InMemoryMessageBus.send()", kSendParams, 3};
// Also used by A2AProtocol.receive_message further down.
constexpr frame::Param kAgentIdParam[] = {{"agent_id"}};
constexpr frame::Signature kPeekSig{"InMemoryMessageBus.peek()", kAgentIdParam, 1};
constexpr frame::Signature kReceiveSig{"InMemoryMessageBus.receive()", kAgentIdParam, 1};

// Each construction makes its own empty bus; it is shared with a protocol by passing the object to
// A2AProtocol.
PyObject* bus_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kBusNewSig, args, nargs, kwnames)) return nullptr;
  return PyInMemoryMessageBus::create_in(type, std::make_shared<tamrix::InMemoryMessageBus>());
}

PyObject* bus_send(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInMemoryMessageBus, 3> call;
  std::string from_agent;
  std::string to_agent;
  core::Value payload;
  // Conversion runs left to right and stops at the first refusal, so with several bad arguments
  // the earliest one is reported. All of it comes before the message is made, so a refused payload
  // leaves the queue untouched.
  if (!call.begin(kSendSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), from_agent) ||
      !frame::arg_text(call[1], call.name(1), to_agent) || !json_value_via_dumps(call[2], payload)) {
    return nullptr;
  }
  BusMessage message = BusMessage::make(std::move(from_agent), std::move(to_agent), std::move(payload));
  return outcome_to_py(bridge::call(kCalls, send_op(call.value(), std::move(message))), none_of,
                       raise_failed<kBusSendFailed>);
}

PyObject* bus_peek(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInMemoryMessageBus, 1> call;
  std::string agent_id;
  if (!call.begin(kPeekSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), agent_id)) {
    return nullptr;
  }
  // The count is an unsigned 64-bit number and goes to a Python int without narrowing.
  return outcome_to_py(
      bridge::call(kCalls, peek_op(call.value(), std::move(agent_id))),
      [](std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); }, raise_failed<kBusPeekFailed>);
}

PyObject* bus_receive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInMemoryMessageBus, 1> call;
  std::string agent_id;
  if (!call.begin(kReceiveSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), agent_id)) {
    return nullptr;
  }
  // A handle of its own, because both the receive and a possible put-back need the bus.
  const std::shared_ptr<MessageBus> bus = call.value();
  // agent_id is copied into the operation and not moved: the converter below still needs it to
  // name the queue if a dict cannot be built. Its captures by reference hold because it runs
  // before this function returns.
  return outcome_to_py(
      bridge::call(kCalls, receive_op(bus, agent_id)),
      [&](std::vector<BusMessage> messages) { return hand_over(bus, std::move(agent_id), std::move(messages)); },
      raise_failed<kBusReceiveFailed>);
}

// Fixed text that does not look at the bus, so it needs no borrow.
PyObject* bus_repr(PyObject*) { return frame::str("InMemoryMessageBus()"); }

PyMethodDef kBusMethods[] = {
    frame::method<&bus_send>("send", kSendSig,
                             "Send a task request message from one agent to another.\n\n"
                             "Args:\n"
                             "    from_agent: Sender agent ID.\n"
                             "    to_agent: Receiver agent ID.\n"
                             "    payload: Message payload as a dict.\n\n"
                             "The payload is anything json.dumps accepts with its defaults; its TypeError or "
                             "ValueError is raised as it is, and NaN or an infinity raises RuntimeError "
                             "\"json parse: ...\". Nothing is queued then. The recipient is not checked."),
    frame::method<&bus_peek>("peek", kPeekSig, "Get the count of pending messages for an agent."),
    frame::method<&bus_receive>("receive", kReceiveSig,
                                "Receive and drain all pending messages for an agent.\n\n"
                                "Returns a list of dicts with keys: id, from_agent, to_agent, payload, timestamp."),
    frame::end_of_methods(),
};

// There is no length slot as on AgentRegistry: pending messages are counted per agent, through
// peek.
PyType_Slot kBusSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&bus_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&bus_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// A2AProtocol

constexpr frame::Param kProtocolParams[] = {{"registry"}, {"bus"}};
constexpr frame::Signature kProtocolNewSig{"A2AProtocol.__new__()", kProtocolParams, 2};
constexpr frame::Param kCapabilityParam[] = {{"capability"}};
constexpr frame::Signature kDiscoverSig{"A2AProtocol.discover()", kCapabilityParam, 1};
// Same parameter as kDiscoverSig but a separate signature, so each of the two methods is parsed
// under its own name.
constexpr frame::Signature kDiscoverAgentsSig{"A2AProtocol.discover_agents()", kCapabilityParam, 1};
constexpr frame::Param kCardParam[] = {{"card"}};
constexpr frame::Signature kRegisterAgentSig{"A2AProtocol.register_agent()", kCardParam, 1};
constexpr frame::Param kSendMessageParams[] = {{"from_agent"}, {"to_agent"}, {"content"}};
constexpr frame::Signature kSendMessageSig{"A2AProtocol.send_message()", kSendMessageParams, 3};
constexpr frame::Signature kReceiveMessageSig{"A2AProtocol.receive_message()", kAgentIdParam, 1};
constexpr frame::Param kDiscoverAndDelegateParams[] = {{"from_agent"}, {"capability"}, {"content"}};
constexpr frame::Signature kDiscoverAndDelegateSig{"A2AProtocol.discover_and_delegate()",
                                                   kDiscoverAndDelegateParams, 3};
constexpr frame::Param kDelegateParams[] = {{"capability"}, {"task"}, {"from_agent"}};
constexpr frame::Signature kDelegateSig{"A2AProtocol.delegate()", kDelegateParams, 3};

// Copies the handles out of both arguments, so the protocol works on the same stores as the
// objects passed in and keeps them alive after Python drops those objects. The registry is checked
// before the bus.
PyObject* protocol_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kProtocolNewSig, args, nargs, kwnames)) return nullptr;
  // Both borrows are declared ahead of the extracts and last to the end of the function, since
  // registry->value and bus->value are read in the final line.
  frame::SharedBorrow registry_borrow;
  frame::SharedBorrow bus_borrow;
  const auto* registry = PyAgentRegistry::extract(a[0], a.name(0), registry_borrow);
  if (registry == nullptr) return nullptr;
  const auto* bus = PyInMemoryMessageBus::extract(a[1], a.name(1), bus_borrow);
  if (bus == nullptr) return nullptr;
  return PyA2AProtocol::create_in(type, tamrix::A2AProtocol(registry->value, bus->value));
}

// One body serves discover and discover_agents. The signature is a template argument so that each
// gets its own function address for the method table. The lookup runs directly on the registry,
// without the bridge.
template <const frame::Signature& Sig>
PyObject* protocol_discover(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2AProtocol, 1> call;
  std::string_view capability;
  if (!call.begin(Sig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), capability)) {
    return nullptr;
  }
  return cards_to_list(call.value().registry()->discover(capability));
}

PyObject* protocol_register_agent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2AProtocol, 1> call;
  frame::SharedBorrow card_borrow;
  if (!call.begin(kRegisterAgentSig, self, args, nargs, kwnames)) return nullptr;
  const auto* card = PyAgentCard::extract(call[0], call.name(0), card_borrow);
  if (card == nullptr) return nullptr;
  // The ID that register_card returns is dropped and the method gives None; AgentRegistry.register
  // is the variant that returns it.
  call.value().registry()->register_card(card->value);
  return frame::none();
}

// Takes text where bus_send takes any JSON value. The content is wrapped directly, without a pass
// through json.dumps, so the JSON errors of bus_send do not arise here.
PyObject* protocol_send_message(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2AProtocol, 3> call;
  std::string from_agent;
  std::string to_agent;
  std::string content;
  if (!call.begin(kSendMessageSig, self, args, nargs, kwnames) ||
      !frame::arg_text(call[0], call.name(0), from_agent) || !frame::arg_text(call[1], call.name(1), to_agent) ||
      !frame::arg_text(call[2], call.name(2), content)) {
    return nullptr;
  }
  // The message is complete, with its id and time stamp, before the bus is involved.
  BusMessage message =
      BusMessage::make(std::move(from_agent), std::move(to_agent), content_payload(std::move(content)));
  return outcome_to_py(bridge::call(kCalls, send_op(call.value().bus(), std::move(message))), none_of,
                       raise_failed<kSendMessageFailed>);
}

PyObject* protocol_receive_message(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2AProtocol, 1> call;
  std::string agent_id;
  if (!call.begin(kReceiveMessageSig, self, args, nargs, kwnames) ||
      !frame::arg_text(call[0], call.name(0), agent_id)) {
    return nullptr;
  }
  const std::shared_ptr<MessageBus> bus = call.value().bus();
  // Takes one message where bus_receive drains the queue, so a failed conversion has at most one
  // message to return.
  return outcome_to_py(
      bridge::call(kCalls, take_first_op(bus, agent_id)),
      [&](std::optional<BusMessage> first) -> PyObject* {
        // An empty queue gives None at once; the call does not wait for a message.
        if (!first) return frame::none();
        PyObject* d = bus_message_to_dict(*first);
        if (d != nullptr) return d;
        // put_back_op works on a vector, so the single message is wrapped in one. It goes back to
        // the front, and the agent's next receive finds it first again.
        std::vector<BusMessage> rest;
        rest.push_back(std::move(*first));
        return put_back_and_raise(bus, std::move(agent_id), std::move(rest));
      },
      raise_failed<kReceiveMessageFailed>);
}

PyObject* protocol_discover_and_delegate(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  frame::MethodCall<PyA2AProtocol, 3> call;
  std::string from_agent;
  // A view suffices since the lookup ends before the bridge call starts. from_agent and content
  // are owned because they travel into the operation.
  std::string_view capability;
  std::string content;
  if (!call.begin(kDiscoverAndDelegateSig, self, args, nargs, kwnames) ||
      !frame::arg_text(call[0], call.name(0), from_agent) || !frame::arg_str(call[1], call.name(1), capability) ||
      !frame::arg_text(call[2], call.name(2), content)) {
    return nullptr;
  }
  // The matches are a copy taken at this moment. An agent removed from the registry before the
  // sends run still gets its message, as the bus does not check recipients.
  std::vector<tamrix::AgentCard> cards = call.value().registry()->discover(capability);
  // No match is a result of 0 and skips the bridge, whereas delegate raises in the same situation.
  if (cards.empty()) return PyLong_FromLong(0);
  // With three matches three messages are queued and 3 is returned. A failed send raises instead,
  // even if earlier ones went through.
  return outcome_to_py(
      bridge::call(kCalls, send_each_op(call.value().bus(), std::move(from_agent), std::move(cards),
                                        content_payload(std::move(content)))),
      [](std::int64_t n) { return PyLong_FromLongLong(n); }, raise_failed<kDiscoverAndDelegateFailed>);
}

// Unlike discover_and_delegate, it leaves the lookup to the core protocol, so a missing agent
// comes back as a failed outcome and is raised with the "delegate failed: " prefix.
PyObject* protocol_delegate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyA2AProtocol, 3> call;
  std::string capability;
  core::Value task;
  std::string from_agent;
  if (!call.begin(kDelegateSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), capability) ||
      !json_value_via_dumps(call[1], task) || !frame::arg_text(call[2], call.name(2), from_agent)) {
    return nullptr;
  }
  return outcome_to_py(
      bridge::call(kCalls, delegate_op(call.value(), std::move(from_agent), std::move(capability), std::move(task))),
      [](BusMessage sent) { return bus_message_to_dict(sent); }, raise_failed<kDelegateFailed>);
}

// Shows neither registry nor bus, so it touches no shared state.
PyObject* protocol_repr(PyObject*) { return frame::str("A2AProtocol(...)"); }

// discover and discover_agents are two instances of the same template and behave alike; a change
// to protocol_discover affects both.
PyMethodDef kProtocolMethods[] = {
    frame::method<&protocol_discover<kDiscoverSig>>("discover", kDiscoverSig,
                                                    "Discover agents with the given capability."),
    frame::method<&protocol_discover<kDiscoverAgentsSig>>(
        "discover_agents", kDiscoverAgentsSig,
        "Discover all agents that have a given capability.\n\n"
        "Returns:\n    A list of AgentCard instances matching the capability, in the registry's hash order."),
    frame::method<&protocol_register_agent>("register_agent", kRegisterAgentSig,
                                            "Register an agent card with the protocol's registry.\n\n"
                                            "Args:\n    card: The agent card describing the agent and its "
                                            "capabilities."),
    frame::method<&protocol_send_message>(
        "send_message", kSendMessageSig,
        "Send a text message from one agent to another via the protocol's bus.\n\n"
        "Args:\n"
        "    from_agent: Sender agent ID (as AgentRegistry.register returns it).\n"
        "    to_agent: Receiver agent ID; not checked against the registry.\n"
        "    content: The text, wrapped as the payload {\"content\": content} so that it comes back unchanged "
        "through receive_message."),
    frame::method<&protocol_receive_message>(
        "receive_message", kReceiveMessageSig,
        "Receive the next pending message for an agent (first in, first out).\n\n"
        "Returns:\n    A dict with keys id, from_agent, to_agent, payload, timestamp and optional "
        "correlation_id, or None when the queue is empty.\n\n"
        "Takes the oldest message and leaves the rest queued in order, in one step of the bus, so the order "
        "holds against concurrent senders."),
    frame::method<&protocol_discover_and_delegate>(
        "discover_and_delegate", kDiscoverAndDelegateSig,
        "Discover agents with the capability and send the text task to each match.\n\n"
        "Returns:\n    The number of agents the task was delegated to (0 means no match)."),
    frame::method<&protocol_delegate>(
        "delegate", kDelegateSig,
        "Discover an agent and delegate a task to it.\n\n"
        "Args:\n"
        "    capability: The capability the agent must have.\n"
        "    task: The task payload (a dict, or anything json.dumps accepts).\n"
        "    from_agent: Sender agent ID.\n\n"
        "Returns:\n    A dict representing the sent message. The task goes to the first card found, in the "
        "registry's hash order, and no answer is awaited.\n\n"
        "Raises:\n    RuntimeError: If no agent with the capability is found."),
    frame::end_of_methods(),
};

PyType_Slot kProtocolSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&protocol_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&protocol_repr>)},
    {0, nullptr},
};

}  // namespace

// Returns a new dict, or nullptr with a Python exception set. It takes the message by const
// reference, which the put-back depends on: after a failure the message is still whole and can be
// queued again.
PyObject* bus_message_to_dict(const BusMessage& m) {
  std::int64_t left = g_dict_failure_countdown.load(std::memory_order_relaxed);
  if (left > 0) {
    g_dict_failure_countdown.store(left - 1, std::memory_order_relaxed);
    // The last step of the countdown. It fails as a real lack of memory would, with MemoryError
    // set and nullptr returned, before any object is made.
    if (left == 1) return PyErr_NoMemory();
  }
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  // Takes ownership of value. PyDict_SetItemString adds a reference of its own, so v gives up the
  // first one when the lambda ends. A null value means that building it failed, and counts as
  // failure without touching the dict.
  const auto set = [&](const char* key, PyObject* value) {
    frame::Ref v = frame::Ref::steal(value);
    return v && PyDict_SetItemString(d.get(), key, v.get()) == 0;
  };
  // The payload holds JSON values only (the reader made it), so the value
  // conversion gives what json.loads of its compact text would: objects in
  // key order, integers int, other numbers float.
  if (!set("id", frame::str(m.id)) || !set("from_agent", frame::str(m.from_agent)) ||
      !set("to_agent", frame::str(m.to_agent)) || !set("timestamp", frame::str(m.timestamp)) ||
      !set("payload", value_to_py(m.payload)) ||
      (m.correlation_id && !set("correlation_id", frame::str(*m.correlation_id)))) {
    // The chain stops at the first key that fails, and the partly filled dict is released by d. A
    // message without a correlation ID does not end up here: the key is left out, not set to None.
    return nullptr;
  }
  return d.release();
}

// With n = 1 the next conversion fails; with n = 3 two succeed and the third fails, after which
// the counter is at 0 and conversions work again. The counter belongs to the process, not to a
// bus, so conversions on other buses use it up too.
void fail_bus_dict_after(std::int64_t n) noexcept { g_dict_failure_countdown.store(n, std::memory_order_relaxed); }

// Stops at the first class that cannot be added and returns false; the classes added before it are
// not removed here.
bool register_a2a_protocol_classes(PyObject* module) {
  return frame::add_class<AgentCardClass>(module) && frame::add_class<AgentRegistryClass>(module) &&
         frame::add_class<InMemoryMessageBusClass>(module) && frame::add_class<A2AProtocolClass>(module);
}

// The nullptr is the place of the getter table: the bus has no properties, and its state is
// reached through peek and receive.
frame::ClassSpec InMemoryMessageBusClass::spec() {
  return {"builtins.InMemoryMessageBus",
          frame::class_doc("InMemoryMessageBus", kBusNewSig,
                           "In-memory message bus for A2A communication.\n\n"
                           "Each agent ID maps to a queue of pending messages; messages are drained on receive. "
                           "Sender and recipient IDs are plain strings, not checked against any registry.\n\n"
                           "Warning — Unbounded Queue Growth:\n"
                           "    Each agent's queue grows without a size cap until it is drained. A producer "
                           "whose recipient never reads will eventually exhaust memory.\n\n"
                           "Example:\n"
                           "    >>> bus = InMemoryMessageBus()\n"
                           "    >>> bus.send(\"sender-id\", \"receiver-id\", {\"task\": \"compute\"})\n"
                           "    >>> assert len(bus.receive(\"receiver-id\")) == 1"),
          kBusMethods, nullptr, kBusSlots};
}

// No properties here either, so Python cannot get the registry or the bus back from a protocol;
// callers who need them keep their own references.
frame::ClassSpec A2AProtocolClass::spec() {
  return {"builtins.A2AProtocol",
          frame::class_doc("A2AProtocol", kProtocolNewSig,
                           "High-level agent-to-agent protocol combining agent discovery and messaging.\n\n"
                           "It shares the stores of the registry and the bus it is built over, and inherits the "
                           "bus's unbounded-queue caveat: a queue grows until its agent receives.\n\n"
                           "Args:\n"
                           "    registry: An AgentRegistry for discovering agents.\n"
                           "    bus: An InMemoryMessageBus for sending messages.\n\n"
                           "Example:\n"
                           "    >>> registry = AgentRegistry()\n"
                           "    >>> registry.register(AgentCard(\"calc\", \"Computes\").with_capability(\"compute\"))\n"
                           "    >>> protocol = A2AProtocol(registry, InMemoryMessageBus())\n"
                           "    >>> assert len(protocol.discover(\"compute\")) == 1"),
          kProtocolMethods, nullptr, kProtocolSlots};
}

}  // namespace quorvel::python::tamrix_area
