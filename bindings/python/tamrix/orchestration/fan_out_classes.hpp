// The Python classes EnsembleAgent and MapReduceAgent: every registered
// worker runs on the whole input (in parallel or one after another) and
// the ordered outcomes are reduced by a built-in reducer or a Python
// callable (py_reducer.hpp). The two differ only in names, messages and
// the default reducer (majority vote for the ensemble, concat for
// map-reduce). Each run works on a snapshot of the members, so members
// added later never reach a run in progress; outcomes are kept in member
// order, and a member that throws becomes ToolError "map task panicked:
// ...". A failed run raises RuntimeError "ensemble run failed: ..." or
// "map-reduce run failed: ...".
//
// Thread safety: run, the getters and repr take a shared borrow;
// add_member / add_worker the exclusive one ("Already borrowed" while a run
// is in progress).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tamrix/agent/base_agent.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/orchestration/map_reduce_pipeline.hpp"

namespace quorvel::python::tamrix_area {

struct FanOutConfig {
  std::string name;
  std::vector<std::shared_ptr<tamrix::BaseAgent>> members;
  tamrix::orchestration::Reducer reducer;
  bool parallel = true;
  tamrix::executor::InterceptorHandle gate;
};

QV_AREA_CLASS(EnsembleAgent, FanOutConfig);
QV_AREA_CLASS(MapReduceAgent, FanOutConfig);

}  // namespace quorvel::python::tamrix_area
