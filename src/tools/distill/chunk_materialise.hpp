// From the spans an LLM proposes to landed chunk data: the span check, the
// cut of a chunk's content out of its source, and the index of which
// chunks each accountability anchor backs.
//
//   validate_source_span("d", "héllo", {0, 2})   -> "span [0, 2) for source 'd' is not on a UTF-8 char boundary"
//   materialize_chunk_content(corpus, "c1", {"d", "a.md", {0, 5}})  -> the first five bytes of doc d
//
//   AnchorIndex index;
//   collect_chunk_anchors(index, {{"guide.md §Intro", AnchorOrigin::Distilled}}, "c1");  // {"guide.md §Intro"}
//   anchor_records(index);   // one AccountabilityAnchor per anchor text, ascending
//
// Spans are byte offsets into UTF-8 content and must fall on character
// boundaries: a span reaches a slice only after its check, so nothing is
// read past a document or inside a character, and nothing is re-encoded to
// make a bad span fit. Pure functions over the caller's data; no locks.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"
#include "tools/distill/store_records.hpp"

namespace quorvel::tools::distill {

// One input document of a distillation.
struct SourceDoc {
  std::string source_id;
  std::string locator;
  std::string content;
};

// The span unchanged, or the first of: "invalid span [s, e) for source
// '<id>': start must be < end", "span [s, e) for source '<id>' exceeds
// content length <n>", "span [s, e) for source '<id>' is not on a UTF-8
// char boundary".
Result<SourceSpan, std::string> validate_source_span(std::string_view source_id, std::string_view content,
                                                     SourceSpan span);

// content[start, end) of the first document whose source_id is the ref's,
// or ChunkContentUnavailable carrying "source doc '<id>' not in corpus",
// "empty or inverted span [s, e)" or "span [s, e) out of bounds or not a
// char boundary for doc '<id>' (len <n>)".
Result<std::string, LandingError> materialize_chunk_content(const std::vector<SourceDoc>& corpus,
                                                            std::string_view chunk_id, const SourceRef& ref);

struct AnchorIndexEntry {
  AnchorOrigin origin = AnchorOrigin::Distilled;  // of the first occurrence
  std::vector<std::string> chunk_ids;             // first-seen order, each once
};
// Ascending byte order of the anchor text.
using AnchorIndex = std::map<std::string, AnchorIndexEntry, std::less<>>;

// Records the chunk's anchor occurrences in `index` and gives the chunk's
// anchor texts (duplicates within the chunk kept). Cannot fail.
std::vector<std::string> collect_chunk_anchors(AnchorIndex& index, const std::vector<AnchorRef>& occurrences,
                                               std::string_view chunk_id);

// One record per entry, in ascending anchor-text order: id and anchor the
// anchor text, chunk_refs the entry's chunk ids, origin its text.
std::vector<AccountabilityAnchor> anchor_records(const AnchorIndex& index);

}  // namespace quorvel::tools::distill
