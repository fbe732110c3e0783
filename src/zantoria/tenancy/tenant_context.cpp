/*
 * Passes a tenant column name to validate_sql_identifier and, on refusal, returns
 * InvalidIdentifier with the name's fingerprint in place of the name, followed by the validator's
 * own message.
 */
#include "zantoria/tenancy/tenant_context.hpp"

#include "zantoria/express/sql_text.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {

Result<void, ZantoriaError> validate_tenant_column(std::string_view column) {
  auto valid = validate_sql_identifier(column);
  if (valid) return {};
  return Err(ZantoriaError(ZantoriaError::InvalidIdentifier{"tenant column_name (" + identifier_fingerprint(column) +
                                                            "): " + valid.error().to_string()}));
}

}  // namespace quorvel::zantoria
