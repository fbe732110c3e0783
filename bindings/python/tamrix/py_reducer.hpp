// A Python callable (responses: list[str]) -> str as the reducer of an
// ensemble or map-reduce agent.
//
//   Reducer r = python_reducer(callable);   // with the lock held
//   (*r)(outcomes);                          // from any runtime thread
//
// The reducer collects the successful members' responses in member order
// (and sums their total tokens and durations); with no success it gives the
// first member error, or Config "no results to reduce" for no outcome at
// all, without calling Python. Otherwise it takes the interpreter lock for
// the call alone and answers with the returned text, a fresh session id,
// the summed tokens and durations, one iteration and no tool calls. A raising callable gives
// ToolError "reducer callback failed: <type>: <message>"; a return value
// that is not a str gives ToolError "reducer must return str: ..."; once the
// interpreter is shutting down, "reducer callback failed: the interpreter
// is shutting down" with no call. No Python exception is left set.
//
// The reducer holds one strong reference to the callable. It is released
// with the lock held when the last holder drops it while holding the lock,
// else queued for the next holder of the lock (frame.hpp's pending pool).
#pragma once

#include <Python.h>

#include <optional>

#include "tamrix/orchestration/map_reduce_pipeline.hpp"

namespace quorvel::python::tamrix_area {

// Needs the lock (it takes the reference).
tamrix::orchestration::Reducer python_reducer(PyObject* callable);

// The `reducer` argument of the ensemble and map-reduce agents (callers
// handle None, the agent's own default): a built-in name ("vote",
// "majority_vote", "concat", "best_score") or a callable, wrapped by
// python_reducer. Else nothing, with ValueError set: "unknown reducer
// \"<name>\"; use \"concat\", \"majority_vote\", \"best_score\", or a callable
// (list[str]) -> str" for another text, "reducer must be a built-in name
// string or a callable (list[str]) -> str" for anything else. Needs the lock.
std::optional<tamrix::orchestration::Reducer> parse_reducer_arg(PyObject* arg);

}  // namespace quorvel::python::tamrix_area
