// A pull reader over one XML part of a workbook (libxml2's text reader on
// bytes in memory): no network, no entity substitution, no DTD (a document
// type declaration is refused, which also rules out entity expansion
// bombs), and elements nested at most kMaxXmlDepth deep.
#pragma once

#include <libxml/xmlreader.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::nodes::file::spreadsheet {

class XmlStream {
 public:
  enum class Event { Start, End, Text, Done };

  // Err: the document declares a type.
  static Result<XmlStream, std::string> over(const std::string& bytes);

  // The next element start, element end or text (character data and
  // CDATA, white space included). Err: malformed XML or too deep.
  Result<Event, std::string> next();

  // Of the current node.
  std::string_view local_name() const;
  bool is_empty_element() const;  // <a/>: no End follows
  int depth() const;
  std::string_view text() const;  // Text only
  std::optional<std::string> attr(const char* name) const;
  std::optional<std::string> attr_ns(const char* local, const char* ns_uri) const;

 private:
  struct Freer {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
  };
  std::unique_ptr<xmlTextReader, Freer> reader_;
};

}  // namespace quorvel::nodes::file::spreadsheet
