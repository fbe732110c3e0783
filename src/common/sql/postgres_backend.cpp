// The PostgreSQL backend of the SQL layer, over libpq.
//
// A statement keeps its SQL text and bound values and sends them when first
// stepped; its rows are then read from the client-side result. With the
// statement cache on, the text is prepared once per session under a name of
// ours (PQprepare, the first time the text runs with these parameter types)
// and every run is one PQexecPrepared round trip, so the server parses and
// plans it once. With it off, every run is one PQexecParams round trip
// (parse, bind and execute together), as a transaction-mode pooler needs.
#include <libpq-fe.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "common/sql/backend.hpp"
#include "common/sql/copy_text.hpp"
#include "common/sql/statement_cache.hpp"

namespace quorvel::common::sql::detail {
namespace {

// Type OIDs of the built-in types this backend binds and reads.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;
constexpr Oid kTextOid = 25;

// Names of the built-in types a result most often holds, so naming a
// column's type costs no round trip; others are looked up once per session.
struct BuiltinType {
  Oid oid;
  std::string_view name;
};
constexpr BuiltinType kBuiltinTypes[] = {
    {16, "bool"},        {17, "bytea"},      {18, "char"},         {19, "name"},        {20, "int8"},
    {21, "int2"},        {23, "int4"},       {25, "text"},         {26, "oid"},         {114, "json"},
    {142, "xml"},        {700, "float4"},    {701, "float8"},      {705, "unknown"},    {869, "inet"},
    {650, "cidr"},       {829, "macaddr"},   {1000, "_bool"},      {1001, "_bytea"},    {1005, "_int2"},
    {1007, "_int4"},     {1009, "_text"},    {1016, "_int8"},      {1021, "_float4"},   {1022, "_float8"},
    {1042, "bpchar"},    {1043, "varchar"},  {1082, "date"},       {1083, "time"},      {1114, "timestamp"},
    {1184, "timestamptz"}, {1186, "interval"}, {1266, "timetz"},   {1560, "bit"},       {1562, "varbit"},
    {1700, "numeric"},   {2249, "record"},   {2950, "uuid"},       {3802, "jsonb"},     {2278, "void"},
    {1231, "_numeric"},  {1015, "_varchar"}, {2951, "_uuid"},      {3807, "_jsonb"},    {199, "_json"},
};

std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// libpq quotes the part of a connection string it cannot read, or the whole
// URI it cannot parse, any of which may be the password: its words are
// kept, every quoted part becomes "***" (an unclosed one drops the rest).
SqlError unreadable_conninfo_error(const char* libpq_message) {
  const std::string why = trimmed(libpq_message);
  std::string out = "invalid PostgreSQL connection string: ";
  bool quoted = false;
  for (const char c : why) {
    if (c == '"') {
      if (!quoted) out += "\"***\"";
      quoted = !quoted;
    } else if (!quoted) {
      out += c;
    }
  }
  return SqlError{0, std::move(out)};
}

SqlError connection_error(PGconn* conn) {
  std::string message = trimmed(PQerrorMessage(conn));
  if (message.empty()) message = "connection to the server failed";
  return SqlError{0, std::move(message)};
}

SqlError result_error(PGconn* conn, const PGresult* res) {
  const char* primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary == nullptr) return connection_error(conn);
  auto field = [&](int code) {
    const char* v = PQresultErrorField(res, code);
    return std::string(v != nullptr ? v : "");
  };
  SqlError error{0, primary};
  error.from_database = true;
  error.sqlstate = field(PG_DIAG_SQLSTATE);
  error.detail = field(PG_DIAG_MESSAGE_DETAIL);
  error.hint = field(PG_DIAG_MESSAGE_HINT);
  error.where = field(PG_DIAG_CONTEXT);
  return error;
}

struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

bool is_integer_oid(Oid oid) { return oid == kInt2Oid || oid == kInt4Oid || oid == kInt8Oid || oid == kOidOid; }
bool is_float_oid(Oid oid) { return oid == kFloat4Oid || oid == kFloat8Oid; }

// The OID a typed parameter of `type` goes with.
Oid oid_of(ParamType type) {
  switch (type) {
    case ParamType::Text: return kTextOid;
    case ParamType::Bool: return kBoolOid;
    case ParamType::Int16: return kInt2Oid;
    case ParamType::Int32: return kInt4Oid;
    case ParamType::Int64: return kInt8Oid;
    case ParamType::Float32: return kFloat4Oid;
    case ParamType::Float64: return kFloat8Oid;
    case ParamType::Bytes: return kByteaOid;
  }
  return 0;
}

// The type names of one session: the built-in ones, then whatever pg_type
// says of the others (a failed lookup names the type by its OID and is not
// kept, so a later one may succeed). Names stay put once made, so views of
// them live as long as the session.
class PgTypeNames {
 public:
  explicit PgTypeNames(PGconn* conn) : conn_(conn) {}

  std::string_view name(Oid oid) {
    for (const BuiltinType& t : kBuiltinTypes) {
      if (t.oid == oid) return t.name;
    }
    if (auto it = looked_up_.find(oid); it != looked_up_.end()) return it->second;
    const std::string text = std::to_string(oid);
    const char* values[] = {text.c_str()};
    const Oid types[] = {kOidOid};
    ResultPtr res(PQexecParams(conn_, "SELECT typname FROM pg_catalog.pg_type WHERE oid = $1", 1, types, values,
                               nullptr, nullptr, 0));
    if (res && PQresultStatus(res.get()) == PGRES_TUPLES_OK && PQntuples(res.get()) == 1) {
      return looked_up_.emplace(oid, PQgetvalue(res.get(), 0, 0)).first->second;
    }
    return unknown_.emplace(oid, text).first->second;
  }

 private:
  PGconn* conn_;
  std::unordered_map<Oid, std::string> looked_up_;
  std::unordered_map<Oid, std::string> unknown_;
};


// Calls `on(at, length, n)` for every $n in `sql` outside quoted literals,
// identifiers and comments.
template <class F>
void for_each_parameter(std::string_view sql, F&& on) {
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const auto end = sql.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const auto end = sql.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '$' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      int n = 0;
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9' && n < 100000) n = n * 10 + (sql[j++] - '0');
      on(i, j - i, n);
      i = j - 1;
    }
  }
}

// The highest $n in `sql`, outside quoted literals, identifiers and comments.
int count_parameters(std::string_view sql) {
  int highest = 0;
  for_each_parameter(sql, [&](std::size_t, std::size_t, int n) { highest = n > highest ? n : highest; });
  return highest;
}

// libpq 15 takes a ParameterDescription message of at most 30,000 bytes
// (4 per parameter) and drops the connection on a longer one ("lost
// synchronization with server"), so describing a statement of more
// parameters than this breaks its connection.
constexpr int kMaxDescribedParameters = (30000 - 4 - 2) / 4;

// `sql` with every $n written as NULL: a text of no parameters whose result
// columns the server types as it would the original's (an untyped NULL
// resolves like an untyped parameter), for describe() only.
std::string with_parameters_as_null(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  std::size_t copied = 0;
  for_each_parameter(sql, [&](std::size_t at, std::size_t length, int) {
    out.append(sql.substr(copied, at - copied));
    out += "NULL";
    copied = at + length;
  });
  out.append(sql.substr(copied));
  return out;
}

bool has_sqlstate(const PGresult* res, std::string_view state) {
  const char* got = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return got != nullptr && state == got;
}

// True when a text run by exec() may have dropped prepared statements of the
// session: it starts with DEALLOCATE or DISCARD.
bool may_drop_prepared(std::string_view sql) {
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front())) != 0) sql.remove_prefix(1);
  auto starts = [&](std::string_view word) {
    if (sql.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(sql[i])) != word[i]) return false;
    }
    return true;
  };
  return starts("deallocate") || starts("discard");
}

// The session's named prepared statements, one per SQL text and parameter
// types (a text's parameters are typed when it is prepared, and a statement
// bound with other types must be typed as a fresh one would be).
class PgPreparedStatements {
 public:
  explicit PgPreparedStatements(PGconn* conn) : conn_(conn) {}
  PgPreparedStatements(const PgPreparedStatements&) = delete;
  PgPreparedStatements& operator=(const PgPreparedStatements&) = delete;

  // Runs `sql` with these parameters; the result is PQexecPrepared's, or
  // PQprepare's when preparing failed.
  ResultPtr run(const std::string& sql, const std::vector<Oid>& types, const char* const* values, const int* lengths,
                const int* formats) {
    const int n = static_cast<int>(types.size());
    make_key(key_, sql, types);
    if (const std::string* name = names_.find(key_)) {
      ResultPtr res(PQexecPrepared(conn_, name->c_str(), n, values, lengths, formats, /*resultFormat=*/0));
      const bool plan_changed = is_stale_plan(res.get());
      if (!plan_changed && !has_sqlstate(res.get(), "26000")) return res;
      // The server's statement no longer fits the tables (or is gone): it is
      // prepared again. A failed transaction refuses everything up to its
      // end, so only a statement outside one runs once more.
      std::optional<std::string> old = names_.remove(key_);
      if (plan_changed && old) stale_.push_back(std::move(*old));
      if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return res;
    }
    std::string name = fresh_name();
    ResultPtr prepared(PQprepare(conn_, name.c_str(), sql.c_str(), n, types.data()));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return prepared;
    if (std::optional<std::string> evicted = names_.add(key_, name)) stale_.push_back(std::move(*evicted));
    release_stale();
    return ResultPtr(PQexecPrepared(conn_, name.c_str(), n, values, lengths, formats, /*resultFormat=*/0));
  }

  // The pieces of run() for a statement run without blocking, which sends
  // and reads each step itself. The key names a text with its parameter
  // types.
  static void make_key(std::string& key, const std::string& sql, const std::vector<Oid>& types) {
    key.assign(sql);
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(Oid));
  }
  const std::string* find(const std::string& key) { return names_.find(key); }
  std::string fresh_name() { return "qv_stmt_" + std::to_string(++serial_); }
  // Keeps `name`, prepared on the server for `key`.
  void adopt(const std::string& key, std::string name) {
    if (std::optional<std::string> evicted = names_.add(key, std::move(name))) stale_.push_back(std::move(*evicted));
  }
  // Forgets the name kept for `key` after the server refused it; one whose
  // plan changed is still on the server and waits to be released.
  void drop(const std::string& key, bool still_on_server) {
    std::optional<std::string> old = names_.remove(key);
    if (still_on_server && old) stale_.push_back(std::move(*old));
  }
  // The DEALLOCATE text of the names waiting to be released, when there are
  // any and the session is outside a transaction (see release_stale); the
  // names count as released from here on.
  std::optional<std::string> take_release_text() {
    if (stale_.empty() || PQtransactionStatus(conn_) != PQTRANS_IDLE) return std::nullopt;
    std::string text;
    for (const std::string& name : stale_) text += "DEALLOCATE " + name + ";";
    stale_.clear();
    return text;
  }
  static bool refused_as_stale(const PGresult* res, bool* plan_changed) {
    *plan_changed = is_stale_plan(res);
    return *plan_changed || has_sqlstate(res, "26000");
  }

  // Forgets every name without telling the server: after "DISCARD ALL" or
  // "DEALLOCATE ALL" there is nothing left to release (after a DEALLOCATE of
  // one name the others stay on the server, unused, until the session ends).
  void forget() {
    names_.clear([](std::string&) {});
    stale_.clear();
  }

  std::size_t size() const noexcept { return names_.size(); }

 private:
  static bool is_stale_plan(const PGresult* res) {
    if (!has_sqlstate(res, "0A000")) return false;
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    return primary != nullptr && std::string_view(primary).starts_with("cached plan must not change result type");
  }

  // DEALLOCATE runs only outside a transaction: one that failed there would
  // take the caller's transaction down with it. Until then the names wait.
  void release_stale() {
    if (stale_.empty() || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
    std::string text;
    for (const std::string& name : stale_) text += "DEALLOCATE " + name + ";";
    stale_.clear();
    // A name the server no longer has is nothing to release.
    ResultPtr ignored(PQexec(conn_, text.c_str()));
  }

  PGconn* conn_;
  StatementCache<std::string> names_;
  std::vector<std::string> stale_;  // evicted names the server still holds
  std::uint64_t serial_ = 0;
  std::string key_;  // the lookup key, kept to reuse its storage
};

class PgStatement final : public StatementImpl {
 public:
  PgStatement(PGconn* conn, std::string sql, PgPreparedStatements* prepared, PgTypeNames* type_names)
      : conn_(conn), sql_(std::move(sql)), prepared_(prepared), type_names_(type_names) {
    const int n = count_parameters(sql_);
    values_.resize(static_cast<std::size_t>(n));
    types_.assign(static_cast<std::size_t>(n), 0);
    formats_.assign(static_cast<std::size_t>(n), 0);
  }

  Result<void, SqlError> bind_null(int index) override { return set(index, std::nullopt, 0, 0); }
  Result<void, SqlError> bind_int64(int index, std::int64_t value) override {
    return set(index, std::to_string(value), kInt8Oid, 0);
  }
  Result<void, SqlError> bind_double(int index, double value) override {
    return set(index, postgres_float_text(value), kFloat8Oid, 0);
  }
  // Texts go as "unknown", so the server types them from their use, as a
  // quoted literal would be.
  // A text goes to the server as a C string, so a NUL inside would cut it
  // short without a word; PostgreSQL's text cannot hold one anyway.
  Result<void, SqlError> bind_text(int index, std::string_view value) override {
    if (value.find('\0') != std::string_view::npos) {
      SqlError e{0, "text parameter $" + std::to_string(index) +
                        " holds a NUL character, which PostgreSQL text cannot store"};
      e.sqlstate = "22021";
      return Err(std::move(e));
    }
    return set(index, std::string(value), 0, 0);
  }
  Result<void, SqlError> bind_blob(int index, std::string_view bytes) override {
    return set(index, std::string(bytes), kByteaOid, 1);
  }
  Result<void, SqlError> bind_typed_null(int index, ParamType type) override {
    return set(index, std::nullopt, oid_of(type), 0);
  }
  Result<void, SqlError> bind_bool(int index, bool value) override {
    return set(index, std::string(value ? "true" : "false"), kBoolOid, 0);
  }
  Result<void, SqlError> bind_int16(int index, std::int16_t value) override {
    return set(index, std::to_string(value), kInt2Oid, 0);
  }
  Result<void, SqlError> bind_int32(int index, std::int32_t value) override {
    return set(index, std::to_string(value), kInt4Oid, 0);
  }
  Result<void, SqlError> bind_float32(int index, float value) override {
    // The shortest text that reads back as this float, not as the double
    // nearest to it.
    return set(index, postgres_float_text(value), kFloat4Oid, 0);
  }
  int parameter_count() const override { return static_cast<int>(values_.size()); }

  Result<bool, SqlError> step() override {
    if (!res_) {
      // A command run without blocking has finished already: nothing to read.
      if (std::exchange(async_done_, false)) return false;
      QV_TRY(execute());
      if (!res_) return false;  // a command: no rows
    }
    if (++row_ < PQntuples(res_.get())) {
      blobs_.clear();
      return true;
    }
    res_.reset();
    return false;
  }
  std::uint64_t changes() const override { return changes_; }
  Result<void, SqlError> reset() override {
    res_.reset();
    async_done_ = false;
    return {};
  }
  Result<void, SqlError> clear_bindings() override {
    res_.reset();
    async_done_ = false;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values_[i].reset();
      types_[i] = 0;
      formats_[i] = 0;
    }
    return {};
  }

  int column_count() const override { return res_ ? PQnfields(res_.get()) : 0; }
  std::string_view column_name(int column) const override {
    const char* name = res_ ? PQfname(res_.get(), column) : nullptr;
    return name != nullptr ? std::string_view(name) : std::string_view();
  }
  ColumnType column_type(int column) const override {
    if (!valid(column) || PQgetisnull(res_.get(), row_, column)) return ColumnType::Null;
    switch (PQftype(res_.get(), column)) {
      case kInt2Oid:
      case kInt4Oid:
      case kInt8Oid:
      case kOidOid:
      case kBoolOid: return ColumnType::Integer;
      case kFloat4Oid:
      case kFloat8Oid:
      case kNumericOid: return ColumnType::Float;
      case kByteaOid: return ColumnType::Blob;
      default: return ColumnType::Text;
    }
  }
  std::int64_t column_int64(int column) const override {
    std::string_view t = column_text(column);
    if (t == "t") return 1;
    std::int64_t v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
  }
  double column_double(int column) const override {
    const std::string t(column_text(column));
    return t.empty() ? 0.0 : std::strtod(t.c_str(), nullptr);
  }
  std::string_view column_text(int column) const override {
    if (!valid(column) || PQgetisnull(res_.get(), row_, column)) return {};
    return {PQgetvalue(res_.get(), row_, column), static_cast<std::size_t>(PQgetlength(res_.get(), row_, column))};
  }
  std::string_view column_blob(int column) const override {
    if (!valid(column) || PQftype(res_.get(), column) != kByteaOid) return column_text(column);
    if (PQgetisnull(res_.get(), row_, column)) return {};
    auto [it, fresh] = blobs_.try_emplace(column);
    if (fresh) {
      std::size_t len = 0;
      unsigned char* raw =
          PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(res_.get(), row_, column)), &len);
      if (raw != nullptr) it->second.assign(reinterpret_cast<const char*>(raw), len);
      PQfreemem(raw);
    }
    return it->second;
  }

  std::string_view column_type_name(int column) const override {
    if (!res_ || column < 0 || column >= PQnfields(res_.get())) return {};
    return type_names_->name(PQftype(res_.get(), column));
  }
  Result<bool, SqlError> read_bool(int column) const override {
    if (PQftype(res_.get(), column) != kBoolOid) return Err(type_mismatch(*this, column, "bool"));
    return column_text(column) == "t";
  }
  Result<std::int64_t, SqlError> read_integer(int column) const override {
    if (!is_integer_oid(PQftype(res_.get(), column))) return Err(type_mismatch(*this, column, "an integer"));
    const std::string_view t = column_text(column);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // An oid above the int64 range cannot happen; a text that is not whole
    // is a server we do not understand.
    if (ec != std::errc() || end != t.data() + t.size()) return Err(type_mismatch(*this, column, "an integer"));
    return v;
  }
  Result<double, SqlError> read_float(int column) const override {
    if (!is_float_oid(PQftype(res_.get(), column))) return Err(type_mismatch(*this, column, "a float"));
    const std::string t(column_text(column));
    char* end = nullptr;
    // A float4's text is the shortest that reads back as that float, not as
    // the double: it is read as a float.
    const double v = PQftype(res_.get(), column) == kFloat4Oid ? static_cast<double>(std::strtof(t.c_str(), &end))
                                                               : std::strtod(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size()) return Err(type_mismatch(*this, column, "a float"));
    return v;
  }
  Result<std::string_view, SqlError> read_text(int column) const override {
    const Oid oid = PQftype(res_.get(), column);
    if (oid == kBoolOid || oid == kByteaOid || is_integer_oid(oid) || is_float_oid(oid)) {
      return Err(type_mismatch(*this, column, "text"));
    }
    return column_text(column);
  }
  Result<std::string_view, SqlError> read_bytes(int column) const override {
    if (PQftype(res_.get(), column) != kByteaOid) return Err(type_mismatch(*this, column, "bytes"));
    return column_blob(column);
  }

 private:
  bool valid(int column) const {
    return res_ && row_ >= 0 && row_ < PQntuples(res_.get()) && column >= 0 && column < PQnfields(res_.get());
  }

  Result<void, SqlError> set(int index, std::optional<std::string> value, Oid type, int format) {
    if (index < 1 || index > static_cast<int>(values_.size())) {
      return Err(SqlError{0, "column index out of range"});
    }
    res_.reset();
    async_done_ = false;
    const auto i = static_cast<std::size_t>(index - 1);
    values_[i] = std::move(value);
    types_[i] = type;
    formats_[i] = format;
    return {};
  }

  Result<void, SqlError> execute() {
    const int n = static_cast<int>(values_.size());
    std::vector<const char*> values(values_.size());
    std::vector<int> lengths(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values[i] = values_[i] ? values_[i]->data() : nullptr;
      lengths[i] = values_[i] ? static_cast<int>(values_[i]->size()) : 0;
    }
    ResultPtr res = prepared_ != nullptr
                        ? prepared_->run(sql_, types_, values.data(), lengths.data(), formats_.data())
                        : ResultPtr(PQexecParams(conn_, sql_.c_str(), n, types_.data(), values.data(), lengths.data(),
                                                 formats_.data(), /*resultFormat=*/0));
    return take_result(std::move(res));
  }

  // Keeps the rows of a finished run, or its count of changed rows.
  Result<void, SqlError> take_result(ResultPtr res) {
    const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    changes_ = 0;
    row_ = -1;
    if (status == PGRES_TUPLES_OK) {
      res_ = std::move(res);
      return {};
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
      const char* tuples = PQcmdTuples(res.get());
      if (tuples != nullptr && *tuples != '\0') changes_ = std::strtoull(tuples, nullptr, 10);
      return {};
    }
    return Err(result_error(conn_, res.get()));
  }

  // ---- The run without blocking ----
  //
  // The same round trips as execute(), sent and read in steps: prepare
  // (first use of the text in this session), execute, and the release of
  // evicted names when there are any. A kept statement the server refuses
  // as stale is prepared again and, outside a transaction, run once more,
  // as the blocking run does.
 public:
  Result<AsyncWait, SqlError> async_start() override {
    res_.reset();
    async_done_ = false;
    row_ = -1;
    changes_ = 0;
    retried_ = false;
    outcome_.reset();
    if (prepared_ == nullptr) {
      with_values([&](const char* const* values, const int* lengths) {
        sent_ = PQsendQueryParams(conn_, sql_.c_str(), static_cast<int>(values_.size()), types_.data(), values,
                                  lengths, formats_.data(), /*resultFormat=*/0) == 1;
      });
      from_cache_ = false;
      phase_ = Phase::Execute;
      return flushed();
    }
    PgPreparedStatements::make_key(key_, sql_, types_);
    if (const std::string* name = prepared_->find(key_)) {
      name_ = *name;
      from_cache_ = true;
      return send_execute();
    }
    return send_prepare();
  }

  Result<AsyncWait, SqlError> async_resume() override {
    if (PQconsumeInput(conn_) == 0) return fail_async(connection_error(conn_));
    if (flushing_) {
      const int flushed = PQflush(conn_);
      if (flushed < 0) return fail_async(connection_error(conn_));
      if (flushed == 1) return AsyncWait::Writable;
      flushing_ = false;
    }
    while (PQisBusy(conn_) == 0) {
      PGresult* got = PQgetResult(conn_);
      if (got == nullptr) return on_result();
      // One statement gives one result; should more come, the first (an
      // error comes first) is the one that counts.
      if (!pending_) {
        pending_.reset(got);
      } else {
        PQclear(got);
      }
    }
    return AsyncWait::Readable;
  }

 private:
  enum class Phase : std::uint8_t { Idle, Prepare, Execute, Release };

  template <class F>
  void with_values(F&& send) {
    std::vector<const char*> values(values_.size());
    std::vector<int> lengths(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values[i] = values_[i] ? values_[i]->data() : nullptr;
      lengths[i] = values_[i] ? static_cast<int>(values_[i]->size()) : 0;
    }
    send(values.data(), lengths.data());
  }

  Result<AsyncWait, SqlError> send_prepare() {
    name_ = prepared_->fresh_name();
    from_cache_ = false;
    phase_ = Phase::Prepare;
    sent_ = PQsendPrepare(conn_, name_.c_str(), sql_.c_str(), static_cast<int>(types_.size()), types_.data()) == 1;
    return flushed();
  }

  Result<AsyncWait, SqlError> send_execute() {
    phase_ = Phase::Execute;
    with_values([&](const char* const* values, const int* lengths) {
      sent_ = PQsendQueryPrepared(conn_, name_.c_str(), static_cast<int>(values_.size()), values, lengths,
                                  formats_.data(), /*resultFormat=*/0) == 1;
    });
    return flushed();
  }

  // After a send: what to wait for while the request is still going out,
  // then the answer.
  Result<AsyncWait, SqlError> flushed() {
    if (!sent_) return fail_async(connection_error(conn_));
    const int flushed = PQflush(conn_);
    if (flushed < 0) return fail_async(connection_error(conn_));
    flushing_ = flushed == 1;
    return flushing_ ? AsyncWait::Writable : AsyncWait::Readable;
  }

  Result<AsyncWait, SqlError> fail_async(SqlError error) {
    phase_ = Phase::Idle;
    pending_.reset();
    return Err(std::move(error));
  }

  // Every result of the request sent last has come.
  Result<AsyncWait, SqlError> on_result() {
    ResultPtr res = std::move(pending_);
    switch (phase_) {
      case Phase::Prepare:
        if (!res || PQresultStatus(res.get()) != PGRES_COMMAND_OK) return fail_async(result_error(conn_, res.get()));
        prepared_->adopt(key_, name_);
        return send_execute();
      case Phase::Execute: {
        bool plan_changed = false;
        if (from_cache_ && PgPreparedStatements::refused_as_stale(res.get(), &plan_changed)) {
          prepared_->drop(key_, plan_changed);
          // A failed transaction refuses everything up to its end.
          if (!retried_ && PQtransactionStatus(conn_) == PQTRANS_IDLE) {
            retried_ = true;
            return send_prepare();
          }
        }
        auto taken = take_result(std::move(res));
        if (!taken) return fail_async(std::move(taken).error());
        async_done_ = res_ == nullptr;
        if (prepared_ != nullptr) {
          if (std::optional<std::string> release = prepared_->take_release_text()) {
            outcome_.emplace(std::move(*release));
            phase_ = Phase::Release;
            sent_ = PQsendQuery(conn_, outcome_->c_str()) == 1;
            return flushed();
          }
        }
        phase_ = Phase::Idle;
        return AsyncWait::Done;
      }
      case Phase::Release:
        // A name the server no longer has is nothing to release.
        phase_ = Phase::Idle;
        outcome_.reset();
        return AsyncWait::Done;
      case Phase::Idle: break;
    }
    return fail_async(SqlError{0, "no statement is running"});
  }

  Phase phase_ = Phase::Idle;
  bool sent_ = false;
  bool flushing_ = false;
  bool from_cache_ = false;
  bool retried_ = false;
  // Set when a command run without blocking finished: step() then reports
  // the end instead of running it again.
  bool async_done_ = false;
  std::string key_;
  std::string name_;
  ResultPtr pending_;
  std::optional<std::string> outcome_;  // the release text in flight

  PGconn* conn_;
  std::string sql_;
  PgPreparedStatements* prepared_;  // nullptr: the cache is off
  PgTypeNames* type_names_;
  std::vector<std::optional<std::string>> values_;
  std::vector<Oid> types_;
  std::vector<int> formats_;
  ResultPtr res_;
  int row_ = -1;
  std::uint64_t changes_ = 0;
  // Decoded bytea values of the current row, by column.
  mutable std::unordered_map<int, std::string> blobs_;
};

void ignore_notice(void*, const char*) {}

class PgConnection final : public ConnectionImpl {
 public:
  PgConnection(PGconn* conn, std::string conninfo, bool statement_cache)
      : conn_(conn), conninfo_(std::move(conninfo)), type_names_(conn) {
    if (statement_cache) prepared_ = std::make_unique<PgPreparedStatements>(conn);
  }
  // The session's prepared statements end with it.
  ~PgConnection() override {
    prepared_.reset();
    PQfinish(conn_);
  }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  Backend backend() const noexcept override { return Backend::Postgres; }

  Result<void, SqlError> exec(std::string_view sql) override {
    const std::string text(sql);
    ResultPtr res(PQexec(conn_, text.c_str()));
    const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (prepared_ && may_drop_prepared(sql)) prepared_->forget();
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return {};
    return Err(result_error(conn_, res.get()));
  }

  Result<std::unique_ptr<StatementImpl>, SqlError> prepare(std::string_view sql) override {
    if (sql.find('\0') != std::string_view::npos) return Err(SqlError{0, "nul byte found in SQL text"});
    return std::unique_ptr<StatementImpl>(
        std::make_unique<PgStatement>(conn_, std::string(sql), prepared_.get(), &type_names_));
  }

  // The unnamed statement is prepared and described, never executed; the
  // next PQexecParams replaces it.
  Result<std::vector<ColumnDescription>, SqlError> describe(std::string_view sql) override {
    if (sql.find('\0') != std::string_view::npos) return Err(SqlError{0, "nul byte found in SQL text"});
    const std::string text = count_parameters(sql) > kMaxDescribedParameters ? with_parameters_as_null(sql) : std::string(sql);
    ResultPtr prepared(PQprepare(conn_, "", text.c_str(), 0, nullptr));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return Err(result_error(conn_, prepared.get()));
    ResultPtr described(PQdescribePrepared(conn_, ""));
    if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
      return Err(result_error(conn_, described.get()));
    }
    std::vector<ColumnDescription> out;
    const int n = PQnfields(described.get());
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      out.push_back(ColumnDescription{PQfname(described.get(), i),
                                      std::string(type_names_.name(PQftype(described.get(), i)))});
    }
    return out;
  }

  // The input goes in pieces of a bounded size, so libpq's send buffer never
  // holds a second copy of the whole of it.
  Result<std::uint64_t, SqlError> copy_in(std::string_view sql, std::string_view data) override {
    if (sql.find('\0') != std::string_view::npos) return Err(SqlError{0, "nul byte found in SQL text"});
    const std::string text(sql);
    ResultPtr started(PQexec(conn_, text.c_str()));
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
      if (!started || PQresultStatus(started.get()) == PGRES_FATAL_ERROR) return Err(result_error(conn_, started.get()));
      // Some other command ran: its output is read to the end, so the
      // connection is left idle.
      if (PQresultStatus(started.get()) == PGRES_COPY_OUT) {
        char* rows = nullptr;
        while (PQgetCopyData(conn_, &rows, 0) > 0) PQfreemem(rows);
      }
      drain_results();
      return Err(SqlError{0, "not a COPY FROM STDIN"});
    }
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      const std::string_view piece = data.substr(at, kPiece);
      if (PQputCopyData(conn_, piece.data(), static_cast<int>(piece.size())) != 1) {
        return Err(connection_error(conn_));
      }
    }
    if (PQputCopyEnd(conn_, nullptr) != 1) return Err(connection_error(conn_));
    ResultPtr done(PQgetResult(conn_));
    drain_results();
    if (!done || PQresultStatus(done.get()) != PGRES_COMMAND_OK) return Err(result_error(conn_, done.get()));
    const char* tuples = PQcmdTuples(done.get());
    return tuples != nullptr && *tuples != '\0' ? std::strtoull(tuples, nullptr, 10) : std::uint64_t{0};
  }

  // Lock waits are the server's business here (lock_timeout); nothing to set.
  Result<void, SqlError> set_busy_timeout(std::chrono::milliseconds) override { return {}; }
  std::string file_path() const override { return {}; }
  bool is_usable() const noexcept override { return PQstatus(conn_) == CONNECTION_OK; }
  int async_socket() const noexcept override { return PQsocket(conn_); }
  bool set_nonblocking(bool on) noexcept override { return PQsetnonblocking(conn_, on ? 1 : 0) == 0; }
  // pg_cancel_backend from a session of the same settings, not PQcancel:
  // libpq 15 sends that request without TLS, which a TLS-only server
  // refuses.
  std::function<bool()> stop_sender() override {
    return [info = conninfo_, pid = PQbackendPID(conn_)] {
      auto side = open_postgres(info, false);
      if (!side) return false;
      return static_cast<bool>((*side)->exec("SELECT pg_cancel_backend(" + std::to_string(pid) + ")"));
    };
  }
  // A command still in flight, or a link libpq knows to be broken, leaves
  // the server's view of the session unknown.
  TransactionState transaction_state() noexcept override {
    if (PQstatus(conn_) != CONNECTION_OK || PQisBusy(conn_) != 0) return TransactionState::Unknown;
    switch (PQtransactionStatus(conn_)) {
      case PQTRANS_IDLE: return TransactionState::Idle;
      case PQTRANS_INTRANS:
      case PQTRANS_INERROR: return TransactionState::InTransaction;
      default: return TransactionState::Unknown;  // PQTRANS_ACTIVE, PQTRANS_UNKNOWN
    }
  }

 private:
  // Reads what is left of a command's results, so the next command finds
  // the connection idle.
  void drain_results() {
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
  }

  PGconn* conn_;
  std::string conninfo_;  // for the session that sends a stop
  PgTypeNames type_names_;
  std::unique_ptr<PgPreparedStatements> prepared_;  // null: the cache is off
};

}  // namespace

Result<std::unique_ptr<ConnectionImpl>, SqlError> open_postgres(std::string_view conninfo, bool statement_cache) {
  if (conninfo.find('\0') != std::string_view::npos) return Err(SqlError{0, "nul byte found in connection string"});
  const std::string info(conninfo);
  // Parsed first, so that libpq's own parse errors never reach a message.
  char* unreadable = nullptr;
  if (PQconninfoOption* options = PQconninfoParse(info.c_str(), &unreadable); options != nullptr) {
    PQconninfoFree(options);
  } else {
    SqlError error = unreadable != nullptr ? unreadable_conninfo_error(unreadable)
                                           : SqlError{0, "out of memory parsing a PostgreSQL connection string"};
    PQfreemem(unreadable);
    return Err(std::move(error));
  }
  PGconn* conn = PQconnectdb(info.c_str());
  if (conn == nullptr) return Err(SqlError{0, "out of memory allocating a PostgreSQL connection"});
  if (PQstatus(conn) != CONNECTION_OK) {
    SqlError error = connection_error(conn);
    PQfinish(conn);
    return Err(std::move(error));
  }
  // Notices ("relation already exists, skipping") would go to stderr.
  PQsetNoticeProcessor(conn, &ignore_notice, nullptr);
  return std::unique_ptr<ConnectionImpl>(std::make_unique<PgConnection>(conn, info, statement_cache));
}

}  // namespace quorvel::common::sql::detail
