/*
 * Generates the Python and JavaScript programs that wrap user code, and decides whether a command
 * may be run. Both programs follow one path: take the result descriptor from the environment,
 * restrict the interpreter, read the inputs as JSON from standard input, run the embedded code,
 * then write the named output variables to that descriptor. The script's own modules are loaded
 * before the restrictions take hold, because the Python import check would refuse `os` and `sys`.
 * The command check tries the exact text first and looks up files only when that fails.
 */
#include "nodes/code/code_scripts.hpp"

#include <sys/stat.h>

#include "common/hash.hpp"
#include "common/process/child_process.hpp"

namespace quorvel::nodes::code {

const std::vector<std::string>& default_allowed_imports() {
  static const std::vector<std::string> names = {
      "json",     "math",   "datetime",   "time",     "re",       "collections", "itertools", "functools",
      "string",   "typing", "hashlib",    "base64",   "decimal",  "fractions",   "statistics", "operator",
      "copy",     "enum",   "dataclasses", "textwrap", "unicodedata", "pprint"};
  return names;
}

// Entries are compared with the part of a module name before its first dot, so "http" also covers
// "http.client". The generated script tests this list before the allowed one, so a name on both is
// refused.
const std::vector<std::string>& blocked_imports() {
  static const std::vector<std::string> names = {
      "os",        "sys",     "subprocess", "socket",  "requests", "urllib",  "shutil",   "glob",       "pathlib",
      "importlib", "ctypes",  "signal",     "multiprocessing", "threading", "http", "ftplib", "smtplib", "telnetlib",
      "xmlrpc",    "pickle",  "shelve",     "marshal", "code",     "codeop",  "compile",  "compileall", "py_compile"};
  return names;
}

// These escapes mean the same in Python and JavaScript literals, so both builders share them. The
// name a'b comes out as 'a\'b'; unescaped, its quote would end the literal and the rest would be
// read as script.
std::string quoted_name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    for (char c : names[i]) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
      }
    }
    out += '\'';
  }
  return out;
}

std::string build_python_script(std::string_view code, const std::vector<std::string>& allowed,
                                const std::vector<std::string>& output_vars) {
  std::string s;
  s.reserve(2048 + code.size() * 4 / 3);
  s += "import sys, json, base64, os\n\n";
  // The result goes out on the descriptor the node passed, never on
  // standard output, which belongs to the code.
  s += "_result_fd = int(os.environ.pop('QUORVEL_RESULT_FD'))\n";
  s += "os.set_inheritable(_result_fd, False)\n";
  s += "_blocked = {" + quoted_name_list(blocked_imports()) + "}\n";
  s += "_allowed = {" + quoted_name_list(allowed) + "}\n";
  // `__builtins__` can be the builtins module or its plain dict. A dict has no `__import__`
  // attribute, hence the two branches here and where the replacement is installed.
  s += "_original_import = __builtins__.__import__ if hasattr(__builtins__, '__import__') else __import__\n";
  s += "_import_depth = 0\n\n";
  s += "def _restricted_import(name, *args, **kwargs):\n";
  s += "    global _import_depth\n";
  s += "    top_level = name.split('.')[0]\n";
  // Only an import made at depth 0 is checked. While it loads, the depth is above 0, so an allowed
  // module can import its own dependencies whatever the lists say. The `finally` restores the
  // depth when an import fails.
  s += "    if _import_depth == 0:\n";
  s += "        if top_level in _blocked:\n";
  s += "            raise ImportError(\"Import of '\" + name + \"' is not allowed\")\n";
  s += "        if not top_level.startswith('_') and top_level not in _allowed:\n";
  s += "            raise ImportError(\"Import of '\" + name + \"' is not allowed\")\n";
  s += "    _import_depth += 1\n";
  s += "    try:\n";
  s += "        return _original_import(name, *args, **kwargs)\n";
  s += "    finally:\n";
  s += "        _import_depth -= 1\n\n";
  s += "if hasattr(__builtins__, '__import__'):\n";
  s += "    __builtins__.__import__ = _restricted_import\n";
  s += "else:\n";
  s += "    import builtins\n";
  s += "    builtins.__import__ = _restricted_import\n\n";
  s += "_input_data = json.loads(sys.stdin.read())\n";
  s += "_locals = dict(_input_data)\n";
  s += "_user_code = base64.b64decode('";
  common::base64_encode_to(s, code);
  s += "').decode('utf-8')\n";
  // Names assigned at the top level land in `_locals`, which starts as the inputs: with input x =
  // 1 and code `y = x + 1`, output y is 2 and output x is 1. exec itself adds the builtins to the
  // empty globals, so the replaced `__import__` applies to the code.
  s += "exec(_user_code, {}, _locals)\n";
  s += "_output_vars = [" + quoted_name_list(output_vars) + "]\n";
  s += "_result = {k: _locals.get(k) for k in _output_vars}\n";
  s += "with open(_result_fd, 'w', encoding='utf-8') as _channel:\n";
  // Values JSON cannot express, such as a datetime, go out as their str() text. If the code raised
  // an exception, this step is not reached.
  s += "    _channel.write(json.dumps(_result, default=str))\n";
  return s;
}

std::string build_js_script(std::string_view code, const std::vector<std::string>& output_vars,
                            bool console_capture) {
  std::string s;
  s.reserve(3072 + code.size() * 4 / 3);
  s += "\"use strict\";\n\n";
  s += "// The result goes out on the descriptor the node passed, never on\n";
  s += "// standard output, which belongs to the code.\n";
  s += "const _fs = require('fs');\n";
  s += "const _resultFd = Number(process.env.QUORVEL_RESULT_FD);\n";
  s += "delete process.env.QUORVEL_RESULT_FD;\n\n";
  s += "// Remove dangerous globals\n";
  s += "delete globalThis.require;\n";
  s += "if (typeof process !== 'undefined') {\n";
  s += "    // Remove only explicitly dangerous methods; keep internals intact\n";
  s += "    const _dangerous = ['binding', 'dlopen', 'chdir', 'umask', 'kill',\n";
  s += "                        'setuid', 'setgid', 'seteuid', 'setegid',\n";
  s += "                        'setgroups', 'initgroups', 'disconnect'];\n";
  s += "    for (const k of _dangerous) {\n";
  s += "        try { delete process[k]; } catch(e) {}\n";
  s += "    }\n";
  s += "}\n";
  s += "\n";
  // With capture, console.warn('a', 1) becomes the line "[WARN] a 1" in `console_output`. Without
  // it, console calls print as usual, and the empty array is still declared because the result
  // reads it.
  if (console_capture) {
    s += "const _console_lines = [];\n";
    s += "const _origLog = console.log;\n";
    s += "const _origWarn = console.warn;\n";
    s += "const _origError = console.error;\n";
    s += "console.log = (...args) => { _console_lines.push(args.map(String).join(' ')); };\n";
    s += "console.warn = (...args) => { _console_lines.push('[WARN] ' + args.map(String).join(' ')); };\n";
    s += "console.error = (...args) => { _console_lines.push('[ERROR] ' + args.map(String).join(' ')); };\n";
  } else {
    s += "const _console_lines = [];\n";
  }
  s += "\n";
  s += "// Read input from stdin\n";
  s += "const _chunks = [];\n";
  s += "process.stdin.setEncoding('utf8');\n";
  s += "process.stdin.on('data', (chunk) => _chunks.push(chunk));\n";
  s += "process.stdin.on('end', () => {\n";
  s += "    try {\n";
  s += "        const _inputData = JSON.parse(_chunks.join(''));\n\n";
  s += "        // Assign inputs as global variables\n";
  s += "        for (const [k, v] of Object.entries(_inputData)) {\n";
  s += "            globalThis[k] = v;\n";
  s += "        }\n\n";
  s += "        // Decode and execute user code\n";
  s += "        const _userCode = Buffer.from('";
  common::base64_encode_to(s, code);
  s += "', 'base64').toString('utf-8');\n";
  // `new Function` compiles in the global scope and is not strict unless the code says so. An
  // assignment `x = 5` therefore creates the global that the output step looks up, while `const x
  // = 5` stays local to the function and comes out as null.
  s += "        const _fn = new Function(_userCode);\n";
  s += "        _fn.call(globalThis);\n\n";
  s += "        // Extract output vars\n";
  s += "        const _outputVars = [" + quoted_name_list(output_vars) + "];\n";
  s += "        const _result = {};\n";
  s += "        for (const name of _outputVars) {\n";
  s += "            _result[name] = globalThis[name] !== undefined ? globalThis[name] : null;\n";
  s += "        }\n\n";
  s += "        // Write the result to its channel\n";
  s += "        const _out = Buffer.from(JSON.stringify({\n";
  s += "            outputs: _result,\n";
  s += "            console_output: _console_lines.join('\\n')\n";
  s += "        }), 'utf8');\n";
  // `writeSync` may take only part of the buffer: if it accepts 65536 of 70000 bytes, the next
  // call starts at 65536. The offset counts bytes, which is why the text is first made a Buffer.
  s += "        for (let _at = 0; _at < _out.length;) _at += _fs.writeSync(_resultFd, _out, _at);\n";
  s += "        _fs.closeSync(_resultFd);\n";
  s += "    } catch(e) {\n";
  // Written straight to stderr because a captured console.error would only add to an array that is
  // no longer sent.
  s += "        process.stderr.write('JavaScript execution error: ' + e.message + '\\n');\n";
  s += "        if (e.stack) process.stderr.write(e.stack + '\\n');\n";
  s += "        process.exit(1);\n";
  s += "    }\n";
  s += "});\n";
  return s;
}

std::vector<std::string> extend_allowed_imports(std::vector<std::string> configured,
                                                const std::vector<std::string>& requested) {
  const auto& blocked = blocked_imports();
  for (const auto& name : requested) {
    const std::string_view top = std::string_view(name).substr(0, name.find('.'));
    bool skip = false;
    for (const auto& b : blocked) skip = skip || b == top;
    // Names appended earlier are in `configured` too, so one requested twice is added once. This
    // test compares whole names, the blocked test only the top level: "os.path" is dropped because
    // of "os".
    for (const auto& c : configured) skip = skip || c == name;
    if (!skip) configured.push_back(name);
  }
  return configured;
}

std::string_view command_file_name(std::string_view command) {
  // Walk the components from the end: empty ones (repeated "/") and "." are
  // passed over; ".." or nothing left means no file name.
  std::string_view rest = command;
  // "/usr/bin/ls/." sheds the "." and yields "ls"; "/" shrinks to nothing and yields empty. The
  // result is a view into `command` and must not outlive its text.
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty() || last == ".") {
      if (slash == std::string_view::npos) return {};
      rest = rest.substr(0, slash);
      continue;
    }
    if (last == "..") return {};
    return last;
  }
  return {};
}

namespace {

// stat follows symbolic links, so a link and its target count as one file. Inode numbers are
// unique only within a device, hence both comparisons. A path that cannot be looked up matches
// nothing.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

Result<void, core::NodeError> check_command_allowed(std::string_view command, const std::vector<std::string>& allowed,
                                                    std::string_view path) {
  for (const auto& entry : allowed) {
    // Entries containing a slash can match only here, since `name` below never contains one.
    if (entry == command) return {};
  }
  const std::string_view name = command_file_name(command);
  if (!name.empty()) {
    auto resolved = common::process::resolve_program(command, path);
    for (const auto& entry : allowed) {
      if (entry != name || !resolved) continue;
      auto entry_file = common::process::resolve_program(entry, path);
      if (entry_file && same_file(*resolved, *entry_file)) return {};
    }
  }
  std::string list;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) list += ", ";
    list += allowed[i];
  }
  return Err(core::NodeError::execution_failed("command '" + std::string(command) +
                                               "' is not in the allowed commands list: [" + list + "]"));
}

}  // namespace quorvel::nodes::code
