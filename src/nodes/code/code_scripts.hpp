// What the code nodes hand their interpreters and how a command is admitted:
// the generated Python and JavaScript scripts (their text is an interface
// with the interpreters, held whole in tests), the import lists, and the
// allow-list test of SubprocessNode. Pure functions, safe from any thread,
// except check_command_allowed, which looks files up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"

namespace quorvel::nodes::code {

// The 22 modules user code may import when nothing else is configured.
const std::vector<std::string>& default_allowed_imports();
// The 27 modules user code may never import directly.
const std::vector<std::string>& blocked_imports();

// Each name between single quotes (backslash, quote, CR and LF escaped),
// joined by ", "; empty for no names.
std::string quoted_name_list(const std::vector<std::string>& names);

// The script python3 runs: the result channel taken from the environment
// (QUORVEL_RESULT_FD, see common/process), import restriction, inputs from
// standard input, the code (Base64), the output variables as one JSON
// document on the result channel.
std::string build_python_script(std::string_view code, const std::vector<std::string>& allowed,
                                const std::vector<std::string>& output_vars);

// The script node runs: the result channel, dangerous globals removed, the
// console block, inputs as globals, the code (Base64) as a function body,
// {"outputs", "console_output"} as one JSON document on the result channel.
std::string build_js_script(std::string_view code, const std::vector<std::string>& output_vars, bool console_capture);

// `configured` extended by each requested name whose top level (the text
// before the first ".") is not blocked and which is not listed yet.
std::vector<std::string> extend_allowed_imports(std::vector<std::string> configured,
                                                const std::vector<std::string>& requested);

// The last normal path component of `command` (trailing "/" and "."
// components passed over); empty when there is none ("/", "..").
std::string_view command_file_name(std::string_view command);

// Admits `command` when it equals an entry exactly, or when its file name
// equals an entry and both resolve through `path` (the child's PATH) to the
// same file (device and inode): "/tmp/x/ls" does not pass for "ls" unless it
// is the ls that PATH finds. Otherwise ExecutionFailed "command '<command>'
// is not in the allowed commands list: [<entries joined by ", ">]".
Result<void, core::NodeError> check_command_allowed(std::string_view command, const std::vector<std::string>& allowed,
                                                    std::string_view path);

}  // namespace quorvel::nodes::code
