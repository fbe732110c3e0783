/*
 * Decides whether an object that could reach a model provider directly may be built. The public
 * functions differ in exemptions, display name and remedy text, and hand these to decide, which
 * holds the order of the checks. It asks the posture whether governance is required and returns
 * either success or the full refusal message.
 */
#include "common/governance_gate.hpp"

#include "common/governance_posture.hpp"

namespace quorvel::common {
namespace {

// The display name also serves as the key for reporting an opt-out once, so a caller passing this
// same text to governance_gate shares that one report.
constexpr std::string_view kClientSite = "LlmClient(...) or Agent(...)";
constexpr std::string_view kDistillerSite = "GovernedDistiller(...)";

std::string refusal_head() {
  return "A bare un-governed real-egress client was constructed while the " + std::string(kGovernanceRequiredEnv) +
         "\nposture is active — a direct model call must not bypass governance unless explicitly\nallowed. ";
}

std::string general_remedy(std::string_view constructor) {
  return "Remedies on the constructor you called (" + std::string(constructor) +
         "): (1) attach\ngovernance via the (governance, role_address) pair; or (2) pass ungoverned=True to opt "
         "this\nlatency/cost-sensitive path out of governance.";
}

// The role_address of a distiller steers its confirm ledger, not its egress;
// the remedy says so because callers reach for it first.
constexpr std::string_view kDistillerRemedy =
    "Remedies on the constructor you called (GovernedDistiller(...)): (1) pass\n"
    "distill_responses=[...] to build the DETERMINISTIC engine, whose mock clients make no real\n"
    "egress; or (2) pass ungoverned=True to opt this path out of governance. NOTE: the\n"
    "GovernedDistiller role_address kwarg routes the CONFIRM-LEDGER governance action, NOT\n"
    "egress — supplying it does NOT satisfy this posture.";

// The remedy is a callable so that its text is built on refusal alone.
template <class Remedy>
Result<void, std::string> decide(UngovernedChoice ungoverned, bool exempt, std::string_view site, Remedy remedy) {
  // Comes before the posture is read, so an exempt construction also sets off no warning about an
  // uninterpretable setting.
  if (exempt) return {};
  const bool opted_out = ungoverned == true;
  // An opted-out call skips the posture here; warn_ungoverned_once reads it instead, to decide
  // whether there is anything to report.
  if (!opted_out && governance_required()) return Err(refusal_head() + remedy());
  warn_ungoverned_once(opted_out, site);
  return {};
}

}  // namespace

Result<void, std::string> governance_gate(UngovernedChoice ungoverned, bool exempt, bool also_exempt,
                                          std::string_view constructor) {
  return decide(ungoverned, exempt || also_exempt, constructor, [&] { return general_remedy(constructor); });
}

Result<void, std::string> governance_gate_for_client(UngovernedChoice ungoverned) {
  return decide(ungoverned, false, kClientSite, [] { return general_remedy(kClientSite); });
}

Result<void, std::string> governance_gate_for_distiller(UngovernedChoice ungoverned) {
  return decide(ungoverned, false, kDistillerSite, [] { return std::string(kDistillerRemedy); });
}

}  // namespace quorvel::common
