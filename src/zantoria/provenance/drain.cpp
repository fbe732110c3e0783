#include "zantoria/provenance/drain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "common/overloaded.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/provenance/store.hpp"
#include "zantoria/tenancy/interceptor.hpp"

namespace quorvel::zantoria::provenance {

namespace {

constexpr std::string_view kModel = "ArtifactActivationEvent";
constexpr std::string_view kTarget = "quorvel_zantoria::rag_provenance::drain";
constexpr std::string_view kUnknownLabel = "<unknown>";

using Error = ActivationDrainError;
using Kinds = ActivationDrainErrorKinds;

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// The whole file as text; a directory, a dangling link or bytes that are
// not UTF-8 are read failures.
Result<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error_text(errno));
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Err(os_error_text(EISDIR));
  }
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 1 << 16> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Err(os_error_text(err));
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!common::is_valid_utf8(text)) return Err(std::string("stream did not contain valid UTF-8"));
  return text;
}

core::json::Error duplicate_field(const core::json::Reader& r, std::string_view name) {
  return r.error("duplicate field `" + std::string(name) + "`");
}

// A string member; `nullable` lets a JSON null stand for absent.
Result<void, core::json::Error> read_text_member(core::json::Reader& r, std::string_view name, bool& seen,
                                                 std::optional<std::string>& out, bool nullable) {
  if (seen) return Err(duplicate_field(r, name));
  seen = true;
  if (nullable && r.peek() == core::json::Reader::Token::Null) return r.skip_value();
  QV_TRY_ASSIGN(std::string s, r.read_string());
  out = std::move(s);
  return {};
}

Result<void, core::json::Error> read_version(core::json::Reader& r, bool& seen, std::optional<std::int64_t>& out) {
  if (seen) return Err(duplicate_field(r, "activation_schema_version"));
  seen = true;
  const auto token = r.peek();
  if (token == core::json::Reader::Token::Null) return r.skip_value();
  if (token != core::json::Reader::Token::Number) return Err(r.invalid_type("i64"));
  const std::size_t start = r.offset();
  QV_TRY_ASSIGN(const core::Value v, r.read_value());
  // The reader makes an integer of any integer literal that fits; a
  // fraction, an exponent or a value past the signed 64-bit range arrives as
  // a float and is refused rather than truncated.
  const std::int64_t* i = v.as_integer();
  const std::string_view literal = r.text().substr(start, r.offset() - start);
  if (i == nullptr || literal.find_first_of(".eE") != std::string_view::npos) {
    return Err(r.error("invalid value: number `" + std::string(common::trim_white_space(literal)) +
                       "`, expected a signed 64-bit integer"));
  }
  out = *i;
  return {};
}

std::optional<std::string_view> vocabulary_violation(std::string_view value,
                                                     std::initializer_list<std::string_view> words) {
  for (const auto w : words) {
    if (w == value) return std::nullopt;
  }
  return value;
}

}  // namespace

Result<SourceEvent, core::json::Error> parse_source_event(std::string_view line) {
  core::json::Reader r(line);
  if (r.peek() != core::json::Reader::Token::ObjectStart) return Err(r.invalid_type("struct SourceEvent"));
  QV_TRY(r.begin_object());
  std::optional<std::string> artifact_type, artifact_id, agent_id, session_id, timestamp, event_type, lifecycle_moment,
      observation_tier, producer;
  std::optional<std::int64_t> version;
  bool seen[10] = {};
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    const std::string& k = *key;
    if (k == "artifact_type") {
      QV_TRY(read_text_member(r, k, seen[0], artifact_type, false));
    } else if (k == "artifact_id") {
      QV_TRY(read_text_member(r, k, seen[1], artifact_id, false));
    } else if (k == "agent_id") {
      QV_TRY(read_text_member(r, k, seen[2], agent_id, true));
    } else if (k == "session_id") {
      QV_TRY(read_text_member(r, k, seen[3], session_id, false));
    } else if (k == "timestamp") {
      QV_TRY(read_text_member(r, k, seen[4], timestamp, false));
    } else if (k == "activation_schema_version") {
      QV_TRY(read_version(r, seen[5], version));
    } else if (k == "event_type") {
      QV_TRY(read_text_member(r, k, seen[6], event_type, true));
    } else if (k == "lifecycle_moment") {
      QV_TRY(read_text_member(r, k, seen[7], lifecycle_moment, false));
    } else if (k == "observation_tier") {
      QV_TRY(read_text_member(r, k, seen[8], observation_tier, false));
    } else if (k == "producer") {
      QV_TRY(read_text_member(r, k, seen[9], producer, true));
    } else {
      QV_TRY(r.skip_value());
    }
  }
  const std::pair<const char*, std::optional<std::string>*> required[] = {
      {"artifact_type", &artifact_type}, {"artifact_id", &artifact_id},         {"session_id", &session_id},
      {"timestamp", &timestamp},         {"lifecycle_moment", &lifecycle_moment}, {"observation_tier", &observation_tier}};
  for (const auto& [name, value] : required) {
    if (!*value) return Err(r.error("missing field `" + std::string(name) + "`"));
  }
  QV_TRY(r.finish());
  return SourceEvent{std::move(*artifact_type), std::move(*artifact_id), std::move(agent_id),
                     std::move(*session_id),    std::move(*timestamp),   version,
                     std::move(event_type),     std::move(*lifecycle_moment), std::move(*observation_tier),
                     std::move(producer)};
}

Result<std::vector<std::filesystem::path>, ActivationDrainError> list_activation_files(
    const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  std::vector<std::filesystem::path> files;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // The name alone decides; path::extension() already gives no extension
    // for a name whose only dot leads it (".jsonl").
    const auto& path = it->path();
    if (path.extension() == ".jsonl") files.push_back(path);
  }
  if (ec) return Err(Error(Kinds::DirectoryRead{ec.message() + " (os error " + std::to_string(ec.value()) + ")"}));
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.native() < b.native(); });
  return files;
}

std::string activation_file_label(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (!common::is_valid_utf8(name)) return std::string(kUnknownLabel);
  return name;
}

Result<void, ActivationDrainError> check_closed_vocabulary(const SourceEvent& event, std::string_view file,
                                                           std::uint64_t line) {
  if (auto bad = vocabulary_violation(event.observation_tier, {"observed", "availability", "self-reported"})) {
    return Err(Error(Kinds::UnknownObservationTier{std::string(*bad), std::string(file), line}));
  }
  if (auto bad = vocabulary_violation(event.artifact_type, {"agent", "skill", "rule", "hook"})) {
    return Err(Error(Kinds::UnknownArtifactType{std::string(*bad), std::string(file), line}));
  }
  if (auto bad = vocabulary_violation(event.lifecycle_moment,
                                      {"session-start", "pre-tool-use", "post-tool-use", "session-end"})) {
    return Err(Error(Kinds::UnknownLifecycleMoment{std::string(*bad), std::string(file), line}));
  }
  return {};
}

core::ValueMap build_activation_row(const SourceEvent& event, std::string_view file, std::uint64_t line,
                                    std::string_view tenant_column, const std::string& tenant) {
  using core::Value;
  core::ValueMap row;
  row.insert("id", Value(common::uuid_v4()));
  row.insert("artifact_type", Value(event.artifact_type));
  row.insert("artifact_id", Value(event.artifact_id));
  if (event.agent_id) row.insert("agent_id", Value(*event.agent_id));
  row.insert("session_id", Value(event.session_id));
  row.insert("timestamp", Value(event.timestamp));
  row.insert("activation_schema_version", Value(event.activation_schema_version.value_or(0)));
  row.insert("event_type", Value(event.event_type.value_or("ArtifactActivationEvent")));
  row.insert("lifecycle_moment", Value(event.lifecycle_moment));
  row.insert("observation_tier", Value(event.observation_tier));
  row.insert("producer", Value(event.producer.value_or("vesk")));
  row.insert("source_file", Value(std::string(file)));
  row.insert("source_line", Value(static_cast<std::int64_t>(line)));
  row.insert(tenant_column, Value(tenant));
  return row;
}

namespace {

constexpr int kDeadlockAttempts = 12;

// Two drains of one sink walk the same keys in the same order, so a retry
// straight away meets the same lock again; a short random pause lets one
// of them get ahead.
void pause_before_retry(int attempt) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  const int ceiling_ms = std::min(2 << attempt, 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(rng() % ceiling_ms)));
}

bool is_deadlock(const common::sql::SqlError& e) noexcept {
  return e.sqlstate == "40001" || e.sqlstate == "40P01";
}

enum class InsertOutcome : std::uint8_t { Inserted, Duplicate };

// A statement tolerant of its rows' keys already being stored.
struct PreparedInsert {
  std::string sql;
  SqlArguments args;
};

Result<PreparedInsert, ActivationDrainError> tolerant_insert(const ModelDefinition& model, const std::string& sql,
                                                             const std::vector<core::Value>& params,
                                                             const std::vector<std::optional<CastHint>>& hints) {
  // MySQL gets ON DUPLICATE KEY UPDATE on the key, not INSERT IGNORE, which
  // would also store truncated or invalid values with a mere warning.
  auto tolerant = tenancy::interceptor::insert_ignore_form(model.dialect, sql, model.primary_key_name());
  if (!tolerant) return Err(Error(Kinds::Framework{ZantoriaError::query_build(tolerant.error().to_string())}));
  PreparedInsert out{express::render_placeholders(*tolerant, model.dialect), SqlArguments(model.dialect)};
  express::bind_values_with_hints(out.args, params, hints);
  return out;
}

Result<PreparedInsert, ActivationDrainError> prepare_insert(const ModelDefinition& model, const core::ValueMap& row) {
  auto built = express::build_insert_sql(model, row);
  if (!built) return Err(Error(Kinds::Framework{std::move(built).error()}));
  return tolerant_insert(model, built->sql, built->params, built->hints);
}

// The rows the statement stored.
boost::asio::awaitable<Result<std::uint64_t, ActivationDrainError>> run_insert(
    const std::shared_ptr<Zantoria>& db, std::shared_ptr<const PreparedInsert> statement) {
  // Owned by the call, so a drain dropped mid-statement leaves the worker
  // nothing dangling.
  auto execute = [statement](common::sql::Connection& conn) -> Result<std::uint64_t, common::sql::SqlError> {
    // Two drains inserting neighbouring keys at once can deadlock on
    // MariaDB's gap locks; the server rolls the statement back, so running
    // it again is safe and keeps a competing drain from costing a line.
    for (int attempt = 1;; ++attempt) {
      QV_TRY_ASSIGN(common::sql::Statement stmt, prepare_bound(conn, statement->sql, statement->args));
      auto n = stmt.run();
      if (n || attempt == kDeadlockAttempts || !is_deadlock(n.error())) return n;
      pause_before_retry(attempt);
    }
  };
  // Named, not temporaries inside the co_await: g++ 12 mishandles those.
  std::shared_ptr<common::sql::Pool> pool = db->pool();
  auto task = pool->run(std::move(execute));
  auto ran = co_await std::move(task);
  if (!ran) co_return Err(Error(Kinds::Database{std::move(ran).error()}));
  co_return *ran;
}

boost::asio::awaitable<Result<InsertOutcome, ActivationDrainError>> insert_row(const std::shared_ptr<Zantoria>& db,
                                                                              const ModelDefinition& model,
                                                                              const core::ValueMap& row) {
  auto prepared = prepare_insert(model, row);
  if (!prepared) co_return Err(std::move(prepared).error());
  auto statement = std::make_shared<const PreparedInsert>(std::move(*prepared));
  auto task = run_insert(db, std::move(statement));
  auto ran = co_await std::move(task);
  if (!ran) co_return Err(std::move(ran).error());
  co_return *ran > 0 ? InsertOutcome::Inserted : InsertOutcome::Duplicate;
}

// Rows written together per statement. At a thousand the round trip is
// already a small share of a row's cost; larger statements only leave fewer
// of them to spread over connections.
constexpr std::size_t kBatchRows = 1000;
// Batches written at once, each on its own connection.
constexpr std::size_t kParallelBatches = 8;
// Events held back at most before the rows before them are written.
constexpr std::size_t kMaxPendingEntries = 8 * kBatchRows;

// Lines read since the last write: their rows, and every line's event,
// logged in line order once the rows are written, as if each line had been
// written on its own.
struct Batch {
  enum class Kind : std::uint8_t { FileReadError, File, Rejected, Row };
  // A row's fate: written with others (only their sum is known), or alone.
  enum class Outcome : std::uint8_t { Pending, Counted, Inserted, Duplicate, Failed };
  struct Entry {
    Kind kind;
    std::size_t file;  // index into the drain's file labels
    std::uint64_t line = 0;
    std::string_view event;
    std::string error;
    Outcome outcome = Outcome::Pending;
  };
  std::vector<Entry> entries;
  std::vector<core::Value> rows;   // one per Row entry, in their order
  std::vector<std::size_t> row_entry;
  std::uint64_t counted_inserted = 0;
  std::uint64_t counted_duplicates = 0;

  void clear() {
    entries.clear();
    rows.clear();
    row_entry.clear();
    counted_inserted = 0;
    counted_duplicates = 0;
  }
};

// Rows [first, first + n) once more, each on its own, so a value the server
// refuses costs its own line alone.
boost::asio::awaitable<void> insert_each(const std::shared_ptr<Zantoria>& db, const ModelDefinition& model,
                                         Batch& batch, std::size_t first, std::size_t n) {
  for (std::size_t i = first; i < first + n; ++i) {
    core::ValueMap row = *batch.rows[i].as_object();
    // The column a multi-row statement needs in every row; alone, an absent
    // agent is left out as it always was.
    if (const core::Value* agent = row.get("agent_id"); agent != nullptr && agent->is_null()) row.erase("agent_id");
    auto task = insert_row(db, model, row);
    auto outcome = co_await std::move(task);
    Batch::Entry& e = batch.entries[batch.row_entry[i]];
    if (!outcome) {
      e.outcome = Batch::Outcome::Failed;
      e.error = outcome.error().to_string();
    } else {
      e.outcome = *outcome == InsertOutcome::Inserted ? Batch::Outcome::Inserted : Batch::Outcome::Duplicate;
    }
  }
}

// Writes the batch's rows with as few multi-row statements as the bound
// parameter limit allows. The server applies a statement whole or not at
// all, so the rows of one that fails are written again one by one.
boost::asio::awaitable<void> write_rows(const std::shared_ptr<Zantoria>& db, const ModelDefinition& model,
                                        Batch& batch) {
  const std::size_t count = batch.rows.size();
  if (count == 0) co_return;
  auto built = express::build_bulk_insert_batches(model, batch.rows.data(), count, std::nullopt,
                                                  express::max_bound_parameters(model.dialect));
  std::size_t first = 0;
  if (built) {
    // Every row carries the same columns, hence the same number of values.
    std::size_t values = 0;
    for (const auto& st : *built) values += st.params.size();
    const std::size_t per_row = std::max<std::size_t>(values / count, 1);
    for (const express::WriteStatement& st : *built) {
      const std::size_t n = std::min(st.params.size() / per_row, count - first);
      if (n == 0) continue;
      auto prepared = tolerant_insert(model, st.sql, st.params, st.hints);
      std::optional<std::uint64_t> stored;
      if (prepared) {
        auto statement = std::make_shared<const PreparedInsert>(std::move(*prepared));
        auto task = run_insert(db, std::move(statement));
        auto ran = co_await std::move(task);
        if (ran) stored = std::min<std::uint64_t>(*ran, n);
      }
      if (!stored) {
        auto task = insert_each(db, model, batch, first, n);
        co_await std::move(task);
      } else if (n == 1) {
        batch.entries[batch.row_entry[first]].outcome =
            *stored > 0 ? Batch::Outcome::Inserted : Batch::Outcome::Duplicate;
      } else {
        for (std::size_t i = first; i < first + n; ++i) batch.entries[batch.row_entry[i]].outcome = Batch::Outcome::Counted;
        batch.counted_inserted += *stored;
        batch.counted_duplicates += n - *stored;
      }
      first += n;
    }
  }
  if (first < count) {
    auto task = insert_each(db, model, batch, first, count - first);
    co_await std::move(task);
  }
}

// Writes the first `used` batches at once, each on a connection of its own:
// the server's work per row, not the round trips, bounds a drain, and the
// batches' keys are disjoint, so they never wait for each other.
boost::asio::awaitable<void> write_wave(const std::shared_ptr<Zantoria>& db, const ModelDefinition& model,
                                        std::vector<Batch>& wave, std::size_t used) {
  if (used == 1) {
    auto task = write_rows(db, model, wave[0]);
    co_await std::move(task);
    co_return;
  }
  auto ex = co_await boost::asio::this_coro::executor;
  using Spawned = decltype(boost::asio::co_spawn(ex, write_rows(db, model, wave[0]), boost::asio::deferred));
  std::vector<Spawned> writes;
  writes.reserve(used);
  for (std::size_t i = 0; i < used; ++i) {
    auto write = write_rows(db, model, wave[i]);
    writes.push_back(boost::asio::co_spawn(ex, std::move(write), boost::asio::deferred));
  }
  auto group = boost::asio::experimental::make_parallel_group(std::move(writes));
  auto waited = group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  auto [order, failures] = co_await std::move(waited);
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

// Counts and logs the batch's lines in their order, then empties it.
void settle(Batch& batch, const std::vector<std::string>& labels, DrainSummary& summary,
            const common::log::SpanContext& log, const std::string& correlation_id, bool debug) {
  summary.inserted += batch.counted_inserted;
  summary.skipped_duplicates += batch.counted_duplicates;
  for (const Batch::Entry& e : batch.entries) {
    const std::string& label = labels[e.file];
    switch (e.kind) {
      case Batch::Kind::FileReadError:
        ++summary.errored;
        log.error(kTarget, "artifact_activation_drain.file_read_error",
                  {{"correlation_id", correlation_id}, {"file", label}, {"error", e.error}});
        break;
      case Batch::Kind::File:
        ++summary.files_processed;
        if (debug) log.debug(kTarget, "artifact_activation_drain.file", {{"correlation_id", correlation_id}, {"file", label}});
        break;
      case Batch::Kind::Rejected:
        ++summary.errored;
        log.warn(kTarget, e.event,
                 {{"correlation_id", correlation_id}, {"file", label}, {"line", std::to_string(e.line)},
                  {"error", e.error}});
        break;
      case Batch::Kind::Row:
        if (e.outcome == Batch::Outcome::Failed) {
          ++summary.errored;
          log.error(kTarget, "artifact_activation_drain.insert_error",
                    {{"correlation_id", correlation_id}, {"file", label}, {"line", std::to_string(e.line)},
                     {"error", e.error}});
        } else if (e.outcome == Batch::Outcome::Inserted) {
          ++summary.inserted;
          if (debug) {
            log.debug(kTarget, "artifact_activation_drain.insert",
                      {{"correlation_id", correlation_id}, {"file", label}, {"line", std::to_string(e.line)}});
          }
        } else if (e.outcome == Batch::Outcome::Duplicate) {
          ++summary.skipped_duplicates;
          if (debug) {
            log.debug(kTarget, "artifact_activation_drain.skip_duplicate",
                      {{"correlation_id", correlation_id}, {"file", label}, {"line", std::to_string(e.line)}});
          }
        }
        break;
    }
  }
  batch.clear();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

}  // namespace

boost::asio::awaitable<Result<DrainSummary, ActivationDrainError>> drain_artifact_activation_events(
    std::shared_ptr<Zantoria> db, std::optional<std::string> tenant_id, std::filesystem::path directory) {
  using common::log::Level;
  const std::string correlation_id = common::uuid_v4();
  const common::log::ScopedSpan span(Level::Info, kTarget, "rag_provenance.artifact_activation_drain",
                                     {{"correlation_id", correlation_id}, {"dir", directory.string()}});
  const common::log::SpanContext& log = span.context();

  auto models = prepared_rag_provenance_models(*db);
  if (!models) co_return Err(Error(Kinds::Framework{std::move(models).error()}));
  std::shared_ptr<const ModelDefinition> model;
  for (const auto& m : *models) {
    if (m->name == kModel) model = m;
  }
  if (!model) co_return Err(Error(Kinds::Framework{ZantoriaError::query_build("ArtifactActivationEvent is not defined")}));
  if (auto ok = require_store_tenant(kModel, tenant_id); !ok) {
    co_return Err(Error(Kinds::Framework{std::move(ok).error()}));
  }
  const std::string& tenant = *tenant_id;

  auto files = list_activation_files(directory);
  if (!files) co_return Err(std::move(files).error());

  DrainSummary summary;
  const bool debug = common::log::enabled(Level::Debug);
  // Debug logging names each line's own outcome, which only a row written
  // alone tells.
  const std::size_t batch_rows =
      debug ? 1
            : std::clamp<std::size_t>(express::max_bound_parameters(model->dialect) /
                                          std::max<std::size_t>(express::bulk_insert_values_per_row(*model), 1),
                                      1, kBatchRows);
  // One batch at a time in debug, so lines are written in their order, and
  // on SQLite, which lets one writer in at a time anyway.
  const std::size_t parallel =
      debug || model->dialect == DatabaseDialect::Sqlite
          ? 1
          : std::clamp<std::size_t>(db->pool()->options().max_connections, 1, kParallelBatches);
  std::vector<std::string> labels;  // of every file met
  std::vector<Batch> wave(parallel);
  std::size_t filling = 0;
  for (const auto& path : *files) {
    const std::size_t file = labels.size();
    labels.push_back(activation_file_label(path));
    const std::string& label = labels.back();
    // Two undecodable names would share the one label and so each other's
    // row keys: the second file's lines would be skipped as duplicates of
    // the first's. Such a file is refused instead.
    auto text = !common::is_valid_utf8(path.filename().native())
                    ? Result<std::string, std::string>(Err(std::string("file name is not valid UTF-8")))
                    : read_whole_file(path);
    if (!text) {
      const Error e(Kinds::FileRead{label, std::move(text).error()});
      wave[filling].entries.push_back({Batch::Kind::FileReadError, file, 0, {}, e.to_string()});
      continue;
    }
    wave[filling].entries.push_back({Batch::Kind::File, file, 0, {}, {}});

    const std::vector<std::string_view> lines = split_lines(*text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::uint64_t number = i + 1;
      if (common::trim_white_space(lines[i]).empty()) continue;
      Batch& batch = wave[filling];
      auto event = parse_source_event(lines[i]);
      if (!event) {
        const Error e(Kinds::MalformedLine{label, number, event.error().to_string()});
        batch.entries.push_back({Batch::Kind::Rejected, file, number, "artifact_activation_drain.malformed_line",
                                 e.to_string()});
      } else if (auto vocab = check_closed_vocabulary(*event, label, number); !vocab) {
        batch.entries.push_back({Batch::Kind::Rejected, file, number,
                                 "artifact_activation_drain.closed_vocab_violation", vocab.error().to_string()});
      } else {
        core::ValueMap row = build_activation_row(*event, label, number, model->tenant_column_name(), tenant);
        // One column list serves every row of a multi-row statement.
        if (!row.contains("agent_id")) row.insert("agent_id", core::Value());
        batch.row_entry.push_back(batch.entries.size());
        batch.entries.push_back({Batch::Kind::Row, file, number, {}, {}});
        batch.rows.emplace_back(std::move(row));
      }
      if (batch.rows.size() < batch_rows && batch.entries.size() < kMaxPendingEntries) continue;
      if (++filling < wave.size()) continue;
      auto task = write_wave(db, *model, wave, wave.size());
      co_await std::move(task);
      for (Batch& done : wave) settle(done, labels, summary, log, correlation_id, debug);
      filling = 0;
    }
  }
  {
    auto task = write_wave(db, *model, wave, filling + 1);
    co_await std::move(task);
    for (std::size_t i = 0; i <= filling; ++i) settle(wave[i], labels, summary, log, correlation_id, debug);
  }
  log.info(kTarget, "artifact_activation_drain.summary",
           {{"correlation_id", correlation_id},
            {"inserted", std::to_string(summary.inserted)},
            {"skipped_duplicates", std::to_string(summary.skipped_duplicates)},
            {"errored", std::to_string(summary.errored)},
            {"files_processed", std::to_string(summary.files_processed)}});
  co_return summary;
}

}  // namespace quorvel::zantoria::provenance
