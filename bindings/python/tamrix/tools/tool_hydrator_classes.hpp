// Progressive tool disclosure as Python classes, over the agent framework's
// ToolHydrator interface (tamrix/agent/agent.hpp):
//
//   ToolSearchResult   name, description, relevance (made by search only)
//   ToolHydratorConfig(always_active=None, max_hydrated=50, auto_include_search_tool=True)
//                      always_active a set of str (a frozenset or list is
//                      TypeError naming always_active)
//   ToolHydrator       no constructor; search(query, limit=10),
//                      hydrate(tool_names), dehydrate(), total_tool_count,
//                      active_tool_count, each forwarded to the backend
//
// The backend guards its own state, so a ToolHydrator is used through
// shared borrows from any thread. Needs the interpreter lock; nullptr
// means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include "frame/frame.hpp"
#include "tamrix/agent/agent.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

struct HydratorSettings {
  std::unordered_set<std::string> always_active;
  std::size_t max_hydrated = 50;
  bool auto_include_search_tool = true;
};

QV_AREA_CLASS(ToolSearchResult, tamrix::agent::ToolHydrator::Hit);
QV_AREA_CLASS(ToolHydratorConfig, HydratorSettings);
QV_AREA_CLASS(ToolHydrator, std::shared_ptr<tamrix::agent::ToolHydrator>);

}  // namespace quorvel::python::tamrix_area
