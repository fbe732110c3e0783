// The checks before an express write (the model's validation rules, with
// classified fields neutralised in the refusal) and the write event after
// it (published from a detached task, never failing the write).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/log.hpp"
#include "common/redact/driver_error.hpp"
#include "common/redact/url_mask.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/express/express_frame.hpp"

namespace quorvel::zantoria {

namespace {

constexpr std::string_view kExpressTarget = "quorvel_zantoria::express";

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

namespace express {

Result<void, ZantoriaError> run_write_checks(const ZantoriaExpress& ex, const ModelDefinition& model,
                                             const core::ValueMap& record) {
  const ValidationLayer& validation = ex.validation();
  if (!validation.has_rules_for(model.name)) return {};
  std::vector<FieldValidationError> found = validation.validate(model.name, record);
  if (found.empty()) return {};
  ValidationErrors errors;
  errors.classified_field_count = classification::redact_classified_errors(model.fields, found, &record);
  errors.errors = std::move(found);
  return Err(ZantoriaError(ZantoriaError::ValidationFailed{std::move(errors)}));
}

boost::asio::awaitable<void> publish_write_event(const ZantoriaExpress& ex, std::string model_name,
                                                 std::string operation, core::Value payload) {
  std::shared_ptr<core::DomainEventBus> sink = ex.event_sink();
  if (!sink) co_return;
  core::DomainEvent event = write_event(model_name, operation, std::move(payload));
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, publish_detached(std::move(sink), std::move(event)), boost::asio::detached);
}

}  // namespace express

}  // namespace quorvel::zantoria
