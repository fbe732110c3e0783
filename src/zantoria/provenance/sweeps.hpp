// The two read-only checks of accountability anchors for one tenant: anchors
// whose reference no longer resolves against the caller's tree although they
// still have backing chunks (orphaned), and distilled anchors that have no
// backing chunk at all (unbacked). Neither changes anything.
//
//   auto orphans = co_await sweep_orphaned_chunks(ex, "acme", [&](std::string_view a) -> Result<bool, ZantoriaError> {
//     return tree.resolves(a);
//   });
//
// The origin vocabulary is closed and matched exactly: an unknown origin
// fails the read, so no anchor slips out of the unbacked sweep by a typo.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {
class ZantoriaExpress;
}

namespace quorvel::zantoria::provenance {

enum class AnchorOrigin : std::uint8_t { Distilled, HandAuthored };
// "distilled" / "hand-authored".
std::string_view anchor_origin_text(AnchorOrigin origin) noexcept;

struct AnchorRow {
  std::string id;
  std::string anchor;
  std::vector<std::string> chunk_refs;  // stored order, duplicates kept
  AnchorOrigin origin = AnchorOrigin::Distilled;
  friend bool operator==(const AnchorRow&, const AnchorRow&) = default;
};

// True when the anchor text still resolves; an error is a failed call.
using AnchorResolver = std::function<Result<bool, ZantoriaError>(std::string_view anchor)>;

// id, anchor, chunk_refs (JSON text of a string array, or an array of
// texts), origin; the first bad column is QueryBuild. Refused values show
// by kind only.
Result<AnchorRow, ZantoriaError> decode_anchor_row(const core::ValueMap& row);
// Every row decoded in order; the first failure ends the decoding.
Result<std::vector<AnchorRow>, ZantoriaError> decode_anchor_rows(const std::vector<core::ValueMap>& rows);

// Anchors with chunk refs whose resolver answer is false, in input order.
// The resolver is asked once per anchor with chunk refs, never for the
// others; a failed call skips its anchor, the pass goes on, and the first
// failure is returned instead of the list.
Result<std::vector<AnchorRow>, ZantoriaError> filter_orphaned(const std::vector<AnchorRow>& anchors,
                                                              const AnchorResolver& resolver);
// Distilled anchors without chunk refs, in input order.
std::vector<AnchorRow> filter_unbacked(const std::vector<AnchorRow>& anchors);

// Every AccountabilityAnchor row of the tenant (TenantRequired for a blank
// one), decoded in listed order.
boost::asio::awaitable<Result<std::vector<AnchorRow>, ZantoriaError>> read_anchor_rows(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id);
boost::asio::awaitable<Result<std::vector<AnchorRow>, ZantoriaError>> sweep_orphaned_chunks(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, AnchorResolver resolver);
boost::asio::awaitable<Result<std::vector<AnchorRow>, ZantoriaError>> sweep_unbacked_anchors(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id);

}  // namespace quorvel::zantoria::provenance
