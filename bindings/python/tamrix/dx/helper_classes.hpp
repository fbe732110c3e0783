// Two plain developer helpers, no I/O and no lock released.
//
// DxTrustManager (tamrix/dx/advisory_trust.hpp): a trust posture for the
// whole manager and capabilities granted per agent, giving an advisory
// score. Advisory only: evaluate_trust gives {"score", "posture"} and no
// verdict, since nothing in the system consults it to permit anything.
//   set_posture(posture)   ValueError "unknown trust posture: <lower-cased,
//       quoted>; expected ..." and the posture unchanged; grant_capability,
//       revoke_capability (exclusive borrow: "Already borrowed");
//       check_capability, agent_capabilities (byte-sorted),
//       evaluate_trust, posture, repr "DxTrustManager(posture=cautious)".
//
// UXHelper (tamrix/dx/ux_format.hpp): five static text formatters,
// format_response, format_progress, format_agent_card,
// summarize_long_text, format_error; repr "UXHelper()". A cut never splits
// a UTF-8 character.
#pragma once

#include "tamrix/area_class.hpp"
#include "tamrix/dx/advisory_trust.hpp"

namespace quorvel::python::tamrix_area {

struct UxHelperValue {};

QV_AREA_CLASS(DxTrustManager, tamrix::dx::AdvisoryTrustManager);
QV_AREA_CLASS(UXHelper, UxHelperValue);

}  // namespace quorvel::python::tamrix_area
