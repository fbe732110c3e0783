// Cast hints read from translated statements.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zantoria/statement/sql_cast_hints.hpp"

namespace quorvel::zantoria {
namespace {

using H = CastHint;
using Hints = std::vector<std::optional<CastHint>>;
// Statement text goes in and a list of optional hints comes out, where position i belongs to
// parameter $(i + 1). The tests compare whole lists, so a wrong length fails as surely as a wrong
// hint, and `none` marks a parameter that is present or skipped over but has no known cast.
constexpr std::nullopt_t none = std::nullopt;

Hints compute(std::string_view sql) { return sql_cast_hints::compute(sql).to_vector(); }

// The highest number read sets the length, so "$3::date" alone yields two empty slots before Date.
// For a repeated parameter, a later use without a cast keeps the earlier hint, but a later cast to
// an unknown type clears it. Numbers inside quotes or comments neither give a hint nor lengthen
// the list. A number too large to hold is dropped without disturbing the parameters after it.
TEST(SqlCastHints, ReadsTheCastAfterEachNumberedParameter) {
  struct Case {
    std::string sql;
    Hints hints;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE id = $1::UUID AND n = $2", {H::Uuid, none}},
      {"SELECT $1 :: INT4", {H::Int4}},
      {"SELECT $1\t::\tbigint", {H::Int8}},
      {"SELECT $1::double precision", {H::Float}},
      {"SELECT $1::DOUBLE \t PRECISION", {H::Float}},
      {"SELECT $1::double", {none}},
      {"SELECT $1::timestamp with time zone", {H::Timestamp}},
      {"SELECT $1::character varying(20)", {H::Text}},
      {"SELECT $1::int8[]", {H::Int8}},
      {"SELECT $1::varchar(255)", {H::Text}},
      {"SELECT $1::pg_catalog.int4", {none}},
      {"SELECT $3::date", {none, none, H::Date}},
      {"SELECT $1::int4, $1", {H::Int4}},
      {"SELECT $1::int4, $1::mytype", {none}},
      {"SELECT $2::jsonb, $1::int4", {H::Int4, H::Json}},
      {"SELECT '$1::int4', \"$2::int4\", $3 -- $4::int4\n", {none, none, none}},
      {"SELECT /* $5::int4 */ $1::bool", {H::Bool}},
      {"SELECT 'it''s $2::uuid', $1::bytea", {H::Bytes}},
      {"SELECT $$ $1::int2 $$", {H::Int2}},  // dollar-quoted bodies are read
      {"SELECT $0::int4, $70000::int4", {}},
      {"SELECT $99999999999999999999999::int4, $1::real", {H::Float}},
      {"SELECT $1::", {none}},
      {"SELECT $1::float4, $2::float8, $3::float, $4::smallint, $5::boolean, $6::blob, $7::json, $8::timestamptz",
       {H::Float, H::Float, H::Float, H::Int2, H::Bool, H::Bytes, H::Json, H::Timestamp}},
      {"SELECT ? , ?::int4", {}},  // untranslated statements carry no numbers
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(compute(c.sql), c.hints) << c.sql;
}

// Indexes start at 0, so $65535 is found at 65534. One number higher is ignored altogether,
// leaving the list empty instead of cutting it to the limit.
TEST(SqlCastHints, ListIsAsLongAsTheHighestNumberUpTo65535) {
  EXPECT_EQ(sql_cast_hints::compute("SELECT $65535::uuid").size(), 65535u);
  EXPECT_EQ(sql_cast_hints::compute("SELECT $65535::uuid")[65534], H::Uuid);
  EXPECT_EQ(sql_cast_hints::compute("SELECT $65536::uuid").size(), 0u);
  const auto hints = sql_cast_hints::compute("SELECT $2::int4");
  EXPECT_EQ(hints[0], none);
  EXPECT_EQ(hints[1], H::Int4);
  // The list has two slots here, and index 7 must still answer instead of failing, so callers can
  // ask about any parameter without checking the size first.
  EXPECT_EQ(hints[7], none);  // past the end reads as no hint
}

}  // namespace
}  // namespace quorvel::zantoria
