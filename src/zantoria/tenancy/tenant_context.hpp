// The record that says which tenant a piece of work belongs to, which column
// holds the tenant, and whether its holder asks to skip tenant isolation.
//
// The bypass flag is only a request: it is honoured when
// tenancy::bypass::authorize grants it (bypass.hpp), which it never does
// without a signed authority in the call's context.
//
// A plain value; copy it freely across threads.
#pragma once

#include <string>

namespace quorvel::zantoria {

struct TenantContext {
  // The tenant identifier, bound as a string wherever the context scopes a
  // statement.
  std::string tenant_id;
  // The tenant column; a valid SQL identifier of at most 63 bytes.
  std::string column_name = "tenant_id";
  // The holder asks to skip tenant isolation (administrative work).
  bool bypass = false;

  friend bool operator==(const TenantContext&, const TenantContext&) = default;
};

}  // namespace quorvel::zantoria
