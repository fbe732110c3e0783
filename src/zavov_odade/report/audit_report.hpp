// The audit report: a Markdown summary of one trust directory for a human
// auditor, rendered on demand and written nowhere.
//
//   QV_TRY_ASSIGN(std::string text, render_audit_report(project, mirror, delegates));
//
// Eight sections in order: the title and generation time, the project
// summary (counters from the manifest), the constraint envelope (a cell a
// dimension), the decisions and the milestones earliest first (unreadable
// files left out silently), the active delegates, the competency
// analysis, and a full verification's outcome. Every text from a record or
// the manifest is Markdown-escaped but the posture name; every line ends
// with a line feed. A decision's confidence shows as a whole percentage
// (0.85: "85%"), none as "N/A".
//
// Thread safety: reads the directory while others may write it (no
// project lock); the caller serialises use of the project.
#pragma once

#include <string>

#include "common/result.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/registry/delegation_manager.hpp"
#include "zavov_odade/registry/mirror_manager.hpp"

namespace quorvel::zavov_odade {

// The report text. A failing verification is written into the report as
// its "**Status**: ERROR -- <message>" line; the mirror records' reader
// reports nothing, so the report is always given.
Result<std::string, TrustDirectoryError> render_audit_report(TrustProject& project, const MirrorManager& mirror,
                                                             const DelegationManager& delegates);

}  // namespace quorvel::zavov_odade
