#include "nodes/code/syntax_checks.hpp"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml++/toml.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include "core/value/json.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::code {

namespace {

core::Value problem(std::uint64_t line, std::string_view message) {
  return code_validation_error_json(line, 1, message);
}

char opener_of(char closing) { return closing == ')' ? '(' : closing == ']' ? '[' : '{'; }

std::string unexpected_text(char closing) {
  switch (closing) {
    case ')': return "Unexpected closing parenthesis ')'";
    case ']': return "Unexpected closing bracket ']'";
    default: return "Unexpected closing brace '}'";
  }
}

}  // namespace

core::Array check_brackets(std::string_view text) {
  core::Array errors;
  struct Open {
    char bracket;
    std::uint64_t line;
  };
  std::vector<Open> stack;
  std::uint64_t line = 1;
  char quote = 0;
  bool escaped = false;
  // Bytes stand for characters here: every character tested is ASCII, and
  // no byte of a multi-byte UTF-8 sequence is.
  for (char c : text) {
    if (escaped) {
      escaped = false;
    } else if (quote != 0) {
      if (c == '\\') {
        escaped = true;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      stack.push_back({c, line});
    } else if (c == ')' || c == ']' || c == '}') {
      if (stack.empty()) {
        errors.push_back(problem(line, unexpected_text(c)));
      } else {
        const char open = stack.back().bracket;
        stack.pop_back();
        if (open != opener_of(c)) {
          errors.push_back(problem(line, std::string("Mismatched bracket: expected closing for '") + open +
                                             "', got '" + c + "'"));
        }
      }
    }
    if (c == '\n') ++line;
  }
  if (quote != 0) errors.push_back(problem(line, "Unclosed string literal"));
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    errors.push_back(problem(it->line, std::string("Unclosed bracket '") + it->bracket + "'"));
  }
  return errors;
}

SyntaxCheck check_python_source(std::string_view text) {
  SyntaxCheck out;
  out.errors = check_brackets(text);
  char indent = 0;
  std::uint64_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++number;
    if (line.find_first_not_of(" \t\r\v\f") == std::string_view::npos) continue;
    const char first = line.front();
    if (first != ' ' && first != '\t') continue;
    if (indent == 0) {
      indent = first;
    } else if (first != indent) {
      out.warnings.push_back(problem(number, "Mixed tabs and spaces in indentation"));
      break;
    }
  }
  return out;
}

SyntaxCheck check_toml_source(std::string_view text) {
  SyntaxCheck out;
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto line = e.source().begin.line;
    out.errors.push_back(problem(line == 0 ? 1 : line, e.description()));
  }
  return out;
}

SyntaxCheck check_json_source(std::string_view text) {
  SyntaxCheck out;
  auto parsed = core::json::read(text);
  if (!parsed) {
    const auto& e = parsed.error();
    out.errors.push_back(code_validation_error_json(e.line, e.column, e.to_string()));
  }
  return out;
}

namespace {

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("collections nest deeper than " + std::to_string(kMaxYamlDepth) + " levels") {}
};

// Counts nesting from the parser's events; builds no tree.
class DepthCounter final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    enter();
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    enter();
  }
  void OnMapEnd() override { --depth_; }

 private:
  void enter() {
    if (++depth_ > kMaxYamlDepth) throw TooDeep();
  }
  int depth_ = 0;
};

}  // namespace

SyntaxCheck check_yaml_source(std::string_view text) {
  SyntaxCheck out;
  std::string message;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    DepthCounter counter;
    if (parser.HandleNextDocument(counter) && parser.HandleNextDocument(counter)) {
      message = "expected a single document in the stream, but found more";
    }
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (!message.empty()) out.errors.push_back(problem(1, message));
  return out;
}

}  // namespace quorvel::nodes::code
