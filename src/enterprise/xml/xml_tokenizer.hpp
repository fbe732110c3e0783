// A small pull tokenizer for the XML the SAML reader accepts.
//
// Yields one event at a time over a view of the input, never reading past
// its end. It checks what a well-formed document needs at the token level:
// end tags match the innermost open start tag, names are valid, attribute
// names are unique within a tag (a hash set past a few attributes, so the
// check stays linear), references name one of the five predefined entities
// or a Unicode scalar value, and text and attribute values are UTF-8. It
// knows no entity definitions at all: a document type declaration is
// reported as its own event and the caller refuses it.
//
// Attribute values arrive normalised as for CDATA attributes (literal tab,
// line feed and carriage return become a space, references expanded).
// Text arrives raw between references; each reference is its own event
// carrying the one character it stands for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvel::enterprise::xml {

struct TokenAttribute {
  std::string_view name;
  std::string value;
};

struct XmlToken {
  enum class Kind {
    Declaration,  // <?xml ...?>
    ProcessingInstruction,
    Comment,
    Doctype,
    StartTag,
    EmptyTag,
    EndTag,
    Text,       // raw character data (no markup, no references)
    CData,      // the section's content, literal
    Reference,  // `text` holds the character it stands for
    EndOfInput,
  };
  Kind kind = Kind::EndOfInput;
  std::string_view name;  // tags
  std::vector<TokenAttribute> attributes;
  std::string text;  // Text, CData, Reference
};

class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view input) : in_(input) {}
  // The next event, or the reason the input is not well-formed. After an
  // error or EndOfInput the tokenizer is not used again.
  Result<XmlToken, std::string> next();

 private:
  Result<XmlToken, std::string> markup();
  Result<XmlToken, std::string> tag();
  Result<XmlToken, std::string> end_tag();
  Result<XmlToken, std::string> reference();
  Result<std::string, std::string> attribute_value(std::string_view raw);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // names of open start tags
};

}  // namespace quorvel::enterprise::xml
