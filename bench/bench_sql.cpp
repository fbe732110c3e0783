// The SQL layer against the bare C client libraries it wraps: a prepared
// point SELECT by key and a 100,000-row fetch, on SQLite, PostgreSQL and
// MariaDB, the layer's loop and the bare loop interleaved round by round so
// both meet the same machine. Prints per-operation medians, the spread
// (min-max over rounds) and the layer/bare ratio.
//
// PostgreSQL and MariaDB come from QUORVEL_TEST_POSTGRES_URL and
// QUORVEL_TEST_MYSQL_URL (scripts/services.sh; `make bench` starts them); a
// missing one is left out. Both links are plaintext here, so the figures
// are the layer's and not TLS's. SQLite and PostgreSQL go through Pool;
// MariaDB through Connection, the layer the pool hands out.
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/pool.hpp"
#include "common/sql/url.hpp"

namespace sql = quorvel::common::sql;

namespace {

// Ids run from 1 to this count; the key formula of the point selects and the row count checks of
// the fetches both lean on it.
constexpr int kRows = 100000;
constexpr int kRounds = 7;
constexpr int kPointOps = 2000;
constexpr int kFetches = 2;

using Clock = std::chrono::steady_clock;

// Never returns, so a failed check can stand as a plain statement with no value to give back after
// it.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_sql: %s\n", what.c_str());
  std::exit(1);
}

// Takes a result apart: the error ends the process with `what` in front of its message, the value
// is moved out to the caller. For a result of void the `if constexpr` drops the return, so the
// deduced return type is void and the call still works as a bare check.
template <class R>
auto must(R r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().message);
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(r).value();
}

// Nanoseconds per operation of `ops` calls of `f`.
double time_per_op(int ops, const std::function<void(int)>& f) {
  const auto start = Clock::now();
  for (int i = 0; i < ops; ++i) f(i);
  // The total is divided by the calls, so 2,000 calls in 10 ms give 5,000 ns. The cost of the loop
  // and of the std::function call is in the figure, alike for the layer and the bare side.
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / ops;
}

// One entry per round, each already a mean over the operations of that round. The methods need at
// least one entry: on an empty vector they would read past its end.
struct Series {
  std::vector<double> ns;
  double median() const {
    // Sorts a copy, so the rounds keep their order. With 7 entries the result is v[3], the true
    // middle; an even count would give the upper of the two middle ones.
    auto v = ns;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double lo() const { return *std::min_element(ns.begin(), ns.end()); }
  double hi() const { return *std::max_element(ns.begin(), ns.end()); }
};

// One printed row: the same work done through the layer and through the C library. Both functions
// get the same call index, so a point select asks both sides for the same keys in the same order.
struct Pair {
  std::string name;
  int ops;
  std::function<void(int)> layer;
  std::function<void(int)> bare;
  Series layer_ns;
  Series bare_ns;
};

std::string fmt_ns(double ns) {
  char buf[32];
  // 2,500,000 ns prints as "2.50 ms" and 850 ns as "0.85 us"; there is no smaller unit.
  if (ns >= 1e6) {
    std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
  }
  return buf;
}

// Fills the bench table through the layer.
void fill(sql::Connection& c, const std::string& create, const std::string& insert) {
  (void)c.exec("DROP TABLE IF EXISTS qv_bench_sql");
  must(c.exec(create), "create");
  // One transaction around all the inserts, since otherwise each of the 100,000 would be committed
  // on its own.
  must(c.exec("BEGIN"), "begin");
  auto stmt = must(c.prepare(insert), "prepare insert");
  for (int i = 1; i <= kRows; ++i) {
    // Parameters count from 1, while the columns read back later count from 0. Row 3 becomes (3,
    // 21, "row-3"); the longest text, "row-100000", has 10 characters and so fits the VARCHAR(32)
    // column and the 64-byte buffers of the MariaDB loops.
    must(stmt.bind_int64(1, i), "bind");
    must(stmt.bind_int64(2, i * 7), "bind");
    must(stmt.bind_text(3, "row-" + std::to_string(i)), "bind");
    must(stmt.run(), "insert");
  }
  // The bare loops read over connections of their own, which see the rows only once they are
  // committed.
  must(c.exec("COMMIT"), "commit");
}

// Every loop adds what it read, and main prints the sum, so the reads have a visible use. Being
// unsigned, it may wrap without harm.
std::uint64_t g_sink = 0;

// The layer's point SELECT and fetch over one connection getter.
template <class GetConn>
void add_layer_cases(std::vector<Pair>& pairs, const std::string& db, const std::string& point_sql,
                     const std::string& all_sql, GetConn get, std::function<void(int)> bare_point,
                     std::function<void(int)> bare_fetch) {
  // The outer lambda copies `get` and the SQL because it is kept in `pairs` after this function
  // returns. The inner one may capture by reference, as it is meant to run within the `get` call.
  pairs.push_back(Pair{db + " point select", kPointOps,
                       [get, point_sql](int i) {
                         get([&](sql::Connection& c) {
                           // Preparing is part of the timed call, so the layer's figure includes
                           // what it spends on getting a statement. The bare loops prepare once,
                           // before any timing.
                           auto stmt = must(c.prepare(point_sql), "prepare");
                           // Scatters the keys over the table: call 0 asks for id 1, call 1 for
                           // 7920, call 13 for 2948. 7919 shares no factor with 100,000, so the
                           // 2,000 keys of a round are all different, and the modulo keeps them
                           // within 1 to kRows. The bare loops must use the same formula.
                           must(stmt.bind_int64(1, 1 + (i * 7919) % kRows), "bind");
                           if (!must(stmt.step(), "step")) die("no row");
                           g_sink += static_cast<std::uint64_t>(stmt.row().int64(0)) + stmt.row().text(1).size();
                         });
                       },
                       std::move(bare_point), {}, {}});
  pairs.push_back(Pair{db + " fetch 100k rows", kFetches,
                       [get, all_sql](int) {
                         get([&](sql::Connection& c) {
                           auto stmt = must(c.prepare(all_sql), "prepare");
                           int n = 0;
                           while (must(stmt.step(), "step")) {
                             const sql::Row r = stmt.row();
                             g_sink += static_cast<std::uint64_t>(r.int64(0) + r.int64(1)) + r.text(2).size();
                             ++n;
                           }
                           // A loop that ended early would otherwise be timed as a fast one.
                           if (n != kRows) die("short fetch");
                         });
                       },
                       std::move(bare_fetch), {}, {}});
}

std::string env(const char* name) {
  // The null test has to come first, as a std::string must not be built from a null pointer.
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

// Each database block fills its table, opens a bare connection and adds two pairs; the timing
// comes after all of them. The stored lambdas hold copies of the raw handles, so these may be
// closed only when the last round is over.
int main() {
  std::vector<Pair> pairs;

  // ---- SQLite: a file database, so both loops read the same pages.
  const std::string sqlite_path = "/tmp/qv_bench_sql_" + std::to_string(::getpid()) + ".db";
  auto sqlite_pool = must(sql::Pool::open("sqlite://" + sqlite_path), "sqlite pool");
  {
    auto lease = must(sqlite_pool->acquire(), "acquire");
    fill(*lease, "CREATE TABLE qv_bench_sql (id INTEGER PRIMARY KEY, v INTEGER, s TEXT)",
         "INSERT INTO qv_bench_sql VALUES (?1, ?2, ?3)");
  }
  sqlite3* lite = nullptr;
  // Has to follow the fill: a read-only open does not create the file. NOMUTEX suits a connection
  // that only this thread uses.
  if (sqlite3_open_v2(sqlite_path.c_str(), &lite, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    die("sqlite3_open");
  }
  sqlite3_stmt* lite_point = nullptr;
  sqlite3_stmt* lite_all = nullptr;
  sqlite3_prepare_v2(lite, "SELECT v, s FROM qv_bench_sql WHERE id = ?1", -1, &lite_point, nullptr);
  sqlite3_prepare_v2(lite, "SELECT id, v, s FROM qv_bench_sql", -1, &lite_all, nullptr);
  add_layer_cases(
      pairs, "SQLite", "SELECT v, s FROM qv_bench_sql WHERE id = ?1", "SELECT id, v, s FROM qv_bench_sql",
      [p = sqlite_pool](auto&& f) {
        // A lease is taken for every call, so the pool's own cost is part of the layer's figure.
        // The captured shared_ptr keeps the pool alive as long as the lambda.
        auto lease = must(p->acquire(), "acquire");
        f(*lease);
      },
      [=](int i) {
        sqlite3_bind_int64(lite_point, 1, 1 + (i * 7919) % kRows);
        if (sqlite3_step(lite_point) != SQLITE_ROW) die("no row");
        g_sink += static_cast<std::uint64_t>(sqlite3_column_int64(lite_point, 0)) +
                  static_cast<std::size_t>(sqlite3_column_bytes(lite_point, 1));
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the next
        // call depends on this.
        sqlite3_reset(lite_point);
      },
      [=](int) {
        int n = 0;
        while (sqlite3_step(lite_all) == SQLITE_ROW) {
          // The pointer holds only until the next step or reset, so the length is taken at once.
          const auto* t = sqlite3_column_text(lite_all, 2);
          g_sink += static_cast<std::uint64_t>(sqlite3_column_int64(lite_all, 0) + sqlite3_column_int64(lite_all, 1)) +
                    std::strlen(reinterpret_cast<const char*>(t));
          ++n;
        }
        sqlite3_reset(lite_all);
        if (n != kRows) die("short fetch");
      });

  // ---- PostgreSQL through Pool, beside libpq's named prepared statements.
  std::shared_ptr<sql::Pool> pg_pool;
  PGconn* pg = nullptr;
  if (const std::string base = env("QUORVEL_TEST_POSTGRES_URL"); !base.empty()) {
    // Appends to a query that is already there or starts one: a base ending in "?a=1" gets
    // "&sslmode=disable", one without a query "?sslmode=disable". Pool and libpq are given the
    // same string.
    const std::string url = base + (base.find('?') == std::string::npos ? "?" : "&") + "sslmode=disable";
    pg_pool = must(sql::Pool::open(url), "postgres pool");
    {
      auto lease = must(pg_pool->acquire(), "acquire");
      fill(*lease, "CREATE TABLE qv_bench_sql (id bigint PRIMARY KEY, v bigint, s text)",
           "INSERT INTO qv_bench_sql VALUES ($1, $2, $3)");
    }
    pg = PQconnectdb(url.c_str());
    if (PQstatus(pg) != CONNECTION_OK) die("PQconnectdb");
    // Declares the type of $1 to match the bigint id column; the value itself is still sent as
    // text.
    const Oid int8 = 20;
    // The result object only reports the outcome and must be cleared; the named statement stays
    // with the connection.
    PQclear(PQprepare(pg, "point", "SELECT v, s FROM qv_bench_sql WHERE id = $1", 1, &int8));
    PQclear(PQprepare(pg, "all", "SELECT id, v, s FROM qv_bench_sql", 0, nullptr));
    add_layer_cases(
        pairs, "PostgreSQL", "SELECT v, s FROM qv_bench_sql WHERE id = $1", "SELECT id, v, s FROM qv_bench_sql",
        [p = pg_pool](auto&& f) {
          auto lease = must(p->acquire(), "acquire");
          f(*lease);
        },
        [=](int i) {
          const std::string key = std::to_string(1 + (i * 7919) % kRows);
          const char* values[] = {key.c_str()};
          // The null formats and the final 0 mean text in both directions, hence the strtoull on
          // the values. `key` must outlive this call, since `values` only points into it.
          PGresult* r = PQexecPrepared(pg, "point", 1, values, nullptr, nullptr, 0);
          // A failed query also has 0 tuples, so this catches errors as well as a missing row.
          if (PQntuples(r) != 1) die("no row");
          g_sink += std::strtoull(PQgetvalue(r, 0, 0), nullptr, 10) + static_cast<std::size_t>(PQgetlength(r, 0, 1));
          PQclear(r);
        },
        [=](int) {
          // libpq gathers the whole result before it returns, so the row count is known ahead of
          // the loop.
          PGresult* r = PQexecPrepared(pg, "all", 0, nullptr, nullptr, nullptr, 0);
          const int n = PQntuples(r);
          for (int row = 0; row < n; ++row) {
            g_sink += std::strtoull(PQgetvalue(r, row, 0), nullptr, 10) + std::strtoull(PQgetvalue(r, row, 1), nullptr, 10) +
                      static_cast<std::size_t>(PQgetlength(r, row, 2));
          }
          PQclear(r);
          if (n != kRows) die("short fetch");
        });
  } else {
    std::fprintf(stderr, "bench_sql: QUORVEL_TEST_POSTGRES_URL not set; PostgreSQL left out\n");
  }

  // ---- MariaDB through Connection, beside libmariadb's prepared statements.
  std::optional<sql::Connection> my_conn;
  MYSQL* my = nullptr;
  MYSQL_STMT* my_point = nullptr;
  MYSQL_STMT* my_all = nullptr;
  if (const std::string base = env("QUORVEL_TEST_MYSQL_URL"); !base.empty()) {
    const std::string url = base + (base.find('?') == std::string::npos ? "?" : "&") + "ssl-mode=DISABLED";
    my_conn.emplace(must(sql::Connection::open(url), "mariadb connection"));
    fill(*my_conn, "CREATE TABLE qv_bench_sql (id BIGINT PRIMARY KEY, v BIGINT, s VARCHAR(32))",
         "INSERT INTO qv_bench_sql VALUES (?, ?, ?)");
    // The C client takes host, user and the rest as separate arguments, so the URL is parsed with
    // the layer's own parser.
    const sql::MariadbOptions o = must(sql::parse_mariadb_url(url), "url");
    my = mysql_init(nullptr);
    // Without this the client library would take a Unix socket for the host name "localhost".
    const unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(my, MYSQL_OPT_PROTOCOL, &tcp);
    mysql_optionsv(my, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(my, o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(), o.port, nullptr,
                           0) == nullptr) {
      die("mysql_real_connect");
    }
    my_point = mysql_stmt_init(my);
    my_all = mysql_stmt_init(my);
    const char* point_sql = "SELECT v, s FROM qv_bench_sql WHERE id = ?";
    const char* all_sql = "SELECT id, v, s FROM qv_bench_sql";
    if (mysql_stmt_prepare(my_point, point_sql, std::strlen(point_sql)) != 0 ||
        mysql_stmt_prepare(my_all, all_sql, std::strlen(all_sql)) != 0) {
      die("mysql_stmt_prepare");
    }
    // A plain pointer is enough: my_conn stays in place until main ends. With no pool here, the
    // MariaDB figures hold no acquire cost.
    sql::Connection* layer = &*my_conn;
    add_layer_cases(
        pairs, "MariaDB", point_sql, all_sql, [layer](auto&& f) { f(*layer); },
        [=](int i) {
          long long key = 1 + (i * 7919) % kRows;
          MYSQL_BIND param{};
          param.buffer_type = MYSQL_TYPE_LONGLONG;
          param.buffer = &key;
          long long v = 0;
          char s[64];
          unsigned long s_len = 0;
          // The braces zero the fields that are not set below, which the library would otherwise
          // read as stray pointers. The buffers are locals, so they are bound anew on each call.
          MYSQL_BIND out[2]{};
          out[0].buffer_type = MYSQL_TYPE_LONGLONG;
          out[0].buffer = &v;
          out[1].buffer_type = MYSQL_TYPE_STRING;
          out[1].buffer = s;
          out[1].buffer_length = sizeof s;
          out[1].length = &s_len;
          mysql_stmt_bind_param(my_point, &param);
          if (mysql_stmt_execute(my_point) != 0) die("execute");
          mysql_stmt_bind_result(my_point, out);
          if (mysql_stmt_fetch(my_point) != 0) die("no row");
          g_sink += static_cast<std::uint64_t>(v) + s_len;
          // Only one row was fetched and the end of the result not reached; the connection has to
          // be freed of it before the next execute.
          mysql_stmt_free_result(my_point);
        },
        [=](int) {
          long long id = 0;
          long long v = 0;
          char s[64];
          unsigned long s_len = 0;
          MYSQL_BIND out[3]{};
          out[0].buffer_type = MYSQL_TYPE_LONGLONG;
          out[0].buffer = &id;
          out[1].buffer_type = MYSQL_TYPE_LONGLONG;
          out[1].buffer = &v;
          out[2].buffer_type = MYSQL_TYPE_STRING;
          out[2].buffer = s;
          out[2].buffer_length = sizeof s;
          out[2].length = &s_len;
          if (mysql_stmt_execute(my_all) != 0) die("execute");
          mysql_stmt_bind_result(my_all, out);
          int n = 0;
          // Rows come one by one, as the result is not stored first. Any nonzero code ends the
          // loop, be it the end, an error or a cut-off value, and the count below tells a full
          // read from a broken one.
          while (mysql_stmt_fetch(my_all) == 0) {
            g_sink += static_cast<std::uint64_t>(id + v) + s_len;
            ++n;
          }
          mysql_stmt_free_result(my_all);
          if (n != kRows) die("short fetch");
        });
  } else {
    std::fprintf(stderr, "bench_sql: QUORVEL_TEST_MYSQL_URL not set; MariaDB left out\n");
  }

  // Warm both sides once, then interleave rounds.
  for (Pair& p : pairs) {
    // These timings are thrown away. The point selects warm up with 200 calls; for the fetches 2 /
    // 10 gives 0, which the max lifts to 1.
    time_per_op(std::max(1, p.ops / 10), p.layer);
    time_per_op(std::max(1, p.ops / 10), p.bare);
  }
  // Going through all pairs within each round spreads a slow spell of the machine over the cases
  // instead of letting it fall on one.
  for (int round = 0; round < kRounds; ++round) {
    for (Pair& p : pairs) {
      // Alternate which goes first, so neither always meets a warm cache.
      if (round % 2 == 0) {
        p.layer_ns.ns.push_back(time_per_op(p.ops, p.layer));
        p.bare_ns.ns.push_back(time_per_op(p.ops, p.bare));
      } else {
        p.bare_ns.ns.push_back(time_per_op(p.ops, p.bare));
        p.layer_ns.ns.push_back(time_per_op(p.ops, p.layer));
      }
    }
  }

  std::printf("%-28s %14s %22s %14s %22s %7s\n", "case (per operation)", "layer median", "layer spread",
              "bare median", "bare spread", "ratio");
  for (const Pair& p : pairs) {
    const std::string ls = fmt_ns(p.layer_ns.lo()) + " - " + fmt_ns(p.layer_ns.hi());
    const std::string bs = fmt_ns(p.bare_ns.lo()) + " - " + fmt_ns(p.bare_ns.hi());
    // The ratio is taken between the two medians: 1.10x means the layer's takes a tenth longer.
    std::printf("%-28s %14s %22s %14s %22s %6.2fx\n", p.name.c_str(), fmt_ns(p.layer_ns.median()).c_str(), ls.c_str(),
                fmt_ns(p.bare_ns.median()).c_str(), bs.c_str(), p.layer_ns.median() / p.bare_ns.median());
  }
  std::printf("(%d rounds; goal: ratio <= 1.10; checksum %llu)\n", kRounds, static_cast<unsigned long long>(g_sink % 1000));

  // The MariaDB and PostgreSQL handles are still null if their URL was not set. Statements are
  // closed before the connection they belong to.
  if (my_point != nullptr) mysql_stmt_close(my_point);
  if (my_all != nullptr) mysql_stmt_close(my_all);
  if (my != nullptr) mysql_close(my);
  if (my_conn) (void)my_conn->exec("DROP TABLE IF EXISTS qv_bench_sql");
  if (pg != nullptr) {
    PQclear(PQexec(pg, "DROP TABLE IF EXISTS qv_bench_sql"));
    PQfinish(pg);
  }
  // sqlite3_close refuses to close while statements are still open, so both are finalized first.
  sqlite3_finalize(lite_point);
  sqlite3_finalize(lite_all);
  sqlite3_close(lite);
  sqlite_pool.reset();
  pg_pool.reset();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((sqlite_path + suffix).c_str());
  return 0;
}
