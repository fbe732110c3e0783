#include "zantoria/express_sync/express_sync.hpp"

#include <utility>

namespace quorvel::zantoria {

namespace {

boost::asio::awaitable<Result<void, ZantoriaError>> close_express(std::shared_ptr<ZantoriaExpress> ex) {
  co_await ex->close();
  co_return Result<void, ZantoriaError>{};
}

}  // namespace

Result<ZantoriaExpressSync, ZantoriaError> ZantoriaExpressSync::create_new(std::string database_url,
                                                                         bool auto_migrate) {
  auto runtime = express_sync::PrivateRuntime::build();
  if (!runtime) return Err(std::move(runtime).error());
  auto inner = express_sync::run_on_private(**runtime,
                                            ZantoriaExpress::create_new(std::move(database_url), auto_migrate));
  // On failure the runtime goes here, with whatever connecting left on it.
  if (!inner) return Err(std::move(inner).error());
  return ZantoriaExpressSync(std::move(*runtime), std::move(*inner));
}

Result<void, ZantoriaError> ZantoriaExpressSync::register_model(ModelDefinition model) {
  return express_sync::run_blocking(*runtime_, inner_->register_model(std::move(model)));
}

Result<void, ZantoriaError> ZantoriaExpressSync::create_tables() {
  return express_sync::run_blocking(*runtime_, inner_->create_tables());
}

Result<ZantoriaTransactionSync, ZantoriaError> ZantoriaExpressSync::transaction() {
  auto begun = express_sync::run_blocking(*runtime_, inner_->transaction());
  if (!begun) return Err(std::move(begun).error());
  return ZantoriaTransactionSync(std::move(*begun), runtime_);
}

// Always on the private runtime: closing stops the pool monitor and the leak
// scan, which live there, and a close waited for through a multi-thread
// runtime would wait for tasks that nothing drives.
void ZantoriaExpressSync::close() { (void)express_sync::run_on_private(*runtime_, close_express(inner_)); }

Result<ZantoriaExpressSync::Record, ZantoriaError> ZantoriaExpressSync::create(std::string model_name,
                                                                             Record data) {
  return express_sync::run_blocking(*runtime_, inner_->create(std::move(model_name), std::move(data)));
}

}  // namespace quorvel::zantoria
