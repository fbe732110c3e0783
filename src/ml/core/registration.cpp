#include "ml/core/registration.hpp"

namespace quorvel::ml {
namespace {

// Never destroyed: a thread still walking a list while the process exits
// must not find its nodes freed.
RegistrationList<EstimatorRegistration>& estimators() {
  static auto* list = new RegistrationList<EstimatorRegistration>();
  return *list;
}

RegistrationList<TransformerRegistration>& transformers() {
  static auto* list = new RegistrationList<TransformerRegistration>();
  return *list;
}

}  // namespace

const RegistrationList<EstimatorRegistration>& estimator_list() { return estimators(); }
const RegistrationList<TransformerRegistration>& transformer_list() { return transformers(); }

void register_estimator(const EstimatorRegistration& record) { estimators().push(record); }
void register_transformer(const TransformerRegistration& record) { transformers().push(record); }

std::vector<std::string_view> list_registered_estimators() { return estimators().names(); }
std::size_t estimator_count() { return estimators().size(); }

}  // namespace quorvel::ml
