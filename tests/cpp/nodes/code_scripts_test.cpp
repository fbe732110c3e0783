// The interpreters' scripts, held whole (they are an interface with python3
// and node), the name lists inside them, the import list extension and the
// command allow list.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nodes/code/code_scripts.hpp"

namespace {

using namespace quorvel::nodes::code;

// "print(1)" in Base64.
constexpr const char* kCode = "print(1)";
// Must change together with kCode. The expected JavaScript spells the same Base64 out again, so
// that copy has to follow too.
constexpr const char* kCodeB64 = "cHJpbnQoMSk=";

// The comparison is exact, so any change to the script's wording or spacing must be repeated here.
// The script takes the result descriptor out of the environment before the code runs. Imports are
// checked only at depth 0, so modules that an allowed module loads in turn, at depth 1 or more,
// pass the check. An output name the code never set is read with get and becomes None, so it is
// still present in the result.
TEST(CodeScripts, PythonScriptWhole) {
  const std::string expected = std::string(R"PY(import sys, json, base64, os

_result_fd = int(os.environ.pop('QUORVEL_RESULT_FD'))
os.set_inheritable(_result_fd, False)
_blocked = {'os', 'sys', 'subprocess', 'socket', 'requests', 'urllib', 'shutil', 'glob', 'pathlib', 'importlib', 'ctypes', 'signal', 'multiprocessing', 'threading', 'http', 'ftplib', 'smtplib', 'telnetlib', 'xmlrpc', 'pickle', 'shelve', 'marshal', 'code', 'codeop', 'compile', 'compileall', 'py_compile'}
_allowed = {'json', 'it\'s'}
_original_import = __builtins__.__import__ if hasattr(__builtins__, '__import__') else __import__
_import_depth = 0

def _restricted_import(name, *args, **kwargs):
    global _import_depth
    top_level = name.split('.')[0]
    if _import_depth == 0:
        if top_level in _blocked:
            raise ImportError("Import of '" + name + "' is not allowed")
        if not top_level.startswith('_') and top_level not in _allowed:
            raise ImportError("Import of '" + name + "' is not allowed")
    _import_depth += 1
    try:
        return _original_import(name, *args, **kwargs)
    finally:
        _import_depth -= 1

if hasattr(__builtins__, '__import__'):
    __builtins__.__import__ = _restricted_import
else:
    import builtins
    builtins.__import__ = _restricted_import

_input_data = json.loads(sys.stdin.read())
_locals = dict(_input_data)
_user_code = base64.b64decode(')PY") + kCodeB64 + R"PY(').decode('utf-8')
exec(_user_code, {}, _locals)
_output_vars = ['x', 'y']
_result = {k: _locals.get(k) for k in _output_vars}
with open(_result_fd, 'w', encoding='utf-8') as _channel:
    _channel.write(json.dumps(_result, default=str))
)PY";
  // The name it's must arrive in the script as 'it\'s', or its quote would end the Python string
  // early.
  EXPECT_EQ(build_python_script(kCode, {"json", "it's"}, {"x", "y"}), expected);
}

// Only the console block differs between the two forms of the script, so it is passed in. Each
// block must declare _console_lines, because the end handler joins that array whether or not
// anything was captured. Undefined outputs are turned into null since JSON.stringify would leave
// them out. The write loop advances by the count writeSync returns, as one call may write only
// part of the buffer.
std::string js_expected(const std::string& console_block) {
  return std::string(R"JS("use strict";

// The result goes out on the descriptor the node passed, never on
// standard output, which belongs to the code.
const _fs = require('fs');
const _resultFd = Number(process.env.QUORVEL_RESULT_FD);
delete process.env.QUORVEL_RESULT_FD;

// Remove dangerous globals
delete globalThis.require;
if (typeof process !== 'undefined') {
    // Remove only explicitly dangerous methods; keep internals intact
    const _dangerous = ['binding', 'dlopen', 'chdir', 'umask', 'kill',
                        'setuid', 'setgid', 'seteuid', 'setegid',
                        'setgroups', 'initgroups', 'disconnect'];
    for (const k of _dangerous) {
        try { delete process[k]; } catch(e) {}
    }
}
)JS") + console_block +
         R"JS(// Read input from stdin
const _chunks = [];
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => _chunks.push(chunk));
process.stdin.on('end', () => {
    try {
        const _inputData = JSON.parse(_chunks.join(''));

        // Assign inputs as global variables
        for (const [k, v] of Object.entries(_inputData)) {
            globalThis[k] = v;
        }

        // Decode and execute user code
        const _userCode = Buffer.from('cHJpbnQoMSk=', 'base64').toString('utf-8');
        const _fn = new Function(_userCode);
        _fn.call(globalThis);

        // Extract output vars
        const _outputVars = ['a\\b', 'c\nd'];
        const _result = {};
        for (const name of _outputVars) {
            _result[name] = globalThis[name] !== undefined ? globalThis[name] : null;
        }

        // Write the result to its channel
        const _out = Buffer.from(JSON.stringify({
            outputs: _result,
            console_output: _console_lines.join('\n')
        }), 'utf8');
        for (let _at = 0; _at < _out.length;) _at += _fs.writeSync(_resultFd, _out, _at);
        _fs.closeSync(_resultFd);
    } catch(e) {
        process.stderr.write('JavaScript execution error: ' + e.message + '\n');
        if (e.stack) process.stderr.write(e.stack + '\n');
        process.exit(1);
    }
});
)JS";
}

TEST(CodeScripts, JsScriptWholeWithAndWithoutConsoleCapture) {
  // The raw literal opens with a line feed and ends with a blank line; both are part of the
  // expected script.
  const std::string capture = R"JS(
const _console_lines = [];
const _origLog = console.log;
const _origWarn = console.warn;
const _origError = console.error;
console.log = (...args) => { _console_lines.push(args.map(String).join(' ')); };
console.warn = (...args) => { _console_lines.push('[WARN] ' + args.map(String).join(' ')); };
console.error = (...args) => { _console_lines.push('[ERROR] ' + args.map(String).join(' ')); };

)JS";
  EXPECT_EQ(build_js_script(kCode, {"a\\b", "c\nd"}, true), js_expected(capture));
  // Without capture the array is declared but stays empty, so console_output is "" and the console
  // functions are left as they were.
  EXPECT_EQ(build_js_script(kCode, {"a\\b", "c\nd"}, false), js_expected("\nconst _console_lines = [];\n\n"));
}

TEST(CodeScripts, NameListQuoting) {
  EXPECT_EQ(quoted_name_list({}), "");
  EXPECT_EQ(quoted_name_list({"a", "b"}), "'a', 'b'");
  // Quote, backslash and carriage return are each escaped, since any of them would break or alter
  // a single-quoted literal. The C++ literals double each backslash: the list really holds 'a\\b'
  // for the name a\b.
  EXPECT_EQ(quoted_name_list({"it's", "a\\b", "c\rd"}), "'it\\'s', 'a\\\\b', 'c\\rd'");
}

TEST(CodeScripts, AllowedImportsExtension) {
  // Of the four names only numpy is new, and its repeat adds nothing: 22 defaults + 1 = 23.
  // Neither os.path nor the json already present lengthens the list.
  const auto out = extend_allowed_imports(default_allowed_imports(), {"numpy", "os.path", "json", "numpy"});
  ASSERT_EQ(out.size(), 23u);
  EXPECT_EQ(out.back(), "numpy");
  // Extending works on a copy, so the defaults still number 22 afterwards.
  EXPECT_EQ(default_allowed_imports().size(), 22u);
  EXPECT_EQ(blocked_imports().size(), 27u);
}

TEST(CommandAllowList, FileNames) {
  struct Case {
    const char* command;
    const char* name;
  };
  // Trailing slashes and "/." are passed over to reach the last real name. A path ending in ".."
  // has no file name and is not resolved to its parent, so "/usr/.." gives an empty string.
  const Case cases[] = {{"ls", "ls"},       {"/usr/bin/ls", "ls"}, {"/usr/bin/ls/", "ls"}, {"/usr/bin/ls/.", "ls"},
                        {"/usr/..", ""},    {"/", ""},             {"..", ""},            {"a//b", "b"}};
  for (const auto& c : cases) EXPECT_EQ(command_file_name(c.command), c.name) << c.command;
}

TEST(CommandAllowList, Admission) {
  // The search path is passed in, so the test does not depend on the environment's PATH. It does
  // need sh to exist in these directories, with /bin/sh and /usr/bin/sh being the same file.
  const std::string path = "/usr/bin:/bin";
  struct Case {
    const char* command;
    std::vector<std::string> allowed;
    bool admitted;
  };
  // An entry admits a command by exact text, or by file name when the command is the very file
  // that the search path finds for that name. It does not work the other way round: the bare "ls"
  // is refused when the entry is "/bin/ls".
  const Case cases[] = {
      {"sh", {"sh"}, true},
      {"/bin/sh", {"sh"}, true},        // the sh PATH finds, by another path
      {"/usr/bin/sh", {"sh"}, true},
      {"/", {"/"}, true},               // exact text
      {"ls -la", {"ls"}, false},        // the whole text is the program name
      {"ls", {"/bin/ls"}, false},
      {"/tmp/quorvel-x/sh", {"sh"}, false},  // same name, another file
      {"rm", {"ls", "cat"}, false},
      {"cat", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(check_command_allowed(c.command, c.allowed, path)), c.admitted) << c.command;
  }
  // A real copy of sh under the entry's name is still another file.
  char dir[] = "/tmp/quorvel_allow_XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so dir has to be a writable array. The
  // assertion stops the test before anything is copied to a directory that was not created.
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string copy = std::string(dir) + "/sh";
  std::filesystem::copy_file("/bin/sh", copy);
  // The copy is made executable, so a refusal cannot be put down to a file that could not run.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  EXPECT_FALSE(check_command_allowed(copy, {"sh"}, path));
  std::filesystem::remove_all(dir);

  auto refused = check_command_allowed("rm", {"ls", "cat"}, path);
  ASSERT_FALSE(refused);
  // The message names the refused command and lists the allowed ones in the order given.
  EXPECT_EQ(refused.error().to_string(),
            "node execution failed: command 'rm' is not in the allowed commands list: [ls, cat]");
}

}  // namespace
