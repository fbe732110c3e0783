// AgentCard and AgentRegistry: how the agents of one process declare what
// they can do and find one another by capability.
//
// AgentCard owns one card record by value (id, name, description, the
// capabilities in the order added); it has no setter and no mutating
// method, so it never changes once made and may be shared between threads.
// `with_capability` gives a new card with the same id. Made by its
// constructor, by the registry's reads and by AgentManifest.to_agent_card.
//
// AgentRegistry is a shared handle on one core registry (tamrix/a2a/
// agent_registry.hpp); A2AProtocol takes another handle on the same one.
// Every call is one critical section of the registry's mutex, run on the
// calling thread with the interpreter lock held (it never waits); every
// card it hands out is a fresh copy in a new AgentCard object.
//
// Every function needs the interpreter lock; nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <vector>

#include "frame/frame.hpp"
#include "tamrix/a2a/agent_registry.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(AgentCard, tamrix::AgentCard);
QV_AREA_CLASS(AgentRegistry, std::shared_ptr<tamrix::AgentRegistry>);

// A new list of new AgentCard objects, in the order given, each taking its
// card out of `cards`.
PyObject* cards_to_list(std::vector<tamrix::AgentCard> cards);

}  // namespace quorvel::python::tamrix_area
