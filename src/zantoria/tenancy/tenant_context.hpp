// The record that says which tenant a piece of work belongs to, which column
// holds the tenant, and whether its holder asks to skip tenant isolation.
//
// The bypass flag is only a request: it is honoured when
// tenancy::bypass::authorize grants it (bypass.hpp), which it never does
// without a signed authority in the call's context.
//
// A plain value; copy it freely across threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

struct TenantContext {
  // The tenant identifier, bound as a string wherever the context scopes a
  // statement.
  std::string tenant_id;
  // The tenant column; a valid SQL identifier of at most 63 bytes.
  std::string column_name = "tenant_id";
  // The holder asks to skip tenant isolation (administrative work).
  bool bypass = false;

  // The context a workflow run carries in its reserved inputs: none unless
  // "__tenant_id__" is a string (an empty one included); the column from
  // "__tenant_column__" when it is a string that is a valid identifier of at
  // most 63 bytes (another string is refused with a WARN naming only its
  // fingerprint); the bypass request only when "__tenant_bypass__" is the
  // boolean true. Defined with the generated nodes (nodes/crud/tenant_gate.cpp).
  static std::optional<TenantContext> from_workflow_inputs(const core::ValueMap& inputs);

  friend bool operator==(const TenantContext&, const TenantContext&) = default;
};

// The check of a tenant column given from outside (a TenantContext's
// column, an interceptor's override): validate_sql_identifier, its refusal
// wrapped as InvalidIdentifier "tenant column_name (<fingerprint>): " and
// the identifier error's own text, so the name never shows.
Result<void, ZantoriaError> validate_tenant_column(std::string_view column);

}  // namespace quorvel::zantoria
