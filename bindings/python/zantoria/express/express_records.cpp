// The single-record methods of ZantoriaExpress: rows of the express
// parameters over one operation per kind.
#include "zantoria/express/express_records.hpp"

#include "zantoria/express/express_call.hpp"
#include "zantoria/express/express_operations.hpp"
#include "zantoria/express/express_params.hpp"

namespace quorvel::python {
namespace {

using A = Arg;

constexpr ExpressRow kCreate = express_row<A::model, A::data>("ZantoriaExpress.create()", "create");
constexpr ExpressRow kCreateWithTenant = express_row<A::model, A::data, A::tenant>(
    "ZantoriaExpress.create_with_tenant()", "create_with_tenant", nullptr, "create_scoped");
constexpr ExpressRow kCreateScoped =
    express_row<A::model, A::data, A::validate, A::scope>("ZantoriaExpress.create_scoped()", "create_scoped");
constexpr ExpressRow kRead = express_row<A::model, A::id, A::include_deleted>("ZantoriaExpress.read()", "read");
constexpr ExpressRow kReadWithTenant = express_row<A::model, A::id, A::tenant, A::include_deleted>(
    "ZantoriaExpress.read_with_tenant()", "read_with_tenant");
constexpr ExpressRow kUpdate = express_row<A::model, A::id, A::data>("ZantoriaExpress.update()", "update");
constexpr ExpressRow kUpdateWithTenant = express_row<A::model, A::id, A::data, A::tenant>(
    "ZantoriaExpress.update_with_tenant()", "update_with_tenant", nullptr, "update_scoped");
constexpr ExpressRow kUpdateScoped =
    express_row<A::model, A::id, A::data, A::scope>("ZantoriaExpress.update_scoped()", "update_scoped");
constexpr ExpressRow kDelete = express_row<A::model, A::id>("ZantoriaExpress.delete()", "delete");
constexpr ExpressRow kDeleteWithTenant =
    express_row<A::model, A::id, A::tenant>("ZantoriaExpress.delete_with_tenant()", "delete_with_tenant");
constexpr ExpressRow kRestore = express_row<A::model, A::id>("ZantoriaExpress.restore()", "restore");
constexpr ExpressRow kRestoreWithTenant =
    express_row<A::model, A::id, A::tenant>("ZantoriaExpress.restore_with_tenant()", "restore_with_tenant");
constexpr ExpressRow kUpsert = express_row<A::model, A::data>("ZantoriaExpress.upsert()", "upsert");
constexpr ExpressRow kUpsertWithTenant = express_row<A::model, A::data, A::tenant>(
    "ZantoriaExpress.upsert_with_tenant()", "upsert_with_tenant", nullptr, "upsert_scoped");
constexpr ExpressRow kUpsertScoped =
    express_row<A::model, A::data, A::scope>("ZantoriaExpress.upsert_scoped()", "upsert_scoped");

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

constexpr char kCreateDoc[] =
    "Insert `data` (a dict) as a new record of the model; returns the row as "
    "a dict, generated key included.";
constexpr char kCreateWithTenantDoc[] =
    "Insert `data` for the tenant `tenant_id`; returns "
    "the row as a dict.\n\n" QUORVEL_TENANT_RULES "\n" QUORVEL_DEPRECATED("create_scoped");
constexpr char kCreateScopedDoc[] =
    "Insert `data` under the WriteScope `scope`, "
    "running the model's validation rules when `validate`; returns the row as a dict.\n\n" QUORVEL_SCOPE_RULES;
constexpr char kReadDoc[] =
    "The record with primary key `id` as a dict, or None; "
    "soft-deleted rows only with include_deleted.";
constexpr char kReadWithTenantDoc[] =
    "The record with primary key "
    "`id` of tenant `tenant_id` as a dict, or None (another tenant's key included).\n\n" QUORVEL_TENANT_RULES;
constexpr char kUpdateDoc[] =
    "Apply the patch `data` to the record `id`; returns the row as it "
    "reads after the write.";
constexpr char kUpdateWithTenantDoc[] =
    "Apply the patch `data` to tenant "
    "`tenant_id`'s record `id`; returns the row after the write.\n\n" QUORVEL_TENANT_RULES
    "\n" QUORVEL_DEPRECATED("update_scoped");
constexpr char kUpdateScopedDoc[] =
    "Apply the patch `data` to the record `id` under the "
    "WriteScope `scope`; returns the row after the write.\n\n" QUORVEL_SCOPE_RULES;
constexpr char kDeleteDoc[] =
    "Delete the record `id` (soft delete where the model has a soft-delete "
    "column); True when a row was affected.";
constexpr char kDeleteWithTenantDoc[] =
    "Delete tenant `tenant_id`'s record `id`; True when "
    "a row was affected.\n\n" QUORVEL_TENANT_RULES;
constexpr char kRestoreDoc[] =
    "Restore the soft-deleted record `id`; True only when a soft-deleted row "
    "was restored.";
constexpr char kRestoreWithTenantDoc[] =
    "Restore tenant `tenant_id`'s soft-deleted record "
    "`id`; True only when a row was restored.\n\n" QUORVEL_TENANT_RULES;
constexpr char kUpsertDoc[] =
    "Insert `data`, or update the record with its primary key; returns the "
    "row as it reads after the write.";
constexpr char kUpsertWithTenantDoc[] =
    "Insert or update `data` for tenant `tenant_id`; "
    "returns the row after the write.\n\n" QUORVEL_TENANT_RULES "\n" QUORVEL_DEPRECATED("upsert_scoped");
constexpr char kUpsertScopedDoc[] =
    "Insert or update `data` under the WriteScope `scope`; "
    "returns the row after the write.\n\n" QUORVEL_SCOPE_RULES;

#undef QUORVEL_DEPRECATED
#undef QUORVEL_SCOPE_RULES
#undef QUORVEL_TENANT_RULES

}  // namespace

std::span<const PyMethodDef> express_record_methods() {
  namespace ops = express_ops;
  static const PyMethodDef methods[] = {
      express_entry<kCreate, &ops::create, &record_to_dict>(kCreateDoc),
      express_entry<kCreateWithTenant, &ops::create, &record_to_dict>(kCreateWithTenantDoc),
      express_entry<kCreateScoped, &ops::create, &record_to_dict>(kCreateScopedDoc),
      express_entry<kRead, &ops::read, &row_or_none>(kReadDoc),
      express_entry<kReadWithTenant, &ops::read, &row_or_none>(kReadWithTenantDoc),
      express_entry<kUpdate, &ops::update, &record_to_dict>(kUpdateDoc),
      express_entry<kUpdateWithTenant, &ops::update, &record_to_dict>(kUpdateWithTenantDoc),
      express_entry<kUpdateScoped, &ops::update, &record_to_dict>(kUpdateScopedDoc),
      express_entry<kDelete, &ops::delete_, &changed_flag>(kDeleteDoc),
      express_entry<kDeleteWithTenant, &ops::delete_, &changed_flag>(kDeleteWithTenantDoc),
      express_entry<kRestore, &ops::restore, &changed_flag>(kRestoreDoc),
      express_entry<kRestoreWithTenant, &ops::restore, &changed_flag>(kRestoreWithTenantDoc),
      express_entry<kUpsert, &ops::upsert, &record_to_dict>(kUpsertDoc),
      express_entry<kUpsertWithTenant, &ops::upsert, &record_to_dict>(kUpsertWithTenantDoc),
      express_entry<kUpsertScoped, &ops::upsert, &record_to_dict>(kUpsertScopedDoc),
  };
  return methods;
}

}  // namespace quorvel::python
