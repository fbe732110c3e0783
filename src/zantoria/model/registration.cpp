/*
 * Resolves a deployment's classification policy against models and stores the results in a
 * registry. Two readings of a field drive this: its floor, below which a policy entry needs
 * acknowledgment, and its structural level, which applies when the policy leaves no override.
 * Registration validates the schema, checks the policy, records the rules, resolves the fields and
 * appends the model last. One mutex guards all registry state, and the accessors return copies
 * made under it.
 */
#include "zantoria/model/registration.hpp"

#include "common/log.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {

namespace {

constexpr std::string_view kDisengagedMessage =
    "zantoria.classification.enforcement_disengaged: the deployment classification policy resolved every field of "
    "this model to Public, so classification enforcement is now OFF for it — reads apply no redaction and the column "
    "guard permits every reference. This is the net effect of the acknowledged lowerings in the policy; if it was "
    "not intended, remove the acknowledgment from the fields that are genuinely sensitive";

bool floorless(const FieldDef& f) { return !f.classification && (f.primary_key || f.auto_managed); }

DataClassification floor_of(const FieldDef& f) {
  if (f.classification) return *f.classification;
  return f.soft_delete ? DataClassification::Public : DataClassification::HighlyConfidential;
}

// Unlike floor_of, this answers Public for an undeclared key or auto-managed field, where floor_of
// would say HighlyConfidential; callers of floor_of therefore test floorless first.
DataClassification structural_level(const FieldDef& f) {
  if (f.classification) return *f.classification;
  if (f.primary_key || f.auto_managed || f.soft_delete) return DataClassification::Public;
  return DataClassification::HighlyConfidential;
}

}  // namespace

std::optional<PolicyEntry> DeploymentClassificationPolicy::get(std::string_view model, std::string_view field) const {
  auto it = entries_.find(std::pair<std::string, std::string>(model, field));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Result<void, ZantoriaError> check_classification_policy(const ModelDefinition& model,
                                                        const DeploymentClassificationPolicy& policy) {
  for (const auto& [key, entry] : policy.entries()) {
    if (key.first != model.name) continue;
    const FieldDef* f = model.field_by_name(key.second);
    if (!f) {
      return Err(ZantoriaError(
          ZantoriaError::DeploymentClassificationUnknownField{model.name, identifier_fingerprint(key.second)}));
    }
    if (floorless(*f)) continue;
    const auto floor = floor_of(*f);
    if (entry.level < floor && !entry.acknowledged) {
      return Err(ZantoriaError(ZantoriaError::DeploymentClassificationLowered{model.name, f->name, floor, entry.level}));
    }
  }
  return {};
}

ModelDefinition prepare_model(ModelDefinition model, const DeploymentClassificationPolicy& policy,
                              DatabaseDialect dialect, PgTypeMode default_mode) {
  for (auto& f : model.fields) {
    // Clears an override the caller's model may already carry, so a field without a policy entry
    // falls back to its structural level.
    f.effective_classification.reset();
    const auto entry = policy.get(model.name, f.name);
    if (!entry) continue;
    // The floor rule is repeated because this function can run without the check: an
    // unacknowledged Public entry on a field declared PII is dropped here, leaving no override,
    // rather than reported.
    if (floorless(f) || entry->level >= floor_of(f) || entry->acknowledged) f.effective_classification = entry->level;
  }
  model.dialect = dialect;
  if (!model.pg_type_mode_setting) model.pg_type_mode_setting = default_mode;
  model.index_fields();
  return model;
}

DeploymentClassificationPolicy ModelRegistry::policy() const {
  std::lock_guard lock(mu_);
  return policy_;
}

void ModelRegistry::set_policy(DeploymentClassificationPolicy policy) {
  std::lock_guard lock(mu_);
  policy_ = std::move(policy);
}

Result<std::shared_ptr<const ModelDefinition>, ZantoriaError> ModelRegistry::register_model(
    ModelDefinition model, DatabaseDialect dialect, PgTypeMode default_mode) {
  QV_TRY(validate_model_schema(model));
  // Held from the policy check through the append, so set_policy cannot swap the policy between
  // checking the model and resolving its levels.
  std::lock_guard lock(mu_);
  // This is the last step that can return an error, and it precedes the first change to the
  // registry, so a rejected model leaves no rules behind.
  QV_TRY(check_classification_policy(model, policy_));
  for (const auto& r : model.validation_rules) validation_.add_rule(model.name, r.field, r.rule);
  // Rules accumulate by model name: registering a name twice with one cross-field rule each time
  // leaves two in its list.
  auto& cross = cross_rules_[model.name];
  for (const auto& r : model.cross_field_rules) cross.push_back(r);

  bool had_sensitive = false;
  for (const auto& f : model.fields) had_sensitive |= structural_level(f) > DataClassification::Public;
  model = prepare_model(std::move(model), policy_, dialect, default_mode);
  if (had_sensitive) {
    // With an undeclared primary key and an undeclared `email`, the structural levels are Public
    // and HighlyConfidential. An acknowledged Public entry for `email` makes both Public and logs
    // the warning; a model of undeclared keys alone had nothing sensitive and logs nothing.
    bool all_public = true;
    for (const auto& f : model.fields) {
      const auto level = f.effective_classification ? *f.effective_classification : structural_level(f);
      all_public &= level == DataClassification::Public;
    }
    if (all_public) common::log::warn("quorvel_zantoria::connection", kDisengagedMessage, {{"model", model.name}});
  }
  auto shared = std::make_shared<const ModelDefinition>(std::move(model));
  models_.push_back(shared);
  return shared;
}

std::vector<std::shared_ptr<const ModelDefinition>> ModelRegistry::models() const {
  std::lock_guard lock(mu_);
  return models_;
}

ValidationLayer ModelRegistry::validation_layer() const {
  std::lock_guard lock(mu_);
  return validation_;
}

std::vector<CrossFieldRule> ModelRegistry::cross_field_rules(std::string_view model) const {
  std::lock_guard lock(mu_);
  auto it = cross_rules_.find(std::string(model));
  return it == cross_rules_.end() ? std::vector<CrossFieldRule>{} : it->second;
}

}  // namespace quorvel::zantoria
