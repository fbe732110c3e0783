// The MariaDB (and MySQL) backend of the SQL layer, over libmariadb.
//
// Every statement is a server-side prepared statement (mysql_stmt_*): the
// text is parsed once per connection and kept in the statement cache, and a
// run sends only the bound values in the binary protocol. A run's rows are
// read into the client at once (mysql_stmt_store_result), so the connection
// is free for other statements while a caller is still stepping through
// them, as it is on the other backends.
//
// The connection is opened without the found-rows flag: run() counts the
// rows a statement changed, so a write that matched a row and changed
// nothing counts 0, never as done.
//
// It is opened with the library's non-blocking mode available too: a
// statement may also run through async_start()/async_resume()
// (mysql_stmt_execute_start and mysql_stmt_store_result_start and their
// _cont), which return whenever the socket would block, for a caller that
// waits on it with its own event loop. The blocking calls work as before on
// the same connection.
#include <fcntl.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/sql/backend.hpp"
#include "common/sql/statement_cache.hpp"

namespace quorvel::common::sql::detail {
namespace {

// The character set number MariaDB gives binary strings and BLOBs.
constexpr unsigned kBinaryCharset = 63;
// Bytes a string column's buffer starts with; a longer value grows it.
constexpr unsigned long kInitialStringBuffer = 256;

// Replaces every whole occurrence of `secret` in `text` by "***": the
// client library has no reason to quote a password, and must never be
// trusted not to. A match inside a longer word is left alone, so a short
// password does not cut into the library's words.
std::string without_secret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(secret, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + secret.size();
    const bool whole = (at == 0 || !word(text[at - 1]) || !word(secret.front())) &&
                       (end == text.size() || !word(text[end]) || !word(secret.back()));
    if (whole) {
      text.replace(at, secret.size(), "***");
      from = at + 3;
    } else {
      from = at + 1;
    }
  }
  return text;
}

// Client errors (the library's own, 2000-2999) versus the server's.
bool is_client_error(unsigned code) { return code >= CR_MIN_ERROR && code <= CR_MAX_ERROR; }

// Client errors after which the connection cannot be used again.
bool is_link_lost(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
         code == CR_CONN_HOST_ERROR || code == CR_COMMANDS_OUT_OF_SYNC || code == CR_SSL_CONNECTION_ERROR ||
         code == CR_SERVER_LOST_EXTENDED;
}

SqlError make_error(unsigned code, const char* message, const char* sqlstate, const std::string& secret) {
  SqlError error{static_cast<int>(code), without_secret(message != nullptr ? message : "", secret)};
  if (error.message.empty()) error.message = "MariaDB error " + std::to_string(code);
  error.from_database = !is_client_error(code);
  // "HY000" is the library's "no particular state"; it still is the state.
  if (sqlstate != nullptr && std::strlen(sqlstate) == 5 && std::strcmp(sqlstate, "00000") != 0) {
    error.sqlstate = sqlstate;
  }
  return error;
}

// The name of a result field's type, as MariaDB's own type names read.
std::string_view field_type_name(const MYSQL_FIELD& f) {
  const bool binary = f.charsetnr == kBinaryCharset;
  switch (f.type) {
    case MYSQL_TYPE_TINY: return "TINYINT";
    case MYSQL_TYPE_SHORT: return "SMALLINT";
    case MYSQL_TYPE_INT24: return "MEDIUMINT";
    case MYSQL_TYPE_LONG: return "INT";
    case MYSQL_TYPE_LONGLONG: return "BIGINT";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: return "TIME";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2: return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2: return "TIMESTAMP";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      if ((f.flags & ENUM_FLAG) != 0) return "ENUM";
      if ((f.flags & SET_FLAG) != 0) return "SET";
      return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if ((f.flags & ENUM_FLAG) != 0) return "ENUM";
      if ((f.flags & SET_FLAG) != 0) return "SET";
      return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: {
      // The protocol sends every BLOB and TEXT as one type; the column's
      // length in characters tells them apart.
      unsigned long chars = f.length;
      if (!binary) {
        const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr);
        if (cs != nullptr && cs->char_maxlen > 1) chars /= cs->char_maxlen;
      }
      if (chars <= 255) return binary ? "TINYBLOB" : "TINYTEXT";
      if (chars <= 65535) return binary ? "BLOB" : "TEXT";
      if (chars <= 16777215) return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
      return binary ? "LONGBLOB" : "LONGTEXT";
    }
    default: return "UNKNOWN";
  }
}

bool is_integer_field(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 || t == MYSQL_TYPE_LONG ||
         t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

bool is_binary_field(const MYSQL_FIELD& f) {
  if (f.charsetnr != kBinaryCharset) return false;
  switch (f.type) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY: return true;
    default: return false;
  }
}

bool is_decimal_field(enum_field_types t) { return t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL; }

// One bound parameter's value, kept until the statement runs.
struct ParamSlot {
  enum_field_types type = MYSQL_TYPE_NULL;
  my_bool is_null = 1;
  union {
    signed char i8;
    std::int16_t i16;
    std::int32_t i32;
    std::int64_t i64;
    float f32;
    double f64;
  } num{};
  std::string bytes;
  unsigned long length = 0;
};

// One result column's buffer, as the current row fills it.
struct ColumnSlot {
  enum class Kind : std::uint8_t { Integer, Float, Double, Bytes };
  Kind kind = Kind::Bytes;
  std::int64_t i64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string buf;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
  std::string text;  // the text form of a number, made when asked for
};

class MyConnection;

// The connection's prepared statements that no Statement uses right now.
class MyStatementCache {
 public:
  using Cache = StatementCache<MYSQL_STMT*>;
  using Node = Cache::Node;

  explicit MyStatementCache(std::size_t capacity) : cache_(capacity) {}
  ~MyStatementCache() { clear(); }
  MyStatementCache(const MyStatementCache&) = delete;
  MyStatementCache& operator=(const MyStatementCache&) = delete;

  Node take(std::string_view text) { return cache_.take(text); }
  static MYSQL_STMT* handle_of(Node& node) { return Cache::value_of(node); }
  void give_back(Node node) { release(cache_.put(std::move(node))); }
  void give_back(std::string_view text, MYSQL_STMT* stmt) { release(cache_.add(text, stmt)); }
  void clear() {
    cache_.clear([](MYSQL_STMT* stmt) { mysql_stmt_close(stmt); });
  }

 private:
  static void release(std::optional<MYSQL_STMT*> stmt) {
    if (stmt) mysql_stmt_close(*stmt);
  }
  Cache cache_;
};

class MyStatement final : public StatementImpl {
 public:
  using Node = MyStatementCache::Node;

  // A handle of no cache: closed with the statement.
  MyStatement(MyConnection* conn, MYSQL_STMT* stmt) : conn_(conn), stmt_(stmt) { init(); }
  // A handle prepared now for `text`, to join `home` when done.
  MyStatement(MyConnection* conn, MYSQL_STMT* stmt, MyStatementCache* home, std::string_view text)
      : conn_(conn), stmt_(stmt), home_(home), text_(text) {
    init();
  }
  // A handle taken out of `home`, to go back there when done.
  MyStatement(MyConnection* conn, MyStatementCache* home, Node node)
      : conn_(conn), stmt_(MyStatementCache::handle_of(node)), home_(home), node_(std::move(node)) {
    init();
  }
  ~MyStatement() override {
    // The handle keeps pointers into this object's buffers until bound
    // again; its next user binds before every run and every fetch.
    finish();
    if (home_ == nullptr) {
      mysql_stmt_close(stmt_);
    } else if (!node_.empty()) {
      home_->give_back(std::move(node_));
    } else {
      home_->give_back(text_, stmt_);
    }
  }
  MyStatement(const MyStatement&) = delete;
  MyStatement& operator=(const MyStatement&) = delete;

  Result<void, SqlError> bind_null(int index) override {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    p->type = MYSQL_TYPE_NULL;
    p->is_null = 1;
    return {};
  }
  Result<void, SqlError> bind_typed_null(int index, ParamType type) override {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    p->type = field_type_of(type);
    p->is_null = 1;
    return {};
  }
  Result<void, SqlError> bind_bool(int index, bool value) override {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    set_number(*p, MYSQL_TYPE_TINY).i8 = value ? 1 : 0;
    return {};
  }
  Result<void, SqlError> bind_int16(int index, std::int16_t value) override {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    set_number(*p, MYSQL_TYPE_SHORT).i16 = value;
    return {};
  }
  Result<void, SqlError> bind_int32(int index, std::int32_t value) override {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    set_number(*p, MYSQL_TYPE_LONG).i32 = value;
    return {};
  }
  Result<void, SqlError> bind_int64(int index, std::int64_t value) override {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    set_number(*p, MYSQL_TYPE_LONGLONG).i64 = value;
    return {};
  }
  Result<void, SqlError> bind_float32(int index, float value) override {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    set_number(*p, MYSQL_TYPE_FLOAT).f32 = value;
    return {};
  }
  Result<void, SqlError> bind_double(int index, double value) override {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    set_number(*p, MYSQL_TYPE_DOUBLE).f64 = value;
    return {};
  }
  Result<void, SqlError> bind_text(int index, std::string_view value) override {
    return set_bytes(index, MYSQL_TYPE_STRING, value);
  }
  Result<void, SqlError> bind_blob(int index, std::string_view bytes) override {
    return set_bytes(index, MYSQL_TYPE_BLOB, bytes);
  }
  int parameter_count() const override { return static_cast<int>(params_.size()); }

  Result<bool, SqlError> step() override;
  Result<AsyncWait, SqlError> async_start() override;
  Result<AsyncWait, SqlError> async_resume() override;
  std::uint64_t changes() const override { return changes_; }
  Result<void, SqlError> reset() override {
    finish();
    return {};
  }
  Result<void, SqlError> clear_bindings() override {
    finish();
    for (ParamSlot& p : params_) {
      p.type = MYSQL_TYPE_NULL;
      p.is_null = 1;
      p.bytes.clear();
    }
    return {};
  }

  int column_count() const override { return has_row_ ? static_cast<int>(columns_.size()) : result_columns(); }
  std::string_view column_name(int column) const override {
    const MYSQL_FIELD* f = field(column);
    return f != nullptr && f->name != nullptr ? std::string_view(f->name, f->name_length) : std::string_view();
  }
  ColumnType column_type(int column) const override {
    const ColumnSlot* c = value(column);
    if (c == nullptr) return ColumnType::Null;
    switch (c->kind) {
      case ColumnSlot::Kind::Integer: return ColumnType::Integer;
      case ColumnSlot::Kind::Float:
      case ColumnSlot::Kind::Double: return ColumnType::Float;
      case ColumnSlot::Kind::Bytes: break;
    }
    const MYSQL_FIELD& f = *field(column);
    if (is_decimal_field(f.type)) return ColumnType::Float;
    return is_binary_field(f) ? ColumnType::Blob : ColumnType::Text;
  }
  std::int64_t column_int64(int column) const override {
    const ColumnSlot* c = value(column);
    if (c == nullptr) return 0;
    switch (c->kind) {
      case ColumnSlot::Kind::Integer: return c->i64;
      case ColumnSlot::Kind::Float: return static_cast<std::int64_t>(c->f32);
      case ColumnSlot::Kind::Double: return static_cast<std::int64_t>(c->f64);
      case ColumnSlot::Kind::Bytes: break;
    }
    std::int64_t v = 0;
    std::from_chars(c->buf.data(), c->buf.data() + c->length, v);
    return v;
  }
  double column_double(int column) const override {
    const ColumnSlot* c = value(column);
    if (c == nullptr) return 0.0;
    switch (c->kind) {
      case ColumnSlot::Kind::Integer: return static_cast<double>(c->i64);
      case ColumnSlot::Kind::Float: return c->f32;
      case ColumnSlot::Kind::Double: return c->f64;
      case ColumnSlot::Kind::Bytes: break;
    }
    const std::string t(c->buf.data(), c->length);
    return t.empty() ? 0.0 : std::strtod(t.c_str(), nullptr);
  }
  std::string_view column_text(int column) const override {
    ColumnSlot* c = const_cast<ColumnSlot*>(value(column));
    if (c == nullptr) return {};
    char buf[64];
    std::to_chars_result r{};
    switch (c->kind) {
      case ColumnSlot::Kind::Bytes: return {c->buf.data(), c->length};
      case ColumnSlot::Kind::Integer: r = std::to_chars(buf, buf + sizeof buf, c->i64); break;
      case ColumnSlot::Kind::Float: r = std::to_chars(buf, buf + sizeof buf, c->f32); break;
      case ColumnSlot::Kind::Double: r = std::to_chars(buf, buf + sizeof buf, c->f64); break;
    }
    c->text.assign(buf, r.ptr);
    return c->text;
  }
  std::string_view column_blob(int column) const override { return column_text(column); }

  std::string_view column_type_name(int column) const override {
    const MYSQL_FIELD* f = field(column);
    return f != nullptr ? field_type_name(*f) : std::string_view();
  }
  Result<bool, SqlError> read_bool(int column) const override {
    // BOOLEAN is TINYINT(1) in MariaDB: a boolean is a TINYINT holding 0 or 1.
    const ColumnSlot* c = value(column);
    if (field(column)->type == MYSQL_TYPE_TINY && (c->i64 == 0 || c->i64 == 1)) return c->i64 == 1;
    return Err(type_mismatch(*this, column, "bool"));
  }
  Result<std::int64_t, SqlError> read_integer(int column) const override {
    const MYSQL_FIELD& f = *field(column);
    if (!is_integer_field(f.type)) return Err(type_mismatch(*this, column, "an integer"));
    const ColumnSlot* c = value(column);
    if ((f.flags & UNSIGNED_FLAG) != 0 && c->i64 < 0) {
      return Err(SqlError{0, "column " + std::to_string(column) + " (\"" + std::string(column_name(column)) +
                                 "\") holds a value out of range for int64"});
    }
    return c->i64;
  }
  Result<double, SqlError> read_float(int column) const override {
    const ColumnSlot* c = value(column);
    if (c->kind == ColumnSlot::Kind::Float) return static_cast<double>(c->f32);
    if (c->kind == ColumnSlot::Kind::Double) return c->f64;
    return Err(type_mismatch(*this, column, "a float"));
  }
  Result<std::string_view, SqlError> read_text(int column) const override {
    const ColumnSlot* c = value(column);
    if (c->kind != ColumnSlot::Kind::Bytes || is_binary_field(*field(column))) {
      return Err(type_mismatch(*this, column, "text"));
    }
    return std::string_view(c->buf.data(), c->length);
  }
  Result<std::string_view, SqlError> read_bytes(int column) const override {
    const ColumnSlot* c = value(column);
    if (c->kind != ColumnSlot::Kind::Bytes || !is_binary_field(*field(column))) {
      return Err(type_mismatch(*this, column, "bytes"));
    }
    return std::string_view(c->buf.data(), c->length);
  }

 private:
  void init() { params_.resize(mysql_stmt_param_count(stmt_)); }

  static enum_field_types field_type_of(ParamType type) {
    switch (type) {
      case ParamType::Text: return MYSQL_TYPE_STRING;
      case ParamType::Bool: return MYSQL_TYPE_TINY;
      case ParamType::Int16: return MYSQL_TYPE_SHORT;
      case ParamType::Int32: return MYSQL_TYPE_LONG;
      case ParamType::Int64: return MYSQL_TYPE_LONGLONG;
      case ParamType::Float32: return MYSQL_TYPE_FLOAT;
      case ParamType::Float64: return MYSQL_TYPE_DOUBLE;
      case ParamType::Bytes: return MYSQL_TYPE_BLOB;
    }
    return MYSQL_TYPE_NULL;
  }

  Result<ParamSlot*, SqlError> slot(int index) {
    if (index < 1 || index > static_cast<int>(params_.size())) return Err(SqlError{0, "column index out of range"});
    finish();
    return &params_[static_cast<std::size_t>(index - 1)];
  }
  static decltype(ParamSlot::num)& set_number(ParamSlot& p, enum_field_types type) {
    p.type = type;
    p.is_null = 0;
    return p.num;
  }
  Result<void, SqlError> set_bytes(int index, enum_field_types type, std::string_view value) {
    QV_TRY_ASSIGN(ParamSlot * p, slot(index));
    p->type = type;
    p->is_null = 0;
    p->bytes.assign(value.data(), value.size());
    p->length = static_cast<unsigned long>(value.size());
    return {};
  }

  int result_columns() const { return static_cast<int>(mysql_stmt_field_count(stmt_)); }
  const MYSQL_FIELD* field(int column) const {
    if (column < 0 || column >= result_columns() || stmt_->fields == nullptr) return nullptr;
    return &stmt_->fields[column];
  }
  // The current row's value of `column`; nullptr when NULL or no row.
  const ColumnSlot* value(int column) const {
    if (!has_row_ || column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
    const ColumnSlot& c = columns_[static_cast<std::size_t>(column)];
    return c.is_null != 0 ? nullptr : &c;
  }

  // Drops the rows of the current run, if any.
  void finish() {
    if (stored_) {
      mysql_stmt_free_result(stmt_);
      stored_ = false;
    }
    has_row_ = false;
    ran_without_rows_ = false;
  }

  Result<void, SqlError> execute();
  void bind_params_to_binds();
  // What comes once the server answered the execute (`failed`: it failed):
  // the changed-row count, or the result's binds and the start of reading
  // its rows.
  Result<AsyncWait, SqlError> after_async_execute(bool failed);
  Result<AsyncWait, SqlError> after_async_store(bool failed);
  AsyncWait wait_for(int status);
  Result<void, SqlError> bind_results();
  Result<void, SqlError> fetch_truncated();
  SqlError error() const;

  MyConnection* conn_;
  MYSQL_STMT* stmt_;
  MyStatementCache* home_ = nullptr;
  std::string text_;  // the cache key of a handle prepared now
  Node node_;         // the cache entry of a handle taken out
  std::vector<ParamSlot> params_;
  std::vector<MYSQL_BIND> param_binds_;
  std::vector<ColumnSlot> columns_;
  std::vector<MYSQL_BIND> result_binds_;
  bool results_bound_ = false;  // result_binds_ fit the handle's fields
  bool rebind_ = true;          // the handle must be given result_binds_ again
  bool stored_ = false;         // a run's rows are in the client
  bool has_row_ = false;
  // A run made without blocking that gave no rows: the next step() reports
  // its end instead of running the statement again.
  bool ran_without_rows_ = false;
  enum class AsyncPhase : std::uint8_t { None, Execute, Store };
  AsyncPhase phase_ = AsyncPhase::None;
  int waiting_ = 0;  // the MYSQL_WAIT_* the library asked for
  std::uint64_t changes_ = 0;
};

class MyConnection final : public ConnectionImpl {
 public:
  MyConnection(MYSQL* mysql, const MariadbOptions& options)
      : mysql_(mysql), secret_(options.password), options_(options) {
    if (options.statement_cache_capacity > 0) cache_ = std::make_unique<MyStatementCache>(options.statement_cache_capacity);
  }
  ~MyConnection() override {
    if (in_flight_) {
      // A statement left mid-run: its handles must not talk to the server
      // any more (closing one would wait for the rest of that run's result),
      // so the link goes first and leaves them to be freed.
      mysql_close(mysql_);
      cache_.reset();
      return;
    }
    cache_.reset();  // closes the prepared statements while the link is up
    mysql_close(mysql_);
  }
  MyConnection(const MyConnection&) = delete;
  MyConnection& operator=(const MyConnection&) = delete;

  Backend backend() const noexcept override { return Backend::Mariadb; }

  // A batch of statements in one round trip (the connection allows several
  // per query); every result is read and dropped, the first error stops.
  Result<void, SqlError> exec(std::string_view sql) override {
    if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return Err(error());
    for (;;) {
      if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
      else if (mysql_field_count(mysql_) != 0) return Err(error());
      const int more = mysql_next_result(mysql_);
      if (more < 0) return {};
      if (more > 0) return Err(error());
    }
  }

  Result<std::unique_ptr<StatementImpl>, SqlError> prepare(std::string_view sql) override {
    if (cache_) {
      if (auto node = cache_->take(sql); !node.empty()) {
        return std::unique_ptr<StatementImpl>(std::make_unique<MyStatement>(this, cache_.get(), std::move(node)));
      }
    }
    QV_TRY_ASSIGN(MYSQL_STMT * stmt, prepare_handle(sql));
    if (!cache_) return std::unique_ptr<StatementImpl>(std::make_unique<MyStatement>(this, stmt));
    return std::unique_ptr<StatementImpl>(std::make_unique<MyStatement>(this, stmt, cache_.get(), sql));
  }

  // The statement is prepared and its result fields read, never executed.
  Result<std::vector<ColumnDescription>, SqlError> describe(std::string_view sql) override {
    QV_TRY_ASSIGN(MYSQL_STMT * stmt, prepare_handle(sql));
    std::vector<ColumnDescription> out;
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt)) {
      const unsigned n = mysql_num_fields(meta);
      const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
      out.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        out.push_back(ColumnDescription{std::string(fields[i].name, fields[i].name_length),
                                        std::string(field_type_name(fields[i]))});
      }
      mysql_free_result(meta);
    }
    mysql_stmt_close(stmt);
    return out;
  }

  // KILL QUERY from a session of the same settings.
  std::function<bool()> stop_sender() override {
    MariadbOptions side_options = options_;
    side_options.statement_cache_capacity = 0;
    return [side_options = std::move(side_options), id = mysql_thread_id(mysql_)] {
      auto side = open_mariadb(side_options);
      if (!side) return false;
      return static_cast<bool>((*side)->exec("KILL QUERY " + std::to_string(id)));
    };
  }

  int async_socket() const noexcept override {
    return broken_ ? -1 : static_cast<int>(mysql_get_socket(mysql_));
  }
  // The library's non-blocking calls are there from the connection's
  // opening, but its TLS layer reads the socket as it finds it: on a
  // blocking socket a "non-blocking" run would block inside the TLS read.
  // So the socket itself is switched for the run, and back for the
  // blocking calls after it.
  bool set_nonblocking(bool on) noexcept override {
    if (!nonblocking_ || broken_) return false;
    const int fd = static_cast<int>(mysql_get_socket(mysql_));
    if (fd < 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
  }
  void enable_nonblocking(bool on) noexcept { nonblocking_ = on; }
  // A run without blocking is waiting for the socket: until it ends, the
  // connection can run nothing else.
  void set_in_flight(bool on) noexcept { in_flight_ = on; }

  // Lock waits are the server's business (innodb_lock_wait_timeout).
  Result<void, SqlError> set_busy_timeout(std::chrono::milliseconds) override { return {}; }
  std::string file_path() const override { return {}; }
  bool is_usable() const noexcept override { return !broken_ && !in_flight_; }
  // The server answers an empty query with "Query was empty"; a ping is
  // its own command (no reconnect: the option stays off).
  bool ping() override {
    if (broken_) return false;
    if (mysql_ping(mysql_) == 0) return true;
    (void)error();
    return false;
  }
  TransactionState transaction_state() noexcept override {
    if (broken_ || in_flight_ || mysql_->status != MYSQL_STATUS_READY) return TransactionState::Unknown;
    unsigned int status = 0;
    if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return TransactionState::Unknown;
    return (status & SERVER_STATUS_IN_TRANS) != 0 ? TransactionState::InTransaction : TransactionState::Idle;
  }

  // Errors of this connection and its statements: the password masked, and
  // a lost link remembered so the connection is not lent again.
  SqlError error() { return noted(make_error(mysql_errno(mysql_), mysql_error(mysql_), mysql_sqlstate(mysql_), secret_)); }
  SqlError stmt_error(MYSQL_STMT* stmt) {
    return noted(make_error(mysql_stmt_errno(stmt), mysql_stmt_error(stmt), mysql_stmt_sqlstate(stmt), secret_));
  }

 private:
  SqlError noted(SqlError error) {
    if (is_link_lost(static_cast<unsigned>(error.code))) broken_ = true;
    return error;
  }

  Result<MYSQL_STMT*, SqlError> prepare_handle(std::string_view sql) {
    if (sql.find('\0') != std::string_view::npos) return Err(SqlError{0, "nul byte found in SQL text"});
    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (stmt == nullptr) return Err(error());
    if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      SqlError e = stmt_error(stmt);
      mysql_stmt_close(stmt);
      return Err(std::move(e));
    }
    return stmt;
  }

  MYSQL* mysql_;
  std::string secret_;
  MariadbOptions options_;  // for the session that sends a stop
  bool broken_ = false;
  bool nonblocking_ = false;
  bool in_flight_ = false;
  std::unique_ptr<MyStatementCache> cache_;  // null: the cache is off
};

SqlError MyStatement::error() const { return conn_->stmt_error(stmt_); }

void MyStatement::bind_params_to_binds() {
  param_binds_.assign(params_.size(), MYSQL_BIND{});
  for (std::size_t i = 0; i < params_.size(); ++i) {
    ParamSlot& p = params_[i];
    MYSQL_BIND& b = param_binds_[i];
    b.buffer_type = p.type;
    b.is_null = &p.is_null;
    if (p.type == MYSQL_TYPE_STRING || p.type == MYSQL_TYPE_BLOB) {
      // A null pointer would make an empty value look unbound.
      b.buffer = p.bytes.empty() ? const_cast<char*>("") : p.bytes.data();
      b.buffer_length = p.length;
      b.length = &p.length;
    } else if (p.type != MYSQL_TYPE_NULL) {
      b.buffer = &p.num;
    }
  }
}

Result<void, SqlError> MyStatement::execute() {
  bind_params_to_binds();
  if (!params_.empty() && mysql_stmt_bind_param(stmt_, param_binds_.data()) != 0) return Err(error());
  if (mysql_stmt_execute(stmt_) != 0) return Err(error());
  if (mysql_stmt_field_count(stmt_) == 0) {
    const my_ulonglong n = mysql_stmt_affected_rows(stmt_);
    changes_ = n == static_cast<my_ulonglong>(-1) ? 0 : n;
    return {};
  }
  changes_ = 0;
  QV_TRY(bind_results());
  if (mysql_stmt_store_result(stmt_) != 0) {
    // No mysql_stmt_free_result here: after a failed store (a row error the
    // server sends after the result's metadata, such as a duplicate key of
    // INSERT ... RETURNING) it leaves the handle waiting for rows that never
    // come, and its next execute blocks reading them.
    return Err(error());
  }
  stored_ = true;
  return {};
}

// Result buffers by field type: integers into an int64, FLOAT and DOUBLE
// into their own, everything else (DECIMAL, dates, strings, BLOBs) as the
// server's text or bytes. The fields may change from run to run (the server
// prepares again after a schema change), so they are checked every run.
Result<void, SqlError> MyStatement::bind_results() {
  const auto n = static_cast<std::size_t>(mysql_stmt_field_count(stmt_));
  if (results_bound_ && columns_.size() == n) {
    for (std::size_t i = 0; i < n && results_bound_; ++i) {
      const auto t = stmt_->fields[i].type;
      const auto k = columns_[i].kind;
      const auto want = is_integer_field(t)          ? ColumnSlot::Kind::Integer
                        : t == MYSQL_TYPE_FLOAT      ? ColumnSlot::Kind::Float
                        : t == MYSQL_TYPE_DOUBLE     ? ColumnSlot::Kind::Double
                                                     : ColumnSlot::Kind::Bytes;
      if (k != want || result_binds_[i].is_unsigned != ((stmt_->fields[i].flags & UNSIGNED_FLAG) != 0)) {
        results_bound_ = false;
      }
    }
  } else {
    results_bound_ = false;
  }
  if (!results_bound_) {
    columns_.assign(n, ColumnSlot{});
    result_binds_.assign(n, MYSQL_BIND{});
    for (std::size_t i = 0; i < n; ++i) {
      const MYSQL_FIELD& f = stmt_->fields[i];
      ColumnSlot& c = columns_[i];
      MYSQL_BIND& b = result_binds_[i];
      b.is_null = &c.is_null;
      b.error = &c.error;
      b.length = &c.length;
      if (is_integer_field(f.type)) {
        c.kind = ColumnSlot::Kind::Integer;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.i64;
        b.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
      } else if (f.type == MYSQL_TYPE_FLOAT) {
        c.kind = ColumnSlot::Kind::Float;
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &c.f32;
      } else if (f.type == MYSQL_TYPE_DOUBLE) {
        c.kind = ColumnSlot::Kind::Double;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.f64;
      } else {
        c.kind = ColumnSlot::Kind::Bytes;
        c.buf.resize(kInitialStringBuffer);
        b.buffer_type = is_binary_field(f) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        b.buffer = c.buf.data();
        b.buffer_length = static_cast<unsigned long>(c.buf.size());
      }
    }
    results_bound_ = true;
    rebind_ = true;
  }
  // Always once per run: a cached handle may hold another Statement's binds.
  if (mysql_stmt_bind_result(stmt_, result_binds_.data()) != 0) return Err(error());
  rebind_ = false;
  return {};
}

// A value longer than its buffer: the buffer grows to fit and the value is
// read again, and the handle takes the larger buffer for the rows to come.
Result<void, SqlError> MyStatement::fetch_truncated() {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    ColumnSlot& c = columns_[i];
    MYSQL_BIND& b = result_binds_[i];
    if (c.error == 0 || c.kind != ColumnSlot::Kind::Bytes || c.is_null != 0) continue;
    c.buf.resize(c.length);
    b.buffer = c.buf.data();
    b.buffer_length = c.length;
    if (mysql_stmt_fetch_column(stmt_, &b, static_cast<unsigned>(i), 0) != 0) return Err(error());
    c.error = 0;
    rebind_ = true;
  }
  return {};
}

AsyncWait MyStatement::wait_for(int status) {
  conn_->set_in_flight(true);
  waiting_ = (status & MYSQL_WAIT_WRITE) != 0 && (status & MYSQL_WAIT_READ) == 0 ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ;
  return waiting_ == MYSQL_WAIT_WRITE ? AsyncWait::Writable : AsyncWait::Readable;
}

Result<AsyncWait, SqlError> MyStatement::async_start() {
  finish();
  phase_ = AsyncPhase::None;
  bind_params_to_binds();
  if (!params_.empty() && mysql_stmt_bind_param(stmt_, param_binds_.data()) != 0) return Err(error());
  int failed = 0;
  const int status = mysql_stmt_execute_start(&failed, stmt_);
  phase_ = AsyncPhase::Execute;
  if (status != 0) return wait_for(status);
  return after_async_execute(failed != 0);
}

Result<AsyncWait, SqlError> MyStatement::async_resume() {
  int failed = 0;
  if (phase_ == AsyncPhase::Execute) {
    const int status = mysql_stmt_execute_cont(&failed, stmt_, waiting_);
    if (status != 0) return wait_for(status);
    return after_async_execute(failed != 0);
  }
  if (phase_ == AsyncPhase::Store) {
    const int status = mysql_stmt_store_result_cont(&failed, stmt_, waiting_);
    if (status != 0) return wait_for(status);
    return after_async_store(failed != 0);
  }
  return Err(SqlError{0, "statement has no run in progress"});
}

Result<AsyncWait, SqlError> MyStatement::after_async_execute(bool failed) {
  phase_ = AsyncPhase::None;
  conn_->set_in_flight(false);
  if (failed) return Err(error());
  if (mysql_stmt_field_count(stmt_) == 0) {
    const my_ulonglong n = mysql_stmt_affected_rows(stmt_);
    changes_ = n == static_cast<my_ulonglong>(-1) ? 0 : n;
    ran_without_rows_ = true;
    return AsyncWait::Done;
  }
  changes_ = 0;
  QV_TRY(bind_results());
  int store_failed = 0;
  const int status = mysql_stmt_store_result_start(&store_failed, stmt_);
  phase_ = AsyncPhase::Store;
  if (status != 0) return wait_for(status);
  return after_async_store(store_failed != 0);
}

Result<AsyncWait, SqlError> MyStatement::after_async_store(bool failed) {
  phase_ = AsyncPhase::None;
  conn_->set_in_flight(false);
  // As in execute(): no free after a failed store.
  if (failed) return Err(error());
  stored_ = true;
  return AsyncWait::Done;
}

Result<bool, SqlError> MyStatement::step() {
  if (!stored_) {
    if (ran_without_rows_) {
      ran_without_rows_ = false;
      return false;
    }
    has_row_ = false;
    auto run = execute();
    if (!run) return Err(std::move(run).error());
    if (!stored_) return false;  // a statement without rows
  }
  if (rebind_ && mysql_stmt_bind_result(stmt_, result_binds_.data()) != 0) {
    SqlError e = error();
    finish();
    return Err(std::move(e));
  }
  rebind_ = false;
  const int rc = mysql_stmt_fetch(stmt_);
  if (rc == 0) {
    has_row_ = true;
    return true;
  }
  if (rc == MYSQL_DATA_TRUNCATED) {
    has_row_ = true;
    if (auto grown = fetch_truncated(); !grown) {
      finish();
      return Err(std::move(grown).error());
    }
    return true;
  }
  if (rc == MYSQL_NO_DATA) {
    finish();
    return false;
  }
  SqlError e = error();
  finish();
  return Err(std::move(e));
}

}  // namespace

Result<std::unique_ptr<ConnectionImpl>, SqlError> open_mariadb(const MariadbOptions& options) {
  for (const std::string* s : {&options.host, &options.user, &options.password, &options.database, &options.socket,
                               &options.ssl_ca, &options.ssl_cert, &options.ssl_key, &options.charset}) {
    if (s->find('\0') != std::string::npos) return Err(SqlError{0, "nul byte found in MariaDB connection options"});
  }
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return Err(SqlError{0, "out of memory allocating a MariaDB connection"});
  auto fail = [&](SqlError error) -> Result<std::unique_ptr<ConnectionImpl>, SqlError> {
    mysql_close(mysql);
    return Err(std::move(error));
  };
  auto c_str = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };

  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, options.charset.c_str());
  // "localhost" would mean the server's default socket to the library; a
  // URL names TCP unless it names a socket.
  const unsigned protocol = options.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  if (options.ssl_mode != SslMode::Disabled) {
    // Any TLS option makes the library ask for TLS when the server offers
    // it; enforcing and verifying are further options.
    // Only ever switched on: setting the enforce option off switches TLS
    // off as a whole.
    mysql_ssl_set(mysql, c_str(options.ssl_key), c_str(options.ssl_cert), c_str(options.ssl_ca), nullptr, nullptr);
    const my_bool on = 1;
    if (options.ssl_mode != SslMode::Preferred) mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on);
    if (options.ssl_mode == SslMode::VerifyCa || options.ssl_mode == SslMode::VerifyIdentity) {
      mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    }
  }

  // No CLIENT_FOUND_ROWS: affected-row counts are rows changed. Several
  // statements per query serve exec()'s batches; prepared statements never
  // take more than one.
  const unsigned long flags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  // Without it a connection still works, only every statement then blocks.
  const bool nonblocking = mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr) == 0;
  if (mysql_real_connect(mysql, options.socket.empty() ? options.host.c_str() : nullptr, c_str(options.user),
                         options.password.c_str(), c_str(options.database), options.port, c_str(options.socket),
                         flags) == nullptr) {
    return fail(make_error(mysql_errno(mysql), mysql_error(mysql), mysql_sqlstate(mysql), options.password));
  }
  // The library would settle for a plaintext link in some versions when
  // the server offers no TLS; a mode that requires TLS never does.
  if (options.ssl_mode != SslMode::Disabled && options.ssl_mode != SslMode::Preferred &&
      mysql_get_ssl_cipher(mysql) == nullptr) {
    return fail(SqlError{2026, "TLS is required (ssl-mode), but the server did not encrypt the connection"});
  }
  auto conn = std::make_unique<MyConnection>(mysql, options);
  conn->enable_nonblocking(nonblocking);
  // Session settings go as bound values, never spliced into SQL.
  auto set_session = [&](const char* sql, const std::string& value) -> Result<void, SqlError> {
    QV_TRY_ASSIGN(auto stmt, conn->prepare(sql));
    QV_TRY(stmt->bind_text(1, value));
    QV_TRY_ASSIGN(bool row, stmt->step());
    (void)row;
    return {};
  };
  if (!options.collation.empty()) {
    QV_TRY(set_session("SET collation_connection = ?", options.collation));
  }
  if (!options.time_zone.empty()) {
    QV_TRY(set_session("SET time_zone = ?", options.time_zone));
  }
  return std::unique_ptr<ConnectionImpl>(std::move(conn));
}

}  // namespace quorvel::common::sql::detail
