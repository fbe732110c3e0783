// StreamingAgent: runs a copy of an Agent (clone_inner) and hands its answer
// to a stream handler: on_start, one on_token with the whole response when
// it is not empty, on_end, all after the run; a failed run reaches no
// handler.
//
//   StreamingAgent(agent, handler=None)
//       TypeError naming `agent` for a non-Agent; a TokenCollector or
//       ChannelStreamHandler is fed natively, any other object through the
//       Python handler bridge (handler_classes.hpp), nothing checked;
//       RuntimeError "failed to create the asynchronous runtime: ..." when
//       the area's runtime cannot be had.
//   run(input)   the run result dict (agent_run_result_to_pydict): iterations
//                1, no tokens or tool calls, a fresh session id; RuntimeError
//                "streaming agent run failed: <error>". The interpreter lock
//                is released for the run; Ctrl-C cancels it.
//   model, repr 'StreamingAgent(model="<debug-quoted>")'
//
// Later changes to the Python Agent do not reach the copy. Immutable: any
// number of threads may run one at once, feeding the one handler. Needs the
// interpreter lock; nullptr means an exception is set.
#pragma once

#include <memory>
#include <string>

#include "frame/frame.hpp"
#include "tamrix/agent/agent.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/streaming/streaming_agent.hpp"

namespace quorvel::python::tamrix_area {

struct StreamingAgentCore {
  std::shared_ptr<tamrix::agent::Agent> agent;  // the copy the runs use
  tamrix::streaming::StreamingAgent streaming;
};

struct StreamingAgentState {
  std::shared_ptr<const StreamingAgentCore> core;  // shared with the runs in flight
};

QV_AREA_CLASS(StreamingAgent, StreamingAgentState);

}  // namespace quorvel::python::tamrix_area
