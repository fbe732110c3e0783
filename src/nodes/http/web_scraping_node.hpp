// WebScrapingNode: extracts text, inner HTML or an attribute from every
// element of an HTML document that matches a CSS selector list. The
// document is the `html` input, else fetched with one GET of `url`
// (User-Agent "quorvel-scraper/0.1", 30 s, up to 10 redirects to http or
// https only, through the runtime's shared client). Fetch and selector
// failures are data: {results [], count 0, success false, error}.
//
// Parsing: libgumbo (the HTML5 parsing algorithm, a whole document).
// Selectors: our own parser and matcher for Selectors Level 3 (type,
// universal, #id, .class, the seven attribute forms, the structural
// pseudo-classes, :not() of one simple selector, and the four
// combinators). Bounds: a document whose tags nest deeper than
// kMaxHtmlDepth (counted by a plain scan before parsing, as the parser's
// time grows with the square of the depth) gives success false with
// "HTML nesting deeper than 512 levels"; a selector is at most
// kMaxSelectorLength bytes and 32 compound selectors; every walk over the
// tree uses an explicit stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"

namespace quorvel::nodes::http {

inline constexpr unsigned kMaxHtmlDepth = 512;
inline constexpr std::size_t kMaxSelectorLength = 4096;

// What each matching element gives: "text", "html", or an attribute name.
// Err: the message of a selector that does not parse ("Invalid CSS
// selector: ...") or of a document nested too deeply.
Result<std::vector<std::string>, std::string> scrape_html(std::string_view html, std::string_view selector,
                                                          std::string_view extract, std::uint64_t limit);

std::unique_ptr<core::NodeFactory> make_web_scraping_node_factory();

}  // namespace quorvel::nodes::http
