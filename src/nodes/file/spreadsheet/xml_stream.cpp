/*
 * Wraps libxml2's text reader as a stream of four events that callers pull one at a time. over()
 * checks the raw bytes and creates the reader; each next() moves it to another node, and the
 * accessors then describe that node. The reader's position is the only state, so whatever is
 * needed from a node must be taken before the following next().
 */
#include "nodes/file/spreadsheet/xml_stream.hpp"

#include <libxml/xmlerror.h>

#include <cstring>

#include "nodes/file/spreadsheet/workbook.hpp"

namespace quorvel::nodes::file::spreadsheet {

namespace {

// The prolog, up to the first element, mentions no DOCTYPE.
bool declares_type(std::string_view bytes) {
  // Offset of the first '<' not followed by '?' or '!', or the full size if there is none. In
  // `<?xml?><!DOCTYPE a><a/>` it is that of `<a/>`, and the search below covers what comes before.
  const std::size_t first = [&] {
    std::size_t at = 0;
    while ((at = bytes.find('<', at)) != std::string_view::npos) {
      if (at + 1 < bytes.size() && bytes[at + 1] != '?' && bytes[at + 1] != '!') return at;
      ++at;
    }
    return bytes.size();
  }();
  return bytes.substr(0, first).find("<!DOCTYPE") != std::string_view::npos;
}

std::string last_error_text() {
  const xmlError* e = xmlGetLastError();
  if (e == nullptr || e->message == nullptr) return "malformed XML";
  std::string text = e->message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return "malformed XML: " + text;
}

}  // namespace

Result<XmlStream, std::string> XmlStream::over(const std::string& bytes) {
  if (declares_type(bytes)) return Err(std::string("XML part declares a document type"));
  // libxml2 takes the length as an int, so a larger size would not survive the cast.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return Err(std::string("XML part too large"));
  // The HUGE option lifts the parser's built-in limits, nesting included, which is why next()
  // applies its own depth bound. The reader may use the bytes in place, so they must outlive the
  // stream.
  xmlTextReader* r = xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                            XML_PARSE_COMPACT | XML_PARSE_HUGE);
  if (r == nullptr) return Err(std::string("cannot read XML part"));
  XmlStream s;
  s.reader_.reset(r);
  return s;
}

Result<XmlStream::Event, std::string> XmlStream::next() {
  for (;;) {
    // Clears the previous error so that the text reported below belongs to this read.
    xmlResetLastError();
    const int rc = xmlTextReaderRead(reader_.get());
    if (rc == 0) return Event::Done;
    if (rc < 0) return Err(last_error_text());
    switch (xmlTextReaderNodeType(reader_.get())) {
      case XML_READER_TYPE_ELEMENT:
        if (xmlTextReaderDepth(reader_.get()) > kMaxXmlDepth) {
          return Err("XML nested deeper than " + std::to_string(kMaxXmlDepth) + " levels");
        }
        return Event::Start;
      case XML_READER_TYPE_END_ELEMENT:
        return Event::End;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        return Event::Text;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        return Err(std::string("XML part refers to an entity"));
      default:
        // Comments and processing instructions are skipped, so `a<!--x-->b` arrives as two Text
        // events and callers have to append.
        continue;
    }
  }
}

std::string_view XmlStream::local_name() const {
  const xmlChar* n = xmlTextReaderConstLocalName(reader_.get());
  return n == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(n));
}

bool XmlStream::is_empty_element() const { return xmlTextReaderIsEmptyElement(reader_.get()) == 1; }

int XmlStream::depth() const { return xmlTextReaderDepth(reader_.get()); }

std::string_view XmlStream::text() const {
  // The view points into memory owned by the reader and is good only until the next read.
  const xmlChar* v = xmlTextReaderConstValue(reader_.get());
  return v == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(v));
}

std::optional<std::string> XmlStream::attr(const char* name) const {
  xmlChar* v = xmlTextReaderGetAttribute(reader_.get(), reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(v));
  // libxml2 allocates the attribute value for the caller, so it is copied and then released here.
  xmlFree(v);
  return out;
}

std::optional<std::string> XmlStream::attr_ns(const char* local, const char* ns_uri) const {
  xmlChar* v = xmlTextReaderGetAttributeNs(reader_.get(), reinterpret_cast<const xmlChar*>(local),
                                           reinterpret_cast<const xmlChar*>(ns_uri));
  if (v == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

}  // namespace quorvel::nodes::file::spreadsheet
