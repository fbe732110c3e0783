/*
 * Turns one YAML text into a flat vector of nodes that refer to each other by index.
 * parse_yaml_document runs yaml-cpp's parser, whose events reach YamlTreeBuilder in document
 * order; each event appends one node to the YamlDocument and links it to the innermost open
 * sequence or mapping. The builder keeps a stack of open collections and a table from anchor ids
 * to node indices. A second pass with a discarding handler then checks that no other document
 * follows, and failures inside the handler leave by exception and become error results.
 */
#include "ovex/records/yaml_document.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <sstream>
#include <utility>

namespace quorvel::ovex::records {

bool YamlNode::is_null() const noexcept {
  // The match is case-sensitive, and a quoted or tagged `null` stays a string.
  return kind == Kind::Scalar && plain && tag.empty() &&
         (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL");
}

namespace {

// Thrown from inside the event handler to stop yaml-cpp's walk; yaml-cpp
// holds no resources of ours, so unwinding through it is clean.
struct TreeError {
  std::string reason;
  YAML::Mark mark;
};

// yaml-cpp reports an explicit null and an empty value alike (OnNull); the
// explicit one has its word at the mark, an empty one the next token, which
// may be a key that happens to be spelled like a null word.
std::string null_text_at(std::string_view text, int pos) {
  // A negative position is a mark without a place in the text; it reads as an empty value.
  if (pos < 0 || static_cast<std::size_t>(pos) >= text.size()) return {};
  const std::string_view rest = text.substr(static_cast<std::size_t>(pos));
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (!rest.starts_with(word)) continue;
    std::size_t i = word.size();
    // The word must end here, so `nullable` gives empty text. Returning at once is enough, since
    // none of the four words is a prefix of another.
    if (i < rest.size() && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\r' && rest[i] != '\n' &&
        rest[i] != ',' && rest[i] != ']' && rest[i] != '}' && rest[i] != '#') {
      return {};
    }
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    // In `a:` followed by a line `null: 1`, the mark for a's value can sit on the next key; the
    // colon after `null` shows that the word is not the value.
    if (i < rest.size() && rest[i] == ':') return {};  // the next key
    return std::string(word);
  }
  return {};
}

std::string plain_tag(const std::string& tag) {
  // yaml-cpp names the non-specific tags "?" (plain) and "!" (quoted).
  return tag == "?" || tag == "!" ? std::string() : tag;
}

}  // namespace

class YamlTreeBuilder final : public YAML::EventHandler {
 public:
  YamlTreeBuilder(std::string_view text, YamlDocument& doc) : text_(text), doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode n;
    n.text = null_text_at(text_, mark.pos);
    add(std::move(n), mark, anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode n;
    n.kind = YamlNode::Kind::Alias;
    // Ids beyond the table have no node to point at. A collection's anchor is entered when it
    // opens, so an alias inside it can point back at an enclosing node, and expansion needs its
    // own bound.
    if (anchor >= anchors_.size()) throw TreeError{"unknown anchor", mark};
    n.target = anchors_[anchor];
    add(std::move(n), mark, YAML::NullAnchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlNode n;
    // yaml-cpp passes "!" for an untagged quoted or block scalar. This must be read before
    // plain_tag erases the difference.
    n.plain = tag != "!";
    n.tag = plain_tag(tag);
    n.text = value;
    add(std::move(n), mark, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::Sequence, mark, tag, anchor);
  }
  void OnSequenceEnd() override { open_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::Mapping, mark, tag, anchor);
  }
  void OnMapEnd() override { open_.pop_back(); }

 private:
  std::uint32_t add(YamlNode n, const YAML::Mark& mark, YAML::anchor_t anchor) {
    // yaml-cpp's marks are 0-based.
    n.line = static_cast<std::uint32_t>(mark.line + 1);
    n.column = static_cast<std::uint32_t>(mark.column + 1);
    const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    doc_.nodes_.push_back(std::move(n));
    if (anchor != YAML::NullAnchor) {
      // Ids index the table directly, so it grows to id + 1: id 3 needs four slots.
      if (anchors_.size() <= anchor) anchors_.resize(anchor + 1, 0);
      anchors_[anchor] = index;
    }
    if (open_.empty()) {
      doc_.root_ = index;
    } else {
      // Key and value events arrive in turn, which gives a mapping its alternating children.
      doc_.nodes_[open_.back()].children.push_back(index);
    }
    return index;
  }
  void open(YamlNode::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    // With 128 collections open, the next one fails before any node is added.
    if (open_.size() >= static_cast<std::size_t>(kYamlMaxDepth)) throw TreeError{"recursion limit exceeded", mark};
    YamlNode n;
    n.kind = kind;
    n.tag = plain_tag(tag);
    // add runs before the push, so the new node is linked to its parent and not to itself.
    open_.push_back(add(std::move(n), mark, anchor));
  }

  std::string_view text_;
  YamlDocument& doc_;
  // Indices, not pointers, because nodes_ may reallocate as it grows.
  std::vector<std::uint32_t> open_;
  std::vector<std::uint32_t> anchors_;
};

namespace {

// Counts a second document without keeping it.
class DocumentCounter final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

core::json::Error error_at_mark(std::string reason, const YAML::Mark& mark) {
  core::json::Error e;
  e.reason = std::move(reason);
  e.line = mark.line < 0 ? 0 : static_cast<std::uint64_t>(mark.line) + 1;
  e.column = mark.column < 0 ? 0 : static_cast<std::uint64_t>(mark.column) + 1;
  return e;
}

}  // namespace

Result<YamlDocument, core::json::Error> parse_yaml_document(std::string_view text) {
  YamlDocument doc;
  std::istringstream in{std::string(text)};
  try {
    YAML::Parser parser(in);
    YamlTreeBuilder builder(text, doc);
    // False means the stream held no document.
    if (!parser.HandleNextDocument(builder)) {
      core::json::Error e;
      e.reason = "EOF while parsing a value";
      return Err(std::move(e));
    }
    DocumentCounter counter;
    if (parser.HandleNextDocument(counter)) {
      core::json::Error e;
      e.reason = "deserializing from YAML containing more than one document is not supported";
      return Err(std::move(e));
    }
  } catch (const TreeError& e) {
    return Err(error_at_mark(e.reason, e.mark));
  } catch (const YAML::Exception& e) {
    // msg is the bare reason; what() would repeat the position in its text.
    return Err(error_at_mark(e.msg, e.mark));
  }
  // Without a node, root index 0 would be out of range.
  if (doc.size() == 0) {
    core::json::Error e;
    e.reason = "EOF while parsing a value";
    return Err(std::move(e));
  }
  return doc;
}

}  // namespace quorvel::ovex::records
