// Agent and application manifests from Python: GovernanceSection,
// AgentManifest and AppManifest, each holding a copy of the framework's
// record of the same name.
//
//   AgentManifest.from_toml("agent.toml").to_agent_card()
//   AppManifest("app", "1.0", agents=["scout.toml"]).to_toml()
//
// Constructors validate as the readers do (ValueError "manifest validation
// failed: validation failed: 'name' must not be empty"); the readers raise
// ValueError "failed to parse manifest: <invalid TOML / validation / I/O
// text>", to_toml RuntimeError "failed to serialize manifest: TOML
// serialization failed: ..." (a budget beyond the TOML integer range). A
// manifest never changes once made, so it may be shared between threads;
// each attribute read returns a new object. Everything runs with the
// interpreter lock held; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/manifest/agent_manifest.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(GovernanceSection, tamrix::GovernanceSection);
QV_AREA_CLASS(AgentManifest, tamrix::AgentManifest);
QV_AREA_CLASS(AppManifest, tamrix::AppManifest);

}  // namespace quorvel::python::tamrix_area
