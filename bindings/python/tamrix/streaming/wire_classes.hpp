// The value classes around a TAOD run: TaodConfig (a runner's settings),
// TaodResultWire (a finished run) and CallerEventWire (one streamed event),
// immutable once built.
//
//   TaodConfig(model, max_iterations=10, timeout_secs=120, system_prompt=None,
//              temperature=None, max_tokens=None, api_key=None, base_url=None)
//       TypeError naming a wrong-typed argument, OverflowError out of range;
//       no other checks (the loop refuses a bad config when a run starts).
//   TaodResultWire(final_response, iterations, tool_calls, elapsed_ms,
//                  prompt_tokens=0, completion_tokens=0)
//       to_json (declaration order), to_dict (keys in byte order),
//       from_dict(d): TypeError for a non-dict or a non-str key, ValueError
//       "deserialization failed: <decoder's text>".
//   CallerEventWire: no constructor; text_delta, tool_call_start
//       (ValueError "invalid JSON arguments: ..."), tool_call_done
//       (ValueError "invalid JSON result: ..."), iteration_start, done,
//       error; to_dict, to_json, from_dict as above; event_type,
//       is_text_delta, is_terminal, text.
//
// Any number of threads may read one object at once. Needs the interpreter
// lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>

#include "tamrix/area_class.hpp"
#include "tamrix/executor/caller_event.hpp"
#include "tamrix/executor/caller_event_wire.hpp"
#include "tamrix/executor/taod_runner.hpp"

namespace quorvel::python::tamrix_area {

struct TaodConfigState {
  // What a runner hands the loop; its timeout saturates at the largest
  // duration the loop can hold.
  tamrix::executor::TaodConfig config;
  // The timeout as given, which the getter and repr show.
  std::uint64_t timeout_secs = 120;
};

QV_AREA_CLASS(TaodConfig, TaodConfigState);
QV_AREA_CLASS(TaodResultWire, tamrix::executor::TaodResultWire);
QV_AREA_CLASS(CallerEventWire, tamrix::executor::CallerEventWire);

// A loop event as the wire record the stream hands Python: an error's
// code by its kind ("llm_api_error" ... "circuit_breaker_tripped", none
// for a hook refusal or a bare message), a tool's result in its JSON form
// (null when it has none).
tamrix::executor::CallerEventWire wire_from_loop_event(tamrix::executor::CallerEvent event);

}  // namespace quorvel::python::tamrix_area
