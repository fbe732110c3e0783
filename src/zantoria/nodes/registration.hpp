// What Zantoria::register_nodes reports about the deployment classification
// policy: entries naming no registered model supply no classification
// while looking like they do, so the fields they name resolve to less
// protection than the policy asks for.
//
//   auto unmatched = unmatched_policy_entries(policy, {"User", "Order"});
//   std::string items = unmatched_models_report(unmatched, {"User", "Order"});
//   // "len=6+h=9eb64373 (did you mean Order?), len=4+h=06934ca6 (did you mean User?)"
//
// Pure and thread-safe.
//
// Calling register_nodes again reports every model registered before as
// failed (duplicate names), one WARN each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantoria/model/registration.hpp"

namespace quorvel::zantoria::generated {

inline constexpr std::string_view kRegistrationTarget = "quorvel_zantoria::connection";
inline constexpr std::string_view kPolicyEntryInertMessage =
    "zantoria.classification.policy_entry_inert: the deployment classification policy has entries naming models "
    "this connection has not registered, so they supply no classification while looking like they do \xE2\x80\x94 "
    "the fields they name are resolving to their declaration or structural default, i.e. LESS protection than the "
    "policy asks for. Model names are fingerprinted because an unmatched name never matched a declared model. If "
    "registration is not finished this is expected; call Zantoria::unmatched_classification_policy_entries() once it "
    "is";
inline constexpr std::string_view kSkippedModelMessage = "skipping node registration for model due to failure";
inline constexpr std::string_view kUnknownPanic = "unknown panic during node registration";

// The policy's (model, field) keys, in key order, whose model is none of
// `model_names` (compared byte for byte).
std::vector<std::pair<std::string, std::string>> unmatched_policy_entries(
    const DeploymentClassificationPolicy& policy, const std::vector<std::string>& model_names);

// Edit distance over Unicode scalar values, every edit costing 1.
std::size_t levenshtein(std::string_view a, std::string_view b);

// The registered name to suggest for an unmatched `name`: the first equal
// to it with ASCII case ignored; else the nearest at distance at most 2 and
// below the longer name's length (ties: the byte-wise smaller); else none.
std::optional<std::string> suggest_model_name(std::string_view name, const std::vector<std::string>& model_names);

// One item per distinct unmatched model name, in first-seen order: its
// fingerprint and " (did you mean X?)" when there is a suggestion; joined
// with ", ".
std::string unmatched_models_report(const std::vector<std::pair<std::string, std::string>>& unmatched,
                                    const std::vector<std::string>& model_names);

}  // namespace quorvel::zantoria::generated
