#include "tamrix/a2a/agent_card_class.hpp"

#include "frame/class_helpers.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentCard;

template <class F>
PyObject* card_field(PyObject* self, F f) {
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
    return frame::list_of(c.capabilities, [](const std::string& s) { return frame::str(s); });
  });
}

PyGetSetDef kCardGetSets[] = {
    frame::getter<&card_id>("id", "Unique agent identifier (UUID v4)."),
    frame::getter<&card_name>("name", "Human-readable agent name."),
    frame::getter<&card_description>("description", "Description of what this agent does."),
    frame::getter<&card_capabilities>("capabilities", "Declared capabilities."),
    frame::end_of_getsets(),
};

}  // namespace

frame::ClassSpec AgentCardClass::spec() {
  return {"builtins.AgentCard", "An agent capability declaration for the A2A protocol.", nullptr, kCardGetSets,
          nullptr};
}

}  // namespace quorvel::python::tamrix_area
