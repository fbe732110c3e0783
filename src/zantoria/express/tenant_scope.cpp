/*
 * Decides which tenant condition a statement carries and refuses work whose confinement cannot be
 * shown. For a keyed update, the WHERE object and its predicate column are built together, the
 * agreement check compares that column with what the model protects, and the agreed name then
 * drives the strip of the patch. Reads take the other path: a column and tenant pair is made
 * first, the text is rendered, and the proof is run on that text. Nothing is shared between calls,
 * so the safety of a call rests on running these steps in this order.
 */
#include "zantoria/express/tenant_scope.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "common/percent_decode.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"
#include "net/url.hpp"
#include "zantoria/cache/query_cache.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/tenancy/tenant_scope.hpp"

namespace quorvel::zantoria::express {

namespace {

using core::Value;
using core::ValueMap;

// Form decoding turns "+" into a space, so "a+b" is compared as "a b".
std::string form_decode(std::string_view text) { return *common::percent_decode(text, {.plus_is_space = true}); }

// Every pair in the query is examined, not just the first match. For column tenant_id and value
// acme, "?x=1&Tenant_ID=acme" passes, while "?tenant_id=acme&tenant_id=beta" fails at the second
// pair.
bool url_proves(std::string_view text, const TenantScope& pair) {
  if (pair.level_bound || pair.column.empty() || pair.value.empty()) return false;
  auto url = net::parse_url(text);
  if (!url || !url->query) return false;
  std::string_view query = *url->query;
  bool seen = false;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The rest of the query is cut off before the piece is examined, so the later continue
    // statements still advance. With no further "&" the rest becomes empty and the loop ends.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // Decoding comes after the split, so an escaped "&" or "=" stays part of a name or value
    // instead of acting as a separator.
    const std::string name = form_decode(piece.substr(0, eq));
    if (!common::iequals(name, pair.column)) continue;
    // A bare name without "=" counts as an empty value. The pair's value is known to be non-empty
    // here, so such a piece fails the proof.
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    // A second, different value for the column would let the server pick
    // either one: the proof fails at once.
    if (value != pair.value) return false;
    seen = true;
  }
  // Still false when the column never appeared: a query that does not mention the tenant proves
  // nothing.
  return seen;
}

// For tenant acme and key "zantoria:v3:users:acme:list", version_at is 9, version_end 11 and
// namespace_end 17, so expected becomes "zantoria:v3:users:acme:" and the key passes. The pair's
// column plays no part, as the key holds only the tenant.
bool cache_key_proves(std::string_view key, const TenantScope& pair) {
  static constexpr std::string_view kPrefix = "zantoria:";
  if (pair.level_bound || pair.value.empty() || !key.starts_with(kPrefix)) return false;
  const std::size_t version_at = kPrefix.size();
  const std::size_t version_end = key.find(':', version_at);
  if (version_end == std::string_view::npos) return false;
  const std::string_view version = key.substr(version_at, version_end - version_at);
  // The size test matters because the digit check below is true for an empty range, which would
  // let a lone "v" through.
  if (version.size() < 2 || version.front() != 'v') return false;
  if (!std::all_of(version.begin() + 1, version.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::size_t namespace_end = key.find(':', version_end + 1);
  if (namespace_end == std::string_view::npos || namespace_end == version_end + 1) return false;
  // The key's parts are escaped (cache::escape_key_part), so a tenant id
  // holding ":" cannot pass for another tenant followed by more parts.
  const std::string expected =
      std::string(key.substr(0, namespace_end + 1)) + cache::escape_key_part(pair.value) + ":";
  // The closing ":" in expected keeps tenant acme from matching a key of acme2. The strict size
  // comparison also demands something after that colon.
  return key.size() > expected.size() && key.starts_with(expected);
}

std::string debug_name(std::string_view column) { return common::quoted(column); }

}  // namespace

Result<std::string, ZantoriaError> require_tenant_id(const std::optional<std::string>& tenant_id,
                                                     const ModelDefinition& model) {
  // Only absence is refused; an empty id passes here, unlike in tenant_scope_for_bulk.
  if (!tenant_id) return Err(ZantoriaError(ZantoriaError::TenantRequired{model.name}));
  return *tenant_id;
}

Result<TenantScope, ZantoriaError> checked_column_pair(std::string_view column, std::string_view tenant_id) {
  // Only the column is checked. A caller that must refuse a blank tenant id does so before this
  // call.
  QV_TRY(validate_sql_identifier(column));
  return TenantScope{std::string(column), std::string(tenant_id), false};
}

Result<std::optional<TenantScope>, ZantoriaError> tenant_scope_for_bulk(const ModelDefinition& model,
                                                                        const std::optional<std::string>& tenant_id) {
  if (!model.multi_tenant_enabled) return std::optional<TenantScope>();
  // Trimming serves the blank test only: " acme " is accepted and keeps its spaces in the
  // condition.
  if (!tenant_id || common::trim_white_space(*tenant_id).empty()) {
    return Err(ZantoriaError(ZantoriaError::TenantRequired{model.name}));
  }
  QV_TRY_ASSIGN(TenantScope scope, checked_column_pair(model.tenant_column_name(), *tenant_id));
  return std::optional<TenantScope>(std::move(scope));
}

// The tenant condition and predicate_column are set in the same branch, so a filled
// predicate_column means the WHERE object really holds that column.
UpdateScope tenant_scope_for_update(const ModelDefinition& model, std::string_view pk_column, const Value& key,
                                    const std::optional<std::string>& tenant_id) {
  ValueMap where;
  where.insert(pk_column, key);
  UpdateScope out;
  // A multi-tenant model without an id gets a WHERE object with the key alone and no error here;
  // apply_tenant_predicate turns that case into a failure.
  if (tenant_id && model.multi_tenant_enabled) {
    const std::string_view column = model.tenant_column_name();
    where.insert(column, Value(*tenant_id));
    out.predicate_column = std::string(column);
  }
  out.where = Value(std::move(where));
  return out;
}

// Must run before the statement is built, since its result is the column the strip then uses. Two
// outcomes pass: the same column on both sides, or no column on either.
Result<std::optional<std::string>, ZantoriaError> apply_tenant_predicate(
    const ModelDefinition& model, const std::optional<std::string>& predicate_column) {
  const std::string head = "update predicate/strip disagreement on model " + model.name + ": ";
  if (model.multi_tenant_enabled) {
    const std::string_view stripped = model.tenant_column_name();
    if (!predicate_column) {
      return Err(ZantoriaError::query_build(
          head + "the SET-list strip protects " + debug_name(stripped) +
          " but NO tenant conjunct confines the statement \u2014 the patch would apply to every row in the table, "
          "not only the caller's"));
    }
    // The comparison is exact, so names differing only in case count as a disagreement.
    if (*predicate_column == stripped) return predicate_column;
    const std::string guard = debug_name(*predicate_column);
    return Err(ZantoriaError::query_build(head + "the WHERE clause confines this statement to " + guard +
                                          " but the SET-list strip protects " + debug_name(stripped) +
                                          " \u2014 the patch could re-assign " + guard +
                                          ", moving the written rows out of the scope that selected them"));
  }
  if (!predicate_column) return std::optional<std::string>();
  const std::string guard = debug_name(*predicate_column);
  return Err(ZantoriaError::query_build(head + "the WHERE clause confines this statement to " + guard +
                                        " but NOTHING is stripped from the SET list \u2014 a caller-supplied patch "
                                        "could re-assign " +
                                        guard + " and hand the row to another tenant"));
}

ProtectedColumn protected_column(const ModelDefinition& model, std::string_view key,
                                 std::optional<std::string_view> predicate_column) {
  // Either source is enough: the tenant column stays protected even when no predicate column is
  // passed. This test comes first, so a column that is also the classification column is reported
  // as TenantIdentity.
  if ((predicate_column && key == *predicate_column) ||
      (model.multi_tenant_enabled && key == model.tenant_column_name())) {
    return ProtectedColumn::TenantIdentity;
  }
  if (model.row_classified_enabled && key == model.row_classification_column_name()) {
    return ProtectedColumn::RowClassification;
  }
  return ProtectedColumn::None;
}

ValueMap strip_protected_columns(const ValueMap& patch, std::optional<std::string_view> predicate_column,
                                 const ModelDefinition& model) {
  std::vector<ValueMap::Entry> kept;
  kept.reserve(patch.size());
  for (const auto& entry : patch) {
    // Protected keys are dropped silently, not reported as errors. keyed_update builds its
    // changed-field summary from the result, so a dropped key is not listed as changed.
    if (protected_column(model, entry.first.view(), predicate_column) == ProtectedColumn::None) kept.push_back(entry);
  }
  return ValueMap::from_entries(std::move(kept));
}

std::vector<std::string> drop_classification_column(std::vector<std::string> columns, const ModelDefinition& model) {
  if (!model.row_classified_enabled || columns.empty()) return columns;
  const std::string_view column = model.row_classification_column_name();
  // Removes each occurrence, so a column listed twice does not survive once.
  std::erase_if(columns, [column](const std::string& c) { return c == column; });
  return columns;
}

Result<void, ZantoriaError> prove_tenant_scope(std::string_view source_name, bool multi_tenant,
                                               const TenantScope* pair, std::string_view text, ScopeProofKind kind) {
  // Tested before the pair, so a source that is not multi-tenant may pass a null pair.
  if (!multi_tenant) return {};
  if (pair == nullptr) return Err(ZantoriaError(ZantoriaError::TenantRequired{std::string(source_name)}));
  // Starts as refused, so Unprovable, or a kind outside the enum, ends in TenantScopeUnproven.
  bool proved = false;
  switch (kind) {
    // The SQL check receives the column and the bound flag but not the tenant id; the other two
    // kinds compare the id itself.
    case ScopeProofKind::Sql: proved = tenant_scope::sql_constrains_column(text, pair->column, pair->level_bound); break;
    case ScopeProofKind::Url: proved = url_proves(text, *pair); break;
    case ScopeProofKind::CacheKey: proved = cache_key_proves(text, *pair); break;
    case ScopeProofKind::Unprovable: break;
  }
  if (proved) return {};
  return Err(ZantoriaError(ZantoriaError::TenantScopeUnproven{std::string(source_name), pair->column}));
}

}  // namespace quorvel::zantoria::express
