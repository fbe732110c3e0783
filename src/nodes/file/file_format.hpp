// What the file nodes share about file content: the content format and the
// write mode with their name parsers, the choice of a format from a file's
// extension, and the decoding and encoding of a whole file's bytes.
//
// Pure functions, safe from any thread. toml++ is the project's one TOML
// reader and writer; JSON goes through the engine's codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::file {

enum class FileFormat : std::uint8_t { Auto = 0, Text = 1, Binary = 2, Json = 3, Csv = 4, Toml = 5 };
enum class WriteMode : std::uint8_t { Overwrite = 0, Append = 1, Fail = 2 };

// "auto", "text", "binary", "json", "csv", "toml".
std::string_view format_name(FileFormat format) noexcept;

// Lower-cased (full Unicode), then "text"/"plain"/"txt", "binary"/"bin",
// "json", "csv", "toml"; anything else is Auto. Never fails.
FileFormat parse_file_format(std::string_view name);
// Lower-cased, then "append"; "fail"/"errorifexists"/"error_if_exists";
// anything else is Overwrite.
WriteMode parse_write_mode(std::string_view name);

// The format named by the extension of the path's last component (after its
// last ".", not a leading one); never Auto. Unknown or no extension: Binary.
FileFormat detect_file_format(std::string_view path);

// The extension of a file name as the file nodes see it: the text after the
// last "." unless that dot leads the name; empty when there is none, or the
// name is "..".
std::string_view file_name_extension(std::string_view name) noexcept;

// A whole file's bytes as a Value by format (Text a String, Binary Bytes,
// Json and Toml the document). Csv and Auto are refused.
Result<core::Value, core::NodeError> decode_file_content(std::string_view bytes, FileFormat format);

// A Value as a whole file's bytes by format. Json is written in the pretty
// form (two-space indent, keys in map order, no final line feed); Toml needs
// an Object without Null anywhere. Csv and Auto are refused.
Result<std::string, core::NodeError> encode_file_content(const core::Value& value, FileFormat format);

// The pretty JSON form of `value`'s document form: one member or element per
// line, two spaces per level, "{}" and "[]" for empty containers (the
// codec's PrettyWriter).
void write_pretty_json(std::string& out, const core::Value& value, int depth = 0);

}  // namespace quorvel::nodes::file
