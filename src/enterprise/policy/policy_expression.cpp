/*
 * Checks and evaluates the small boolean language of custom policy rules. Source text becomes
 * tokens, the parser checks them and emits postfix instructions, and a stack machine runs those
 * against the request context. Validation takes the same path without a program, so it accepts
 * exactly the grammar that evaluation accepts, but it sees neither types nor names. Tokens and
 * instructions view the source, which must stay alive for the whole call. A program may run only
 * after compile has succeeded, because the machine relies on the parser for having enough operands
 * on its stack.
 */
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
#include "core/value/value_debug.hpp"
#include "enterprise/abac/abac_evaluator.hpp"

namespace quorvel::enterprise::policy {

using core::Value;

namespace {

enum class TokenKind : std::uint8_t {
  Ident, StringLit, IntLit, FloatLit, True, False, Dot, Eq, Ne, Ge, Gt, Le, Lt, And, Or, Not, Eof,
};

// Indexed by the number of the TokenKind, so both lists must keep the same order. The names show
// up in parser messages through render.
constexpr std::string_view kTokenNames[] = {"Ident", "StringLit", "IntLit", "FloatLit", "True", "False",
                                            "Dot",   "Eq",        "Ne",     "Ge",       "Gt",   "Le",
                                            "Lt",    "And",       "Or",     "Not",      "Eof"};

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string_view text;  // Ident, StringLit: a view into the source
  // `kind` tells which member may be read: `integer` for IntLit, `number` for FloatLit, neither
  // for the other kinds.
  union {
    std::int64_t integer;  // IntLit
    double number;         // FloatLit
  };
};

Token token(TokenKind kind, std::string_view text = {}) {
  Token t;
  // Gives the union a defined value even for kinds that carry no number, since tokens are copied
  // whole into the list.
  t.integer = 0;
  t.kind = kind;
  t.text = text;
  return t;
}

EnterpriseError failure(std::string message) { return EnterpriseError::policy_expression(std::move(message)); }

// Builds the token's form for error messages: the kind's name, with the content in parentheses
// where there is one, such as IntLit(3) or plain Eof.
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
  // The lead byte gives the expected length, and substr cuts at the end of the source. A sequence
  // that is cut short therefore fails the size test below and becomes U+FFFD.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  const std::string_view piece = s.substr(at, length);
  if (piece.size() == length && common::is_valid_utf8(piece)) return std::string(piece);
  return "\xEF\xBF\xBD";
}

// A number without a point or exponent too long for an int64 has no other
// reading; one with a point reads as a double, saturating to infinity.
Result<Token, EnterpriseError> number_token(std::string_view digits, bool is_float) {
  Token t = token(TokenKind::IntLit);
  if (!is_float) {
    t.kind = TokenKind::IntLit;
    // The tokenizer passes digits only, so there are no negative literals: in "-5" the minus sign
    // is already refused as an unexpected character. The largest integer accepted is
    // 9223372036854775807.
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
    // from_chars reports both ends of the range with the same code and leaves the number unset, so
    // the digits decide: "0." with 400 zeros and a 1 becomes 0, while a 400-digit integer part
    // starting with 1 becomes infinity.
    t.number = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return t;
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Err(failure("invalid float literal: invalid float literal"));
  }
  return t;
}

// Fills `tokens` (cleared first).
Result<void, EnterpriseError> tokenize(std::string_view s, std::vector<Token>& tokens) {
  tokens.clear();
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto simple = [&](TokenKind kind, std::size_t width) {
    tokens.push_back(token(kind));
    i += width;
  };
  // Each pass either consumes at least one byte or returns an error, so the loop ends. The
  // `continue` statements inside the switch go on with this loop; only the default case falls
  // through to numbers and words.
  while (i < n) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    if (const std::size_t ws = common::white_space_at(s, i); ws != 0) {
      i += ws;
      continue;
    }
    const char c = s[i];
    // Looking one byte ahead makes the longer operator win: "<=" is one Le token, not Lt followed
    // by a stray "=".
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
        // There are no escapes: the text runs to the next quote and a backslash is an ordinary
        // character, so a literal cannot contain a double quote. Two adjacent quotes give an empty
        // text.
        const std::size_t close = s.find('"', i + 1);
        if (close == std::string_view::npos) return Err(failure("unterminated string literal"));
        tokens.push_back(token(TokenKind::StringLit, s.substr(i + 1, close - i - 1)));
        i = close + 1;
        continue;
      }
      default: break;
    }
    if (is_digit(c)) {
      std::size_t j = i;
      while (j < n && is_digit(s[j])) ++j;
      bool is_float = false;
      // A point belongs to the number only when a digit follows. "3.x" gives IntLit, Dot, Ident,
      // and "1.2.3" gives FloatLit, Dot, IntLit; the parser then refuses both at the Dot.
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
      // Keywords are matched with exact case. A lower-case "and" stays an identifier, so "true and
      // false" fails in the parser as an unexpected token after the expression.
      if (word == "true") kind = TokenKind::True;
      else if (word == "false") kind = TokenKind::False;
      else if (word == "AND") kind = TokenKind::And;
      else if (word == "OR") kind = TokenKind::Or;
      else if (word == "NOT") kind = TokenKind::Not;
      tokens.push_back(token(kind, word));
      i = j;
      continue;
    }
    return Err(failure("unexpected character: " + character_at(s, i)));
  }
  // The parser reads the current token without a bounds check and relies on this end mark being
  // last.
  tokens.push_back(token(TokenKind::Eof));
  return {};
}

// The program in postfix order: each instruction takes its operands from
// the value stack and pushes its result. Texts are views into the source.
struct Instruction {
  enum class Op : std::uint8_t { Literal, Text, Path, Compare, And, Or, Not };
  Op op = Op::Literal;
  TokenKind compare = TokenKind::Eq;  // Compare: Eq .. Lt
  Value literal;                      // Literal: a number or a boolean
  std::string_view head;              // Text: the text; Path: the head
  std::optional<std::string_view> member;
};

// Without a program the parser only checks the grammar and emits nothing
// (validation keeps no program). Each rule returns false after setting
// `error_`.
class Parser {
 public:
  Parser(const std::vector<Token>& tokens, std::vector<Instruction>* program) : tokens_(tokens), program_(program) {}

  Result<void, EnterpriseError> parse() {
    if (!or_expression()) return Err(std::move(*error_));
    // Whatever the grammar could not use is an error. This is also where chained comparisons end
    // up: "1 < 2 < 3" stops at the second Lt.
    if (peek().kind != TokenKind::Eof) return Err(failure("unexpected token after expression: " + render(peek())));
    return {};
  }

 private:
  const Token& peek() const { return tokens_[pos_]; }
  // On the final Eof the position stays put, so reading past the end keeps returning Eof instead
  // of leaving the list.
  const Token& next() { return tokens_[pos_ == tokens_.size() - 1 ? pos_ : pos_++]; }
  void emit(Instruction::Op op, TokenKind compare = TokenKind::Eq) {
    if (program_ != nullptr) program_->push_back(Instruction{op, compare, {}, {}, std::nullopt});
  }
  bool fail(std::string message) {
    error_ = failure(std::move(message));
    return false;
  }

  // The loosest level of the grammar: OR holds ANDs, AND holds NOTs, NOT holds a comparison. Each
  // operator is emitted after both its operands, so "true OR false AND false" becomes true, false,
  // false, And, Or and yields true. Repeated operators group from the left.
  bool or_expression() {
    if (!and_expression()) return false;
    while (peek().kind == TokenKind::Or) {
      next();
      if (!and_expression()) return false;
      emit(Instruction::Op::Or);
    }
    return true;
  }

  bool and_expression() {
    if (!not_expression()) return false;
    while (peek().kind == TokenKind::And) {
      next();
      if (!not_expression()) return false;
      emit(Instruction::Op::And);
    }
    return true;
  }

  // NOT NOT ... comparison: the NOTs are counted, not recursed into.
  bool not_expression() {
    // Counting keeps the call depth fixed however many NOTs the source holds. They are emitted
    // after the comparison, so "NOT 1 == 2" negates the result of the whole comparison. Pairs are
    // not cancelled: "NOT NOT 3" still fails for lack of a boolean.
    std::size_t nots = 0;
    while (peek().kind == TokenKind::Not) {
      next();
      ++nots;
    }
    if (!comparison()) return false;
    for (; nots > 0; --nots) emit(Instruction::Op::Not);
    return true;
  }

  bool comparison() {
    if (!value()) return false;
    // The operator is optional, so a lone value such as "true" is a complete expression. Both
    // sides are plain values, which means "true == NOT false" is refused.
    const TokenKind k = peek().kind;
    if (k == TokenKind::Eq || k == TokenKind::Ne || k == TokenKind::Ge || k == TokenKind::Gt || k == TokenKind::Le ||
        k == TokenKind::Lt) {
      next();
      if (!value()) return false;
      emit(Instruction::Op::Compare, k);
    }
    return true;
  }

  bool value() {
    const Token& t = next();
    Instruction in;
    switch (t.kind) {
      case TokenKind::Ident:
        in.op = Instruction::Op::Path;
        in.head = t.text;
        // At most one member is read, so "user.a.b" leaves a Dot over and is refused. Keywords are
        // not identifiers, so "user.NOT" fails as well. Unknown names pass here and are settled
        // only in resolve.
        if (peek().kind == TokenKind::Dot) {
          next();
          const Token& member = next();
          if (member.kind != TokenKind::Ident) return fail("expected identifier after '.'");
          in.member = member.text;
        }
        break;
      case TokenKind::StringLit:
        in.op = Instruction::Op::Text;
        in.head = t.text;
        break;
      // The instruction's default operation is Literal, so the number and boolean cases set
      // nothing but the value.
      case TokenKind::IntLit: in.literal = Value(t.integer); break;
      case TokenKind::FloatLit: in.literal = Value(t.number); break;
      case TokenKind::True: in.literal = Value(true); break;
      case TokenKind::False: in.literal = Value(false); break;
      default: return fail("unexpected token in value position: " + render(t));
    }
    if (program_ != nullptr) program_->push_back(std::move(in));
    return true;
  }

  const std::vector<Token>& tokens_;
  std::vector<Instruction>* program_;
  std::size_t pos_ = 0;
  std::optional<EnterpriseError> error_;
};

// Checks `source` and, given a program, fills it (cleared first).
Result<void, EnterpriseError> compile(std::string_view source, std::vector<Instruction>* program) {
  if (source.empty()) return Err(failure("expression must not be empty"));
  if (source.size() > kMaxExpressionBytes) {
    return Err(failure("expression exceeds maximum length of " + std::to_string(kMaxExpressionBytes) +
                       " characters (got " + std::to_string(source.size()) + ")"));
  }
  // The token list of the last call on this thread, reused so that a call
  // allocates nothing once warm; tokens only view the source.
  thread_local std::vector<Token> tokens;
  // Until tokenize clears it, the list still holds views into the source of an earlier call, so
  // nothing may read it before this step.
  QV_TRY(tokenize(source, tokens));
  // On failure the program may hold old or half-written instructions; callers must look at the
  // result before running it.
  if (program != nullptr) program->clear();
  return Parser(tokens, program).parse();
}

// Names that lead nowhere give a default Value instead of an error, so a misspelt attribute is not
// reported by name.
Value resolve(const Instruction& in, const EvaluationContext& ctx) {
  if (in.head == "user" && in.member) {
    // The context's own user id is looked at first and hides any attribute that is also called
    // "user_id".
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
  // Without an order between the two values all four ordering operators are false. So "NOT a < b"
  // is not the same as "a >= b": for such a pair the first is true and the second false.
  if (!order) return false;
  switch (op) {
    case TokenKind::Ge: return *order >= 0;
    case TokenKind::Gt: return *order > 0;
    case TokenKind::Le: return *order <= 0;
    default: return *order < 0;
  }
}

// Expects an empty stack. For "1 < 2 AND true" it pushes 1 and 2, Compare replaces them with true,
// the literal true is pushed, and And leaves a single true. A program from a successful parse
// always ends with exactly one value.
Result<bool, EnterpriseError> run(const std::vector<Instruction>& program, const EvaluationContext& ctx,
                                  std::vector<Value>& stack) {
  for (const Instruction& in : program) {
    switch (in.op) {
      case Instruction::Op::Literal: stack.push_back(in.literal); break;
      case Instruction::Op::Text: stack.push_back(Value(in.head)); break;
      case Instruction::Op::Path: stack.push_back(resolve(in, ctx)); break;
      case Instruction::Op::Compare: {
        // The left operand was pushed first and lies below the right one. The result is computed
        // before the pop and then overwrites the left operand's slot.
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
        // Both sides have already been evaluated, so there is no short-circuit: "false AND 3" is
        // an error, not false.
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
  // The type of the whole expression is known only now: "3" passes validation but fails here.
  const bool* result = stack.back().as_bool();
  if (result == nullptr) {
    return Err(failure("expression must evaluate to a boolean, got " + core::value_debug_text(stack.back())));
  }
  return *result;
}

}  // namespace

// Success promises correct grammar only; evaluation can still fail on operands that are not
// boolean.
Result<void, EnterpriseError> validate_expression(std::string_view source) {
  return compile(source, nullptr);
}

Result<bool, EnterpriseError> evaluate_expression(std::string_view source, const EvaluationContext& context) {
  // Reused per thread like the tokens; the stack is emptied after each
  // call, so no value outlives it.
  thread_local std::vector<Instruction> program;
  thread_local std::vector<Value> stack;
  // A compile error returns from here, before the stack is touched, so it is still empty for the
  // next call.
  QV_TRY(compile(source, &program));
  auto result = run(program, context, stack);
  // Needed after errors as well, because a failed run leaves its operands behind and the next run
  // expects an empty stack. The result holds its own bool or error, so clearing does not affect
  // it.
  stack.clear();
  return result;
}

}  // namespace quorvel::enterprise::policy
