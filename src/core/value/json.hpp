// The engine's one JSON codec, over Value: the writer (json_writer.hpp) and
// its pretty form (json_pretty.hpp), the
// document parser with its error type (json_parser.hpp) and the pull reader
// for typed records (json_reader.hpp). Include this header to use any of them.
//
// Writing has no whitespace, writes maps in key order, non-finite floats as
// null, bytes as padded standard Base64, and integral floats with a decimal
// point (1.0) so they read back as floats. Reading gives Integer for integers
// that fit int64, Float otherwise; a repeated key keeps its last value;
// arrays and objects nest at most 127 levels (the 128th fails with
// "recursion limit exceeded"). Reader errors carry a reason and a 1-based
// line and column, and print as "<reason> at line L column C".
//
// All functions are reentrant; a Reader belongs to one thread.
#pragma once

#include "core/value/json_parser.hpp"
#include "core/value/json_pretty.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/json_writer.hpp"
