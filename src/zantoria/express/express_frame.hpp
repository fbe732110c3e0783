// The frame steps of the express operations (express.hpp), for their
// implementations in this folder and for tests that drive one step:
//
//   QV_TRY_ASSIGN(auto frame, express::enter(ex, model_name));
//   QV_TRY(express::require_write_scope(*frame.model, options));
//   if (options.validate) QV_TRY(express::run_write_checks(ex, *frame.model, data));
//   ... the statement ...
//   express::invalidate_after_write(ex, *frame.model, options.tenant_id);
//   co_await express::publish_write_event(ex, frame.model->name, "create", payload);
//
// enter runs on the thread that starts the operation: the reservoir check
// and the caller's clearance are read there, once, and carried through the
// whole call (never re-read on a pool thread). A refused call sends no SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// What an operation captured on its caller's thread when it started.
struct CallFrame {
  std::shared_ptr<const ModelDefinition> model;
  classification::ReadContext caller;
};

// Reservoir check and model lookup, capturing the caller's clearance.
Result<CallFrame, ZantoriaError> enter(const ZantoriaExpress& ex, std::string_view model_name);

// TenantRequired for a multi-tenant model without a tenant id, or with one
// that is blank once Unicode white space is trimmed; nothing for other
// models.
Result<void, ZantoriaError> require_tenant(const ModelDefinition& model, const std::optional<std::string>& tenant_id);
// require_tenant, then RowClassificationRequired for a row-classified model
// without a classification.
Result<void, ZantoriaError> require_write_scope(const ModelDefinition& model, const WriteOptions& options);

// The model's validation rules (ex.validation()) on `record`:
// ValidationFailed with the entries of classified fields neutralised (no
// value, no field name).
Result<void, ZantoriaError> run_write_checks(const ZantoriaExpress& ex, const ModelDefinition& model,
                                             const core::ValueMap& record);

// Drops the query cache's reads of the model (of the tenant, on a
// multi-tenant model given one); the number removed.
std::uint64_t invalidate_after_write(const ZantoriaExpress& ex, const ModelDefinition& model,
                                     const std::optional<std::string>& tenant_id);

// Starts a detached task that publishes "zantoria.{model}.{operation}" to
// the object's event sink (nothing without one); a failed publish is
// logged, never reported.
boost::asio::awaitable<void> publish_write_event(const ZantoriaExpress& ex, std::string model_name,
                                                 std::string operation, core::Value payload);

}  // namespace quorvel::zantoria::express
