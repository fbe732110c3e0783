#include "core/value/json_reader.hpp"

#include <utility>

#include "common/quote.hpp"
#include "core/value/json_parser_internal.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::core::json {

using internal::is_digit;
using internal::is_space;
using internal::kEofList;
using internal::kEofObject;
using internal::kEofValue;
using internal::Parser;

namespace {

// Whether the last non-space character before `pos` is `open`: the next
// entry of a just-opened container is its first and takes no comma.
bool just_opened(std::string_view text, std::size_t pos, char open) {
  while (pos > 0 && is_space(text[pos - 1])) --pos;
  return pos > 0 && text[pos - 1] == open;
}

}  // namespace

Reader::Token Reader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return Token::End;
  switch (text_[pos_]) {
    case 'n': return Token::Null;
    case 't':
    case 'f': return Token::Bool;
    case '"': return Token::String;
    case '[': return Token::ArrayStart;
    case ']': return Token::ArrayEnd;
    case '{': return Token::ObjectStart;
    case '}': return Token::ObjectEnd;
    case ',': return Token::Comma;
    case ':': return Token::Colon;
    default: return (text_[pos_] == '-' || is_digit(text_[pos_])) ? Token::Number : Token::Other;
  }
}

Result<void, Error> Reader::begin_object() {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::ObjectStart) return Err(invalid_type("a map"));
  Parser parser(text_, pos_, depth_, max_depth_);
  if (!parser.enter()) return Err(parser.error());
  pos_ = parser.offset();
  depth_ = parser.depth;
  return {};
}

Result<void, Error> Reader::begin_array() {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::ArrayStart) return Err(invalid_type("a sequence"));
  Parser parser(text_, pos_, depth_, max_depth_);
  if (!parser.enter()) return Err(parser.error());
  pos_ = parser.offset();
  depth_ = parser.depth;
  return {};
}

Result<std::optional<std::string>, Error> Reader::next_key() {
  Parser parser(text_, pos_, depth_, max_depth_);
  const bool first = just_opened(text_, pos_, '{');
  parser.skip_ws();
  if (parser.p == parser.end) {
    parser.fail_peek(kEofObject);
    return Err(parser.error());
  }
  if (*parser.p == '}') {
    pos_ = parser.offset() + 1;
    --depth_;
    return std::optional<std::string>();
  }
  if (!first) {
    if (*parser.p != ',') {
      parser.fail_peek("expected `,` or `}`");
      return Err(parser.error());
    }
    ++parser.p;
    parser.skip_ws();
    if (parser.p == parser.end) {
      parser.fail_peek(kEofValue);
      return Err(parser.error());
    }
    if (*parser.p == '}') {
      parser.fail_peek("trailing comma");
      return Err(parser.error());
    }
  }
  if (*parser.p != '"') {
    parser.fail_peek("key must be a string");
    return Err(parser.error());
  }
  ++parser.p;
  std::string_view key;
  if (!parser.string(key)) return Err(parser.error());
  std::optional<std::string> result(std::in_place, key);
  parser.skip_ws();
  if (parser.p == parser.end) {
    parser.fail_peek(kEofObject);
    return Err(parser.error());
  }
  if (*parser.p != ':') {
    parser.fail_peek("expected `:`");
    return Err(parser.error());
  }
  ++parser.p;
  pos_ = parser.offset();
  return result;
}

Result<bool, Error> Reader::has_next_element() {
  Parser parser(text_, pos_, depth_, max_depth_);
  const bool first = just_opened(text_, pos_, '[');
  parser.skip_ws();
  if (parser.p == parser.end) {
    parser.fail_peek(kEofList);
    return Err(parser.error());
  }
  if (*parser.p == ']') {
    pos_ = parser.offset() + 1;
    --depth_;
    return false;
  }
  if (!first) {
    if (*parser.p != ',') {
      parser.fail_peek("expected `,` or `]`");
      return Err(parser.error());
    }
    ++parser.p;
    parser.skip_ws();
    if (parser.p == parser.end) {
      parser.fail_peek(kEofValue);
      return Err(parser.error());
    }
    if (*parser.p == ']') {
      parser.fail_peek("trailing comma");
      return Err(parser.error());
    }
  }
  pos_ = parser.offset();
  return true;
}

Result<std::string, Error> Reader::read_string(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::String) return Err(invalid_type(expected));
  Parser parser(text_, pos_ + 1, depth_, max_depth_);
  std::string_view s;
  if (!parser.string(s)) return Err(parser.error());
  pos_ = parser.offset();
  return std::string(s);
}

Result<bool, Error> Reader::read_bool(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::Bool) return Err(invalid_type(expected));
  const bool b = text_[pos_] == 't';
  Parser parser(text_, pos_ + 1, depth_, max_depth_);
  if (!parser.ident(b ? "rue" : "alse")) return Err(parser.error());
  pos_ = parser.offset();
  return b;
}

Result<Value, Error> Reader::read_value() {
  Parser parser(text_, pos_, depth_, max_depth_);
  Value v;
  if (!parser.take_value(v)) return Err(parser.error());
  pos_ = parser.offset();
  return v;
}

Result<ValueMap, Error> Reader::read_map(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::ObjectStart) return Err(invalid_type(expected));
  Parser parser(text_, pos_, depth_, max_depth_);
  Value v;
  if (!parser.take_value(v)) return Err(parser.error());
  pos_ = parser.offset();
  return std::move(*v.as_object());
}

Result<void, Error> Reader::skip_value() {
  Parser parser(text_, pos_, depth_, max_depth_);
  parser.skip_only = true;
  if (!parser.value()) return Err(parser.error());
  pos_ = parser.offset();
  return {};
}

Result<void, Error> Reader::finish() {
  Token t = peek();
  if (t != Token::End) return Err(error_at(text_, pos_ + 1, "trailing characters"));
  return {};
}

Error Reader::error(std::string reason) const { return error_at(text_, pos_, std::move(reason)); }

Error Reader::invalid_type(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) return error_at(text_, pos_, std::string(kEofValue));
  Parser parser(text_, pos_, depth_, max_depth_);
  std::string found;
  switch (t) {
    case Token::Null:
      ++parser.p;
      if (!parser.ident("ull")) return parser.error();
      found = "null";
      break;
    case Token::Bool: {
      const bool b = *parser.p++ == 't';
      if (!parser.ident(b ? "rue" : "alse")) return parser.error();
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Token::Number: {
      const char* start = parser.p;
      Parser::Number n;
      bool plain_unsigned = false;
      if (!parser.number(n, &plain_unsigned)) return parser.error();
      if (n.is_integer) {
        found = "integer `" + std::to_string(n.integer) + "`";
      } else if (plain_unsigned) {  // above int64, still an unsigned integer
        found = "integer `" + std::string(start, parser.p) + "`";
      } else {
        found = "floating point `";
        write_float(found, n.real);
        found += '`';
      }
      break;
    }
    case Token::String: {
      ++parser.p;
      std::string_view s;
      if (!parser.string(s)) return parser.error();
      found = "string " + common::quoted(s);
      break;
    }
    case Token::ArrayStart: found = "sequence"; break;
    case Token::ObjectStart: found = "map"; break;
    default:
      parser.fail_peek("expected value");
      return parser.error();
  }
  pos_ = parser.offset();
  return error_at(text_, pos_, "invalid type: " + found + ", expected " + std::string(expected));
}

}  // namespace quorvel::core::json
