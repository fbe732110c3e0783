// The single-record methods of ZantoriaExpress on the one call frame.
#include "zantoria/express/express_records.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "convert/convert.hpp"
#include "frame/binding_helpers.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/express/write_scope_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaError;
using ::quorvel::zantoria::ZantoriaExpress;
using ::quorvel::zantoria::express::ReadOptions;
using ::quorvel::zantoria::express::ScopeOptions;
using ::quorvel::zantoria::express::WriteOptions;
using Record = ZantoriaExpress::Record;

constexpr std::size_t kMaxParams = 4;
using RecordCall = frame::MethodCall<PyZantoriaExpress, kMaxParams>;
using Slot = RecordSlot;

// Parse, borrow, then the arguments as record_args_from_py reads them.
bool begin_record_call(RecordCall& call, const frame::Signature& sig, std::initializer_list<Slot> slots,
                       PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       const char* deprecated, const char* replacement, RecordArgs& out) {
  return call.begin(sig, self, args, nargs, kwnames) &&
         record_args_from_py(call.args(), slots, deprecated, replacement, out);
}



PyObject* row_or_none(const std::optional<Record>& row) { return row ? record_to_dict(*row) : frame::none(); }
PyObject* flag(bool changed) { return frame::boolean(changed); }

constexpr frame::Param kModelData[] = {{"model_name"}, {"data"}};
constexpr frame::Param kModelDataTenant[] = {{"model_name"}, {"data"}, {"tenant_id"}};
constexpr frame::Param kModelDataValidateScope[] = {{"model_name"}, {"data"}, {"validate"}, {"scope"}};
constexpr frame::Param kModelDataScope[] = {{"model_name"}, {"data"}, {"scope"}};
constexpr frame::Param kModelIdDeleted[] = {{"model_name"}, {"id"}, {"include_deleted", false, "False"}};
constexpr frame::Param kModelIdTenantDeleted[] = {
    {"model_name"}, {"id"}, {"tenant_id"}, {"include_deleted", false, "False"}};
constexpr frame::Param kModelIdData[] = {{"model_name"}, {"id"}, {"data"}};
constexpr frame::Param kModelIdDataTenant[] = {{"model_name"}, {"id"}, {"data"}, {"tenant_id"}};
constexpr frame::Param kModelIdDataScope[] = {{"model_name"}, {"id"}, {"data"}, {"scope"}};
constexpr frame::Param kModelId[] = {{"model_name"}, {"id"}};
constexpr frame::Param kModelIdTenant[] = {{"model_name"}, {"id"}, {"tenant_id"}};

}  // namespace

// Every argument extracted in signature order, the warning (tenant writes
// only), then the id and the data converted: a filter that turns the
// warning into an error stops the call before any value is converted.
bool record_args_from_py(PyObject* const* given_args, std::initializer_list<RecordSlot> slots,
                         const char* deprecated, const char* replacement, RecordArgs& out) {
  PyObject* id = nullptr;
  PyObject* data = nullptr;
  std::size_t i = 0;
  for (RecordSlot slot : slots) {
    PyObject* given = given_args[i++];
    std::string_view text;
    switch (slot) {
      case RecordSlot::model:
        if (!frame::arg_str(given, "model_name", text)) return false;
        out.model.assign(text);
        break;
      case RecordSlot::id:
        id = given;
        break;
      case RecordSlot::data:
        if (!frame::arg_dict(given, "data")) return false;
        data = given;
        break;
      case RecordSlot::tenant:
        if (!frame::arg_str(given, "tenant_id", text)) return false;
        out.tenant.assign(text);
        break;
      case RecordSlot::validate:
        if (!frame::arg_bool(given, "validate", out.options.validate)) return false;
        break;
      case RecordSlot::scope:
        if (!extract_write_scope(given, "scope", out.options)) return false;
        break;
      case RecordSlot::include_deleted:
        if (given != nullptr && !frame::arg_flag(given, "include_deleted", out.include_deleted)) return false;
        break;
    }
  }
  if (deprecated != nullptr && !warn_deprecated_tenant_method(deprecated, replacement)) return false;
  if (id != nullptr && !py_to_value(id, out.id)) return false;
  return data == nullptr || dict_to_record(data, "data", out.data);
}

Result<Record, ZantoriaError> one_patch_refusal_text(Result<Record, ZantoriaError> out) {
  if (!out) {
    const auto* build = out.error().get<ZantoriaError::QueryBuild>();
    if (build != nullptr && build->message == ::quorvel::zantoria::express::kEmptyPatchMessage) {
      return Err(ZantoriaError::query_build(std::string(::quorvel::zantoria::express::kNoUpdatableFieldsMessage)));
    }
  }
  return out;
}

boost::asio::awaitable<Result<Record, ZantoriaError>> one_empty_patch_text(
    boost::asio::awaitable<Result<Record, ZantoriaError>> op) {
  co_return one_patch_refusal_text(co_await std::move(op));
}

bool warn_deprecated_tenant_method(const char* method, const char* replacement) {
  return warn_deprecated(std::string("ZantoriaExpress.") + method + " is deprecated \xE2\x80\x94 use " + replacement +
                         " with a WriteScope: replace the trailing `tenant_id` argument with "
                         "`WriteScope(tenant_id=...)`. Warns now, removed in 5.0.0. The two are already ONE "
                         "implementation, so the migration is a rename plus a scope object, never a behaviour "
                         "change (issue #2575).");
}

// Each method: its signature, its slots, and the operation it runs.
#define QUORVEL_RECORD_METHOD(NAME, SIG, PARAMS, SLOTS, REPLACEMENT, OPERATION, CONVERT)                             \
  constexpr frame::Signature SIG{"ZantoriaExpress." #NAME "()", PARAMS, std::size(PARAMS)};                          \
  PyObject* express_##NAME(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {             \
    RecordCall call;                                                                                                 \
    RecordArgs a;                                                                                                    \
    const char* replacement = REPLACEMENT;                                                                           \
    if (!begin_record_call(call, SIG, SLOTS, self, args, nargs, kwnames, replacement ? #NAME : nullptr, replacement, \
                           a))                                                                                       \
      return nullptr;                                                                                                \
    return express_call(                                                                                             \
        call, #NAME, [a = std::move(a)](ZantoriaExpress& ex) mutable { return OPERATION; }, CONVERT);                \
  }

#define QUORVEL_SLOTS(...) (std::initializer_list<Slot>{__VA_ARGS__})

using S = Slot;

QUORVEL_RECORD_METHOD(create, kExpressCreateSig, kModelData, QUORVEL_SLOTS(S::model, S::data), nullptr,
                      ex.create(std::move(a.model), std::move(a.data)), record_to_dict)
QUORVEL_RECORD_METHOD(create_with_tenant, kExpressCreateWithTenantSig, kModelDataTenant,
                      QUORVEL_SLOTS(S::model, S::data, S::tenant), "create_scoped",
                      ex.create(std::move(a.model), std::move(a.data), WriteOptions{std::move(a.tenant)}),
                      record_to_dict)
QUORVEL_RECORD_METHOD(create_scoped, kExpressCreateScopedSig, kModelDataValidateScope,
                      QUORVEL_SLOTS(S::model, S::data, S::validate, S::scope), nullptr,
                      ex.create(std::move(a.model), std::move(a.data), std::move(a.options)), record_to_dict)
QUORVEL_RECORD_METHOD(read, kExpressReadSig, kModelIdDeleted, QUORVEL_SLOTS(S::model, S::id, S::include_deleted),
                      nullptr,
                      ex.read(std::move(a.model), std::move(a.id), ReadOptions{std::nullopt, a.include_deleted}),
                      row_or_none)
QUORVEL_RECORD_METHOD(read_with_tenant, kExpressReadWithTenantSig, kModelIdTenantDeleted,
                      QUORVEL_SLOTS(S::model, S::id, S::tenant, S::include_deleted), nullptr,
                      ex.read(std::move(a.model), std::move(a.id), ReadOptions{std::move(a.tenant), a.include_deleted}),
                      row_or_none)
QUORVEL_RECORD_METHOD(update, kExpressUpdateSig, kModelIdData, QUORVEL_SLOTS(S::model, S::id, S::data), nullptr,
                      one_empty_patch_text(ex.update(std::move(a.model), std::move(a.id), std::move(a.data))),
                      record_to_dict)
QUORVEL_RECORD_METHOD(update_with_tenant, kExpressUpdateWithTenantSig, kModelIdDataTenant,
                      QUORVEL_SLOTS(S::model, S::id, S::data, S::tenant), "update_scoped",
                      one_empty_patch_text(ex.update(std::move(a.model), std::move(a.id), std::move(a.data),
                                                     WriteOptions{std::move(a.tenant)})),
                      record_to_dict)
QUORVEL_RECORD_METHOD(update_scoped, kExpressUpdateScopedSig, kModelIdDataScope,
                      QUORVEL_SLOTS(S::model, S::id, S::data, S::scope), nullptr,
                      one_empty_patch_text(ex.update(std::move(a.model), std::move(a.id), std::move(a.data),
                                                     std::move(a.options))),
                      record_to_dict)
QUORVEL_RECORD_METHOD(delete, kExpressDeleteSig, kModelId, QUORVEL_SLOTS(S::model, S::id), nullptr,
                      ex.delete_(std::move(a.model), std::move(a.id)), flag)
QUORVEL_RECORD_METHOD(delete_with_tenant, kExpressDeleteWithTenantSig, kModelIdTenant,
                      QUORVEL_SLOTS(S::model, S::id, S::tenant), nullptr,
                      ex.delete_(std::move(a.model), std::move(a.id), ScopeOptions{std::move(a.tenant)}), flag)
QUORVEL_RECORD_METHOD(restore, kExpressRestoreSig, kModelId, QUORVEL_SLOTS(S::model, S::id), nullptr,
                      ex.restore(std::move(a.model), std::move(a.id)), flag)
QUORVEL_RECORD_METHOD(restore_with_tenant, kExpressRestoreWithTenantSig, kModelIdTenant,
                      QUORVEL_SLOTS(S::model, S::id, S::tenant), nullptr,
                      ex.restore(std::move(a.model), std::move(a.id), ScopeOptions{std::move(a.tenant)}), flag)
QUORVEL_RECORD_METHOD(upsert, kExpressUpsertSig, kModelData, QUORVEL_SLOTS(S::model, S::data), nullptr,
                      ex.upsert(std::move(a.model), std::move(a.data)), record_to_dict)
QUORVEL_RECORD_METHOD(upsert_with_tenant, kExpressUpsertWithTenantSig, kModelDataTenant,
                      QUORVEL_SLOTS(S::model, S::data, S::tenant), "upsert_scoped",
                      ex.upsert(std::move(a.model), std::move(a.data), WriteOptions{std::move(a.tenant)}),
                      record_to_dict)
QUORVEL_RECORD_METHOD(upsert_scoped, kExpressUpsertScopedSig, kModelDataScope,
                      QUORVEL_SLOTS(S::model, S::data, S::scope), nullptr,
                      ex.upsert(std::move(a.model), std::move(a.data), std::move(a.options)), record_to_dict)

#undef QUORVEL_SLOTS
#undef QUORVEL_RECORD_METHOD

#define QUORVEL_TENANT_RULES                                                                                 \
  "On a multi-tenant model the tenant must be non-empty after trimming white space, else\n"                 \
  "TenantRequiredError; it is written over the caller's tenant column on writes and confines\n"             \
  "reads, deletes, restores and updates to that tenant. Other models ignore it."
#define QUORVEL_SCOPE_RULES                                                                                  \
  "The scope's tenant follows the tenant rules; on a row-classified model a create or upsert\n"             \
  "needs the scope's classification (else RowClassificationRequiredError), whose level is written\n"        \
  "over the caller's classification column. An update never re-assigns the tenant or classification."
#define QUORVEL_DEPRECATED(REPLACEMENT) \
  "Deprecated: emits DeprecationWarning before converting anything; use " REPLACEMENT " with a WriteScope."

const char kExpressCreateDoc[] =
    "Insert `data` (a dict) as a new record of the model; returns the row as "
    "a dict, generated key included.";
const char kExpressCreateWithTenantDoc[] =
    "Insert `data` for the tenant `tenant_id`; returns "
    "the row as a dict.\n\n" QUORVEL_TENANT_RULES "\n" QUORVEL_DEPRECATED("create_scoped");
const char kExpressCreateScopedDoc[] =
    "Insert `data` under the WriteScope `scope`, "
    "running the model's validation rules when `validate`; returns the row as a dict.\n\n" QUORVEL_SCOPE_RULES;
const char kExpressReadDoc[] =
    "The record with primary key `id` as a dict, or None; "
    "soft-deleted rows only with include_deleted.";
const char kExpressReadWithTenantDoc[] =
    "The record with primary key "
    "`id` of tenant `tenant_id` as a dict, or None (another tenant's key included).\n\n" QUORVEL_TENANT_RULES;
const char kExpressUpdateDoc[] =
    "Apply the patch `data` to the record `id`; returns the row as it "
    "reads after the write.";
const char kExpressUpdateWithTenantDoc[] =
    "Apply the patch `data` to tenant "
    "`tenant_id`'s record `id`; returns the row after the write.\n\n" QUORVEL_TENANT_RULES
    "\n" QUORVEL_DEPRECATED("update_scoped");
const char kExpressUpdateScopedDoc[] =
    "Apply the patch `data` to the record `id` under the "
    "WriteScope `scope`; returns the row after the write.\n\n" QUORVEL_SCOPE_RULES;
const char kExpressDeleteDoc[] =
    "Delete the record `id` (soft delete where the model has a soft-delete "
    "column); True when a row was affected.";
const char kExpressDeleteWithTenantDoc[] =
    "Delete tenant `tenant_id`'s record `id`; True when "
    "a row was affected.\n\n" QUORVEL_TENANT_RULES;
const char kExpressRestoreDoc[] =
    "Restore the soft-deleted record `id`; True only when a soft-deleted row "
    "was restored.";
const char kExpressRestoreWithTenantDoc[] =
    "Restore tenant `tenant_id`'s soft-deleted record "
    "`id`; True only when a row was restored.\n\n" QUORVEL_TENANT_RULES;
const char kExpressUpsertDoc[] =
    "Insert `data`, or update the record with its primary key; returns the "
    "row as it reads after the write.";
const char kExpressUpsertWithTenantDoc[] =
    "Insert or update `data` for tenant `tenant_id`; "
    "returns the row after the write.\n\n" QUORVEL_TENANT_RULES "\n" QUORVEL_DEPRECATED("upsert_scoped");
const char kExpressUpsertScopedDoc[] =
    "Insert or update `data` under the WriteScope `scope`; "
    "returns the row after the write.\n\n" QUORVEL_SCOPE_RULES;

#undef QUORVEL_DEPRECATED
#undef QUORVEL_SCOPE_RULES
#undef QUORVEL_TENANT_RULES

}  // namespace quorvel::python
