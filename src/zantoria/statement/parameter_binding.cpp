/*
 * Turns dynamic values into typed SQL parameters and binds these to prepared statements. On the
 * way in, json_value_param picks a parameter type from the value, its cast hint and the dialect,
 * and SqlArguments stores the result. On the way out, prepare_bound or prepare_bound_in_place
 * prepares the text, and bind_to hands the stored parameters to bind_param one by one. A failure
 * recorded in SqlArguments stops both ways: no further value is pushed, and bind_to returns it
 * before binding anything.
 */
#include "zantoria/statement/parameter_binding.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/overloaded.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::zantoria {

namespace {

using common::sql::ParamType;

template <class I>
I saturating_float_to(double d) {
  // Converting a NaN or an out-of-range double to an integer is undefined, so these cases are
  // settled before the cast. For int16, 40000.0 gives 32767 and -2.9 gives -2.
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (d >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(d);  // truncates toward zero
}

// A NULL has no type of its own, so it takes that of the cast around its placeholder. Hints not
// listed, Timestamp among them, and a missing hint give Text.
ParamType null_type(std::optional<CastHint> hint) {
  if (!hint) return ParamType::Text;
  switch (*hint) {
    case CastHint::Float: return ParamType::Float64;
    case CastHint::Int4: return ParamType::Int32;
    case CastHint::Int8: return ParamType::Int64;
    case CastHint::Int2: return ParamType::Int16;
    case CastHint::Bool: return ParamType::Bool;
    case CastHint::Bytes: return ParamType::Bytes;
    default: return ParamType::Text;
  }
}

SqlParam float_param(double d, std::optional<CastHint> hint) {
  // An empty optional equals no enumerator, so a double without a hint falls through and stays a
  // double.
  if (hint == CastHint::Int4) return saturating_float_to<std::int32_t>(d);
  if (hint == CastHint::Int8) return core::saturating_to_int64(d);
  if (hint == CastHint::Int2) return saturating_float_to<std::int16_t>(d);
  return d;
}

SqlParam text_param(const core::SharedText& s, std::optional<CastHint> hint, DatabaseDialect dialect) {
  if (hint == CastHint::Timestamp && dialect == DatabaseDialect::MySql) {
    // Text that does not parse as a timestamp is bound unchanged rather than refused here.
    if (auto datetime = mysql_datetime_text(s.view())) return TextParam{core::SharedText(*datetime)};
  }
  return TextParam{s};
}

SqlParam json_text_param(const core::Value& v) { return TextParam{core::SharedText(core::json::write(v))}; }

}  // namespace

// Gives the form "YYYY-MM-DD HH:MM:SS[.ffffff]" in UTC: "2024-03-01T12:30:00+02:00" becomes
// "2024-03-01 10:30:00". None means the caller keeps its own text.
std::optional<std::string> mysql_datetime_text(std::string_view rfc3339) {
  auto parsed = common::time::UtcDateTime::parse_rfc3339(rfc3339);
  if (!parsed) return std::nullopt;
  // "YYYY-MM-DDTHH:MM:SS..." in UTC, then the fraction cut to microseconds.
  const std::string utc = parsed->to_rfc3339();
  // The fixed positions below hold only for an unsigned four-digit year; a leading sign would
  // shift them, and index 10 would no longer be the 'T'.
  if (utc.size() < 19 || utc[0] == '+' || utc[0] == '-') return std::nullopt;
  std::string out = utc.substr(0, 19);
  out[10] = ' ';
  // Integer division cuts and never rounds: 123456789 ns gives ".123456", 5000 ns gives ".000005"
  // with its zeros kept, and 999 ns gives no fraction at all.
  if (const std::uint32_t micros = parsed->nanos / 1000; micros != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06u", static_cast<unsigned>(micros));
    out += frac;
  }
  return out;
}

Result<common::sql::Statement, common::sql::SqlError> prepare_bound(common::sql::Connection& conn,
                                                                    std::string_view text, const SqlArguments& args) {
  QV_TRY_ASSIGN(common::sql::Statement stmt, conn.prepare(text));
  QV_TRY(args.bind_to(stmt));
  return stmt;
}

Result<common::sql::Statement, common::sql::SqlError> prepare_bound_in_place(common::sql::Connection& conn,
                                                                             std::string_view text,
                                                                             const SqlArguments& args) {
  QV_TRY_ASSIGN(common::sql::Statement stmt, conn.prepare(text));
  // With borrowed set, text and blobs are bound as views into `args`, which must therefore stay
  // alive and unchanged for as long as the statement uses them.
  QV_TRY(args.bind_to(stmt, true));
  return stmt;
}

Result<void, common::sql::SqlError> bind_param(common::sql::Statement& stmt, int index, const SqlParam& param,
                                               bool borrowed) {
  // `borrowed` matters only for text and bytes; the other alternatives are passed by value.
  return std::visit(common::Overloaded{
                        [&](const NullParam& p) { return stmt.bind_null(index, p.type); },
                        [&](bool b) { return stmt.bind_bool(index, b); },
                        [&](std::int16_t v) { return stmt.bind_int16(index, v); },
                        [&](std::int32_t v) { return stmt.bind_int32(index, v); },
                        [&](std::int64_t v) { return stmt.bind_int64(index, v); },
                        [&](double v) { return stmt.bind_float64(index, v); },
                        [&](const TextParam& p) {
                          return borrowed ? stmt.bind_text_borrowed(index, p.text.view())
                                          : stmt.bind_text(index, p.text.view());
                        },
                        [&](const BytesParam& p) {
                          return borrowed ? stmt.bind_blob_borrowed(index, p.bytes.view())
                                          : stmt.bind_bytes(index, p.bytes.view());
                        },
                    },
                    param);
}

Result<void, common::sql::SqlError> SqlArguments::bind_to(common::sql::Statement& stmt, bool borrowed) const {
  if (failure_) return Err(*failure_);
  for (std::size_t i = 0; i < params_.size(); ++i) {
    // SQL parameters count from 1, so params_[0] goes to index 1. The first bind that fails ends
    // the loop.
    if (auto r = bind_param(stmt, static_cast<int>(i + 1), params_[i], borrowed); !r) return r;
  }
  return {};
}

// Hints steer nulls, doubles and text only. Under an Int4 hint the double 7.9 becomes the int32 7,
// while the integer 7 stays an int64. Arrays and maps are written out as JSON text whatever the
// hint.
SqlParam json_value_param(const core::Value& value, std::optional<CastHint> hint, DatabaseDialect dialect) {
  return std::visit(common::Overloaded{
                        [&](std::monostate) -> SqlParam { return NullParam{null_type(hint)}; },
                        [&](bool b) -> SqlParam { return b; },
                        [&](std::int64_t i) -> SqlParam { return i; },
                        [&](double d) -> SqlParam { return float_param(d, hint); },
                        [&](const core::SharedText& s) -> SqlParam { return text_param(s, hint, dialect); },
                        [&](const core::SharedBytes& b) -> SqlParam { return BytesParam{b}; },
                        [&](const core::Array&) -> SqlParam { return json_text_param(value); },
                        [&](const core::ValueMap&) -> SqlParam { return json_text_param(value); },
                    },
                    value.storage());
}

SqlArguments& bind_json_value_with_hint(SqlArguments& args, const core::Value& value, std::optional<CastHint> hint) {
  // The first failure sticks: later calls leave `args` as it is, so a chain of binds needs only
  // one check, which bind_to makes.
  if (args.failure()) return args;
  args.push(json_value_param(value, hint, args.dialect()));
  return args;
}

SqlArguments& bind_json_value(SqlArguments& args, const core::Value& value) {
  // Without a hint a null is typed as Text, and a timestamp string is not rewritten even for
  // MySQL.
  return bind_json_value_with_hint(args, value, std::nullopt);
}

SqlArguments& bind_all_with_hints(SqlArguments& args, std::string_view translated_sql,
                                  const std::vector<core::Value>& values) {
  const CastHints hints = sql_cast_hints::compute(translated_sql);
  // Values and hints pair by position alone, so `values` must follow the order of the hints
  // computed from this SQL. After a failure the loop runs on, but each further call returns at
  // once.
  for (std::size_t i = 0; i < values.size(); ++i) bind_json_value_with_hint(args, values[i], hints[i]);
  return args;
}

}  // namespace quorvel::zantoria
