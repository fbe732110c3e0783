#include "enterprise/policy/policy_expression.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/float_text.hpp"
#include "common/quote.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "enterprise/abac/abac_evaluator.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::enterprise::policy {

using core::Value;

namespace {

enum class TokenKind : std::uint8_t {
  Ident, StringLit, IntLit, FloatLit, True, False, Dot, Eq, Ne, Ge, Gt, Le, Lt, And, Or, Not, Eof,
};

constexpr std::string_view kTokenNames[] = {"Ident", "StringLit", "IntLit", "FloatLit", "True", "False",
                                            "Dot",   "Eq",        "Ne",     "Ge",       "Gt",   "Le",
                                            "Lt",    "And",       "Or",     "Not",      "Eof"};

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string_view text;  // Ident, StringLit: a view into the source
  std::int64_t integer = 0;
  double number = 0;
};

EnterpriseError failure(std::string message) { return EnterpriseError::policy_expression(std::move(message)); }

std::string render(const Token& t) {
  std::string out(kTokenNames[static_cast<std::size_t>(t.kind)]);
  switch (t.kind) {
    case TokenKind::Ident:
    case TokenKind::StringLit: out += "(" + common::quoted(t.text) + ")"; break;
    case TokenKind::IntLit: out += "(" + std::to_string(t.integer) + ")"; break;
    case TokenKind::FloatLit: out += "(" + common::debug_float(t.number) + ")"; break;
    default: break;
  }
  return out;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) noexcept { return is_ident_start(c) || is_digit(c); }

// The character starting at `at`, as text: a whole UTF-8 sequence, or
// U+FFFD for a byte that starts none.
std::string character_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  const std::string_view piece = s.substr(at, length);
  if (piece.size() == length && common::is_valid_utf8(piece)) return std::string(piece);
  return "\xEF\xBF\xBD";
}

// A number without a point or exponent too long for an int64 has no other
// reading; one with a point reads as a double, saturating to infinity.
Result<Token, EnterpriseError> number_token(std::string_view digits, bool is_float) {
  Token t;
  if (!is_float) {
    t.kind = TokenKind::IntLit;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t.integer);
    if (ec == std::errc::result_out_of_range) {
      return Err(failure("invalid integer literal: number too large to fit in target type"));
    }
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      return Err(failure("invalid integer literal: invalid digit found in string"));
    }
    return t;
  }
  t.kind = TokenKind::FloatLit;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t.number);
  if (ec == std::errc::result_out_of_range) {
    // No exponent: out of range is past the largest double (an integer part
    // of more than 308 digits) or below the smallest (only zeros before it).
    const bool tiny = digits.find_first_not_of("0.") == std::string_view::npos ||
                      digits.substr(0, digits.find('.')).find_first_not_of('0') == std::string_view::npos;
    t.number = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return t;
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Err(failure("invalid float literal: invalid float literal"));
  }
  return t;
}

Result<std::vector<Token>, EnterpriseError> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto simple = [&](TokenKind kind, std::size_t width) {
    tokens.push_back(Token{kind, {}, 0, 0});
    i += width;
  };
  while (i < n) {
    if (const std::size_t ws = common::white_space_at(s, i); ws != 0) {
      i += ws;
      continue;
    }
    const char c = s[i];
    const bool then_eq = i + 1 < n && s[i + 1] == '=';
    switch (c) {
      case '!':
        if (!then_eq) return Err(failure("expected '!=' but found single '!'"));
        simple(TokenKind::Ne, 2);
        continue;
      case '=':
        if (!then_eq) return Err(failure("expected '==' but found single '='"));
        simple(TokenKind::Eq, 2);
        continue;
      case '<': simple(then_eq ? TokenKind::Le : TokenKind::Lt, then_eq ? 2 : 1); continue;
      case '>': simple(then_eq ? TokenKind::Ge : TokenKind::Gt, then_eq ? 2 : 1); continue;
      case '.': simple(TokenKind::Dot, 1); continue;
      case '"': {
        const std::size_t close = s.find('"', i + 1);
        if (close == std::string_view::npos) return Err(failure("unterminated string literal"));
        tokens.push_back(Token{TokenKind::StringLit, s.substr(i + 1, close - i - 1), 0, 0});
        i = close + 1;
        continue;
      }
      default: break;
    }
    if (is_digit(c)) {
      std::size_t j = i;
      while (j < n && is_digit(s[j])) ++j;
      bool is_float = false;
      if (j + 1 < n && s[j] == '.' && is_digit(s[j + 1])) {
        is_float = true;
        ++j;
        while (j < n && is_digit(s[j])) ++j;
      }
      QV_TRY_ASSIGN(Token t, number_token(s.substr(i, j - i), is_float));
      tokens.push_back(t);
      i = j;
      continue;
    }
    if (is_ident_start(c)) {
      std::size_t j = i;
      while (j < n && is_ident_char(s[j])) ++j;
      const std::string_view word = s.substr(i, j - i);
      TokenKind kind = TokenKind::Ident;
      if (word == "true") kind = TokenKind::True;
      else if (word == "false") kind = TokenKind::False;
      else if (word == "AND") kind = TokenKind::And;
      else if (word == "OR") kind = TokenKind::Or;
      else if (word == "NOT") kind = TokenKind::Not;
      tokens.push_back(Token{kind, word, 0, 0});
      i = j;
      continue;
    }
    return Err(failure("unexpected character: " + character_at(s, i)));
  }
  tokens.push_back(Token{});
  return tokens;
}

// The program in postfix order: each instruction takes its operands from
// the value stack and pushes its result.
struct Instruction {
  enum class Op : std::uint8_t { Literal, Path, Compare, And, Or, Not };
  Op op = Op::Literal;
  TokenKind compare = TokenKind::Eq;  // Compare: Eq .. Lt
  Value literal;
  std::string_view head;
  std::optional<std::string_view> member;
};

class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  Result<std::vector<Instruction>, EnterpriseError> parse() {
    QV_TRY(or_expression());
    if (peek().kind != TokenKind::Eof) return Err(failure("unexpected token after expression: " + render(peek())));
    return std::move(program_);
  }

 private:
  const Token& peek() const { return tokens_[pos_]; }
  const Token& next() { return tokens_[pos_ == tokens_.size() - 1 ? pos_ : pos_++]; }
  void emit(Instruction::Op op) { program_.push_back(Instruction{op, TokenKind::Eq, {}, {}, std::nullopt}); }

  Result<void, EnterpriseError> or_expression() {
    QV_TRY(and_expression());
    while (peek().kind == TokenKind::Or) {
      next();
      QV_TRY(and_expression());
      emit(Instruction::Op::Or);
    }
    return {};
  }

  Result<void, EnterpriseError> and_expression() {
    QV_TRY(not_expression());
    while (peek().kind == TokenKind::And) {
      next();
      QV_TRY(not_expression());
      emit(Instruction::Op::And);
    }
    return {};
  }

  // NOT NOT ... comparison: the NOTs are counted, not recursed into.
  Result<void, EnterpriseError> not_expression() {
    std::size_t nots = 0;
    while (peek().kind == TokenKind::Not) {
      next();
      ++nots;
    }
    QV_TRY(comparison());
    for (; nots > 0; --nots) emit(Instruction::Op::Not);
    return {};
  }

  Result<void, EnterpriseError> comparison() {
    QV_TRY(value());
    const TokenKind k = peek().kind;
    if (k == TokenKind::Eq || k == TokenKind::Ne || k == TokenKind::Ge || k == TokenKind::Gt || k == TokenKind::Le ||
        k == TokenKind::Lt) {
      next();
      QV_TRY(value());
      program_.push_back(Instruction{Instruction::Op::Compare, k, {}, {}, std::nullopt});
    }
    return {};
  }

  Result<void, EnterpriseError> value() {
    const Token& t = next();
    Instruction in;
    switch (t.kind) {
      case TokenKind::Ident:
        in.op = Instruction::Op::Path;
        in.head = t.text;
        if (peek().kind == TokenKind::Dot) {
          next();
          const Token& member = next();
          if (member.kind != TokenKind::Ident) return Err(failure("expected identifier after '.'"));
          in.member = member.text;
        }
        break;
      case TokenKind::StringLit: in.literal = Value(t.text); break;
      case TokenKind::IntLit: in.literal = Value(t.integer); break;
      case TokenKind::FloatLit: in.literal = Value(t.number); break;
      case TokenKind::True: in.literal = Value(true); break;
      case TokenKind::False: in.literal = Value(false); break;
      default: return Err(failure("unexpected token in value position: " + render(t)));
    }
    program_.push_back(std::move(in));
    return {};
  }

  const std::vector<Token>& tokens_;
  std::size_t pos_ = 0;
  std::vector<Instruction> program_;
};

Result<std::vector<Instruction>, EnterpriseError> compile(std::string_view source) {
  if (source.empty()) return Err(failure("expression must not be empty"));
  if (source.size() > kMaxExpressionBytes) {
    return Err(failure("expression exceeds maximum length of " + std::to_string(kMaxExpressionBytes) +
                       " characters (got " + std::to_string(source.size()) + ")"));
  }
  QV_TRY_ASSIGN(std::vector<Token> tokens, tokenize(source));
  return Parser(tokens).parse();
}

Value resolve(const Instruction& in, const EvaluationContext& ctx) {
  if (in.head == "user" && in.member) {
    if (*in.member == "user_id") return Value(ctx.user.user_id);
    const Value* v = ctx.user.attributes.get(*in.member);
    return v != nullptr ? *v : Value();
  }
  if (in.head == "env" && in.member) {
    const Value* v = ctx.environment.get(*in.member);
    return v != nullptr ? *v : Value();
  }
  if (in.head == "resource" && !in.member) return Value(ctx.resource);
  if (in.head == "action" && !in.member) return Value(ctx.action);
  return Value();
}

bool compare(TokenKind op, const Value& a, const Value& b) noexcept {
  if (op == TokenKind::Eq) return abac::abac_values_equal(a, b);
  if (op == TokenKind::Ne) return !abac::abac_values_equal(a, b);
  const auto order = abac::compare_numbers(a, b);
  if (!order) return false;
  switch (op) {
    case TokenKind::Ge: return *order >= 0;
    case TokenKind::Gt: return *order > 0;
    case TokenKind::Le: return *order <= 0;
    default: return *order < 0;
  }
}

Result<bool, EnterpriseError> run(const std::vector<Instruction>& program, const EvaluationContext& ctx) {
  std::vector<Value> stack;
  stack.reserve(program.size());
  for (const Instruction& in : program) {
    switch (in.op) {
      case Instruction::Op::Literal: stack.push_back(in.literal); break;
      case Instruction::Op::Path: stack.push_back(resolve(in, ctx)); break;
      case Instruction::Op::Compare: {
        const bool r = compare(in.compare, stack[stack.size() - 2], stack.back());
        stack.pop_back();
        stack.back() = Value(r);
        break;
      }
      case Instruction::Op::And:
      case Instruction::Op::Or: {
        const bool* right = stack.back().as_bool();
        const bool* left = stack[stack.size() - 2].as_bool();
        const bool is_and = in.op == Instruction::Op::And;
        if (left == nullptr || right == nullptr) {
          return Err(failure(is_and ? "AND requires boolean operands" : "OR requires boolean operands"));
        }
        const bool r = is_and ? (*left && *right) : (*left || *right);
        stack.pop_back();
        stack.back() = Value(r);
        break;
      }
      case Instruction::Op::Not: {
        const bool* operand = stack.back().as_bool();
        if (operand == nullptr) return Err(failure("NOT requires a boolean operand"));
        stack.back() = Value(!*operand);
        break;
      }
    }
  }
  const bool* result = stack.back().as_bool();
  if (result == nullptr) {
    return Err(failure("expression must evaluate to a boolean, got " + nodes::value_debug_text(stack.back())));
  }
  return *result;
}

}  // namespace

Result<void, EnterpriseError> validate_expression(std::string_view source) {
  QV_TRY(compile(source));
  return {};
}

Result<bool, EnterpriseError> evaluate_expression(std::string_view source, const EvaluationContext& context) {
  QV_TRY_ASSIGN(std::vector<Instruction> program, compile(source));
  return run(program, context);
}

}  // namespace quorvel::enterprise::policy
