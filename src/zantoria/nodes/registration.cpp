/*
 * Registers the nodes of every model a Zantoria object holds and reports one outcome per model. It
 * first compares the classification policy with the model names and warns of entries that match
 * none, adding a likely intended name where one is close enough. Then each model is registered on
 * its own, so a failure is logged and recorded while the others still get their turn.
 */
#include "zantoria/nodes/registration.hpp"

#include <exception>
#include <memory>

#include "common/log.hpp"
#include "core/node/node_registry.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/edit_distance.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/nodes/generated_nodes.hpp"

namespace quorvel::zantoria {

namespace generated {

namespace {

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: the two
// bytes C3 A9 count as 1.
std::size_t scalar_count(std::string_view s) noexcept {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Folds only A to Z; bytes outside ASCII must be equal as they are.
bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Names are compared with case. The result has one pair per policy entry, so a model with three
// entries appears three times; unmatched_models_report folds those repeats.
std::vector<std::pair<std::string, std::string>> unmatched_policy_entries(
    const DeploymentClassificationPolicy& policy, const std::vector<std::string>& model_names) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, entry] : policy.entries()) {
    bool known = false;
    for (const auto& name : model_names) {
      if (name == key.first) {
        known = true;
        break;
      }
    }
    if (!known) out.push_back(key);
  }
  return out;
}

std::size_t levenshtein(std::string_view a, std::string_view b) { return edit_distance(a, b); }

std::optional<std::string> suggest_model_name(std::string_view name, const std::vector<std::string>& model_names) {
  // A name that differs only in case wins before any distance is measured, so "user" suggests
  // "User" even if another model is one edit away.
  for (const auto& candidate : model_names) {
    if (ascii_iequal(name, candidate)) return candidate;
  }
  const std::size_t name_len = scalar_count(name);
  const std::string* best = nullptr;
  std::size_t best_distance = 0;
  for (const auto& candidate : model_names) {
    const std::size_t d = levenshtein(name, candidate);
    // Allows at most 2 edits, and fewer than the longer name has characters, so that a name
    // sharing nothing is not suggested: "ab" and "xy" are 2 apart with length 2 and are skipped,
    // while "Usr" and "User" are 1 apart and pass.
    if (d > 2 || d >= std::max(name_len, scalar_count(candidate))) continue;
    // A tie goes to the name that sorts first, which keeps the choice independent of the order of
    // the models.
    if (best == nullptr || d < best_distance || (d == best_distance && candidate < *best)) {
      best = &candidate;
      best_distance = d;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::string unmatched_models_report(const std::vector<std::pair<std::string, std::string>>& unmatched,
                                    const std::vector<std::string>& model_names) {
  std::string out;
  // The views point into `unmatched`, which outlives them.
  std::vector<std::string_view> seen;
  for (const auto& [model, field] : unmatched) {
    bool repeated = false;
    for (std::string_view s : seen) {
      if (s == model) {
        repeated = true;
        break;
      }
    }
    if (repeated) continue;
    seen.emplace_back(model);
    if (!out.empty()) out += ", ";
    // The unmatched name appears only as a fingerprint, while the suggestion is a registered
    // model's name and is written out.
    out += identifier_fingerprint(model);
    if (auto suggestion = suggest_model_name(model, model_names)) {
      out += " (did you mean ";
      out += *suggestion;
      out += "?)";
    }
  }
  return out;
}

}  // namespace generated

std::vector<NodeRegistrationOutcome> Zantoria::register_nodes(core::NodeRegistry& registry,
                                                              std::shared_ptr<const crud::CallContextSource> calls) {
  // Models and policy are copied once, so every model in this call is judged by the same policy.
  const auto models = registry_.models();
  const DeploymentClassificationPolicy policy = registry_.policy();
  std::vector<std::string> names;
  names.reserve(models.size());
  for (const auto& m : models) names.push_back(m->name);

  const auto unmatched = generated::unmatched_policy_entries(policy, names);
  if (!unmatched.empty()) {
    common::log::warn(generated::kRegistrationTarget, generated::kPolicyEntryInertMessage,
                      {{"reconciled_at", "register_nodes"},
                       {"unmatched_entries", std::to_string(unmatched.size())},
                       {"unmatched_models", generated::unmatched_models_report(unmatched, names)}});
  }

  // Requires that a shared_ptr already owns this object; otherwise this throws, outside the try
  // below, and no model is registered.
  std::shared_ptr<Zantoria> self = shared_from_this();
  std::vector<NodeRegistrationOutcome> outcomes;
  outcomes.reserve(models.size());
  for (const auto& model : models) {
    std::optional<std::string> failure;
    // An exception from one model becomes its failure text, so the loop goes on to the next.
    try {
      auto done = generated::register_model_nodes(registry, model, self, calls, policy);
      if (!done) failure = done.error().to_string();
    } catch (const std::exception& e) {
      const std::string_view what = e.what();
      // An empty message is replaced, so that a failure always carries some text.
      failure = what.empty() ? std::string(generated::kUnknownPanic) : std::string(what);
    } catch (...) {
      failure = std::string(generated::kUnknownPanic);
    }
    if (failure) {
      common::log::warn(generated::kRegistrationTarget, generated::kSkippedModelMessage,
                        {{"model", model->name}, {"error", *failure}});
    }
    // Comes after the log call because it moves `failure` away. An outcome without a failure text
    // means the model's nodes were registered.
    outcomes.push_back({model->name, std::move(failure)});
  }
  return outcomes;
}

}  // namespace quorvel::zantoria
