// Pool opening with masked errors.
#include <chrono>

#include "common/redact/url_credentials.hpp"
#include "common/redact/url_mask.hpp"
#include "common/sql/pool.hpp"
#include "durable/durable.hpp"
#include "stores/sql_support/infra_schema.hpp"

namespace quorvel::python::durable {

Result<std::shared_ptr<common::sql::Pool>, std::string> connect_pool(std::string_view url) {
  common::sql::PoolOptions options;
  options.max_connections = 10;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.test_before_acquire = true;
  auto pool = common::sql::Pool::open(url, options);
  // Connection URLs in the text lose their user information, and the user
  // names and passwords the driver quotes become "***".
  if (!pool) return Err(common::redact::mask_url_credentials(common::redact::mask_db_urls(pool.error().message), url));
  return std::move(pool).value();
}

Result<std::shared_ptr<common::sql::Pool>, OpenFailure> open_with_schema(std::string_view url) {
  auto pool = connect_pool(url);
  if (!pool) return Err(OpenFailure{false, std::move(pool).error()});
  auto schema = bridge::call_unlocked(bridge::here(ProcessRuntime::Durable), stores::ensure_schema(*pool));
  if (!schema) return Err(OpenFailure{false, std::move(schema).error()});
  // The pool goes with this frame on failure; the tables made so far stay.
  if (!*schema) return Err(OpenFailure{true, "schema error: " + schema->error()});
  return std::move(pool).value();
}

}  // namespace quorvel::python::durable
