// The checks before an express write (the model's validation rules, with
// classified fields neutralised in the refusal) and the write event after
// it (published from a detached task, never failing the write).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/log.hpp"
#include "common/redact/driver_error.hpp"
#include "common/redact/url_mask.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {

namespace {

constexpr std::string_view kExpressTarget = "quorvel_zantoria::express";

bool is_classified(const FieldDef& f) {
  const auto level = f.effective_classification ? f.effective_classification : f.classification;
  if (level) return *level != DataClassification::Public;
  return !f.primary_key && !f.auto_managed && !f.soft_delete;
}

// The kind word of a refused value. The layer renders values as plain text
// ("5"), so the kind is taken from the record's own value when it is there,
// and from a debug-form text otherwise.
std::string_view kind_word(const FieldValidationError& e, const core::ValueMap& record, std::string_view field) {
  if (!e.value) return "<classified>";
  if (const core::Value* v = record.get(field)) {
    if (v->as_integer()) return "<classified integer>";
    if (v->as_float()) return "<classified float>";
    if (v->as_bool()) return "<classified boolean>";
    return "<classified string>";
  }
  if (e.value->starts_with("Integer(")) return "<classified integer>";
  if (e.value->starts_with("Float(")) return "<classified float>";
  if (e.value->starts_with("Bool(")) return "<classified boolean>";
  return "<classified string>";
}

boost::asio::awaitable<void> publish_detached(std::shared_ptr<core::DomainEventBus> sink, core::DomainEvent event) {
  auto published = co_await sink->publish(std::move(event));
  if (published) co_return;
  // The sink's text may quote a connection URL or a row value: neither
  // reaches the log.
  const std::string text =
      common::redact::mask_db_urls(common::redact::redact_driver_error(published.error().to_string()).text);
  common::log::warn(kExpressTarget, "failed to publish zantoria write event: " + text);
}

core::DomainEvent write_event(const std::string& model, const std::string& operation, core::Value payload) {
  return core::DomainEvent::new_record("zantoria." + model + "." + operation, model, "zantoria", std::move(payload));
}

}  // namespace

Result<void, ZantoriaError> ZantoriaExpress::run_write_checks(const ModelDefinition& model,
                                                              const Record& record) const {
  if (!validation_.has_rules_for(model.name)) return {};
  std::vector<FieldValidationError> found = validation_.validate(model.name, record);
  if (found.empty()) return {};
  ValidationErrors errors;
  for (auto& e : found) {
    const FieldDef* f = model.field_by_name(e.field);
    if (f && is_classified(*f)) {
      std::string message(kind_word(e, record, f->name));
      message.append(" failed ").append(e.validator.empty() ? std::string_view("field") : e.validator);
      message.append(" validation");
      e.message = std::move(message);
      e.field = "<classified>";
      e.value.reset();
      ++errors.classified_field_count;
    }
    errors.errors.push_back(std::move(e));
  }
  return Err(ZantoriaError(ZantoriaError::ValidationFailed{std::move(errors)}));
}

boost::asio::awaitable<void> ZantoriaExpress::publish_write_event(std::string model_name, std::string operation,
                                                                  core::Value payload) {
  if (!sink_) co_return;
  core::DomainEvent event = write_event(model_name, operation, std::move(payload));
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, publish_detached(sink_, std::move(event)), boost::asio::detached);
}

}  // namespace quorvel::zantoria
