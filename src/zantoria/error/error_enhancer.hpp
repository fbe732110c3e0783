// ErrorEnhancer: turns a ZantoriaError and what the caller knows about the
// failed operation into a message, a context line and, where one helps, a
// suggestion of how to fix it. Diagnostics and the Python class of the same
// name call it.
//
// The context may hold the statement and its parameter values: it is for the
// caller that asked, never for a log line. Driver texts inside the message
// and the suggestions are redacted and URL-masked like the error's display.
//
// Pure and thread-safe; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

// What the caller knows; every member may be empty.
struct ErrorContext {
  std::vector<std::string> params;
  std::vector<std::string> known_columns;
  std::optional<std::string> model;
  std::optional<std::string> table;
  std::optional<std::string> sql;
  std::optional<std::string> connection_url;  // masked wherever it is shown
};

struct EnhancedError {
  std::string original_message;
  std::string context;
  std::optional<std::string> suggestion;

  friend bool operator==(const EnhancedError&, const EnhancedError&) = default;
};

class ErrorEnhancer {
 public:
  static EnhancedError enhance(const ZantoriaError& error, const ErrorContext& context);
};

namespace error_enhancer {

// "model: M, table: T" from what is given, or "no additional context".
std::string default_context(const ErrorContext& context);

// "Did you mean column 'name'?" for the known column nearest (fewer than 3
// character edits) to the name the message quotes, or to its text after the
// last colon; the first column wins a tie. None without known columns or a
// near one.
std::optional<std::string> suggest_column(std::string_view message, const std::vector<std::string>& known_columns);

}  // namespace error_enhancer

}  // namespace quorvel::zantoria
