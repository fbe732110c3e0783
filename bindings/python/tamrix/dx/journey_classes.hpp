// The Python classes of user journeys (tamrix/dx/journey.hpp): JourneyStep,
// one immutable step; JourneyOrchestrator, a named journey of steps with
// the optional governance pair; JourneyResult, what a run gives back.
//
//   JourneyStep(name, prompt_template, required_fields=None)
//       name, prompt_template, required_fields (a new list), repr
//       'JourneyStep(name="prefs", required_fields=["theme"])'.
//   JourneyOrchestrator(name, governance=None, role_address=None)
//       add_step(step) appends a copy (exclusive: "Already borrowed" while
//       another borrow is held); name, step_count, repr
//       'JourneyOrchestrator(name="onboarding", steps=2)'; run(agent,
//       initial_context=None, resume_from_step=None) runs the journey on a
//       fresh agent copied from the Agent object, the interpreter lock
//       released, and gives a JourneyResult or RuntimeError "journey
//       failed: <the agent error>" (both objects borrowed shared meanwhile).
//   JourneyResult (not constructible from Python): completed (always
//       True), context (a new dict each time), step_count, step_names,
//       repr "JourneyResult(completed=true, steps=2)".
//
// Thread safety: getters and repr take a shared borrow; add_step the
// exclusive one.
#pragma once

#include "tamrix/area_class.hpp"
#include "tamrix/dx/journey.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(JourneyStep, tamrix::dx::JourneyStep);
QV_AREA_CLASS(JourneyOrchestrator, tamrix::dx::Journey);
QV_AREA_CLASS(JourneyResult, tamrix::dx::JourneyRun);

}  // namespace quorvel::python::tamrix_area
