// InMemoryMessageBus and A2AProtocol, and the registration of the
// agent-to-agent protocol classes.
//
// InMemoryMessageBus is a shared handle on one core bus (tamrix/a2a/
// message_bus.hpp): one unbounded first-in first-out queue per recipient
// id, any string a valid id, none checked against a registry. A2AProtocol
// holds shared handles on the stores of an AgentRegistry and an
// InMemoryMessageBus (never the Python objects), so a card or a message
// put in through either object is seen through both.
//
// Every bus operation, and the whole delegation, is one operation of the
// core driven by the calling thread with the interpreter lock released
// (the agent area's runtime for a thread that cannot drive a loop of its
// own); none of them waits, so each ends on its first poll. Payloads go in
// through json_value_via_dumps (its errors raised as they are, nothing
// queued) and come out in the message dict form (bus_message_to_dict).
// Messages taken from a queue that cannot be handed to Python go back to
// the front of their queue, in order, before the error is raised.
//
// Thread safety: calls take only a shared borrow; the core's mutexes
// serialise the stores, so many Python threads may use one object at once.
// Every function needs the interpreter lock; nullptr/false means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>

#include "tamrix/a2a/message_bus.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(InMemoryMessageBus, std::shared_ptr<tamrix::InMemoryMessageBus>);
QV_AREA_CLASS(A2AProtocol, tamrix::A2AProtocol);

// A new dict with the keys id, from_agent, to_agent, timestamp, payload and,
// when the message carries one, correlation_id, inserted in that order.
PyObject* bus_message_to_dict(const tamrix::BusMessage& message);

// Adds AgentCard, AgentRegistry, InMemoryMessageBus and A2AProtocol to the
// module in that order; false at the first failure, the rest not added.
bool register_a2a_protocol_classes(PyObject* module);

// Test hooks only: the `n`-th message dict made from now on (1 the next)
// fails with MemoryError, as an exhausted interpreter would; 0 turns it off.
void fail_bus_dict_after(std::int64_t n) noexcept;

}  // namespace quorvel::python::tamrix_area
