/*
 * Turns byte spans over source documents into chunk text and gathers which chunks each anchor
 * backs. The span checks share one boundary test, so a proposed span and a span being cut obey the
 * same UTF-8 rule while each caller words its own refusal. Anchor occurrences accumulate in an
 * index the caller owns, one chunk at a time, and the records are read from it once the last chunk
 * has been added.
 */
#include "tools/distill/chunk_materialise.hpp"

#include <algorithm>

namespace quorvel::tools::distill {

namespace {

// UTF-8 continuation bytes have 10 as their top two bits: in "é" (C3 A9), A9 & C0 is 80, so offset
// 1 is inside the character. The offset must be below the content's length.
bool continuation(std::string_view content, std::uint64_t at) {
  return (static_cast<unsigned char>(content[at]) & 0xC0) == 0x80;
}

// Both ends inside the content and neither inside a character; offset 0
// and the full length always are boundaries.
bool on_boundaries(std::string_view content, SourceSpan span) {
  // Must come first: callers have already ensured start < end, so this bound also makes the byte
  // read at start valid.
  if (span.end > content.size()) return false;
  if (span.start != 0 && continuation(content, span.start)) return false;
  if (span.end < content.size() && continuation(content, span.end)) return false;
  return true;
}

std::string bracket(SourceSpan span) {
  return "[" + std::to_string(span.start) + ", " + std::to_string(span.end) + ")";
}

}  // namespace

Result<SourceSpan, std::string> validate_source_span(std::string_view source_id, std::string_view content,
                                                     SourceSpan span) {
  // The texts are built only on a refusal: a valid span costs no allocation.
  auto id = [&] { return std::string(source_id); };
  if (span.start >= span.end) return Err("invalid span " + bracket(span) + " for source '" + id() + "': start must be < end");
  // Tested apart from the boundary check so that an overlong span gets a message naming the
  // length.
  if (span.end > content.size()) {
    return Err("span " + bracket(span) + " for source '" + id() + "' exceeds content length " +
               std::to_string(content.size()));
  }
  if (!on_boundaries(content, span)) {
    return Err("span " + bracket(span) + " for source '" + id() + "' is not on a UTF-8 char boundary");
  }
  return span;
}

Result<std::string, LandingError> materialize_chunk_content(const std::vector<SourceDoc>& corpus,
                                                            std::string_view chunk_id, const SourceRef& ref) {
  auto refuse = [&](std::string reason) {
    return Err(LandingError(LandingError::ChunkContentUnavailable{std::string(chunk_id), std::move(reason)}));
  };
  const auto doc = std::find_if(corpus.begin(), corpus.end(),
                                [&](const SourceDoc& d) { return d.source_id == ref.source_id; });
  if (doc == corpus.end()) return refuse("source doc '" + ref.source_id + "' not in corpus");
  const SourceSpan span = ref.span;
  if (span.start >= span.end) return refuse("empty or inverted span " + bracket(span));
  if (!on_boundaries(doc->content, span)) {
    return refuse("span " + bracket(span) + " out of bounds or not a char boundary for doc '" + ref.source_id +
                  "' (len " + std::to_string(doc->content.size()) + ")");
  }
  // The second argument is a length, not an end: span [2, 5) copies 3 bytes from offset 2.
  return doc->content.substr(span.start, span.end - span.start);
}

std::vector<std::string> collect_chunk_anchors(AnchorIndex& index, const std::vector<AnchorRef>& occurrences,
                                               std::string_view chunk_id) {
  std::vector<std::string> texts;
  texts.reserve(occurrences.size());
  for (const AnchorRef& occurrence : occurrences) {
    texts.push_back(occurrence.anchor);
    auto it = index.find(occurrence.anchor);
    // The origin is stored only when the entry is created; a later occurrence of the same text
    // with another origin leaves it alone.
    if (it == index.end()) it = index.emplace(occurrence.anchor, AnchorIndexEntry{occurrence.origin, {}}).first;
    auto& ids = it->second.chunk_ids;
    // A chunk repeating an anchor adds its id once here, though the returned texts keep both
    // occurrences.
    if (std::find(ids.begin(), ids.end(), chunk_id) == ids.end()) ids.emplace_back(chunk_id);
  }
  return texts;
}

std::vector<AccountabilityAnchor> anchor_records(const AnchorIndex& index) {
  std::vector<AccountabilityAnchor> out;
  out.reserve(index.size());
  for (const auto& [text, entry] : index) {
    out.push_back(AccountabilityAnchor{text, text, entry.chunk_ids, std::string(origin_text(entry.origin))});
  }
  return out;
}

}  // namespace quorvel::tools::distill
