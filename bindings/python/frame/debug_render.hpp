// The debug rendering, as the binding areas spell it (frame::DebugWriter,
// frame::debug_string, ...). The writer itself lives in common/ so that the
// engine's own types render in the same form (common/debug_render.hpp holds
// the rules and the contracts).
#pragma once

#include "common/debug_render.hpp"

namespace quorvel::python::frame {

using common::append_debug_quoted;
using common::BareName;
using common::debug_fmt;
using common::debug_quoted;
using common::debug_string;
using common::DebugDuration;
using common::DebugList;
using common::DebugMap;
using common::DebugRecord;
using common::DebugTuple;
using common::DebugWriter;

}  // namespace quorvel::python::frame
