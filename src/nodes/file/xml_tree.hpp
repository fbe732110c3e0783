// XML text to and from Value trees, for the XML parser node.
//
// Tree form: attributes under "@" + name with their raw text (references in
// attribute values are not decoded); the element's own text, references
// decoded, trimmed of Unicode white space, under "#text" when not empty;
// children under their qualified names, repeats gathered into an Array in
// document order; an element holding only text is that String; a
// self-closing element is Null, or the Object of its attributes. The
// document is an Object keyed by the first top-level element's name (later
// top-level elements replace its value); a self-closing top-level element
// is stored under its own name.
//
// The reader is our own: it keeps attribute values raw, accepts several
// top-level elements and names the elements left open. An attribute named
// twice in one tag is malformed XML and fails the document. Its time grows
// with the text times the log of the names in an element, however many
// attributes or distinct child names an element has. Elements nest at most
// kMaxXmlDepth deep; a deeper document is refused like malformed text, so no
// tree is ever deep enough to exhaust the stack when it is copied or freed.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::file {

inline constexpr std::size_t kMaxXmlDepth = 1000;

// The document's tree, or the failure message: "XML parse error: {reason}"
// (such as "duplicate attribute 'a' at byte 0"),
// "XML parse error: unclosed tags: a, b", or, for text whose references
// cannot be decoded, the decoding error alone.
Result<core::Value, std::string> parse_xml(std::string_view text);

// Adds `value` under `name`: the first as itself, a second turns the entry
// into an Array of both, later ones are appended.
void insert_xml_child(core::ValueMap& map, std::string_view name, core::Value value);

// Appends one element (and its children) with two spaces of indent per
// depth and a line feed after every line. Names are written as given, never
// escaped or checked; text and attribute values are escaped.
void write_xml_element(std::string& out, std::string_view name, const core::Value& value, std::size_t depth);

// The value under the "/"-separated element names (empty pieces dropped);
// the whole document for no pieces; Null when a step finds nothing.
core::Value query_xml_path(const core::Value& document, std::string_view path);

// A float as generated XML shows it: shortest digits that read back, no
// exponent, no fraction for whole numbers (2.0 gives 2).
std::string xml_float_text(double d);

}  // namespace quorvel::nodes::file
