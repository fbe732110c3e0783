/*
 * Decodes accountability anchor rows and filters them into the lists the two sweeps return. A
 * sweep awaits read_anchor_rows, which checks the tenant, lists the rows and decodes them, then
 * hands the result to a plain filter. Decoding is all or nothing, so a filter never works on a
 * partial set. The filters split on chunk_refs: the orphan filter considers anchors that have
 * refs, the unbacked filter those that have none, so no anchor lands in both results.
 */
#include "zantoria/provenance/sweeps.hpp"

#include <mutex>

#include "core/value/json.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/provenance/row_readers.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::zantoria::provenance {

namespace {

constexpr std::string_view kAnchorModel = "AccountabilityAnchor";

// Quotes the row's id, so it is of use only once the id has been read; decode_anchor_row words the
// refusal of a bad id itself.
ZantoriaError anchor_refusal(const std::string& id, const std::string& what) {
  return ZantoriaError::query_build("AccountabilityAnchor `" + id + "`: " + what);
}

// A missing column is a null pointer here and is refused like a wrong kind: row a1 without
// `origin` gives "AccountabilityAnchor `a1`: column `origin` expected a string, got None".
Result<std::string, ZantoriaError> anchor_text_column(const core::ValueMap& row, const std::string& id,
                                                      std::string_view column) {
  const core::Value* v = row.get(column);
  if (const auto* s = v ? v->as_string() : nullptr) return std::string(s->view());
  return Err(anchor_refusal(id, "column `" + std::string(column) + "` expected a string, got " + refused_column_text(v)));
}

// Takes both forms the column may arrive in: the text ["c1","c2"] and an array of those two
// strings each give {c1, c2}. An empty array is a valid answer and gives no refs, while a null or
// missing column is refused, since reading it as empty would report a distilled anchor as
// unbacked.
Result<std::vector<std::string>, ZantoriaError> anchor_chunk_refs(const core::ValueMap& row, const std::string& id) {
  const core::Value* v = row.get("chunk_refs");
  std::vector<std::string> refs;
  if (const auto* text = v ? v->as_string() : nullptr) {
    core::json::Reader reader(text->view());
    // A lambda of its own lets QV_TRY leave with the JSON reader's error type; the code after it
    // turns that into a refusal naming the anchor. Refs read before the failure are dropped.
    auto read = [&]() -> Result<void, core::json::Error> {
      QV_TRY(reader.begin_array());
      for (;;) {
        QV_TRY_ASSIGN(const bool more, reader.has_next_element());
        if (!more) break;
        QV_TRY_ASSIGN(std::string ref, reader.read_string());
        refs.push_back(std::move(ref));
      }
      return reader.finish();
    };
    if (auto ok = read(); !ok) {
      return Err(anchor_refusal(id, "chunk_refs is not a JSON string array: " + ok.error().to_string()));
    }
    return refs;
  }
  if (const auto* arr = v ? v->as_array() : nullptr) {
    refs.reserve(arr->size());
    for (const auto& element : *arr) {
      const auto* s = element.as_string();
      if (s == nullptr) {
        return Err(anchor_refusal(id, "chunk_refs element expected a string, got " +
                                          std::string(refused_value_text(element))));
      }
      refs.emplace_back(s->view());
    }
    return refs;
  }
  return Err(anchor_refusal(id, "chunk_refs expected a JSON array, got " + refused_column_text(v)));
}

}  // namespace

// These words must stay the ones decode_anchor_row accepts, or an origin written with this text
// could not be read back.
std::string_view anchor_origin_text(AnchorOrigin origin) noexcept {
  return origin == AnchorOrigin::HandAuthored ? "hand-authored" : "distilled";
}

Result<AnchorRow, ZantoriaError> decode_anchor_row(const core::ValueMap& row) {
  AnchorRow out;
  const core::Value* id = row.get("id");
  // The id is read before the other columns because their refusals quote it.
  if (const auto* s = id ? id->as_string() : nullptr) {
    out.id = std::string(s->view());
  } else {
    return Err(ZantoriaError::query_build("AccountabilityAnchor row: column `id` expected a string, got " +
                                          refused_column_text(id)));
  }
  QV_TRY_ASSIGN(out.anchor, anchor_text_column(row, out.id, "anchor"));
  QV_TRY_ASSIGN(out.chunk_refs, anchor_chunk_refs(row, out.id));
  QV_TRY_ASSIGN(const std::string origin, anchor_text_column(row, out.id, "origin"));
  // AnchorRow starts out as Distilled, so the last branch has to return: falling through would
  // pass an unknown origin off as distilled. Case counts, so "Distilled" is refused as well.
  if (origin == "distilled") {
    out.origin = AnchorOrigin::Distilled;
  } else if (origin == "hand-authored") {
    out.origin = AnchorOrigin::HandAuthored;
  } else {
    return Err(anchor_refusal(out.id, "unrecognized origin `" + origin +
                                          "` (fail-closed: unknown origin is NOT unbacked-sweep-exempt)"));
  }
  return out;
}

Result<std::vector<AnchorRow>, ZantoriaError> decode_anchor_rows(const std::vector<core::ValueMap>& rows) {
  std::vector<AnchorRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    QV_TRY_ASSIGN(AnchorRow anchor, decode_anchor_row(row));
    out.push_back(std::move(anchor));
  }
  return out;
}

Result<std::vector<AnchorRow>, ZantoriaError> filter_orphaned(const std::vector<AnchorRow>& anchors,
                                                              const AnchorResolver& resolver) {
  // A resolver handed in by a binding may run its calls elsewhere; the slot
  // keeps the first failure whoever reports it.
  std::mutex slot_mutex;
  std::optional<ZantoriaError> first_failure;
  std::vector<AnchorRow> out;
  for (const auto& anchor : anchors) {
    if (anchor.chunk_refs.empty()) continue;
    auto resolves = resolver(anchor.anchor);
    if (!resolves) {
      const std::lock_guard lock(slot_mutex);
      if (!first_failure) first_failure = std::move(resolves).error();
      continue;
    }
    if (!*resolves) out.push_back(anchor);
  }
  // For answers true, false, error, false, `out` holds the second and fourth anchors, yet the
  // caller gets the error: a list with an unchecked anchor missing would look complete.
  if (first_failure) return Err(std::move(*first_failure));
  return out;
}

std::vector<AnchorRow> filter_unbacked(const std::vector<AnchorRow>& anchors) {
  std::vector<AnchorRow> out;
  for (const auto& anchor : anchors) {
    // A hand-authored anchor without refs is exempt here and skipped by filter_orphaned too, so it
    // shows up in neither sweep.
    if (anchor.origin == AnchorOrigin::Distilled && anchor.chunk_refs.empty()) out.push_back(anchor);
  }
  return out;
}

boost::asio::awaitable<Result<std::vector<AnchorRow>, ZantoriaError>> read_anchor_rows(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id) {
  // Checked before `ex` is used, so a blank tenant never reaches the listing.
  if (auto ok = require_store_tenant(kAnchorModel, tenant_id); !ok) co_return Err(std::move(ok).error());
  auto rows_listing = ex->list(std::string(kAnchorModel), express::ListQuery{}, express::ReadOptions{tenant_id});
  auto rows = co_await std::move(rows_listing);
  if (!rows) co_return Err(std::move(rows).error());
  co_return decode_anchor_rows(*rows);
}

// The resolver is taken by value and lives in the coroutine's frame, so it is still there when the
// filter runs after the await; whatever it captures by reference must last as long.
boost::asio::awaitable<Result<std::vector<AnchorRow>, ZantoriaError>> sweep_orphaned_chunks(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, AnchorResolver resolver) {
  auto anchors = co_await read_anchor_rows(std::move(ex), std::move(tenant_id));
  if (!anchors) co_return Err(std::move(anchors).error());
  co_return filter_orphaned(*anchors, resolver);
}

boost::asio::awaitable<Result<std::vector<AnchorRow>, ZantoriaError>> sweep_unbacked_anchors(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id) {
  auto anchors = co_await read_anchor_rows(std::move(ex), std::move(tenant_id));
  if (!anchors) co_return Err(std::move(anchors).error());
  co_return filter_unbacked(*anchors);
}

}  // namespace quorvel::zantoria::provenance
