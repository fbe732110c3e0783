// Model registration under the deployment classification policy: the
// registry a database object keeps of its models, their validation rules
// and their resolved field classifications.
//
//   DeploymentClassificationPolicy policy;
//   policy.set("User", "email", PolicyEntry{DataClassification::PII});
//   ModelRegistry registry;
//   registry.set_policy(policy);
//   QV_TRY(registry.register_model(std::move(user), DatabaseDialect::Postgres, PgTypeMode::AnyCompat));
//
// A policy may raise a field's level freely; lowering it below its floor
// (its declared level, else HighlyConfidential, or Public for the
// soft-delete marker) needs `acknowledged`. An undeclared primary key or
// auto-managed field has no floor.
//
// Threads: every member takes the registry's mutex; registered models are
// immutable shared copies, safe to read from any thread.
//
// A registered model keeps `field_order`, its fields in name order; masking
// takes it as a hint and verifies it before use.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "zantoria/classification/classification.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/validation/validation.hpp"

namespace quorvel::zantoria {

struct PolicyEntry {
  DataClassification level = DataClassification::HighlyConfidential;
  bool acknowledged = false;  // the entry declared acknowledge_lowering
};

class DeploymentClassificationPolicy {
 public:
  void set(std::string model, std::string field, PolicyEntry entry) {
    entries_[{std::move(model), std::move(field)}] = entry;
  }
  std::optional<PolicyEntry> get(std::string_view model, std::string_view field) const;
  // Entries in (model, field) byte order.
  const std::map<std::pair<std::string, std::string>, PolicyEntry, std::less<>>& entries() const noexcept {
    return entries_;
  }

 private:
  std::map<std::pair<std::string, std::string>, PolicyEntry, std::less<>> entries_;
};

// Every policy entry of the model names one of its fields and lowers none
// below its floor unless acknowledged.
Result<void, ZantoriaError> check_classification_policy(const ModelDefinition& model,
                                                        const DeploymentClassificationPolicy& policy);

// The model as registration stores it, without registering it: each
// field's classification override from the policy (raised freely, lowered
// only by an acknowledged entry; an undeclared key or timestamp takes the
// entry's level), stamped with `dialect` and its PostgreSQL type mode (its
// own, else `default_mode`). Checks nothing.
ModelDefinition prepare_model(ModelDefinition model, const DeploymentClassificationPolicy& policy,
                              DatabaseDialect dialect, PgTypeMode default_mode);

class ModelRegistry {
 public:
  void set_policy(DeploymentClassificationPolicy policy);
  // A copy of the policy in force.
  DeploymentClassificationPolicy policy() const;

  // Validates the model, checks the policy, hands its rules to the
  // validation layer, resolves each field's effective classification and
  // appends a copy stamped with `dialect` and its mode (its own, else
  // `default_mode`). A failure changes nothing. When the policy turns every
  // field of a model that had a sensitive one to Public, logs WARN
  // "zantoria.classification.enforcement_disengaged: ..." once for that
  // registration.
  Result<std::shared_ptr<const ModelDefinition>, ZantoriaError> register_model(ModelDefinition model,
                                                                               DatabaseDialect dialect,
                                                                               PgTypeMode default_mode);

  // Registered copies, in registration order (a name registered twice is
  // there twice).
  std::vector<std::shared_ptr<const ModelDefinition>> models() const;
  // A snapshot of the validation layer.
  ValidationLayer validation_layer() const;
  std::vector<CrossFieldRule> cross_field_rules(std::string_view model) const;

 private:
  mutable std::mutex mu_;
  DeploymentClassificationPolicy policy_;
  std::vector<std::shared_ptr<const ModelDefinition>> models_;
  ValidationLayer validation_;
  std::unordered_map<std::string, std::vector<CrossFieldRule>> cross_rules_;
};

}  // namespace quorvel::zantoria
