// Infrastructure auto-configuration: reading the environment (through an
// explicit lookup, and the process environment under a guard that restores
// it), the level ladder, and the runtime each level builds, the shared
// levels on a real PostgreSQL (a fresh schema per test).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../common/postgres_env.hpp"
#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "common/sql/pool.hpp"
#include "core/node/node_registry.hpp"
#include "core/store_api/store_log.hpp"
#include "stores/auto_config/configure.hpp"
#include "stores/auto_config/infra_config.hpp"
#include "stores/checkpoint/postgres_checkpoint_store.hpp"
#include "stores/checkpoint/sqlite_checkpoint_store.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"
#include "stores/execution/in_memory_execution_store.hpp"
#include "stores/idempotency/in_memory_idempotency_store.hpp"
#include "stores/saga/in_memory_saga_store.hpp"
#include "stores/dead_letter/dead_letter_queue_sql.hpp"
#include "stores/execution/execution_store_sql.hpp"
#include "stores/idempotency/idempotency_store_sql.hpp"
#include "stores/saga/saga_store_sql.hpp"
#include "stores/task_queue/sql_task_queue.hpp"

namespace quorvel::stores {
namespace {

namespace sql = common::sql;
using common::async::run_blocking;
using common::log::CaptureSink;

const std::string kPid = std::to_string(::getpid());

// An explicit environment that remembers which names were asked for.
struct FakeEnv {
  std::map<std::string, std::string, std::less<>> values;
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

  EnvLookup lookup() const {
    return [values = values, asked = asked](std::string_view name) -> std::optional<std::string> {
      asked->emplace_back(name);
      auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  }
  bool was_asked(std::string_view name) const {
    for (const auto& n : *asked) {
      if (n == name) return true;
    }
    return false;
  }
};

// Sets process variables for one test and puts every one back afterwards.
class ProcessEnvGuard {
 public:
  explicit ProcessEnvGuard(std::vector<std::string> names) {
    for (auto& name : names) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name.c_str());
    }
  }
  ~ProcessEnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::vector<std::string> kAllVariables = {
    "QUORVEL_DATABASE_URL", "QUORVEL_CHECKPOINT_POLICY",  "QUORVEL_IDEMPOTENCY",
    "QUORVEL_WORKERS",      "QUORVEL_WORKER_ID",          "HOSTNAME",
    "COMPUTERNAME",         "QUORVEL_DB_MAX_CONNECTIONS", "QUORVEL_VISIBILITY_TIMEOUT_SECS",
    "DATABASE_URL"};

std::shared_ptr<const core::NodeRegistry> registry() { return std::make_shared<core::NodeRegistry>(); }

// ------------------------------------------------------------ reading

TEST(InfraConfigFromEnv, ReadsEachVariableWithItsFallback) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> url;
    std::string policy;
    std::string idempotency;
    std::size_t workers;
    std::string worker_id;
  };
  const Case cases[] = {
      {"nothing set", {}, std::nullopt, "never", "none", 1, "unknown-" + kPid},
      {"DATABASE_URL is not ours", {{"DATABASE_URL", "postgres://h/db"}}, std::nullopt, "never", "none", 1,
       "unknown-" + kPid},
      {"empty url counts", {{"QUORVEL_DATABASE_URL", ""}}, "", "never", "none", 1, "unknown-" + kPid},
      {"policies lower-cased",
       {{"QUORVEL_CHECKPOINT_POLICY", "PER_NODE"}, {"QUORVEL_IDEMPOTENCY", "Execution_Scoped"}},
       std::nullopt, "per_node", "execution_scoped", 1, "unknown-" + kPid},
      {"workers with plus", {{"QUORVEL_WORKERS", "+25"}}, std::nullopt, "never", "none", 25, "unknown-" + kPid},
      {"empty values take the defaults",
       {{"QUORVEL_WORKERS", ""}, {"QUORVEL_CHECKPOINT_POLICY", ""}, {"QUORVEL_IDEMPOTENCY", ""}},
       std::nullopt, "never", "none", 1, "unknown-" + kPid},
      {"zero workers", {{"QUORVEL_WORKERS", "0"}}, std::nullopt, "never", "none", 0, "unknown-" + kPid},
      {"workers max", {{"QUORVEL_WORKERS", "18446744073709551615"}}, std::nullopt, "never", "none",
       std::numeric_limits<std::size_t>::max(), "unknown-" + kPid},
      {"host name", {{"HOSTNAME", "web-1"}, {"COMPUTERNAME", "WIN"}}, std::nullopt, "never", "none", 1,
       "web-1-" + kPid},
      {"computer name", {{"COMPUTERNAME", "WIN"}}, std::nullopt, "never", "none", 1, "WIN-" + kPid},
      {"worker id wins", {{"QUORVEL_WORKER_ID", "w-7"}, {"HOSTNAME", "web-1"}}, std::nullopt, "never", "none", 1,
       "w-7"},
  };
  for (const Case& c : cases) {
    FakeEnv env{c.env};
    const auto read = InfraConfig::from_env(env.lookup());
    ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
    const InfraConfig& config = *read;
    EXPECT_EQ(config.database_url, c.url) << c.name;
    EXPECT_EQ(config.checkpoint_policy, c.policy) << c.name;
    EXPECT_EQ(config.idempotency, c.idempotency) << c.name;
    EXPECT_EQ(config.workers, c.workers) << c.name;
    EXPECT_EQ(config.worker_id, c.worker_id) << c.name;
  }
}

TEST(InfraConfigFromEnv, ProcessEnvironmentIsReadAndAnUnreadableUrlIsRefused) {
  ProcessEnvGuard guard(kAllVariables);
  guard.set("QUORVEL_DATABASE_URL", "sqlite:///tmp/x.db");
  guard.set("QUORVEL_WORKERS", "3");
  guard.set("QUORVEL_WORKER_ID", "\xff\xfe");
  guard.set("HOSTNAME", "box");
  const auto config = InfraConfig::from_env();
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->database_url, "sqlite:///tmp/x.db");
  EXPECT_EQ(config->workers, 3u);
  EXPECT_EQ(config->worker_id, "box-" + kPid);

  // Counting it as unset would run on the in-memory level, durability gone.
  guard.set("QUORVEL_DATABASE_URL", "postgres://h/\xc3");
  const auto refused = InfraConfig::from_env();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid config: QUORVEL_DATABASE_URL is not valid UTF-8");
}

// A setting that would silently lower durability or change the level is
// refused, naming the variable; a URL's bytes never reach the message.
TEST(InfraConfigFromEnv, UnreadableSettingsAreConfigErrorsNamingTheVariable) {
  struct Case {
    const char* variable;
    std::string value;
    std::string message;
  };
  const std::string policy = " must be one of never, per_node, per_level, got ";
  const Case cases[] = {
      {"QUORVEL_CHECKPOINT_POLICY", "always", "QUORVEL_CHECKPOINT_POLICY" + policy + "\"always\""},
      {"QUORVEL_CHECKPOINT_POLICY", "per_n\xc3\xb6" "de",
       "QUORVEL_CHECKPOINT_POLICY" + policy + "\"per_n\xc3\xb6" "de\""},
      {"QUORVEL_CHECKPOINT_POLICY", " per_node", "QUORVEL_CHECKPOINT_POLICY" + policy + "\" per_node\""},
      {"QUORVEL_CHECKPOINT_POLICY", "per-node", "QUORVEL_CHECKPOINT_POLICY" + policy + "\"per-node\""},
      {"QUORVEL_CHECKPOINT_POLICY", "PER_\xff", "QUORVEL_CHECKPOINT_POLICY is not valid UTF-8"},
      {"QUORVEL_DATABASE_URL", "postgres://alice:s3cr3t@db/\xc3", "QUORVEL_DATABASE_URL is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    FakeEnv env{{{c.variable, c.value}}};
    auto read = InfraConfig::from_env(env.lookup());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), InfraError::Kind::Config);
    EXPECT_EQ(read.error().to_string(), "invalid config: " + c.message);
    EXPECT_EQ(read.error().to_string().find("s3cr3t"), std::string::npos);
  }
}

// The fallbacks that stay are said out loud: a WARN naming the variable.
TEST(InfraConfigFromEnv, KeptFallbacksWarnNamingTheVariable) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::string idempotency;
    std::string worker_id;
    std::vector<std::string> warned;  // the variables named, in order
  };
  const Case cases[] = {
      {{{"QUORVEL_IDEMPOTENCY", "input_scoped"}}, "none", "unknown-" + kPid, {"QUORVEL_IDEMPOTENCY"}},
      {{{"QUORVEL_IDEMPOTENCY", "From_Input"}}, "none", "unknown-" + kPid, {"QUORVEL_IDEMPOTENCY"}},
      {{{"QUORVEL_IDEMPOTENCY", "\xfe"}}, "none", "unknown-" + kPid, {"QUORVEL_IDEMPOTENCY"}},
      {{{"QUORVEL_WORKER_ID", "\xff\xfe"}, {"HOSTNAME", "box"}}, "none", "box-" + kPid, {"QUORVEL_WORKER_ID"}},
      {{{"HOSTNAME", "\xc3"}, {"COMPUTERNAME", "WIN"}}, "none", "WIN-" + kPid, {"HOSTNAME"}},
      // Values read as written warn about nothing.
      {{{"QUORVEL_IDEMPOTENCY", "Execution_Scoped"}, {"QUORVEL_WORKER_ID", "w"}}, "execution_scoped", "w", {}},
      {{{"QUORVEL_IDEMPOTENCY", ""}, {"QUORVEL_WORKERS", ""}, {"HOSTNAME", "h"}}, "none", "h-" + kPid, {}},
  };
  auto capture = CaptureSink::install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker_id + " " + c.idempotency);
    capture->clear();
    FakeEnv env{c.env};
    auto read = InfraConfig::from_env(env.lookup());
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->idempotency, c.idempotency);
    EXPECT_EQ(read->worker_id, c.worker_id);
    std::vector<std::string> warned;
    for (const auto& e : capture->events()) {
      if (e.level != common::log::Level::Warn) continue;
      EXPECT_EQ(e.target, core::store_log::kInfraConfigTarget);
      for (const auto& f : e.fields) {
        if (f.key == "variable") warned.push_back(f.value);
      }
    }
    EXPECT_EQ(warned, c.warned);
  }
}

// The worker count only chooses the level: anything but a plain number
// gives one worker, with a WARN naming the variable.
TEST(InfraConfigFromEnv, WorkersThatAreNotANumberGiveOneWithAWarning) {
  const std::string values[] = {"1x",   "-3", "2 ",   " 2", "2\n", "+", "-", "0x10", "1e3", "two",
                                "18446744073709551616", "\xff", "2\xff"};
  auto capture = CaptureSink::install();
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    capture->clear();
    FakeEnv env{{{"QUORVEL_WORKERS", value}}};
    auto read = InfraConfig::from_env(env.lookup());
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->workers, 1u);
    std::vector<std::string> warned;
    for (const auto& e : capture->events()) {
      if (e.level != common::log::Level::Warn) continue;
      EXPECT_EQ(e.target, core::store_log::kInfraConfigTarget);
      for (const auto& f : e.fields) {
        if (f.key == "variable") warned.push_back(f.value);
      }
    }
    EXPECT_EQ(warned, std::vector<std::string>{"QUORVEL_WORKERS"});
  }
}

// A hand-built config is not checked by from_env: any other name runs
// without checkpoints rather than failing.
TEST(InfraLevelChoice, HandBuiltConfigMapsAnUnknownPolicyToNever) {
  struct Case {
    const char* policy;
    core::CheckpointPolicy want;
  };
  const Case cases[] = {
      {"per_node", core::CheckpointPolicy::PerNode}, {"per_level", core::CheckpointPolicy::PerLevel},
      {"never", core::CheckpointPolicy::Never},      {"always", core::CheckpointPolicy::Never},
      {"PER_NODE", core::CheckpointPolicy::Never},   {"", core::CheckpointPolicy::Never},
  };
  for (const Case& c : cases) {
    InfraConfig config;
    config.checkpoint_policy = c.policy;
    EXPECT_EQ(config.parsed_checkpoint_policy(), c.want) << c.policy;
    EXPECT_EQ(infra_runtime_config(config).checkpoint_policy, c.want) << c.policy;
  }
}

TEST(InfraConfigFromEnv, LowerCasingIsUnicodeAware) {
  EXPECT_EQ(unicode_lower("PER_LEVEL"), "per_level");
  EXPECT_EQ(unicode_lower("\xc3\x84RGER"), "\xc3\xa4rger");  // ÄRGER -> ärger
  EXPECT_EQ(unicode_lower("\xce\x9f\xce\x94\xce\x9f\xce\xa3"),
            "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");  // ΟΔΟΣ -> οδος, final sigma
  EXPECT_EQ(unicode_lower(""), "");
}

TEST(ParseEnvUnsigned, DecimalWithOptionalPlusWithinTheBound) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"25", 0xffffffffu, 25},          {"+25", 0xffffffffu, 25},   {"25 ", 0xffffffffu, std::nullopt},
      {"", 0xffffffffu, std::nullopt},  {"+", 0xffffffffu, std::nullopt}, {"++1", 0xffffffffu, std::nullopt},
      {"-1", 0xffffffffu, std::nullopt}, {"4294967295", 0xffffffffu, 4294967295u},
      {"4294967296", 0xffffffffu, std::nullopt}, {"007", 0xffffffffu, 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_env_unsigned(c.text, c.max), c.want) << "'" << c.text << "'";
}

// ------------------------------------------------------------ the ladder

TEST(InfraLevelChoice, UrlAndWorkersPickTheLevel) {
  struct Case {
    std::optional<std::string> url;
    std::size_t workers;
    InfraLevel level;
  };
  const Case cases[] = {
      {std::nullopt, 8, InfraLevel::InMemory},
      {"sqlite:///tmp/q.db", 8, InfraLevel::LocalFile},
      {"sqlite::memory:", 1, InfraLevel::LocalFile},
      {"SQLITE:///tmp/q.db", 1, InfraLevel::SharedState},
      {"", 1, InfraLevel::SharedState},
      {"postgres://h/db", 1, InfraLevel::SharedState},
      {"postgres://h/db", 0, InfraLevel::SharedState},
      {"postgres://h/db", 2, InfraLevel::MultiWorker},
  };
  for (const Case& c : cases) {
    InfraConfig config;
    config.database_url = c.url;
    config.workers = c.workers;
    EXPECT_EQ(config.level(), c.level) << c.url.value_or("<none>") << " x" << c.workers;
  }
}

TEST(InfraLevelChoice, NamesOfEachLevel) {
  struct Case {
    InfraLevel level;
    const char* kind;
    const char* description;
    const char* variant;
  };
  const Case cases[] = {
      {InfraLevel::InMemory, "in_memory", "Level 0 (in-memory)", "InMemory"},
      {InfraLevel::LocalFile, "local_file", "Level 0.5 (local file)", "LocalFile"},
      {InfraLevel::SharedState, "shared_state", "Level 1 (shared state)", "SharedState"},
      {InfraLevel::MultiWorker, "multi_worker", "Level 2 (multi-worker)", "MultiWorker"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind(c.level), c.kind);
    EXPECT_EQ(description(c.level), c.description);
    EXPECT_EQ(variant_name(c.level), c.variant);
  }
}

TEST(InfraLevelChoice, PoliciesParseFromTheLowerCasedTexts) {
  struct Case {
    const char* policy;
    const char* idempotency;
    core::CheckpointPolicy want_policy;
    bool execution_scoped;
  };
  const Case cases[] = {
      {"PER_NODE", "Execution_Scoped", core::CheckpointPolicy::PerNode, true},
      {"per_level", "none", core::CheckpointPolicy::PerLevel, false},
      {"NEVER", "input_scoped", core::CheckpointPolicy::Never, false},
      {"never", "from_input", core::CheckpointPolicy::Never, false},
  };
  for (const Case& c : cases) {
    FakeEnv env{{{"QUORVEL_CHECKPOINT_POLICY", c.policy}, {"QUORVEL_IDEMPOTENCY", c.idempotency}}};
    const auto config = InfraConfig::from_env(env.lookup());
    ASSERT_TRUE(config) << config.error().to_string();
    const core::RuntimeConfig rc = infra_runtime_config(*config);
    EXPECT_EQ(rc.checkpoint_policy, c.want_policy) << c.policy;
    EXPECT_EQ(rc.idempotency_strategy, c.execution_scoped ? core::IdempotencyKeyStrategy::execution_scoped()
                                                          : core::IdempotencyKeyStrategy::none())
        << c.idempotency;
    EXPECT_EQ(rc.max_concurrent_nodes, core::available_cpus());
  }
}

TEST(LocalFilePath, DropsTheSchemeAndEveryLeadingDoubleSlash) {
  EXPECT_EQ(local_file_path("sqlite:///var/lib/q/cp.db"), "/var/lib/q/cp.db");
  EXPECT_EQ(local_file_path("sqlite://cp.db"), "cp.db");
  EXPECT_EQ(local_file_path("sqlite:cp.db"), "cp.db");
  EXPECT_EQ(local_file_path("sqlite::memory:"), ":memory:");
  EXPECT_EQ(local_file_path("sqlite:////x"), "x");
}

// ------------------------------------------------------------ building

class ConfigureTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_blocking(io_, std::move(task));
  }
  Result<ConfiguredInfra, InfraError> configure(const FakeEnv& env) {
    auto config = InfraConfig::from_env(env.lookup());
    if (!config) return Err(std::move(config).error());
    return run(configure_full(std::move(config).value(), registry(), env.lookup()));
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : capture_->events()) {
      if (e.target == core::store_log::kInfraConfigTarget) out.push_back(e.message);
    }
    return out;
  }
  static std::string field(const common::log::Event& e, std::string_view key) {
    for (const auto& f : e.fields) {
      if (f.key == key) return f.value;
    }
    return "<missing>";
  }

  boost::asio::io_context io_;
  std::shared_ptr<CaptureSink> capture_ = CaptureSink::install();
};

template <class T, class P>
T* as(const std::shared_ptr<P>& p) {
  return dynamic_cast<T*>(p.get());
}

TEST_F(ConfigureTest, InMemoryLevelFillsEverySlotWithMemoryStores) {
  FakeEnv env{{{"QUORVEL_CHECKPOINT_POLICY", "per_level"}, {"HOSTNAME", "h"}, {"QUORVEL_WORKERS", "4"}}};
  auto configured = configure(env);
  ASSERT_TRUE(configured) << configured.error().to_string();
  EXPECT_EQ(configured->level, InfraLevel::InMemory);
  EXPECT_EQ(configured->worker_id, "h-" + kPid);
  EXPECT_EQ(configured->task_queue, nullptr);
  const core::Runtime& rt = *configured->runtime;
  EXPECT_EQ(rt.config().checkpoint_policy, core::CheckpointPolicy::PerLevel);
  const core::RuntimeStores& s = rt.stores();
  EXPECT_NE(as<InMemoryCheckpointStore>(s.checkpoint), nullptr);
  ASSERT_NE(as<InMemoryExecutionStore>(s.execution), nullptr);
  EXPECT_EQ(as<InMemoryExecutionStore>(s.execution)->max_entries(), 10000u);
  ASSERT_NE(as<InMemoryDeadLetterQueue>(s.dead_letter), nullptr);
  EXPECT_EQ(as<InMemoryDeadLetterQueue>(s.dead_letter)->capacity(), 1000u);
  EXPECT_NE(as<InMemoryIdempotencyStore>(s.idempotency), nullptr);
  EXPECT_NE(as<InMemorySagaStore>(s.saga), nullptr);
  EXPECT_FALSE(env.was_asked("QUORVEL_DB_MAX_CONNECTIONS"));

  EXPECT_EQ(messages(), (std::vector<std::string>{"quorvel infrastructure auto-configured",
                                                  "Level 0 (in-memory): all stores configured"}));
  const auto first = capture_->find("quorvel infrastructure auto-configured").at(0);
  EXPECT_EQ(first.level, common::log::Level::Info);
  EXPECT_EQ(field(first, "level"), "Level 0 (in-memory)");
  EXPECT_EQ(field(first, "checkpoint_policy"), "PerLevel");
  EXPECT_EQ(field(first, "idempotency"), "None");
  EXPECT_EQ(field(first, "workers"), "4");
  EXPECT_EQ(field(first, "worker_id"), "h-" + kPid);
}

TEST_F(ConfigureTest, LocalFileLevelOpensTheCheckpointFileAndNoPool) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-locks-" + kPid + "-" + std::to_string(rand()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "cp.db").string();
  FakeEnv env{{{"QUORVEL_DATABASE_URL", "sqlite://" + path},
               {"QUORVEL_WORKERS", "8"},
               {"QUORVEL_IDEMPOTENCY", "execution_scoped"}}};
  {
    auto configured = configure(env);
    ASSERT_TRUE(configured) << configured.error().to_string();
    EXPECT_EQ(configured->level, InfraLevel::LocalFile);
    const core::RuntimeStores& s = configured->runtime->stores();
    EXPECT_NE(as<SqliteCheckpointStore>(s.checkpoint), nullptr);
    EXPECT_NE(as<InMemoryExecutionStore>(s.execution), nullptr);
    EXPECT_NE(as<InMemoryDeadLetterQueue>(s.dead_letter), nullptr);
    EXPECT_NE(as<InMemoryIdempotencyStore>(s.idempotency), nullptr);
    EXPECT_NE(as<InMemorySagaStore>(s.saga), nullptr);
    EXPECT_TRUE(configured->runtime->config().idempotency_strategy.enabled());
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << "the checkpoint file exists";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(env.was_asked("QUORVEL_DB_MAX_CONNECTIONS")) << "no pool at the local-file level";
  EXPECT_EQ(messages(), (std::vector<std::string>{"quorvel infrastructure auto-configured",
                                                  "SQLite checkpoint store opened",
                                                  "Level 0.5 (local file): stores configured"}));
  EXPECT_EQ(field(capture_->find("SQLite checkpoint store opened").at(0), "path"), path);
  std::filesystem::remove_all(dir);
}

TEST_F(ConfigureTest, LocalFileThatCannotBeOpenedIsACheckpointError) {
  FakeEnv env{{{"QUORVEL_DATABASE_URL", "sqlite:///nonexistent-qv-dir/sub/cp.db"}}};
  auto configured = configure(env);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().kind(), InfraError::Kind::Checkpoint);
  EXPECT_TRUE(configured.error().to_string().starts_with(
      "checkpoint store error: storage error: failed to open SQLite database: "))
      << configured.error().to_string();
}

TEST_F(ConfigureTest, SharedLevelFailuresComeBeforeAnyStore) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    InfraError::Kind kind;
    const char* starts_with;
  };
  const Case cases[] = {
      // A pool of no connections would stall every call; it is refused
      // before anything is opened, so even an unreachable URL says so.
      {"zero connections",
       {{"QUORVEL_DATABASE_URL", "postgres://u:hunter2@127.0.0.1:1/db"}, {"QUORVEL_DB_MAX_CONNECTIONS", "0"}},
       InfraError::Kind::Config,
       "invalid config: QUORVEL_DB_MAX_CONNECTIONS must be at least 1, got 0"},
      {"empty url", {{"QUORVEL_DATABASE_URL", ""}}, InfraError::Kind::Database, "database error: "},
      {"unreachable", {{"QUORVEL_DATABASE_URL", "postgres://u:hunter2@127.0.0.1:1/db"}}, InfraError::Kind::Database,
       "database error: "},
      {"other scheme", {{"QUORVEL_DATABASE_URL", "mysql://u:hunter2@h/db"}, {"QUORVEL_WORKERS", "4"}},
       InfraError::Kind::Database, "database error: unsupported database URL scheme: mysql"},
      {"no scheme", {{"QUORVEL_DATABASE_URL", "u:hunter2@h:5432/db"}},
       InfraError::Kind::Database, "database error: unsupported database URL: no scheme (expected postgresql://"},
      // Numbers are refused before anything is opened, blanks included.
      {"connections with a blank",
       {{"QUORVEL_DATABASE_URL", "postgres://u:hunter2@127.0.0.1:1/db"}, {"QUORVEL_DB_MAX_CONNECTIONS", "25 "}},
       InfraError::Kind::Config,
       "invalid config: QUORVEL_DB_MAX_CONNECTIONS must be an unsigned decimal number without blanks, got \"25 \""},
      {"connections above 32 bits",
       {{"QUORVEL_DATABASE_URL", "postgres://u:hunter2@127.0.0.1:1/db"},
        {"QUORVEL_DB_MAX_CONNECTIONS", "4294967296"}},
       InfraError::Kind::Config,
       "invalid config: QUORVEL_DB_MAX_CONNECTIONS must be at most 4294967295, got \"4294967296\""},
      {"visibility with a unit",
       {{"QUORVEL_DATABASE_URL", "postgres://u:hunter2@127.0.0.1:1/db"},
        {"QUORVEL_WORKERS", "2"},
        {"QUORVEL_VISIBILITY_TIMEOUT_SECS", "90s"}},
       InfraError::Kind::Config,
       "invalid config: QUORVEL_VISIBILITY_TIMEOUT_SECS must be an unsigned decimal number without blanks, got "
       "\"90s\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_->clear();
    FakeEnv env{c.env};
    auto configured = configure(env);
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().kind(), c.kind);
    const std::string text = configured.error().to_string();
    EXPECT_TRUE(text.starts_with(c.starts_with)) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(messages(), std::vector<std::string>{"quorvel infrastructure auto-configured"});
  }
}

TEST_F(ConfigureTest, ConfigureReadsTheProcessEnvironment) {
  ProcessEnvGuard guard(kAllVariables);
  guard.set("QUORVEL_CHECKPOINT_POLICY", "PER_NODE");
  auto runtime = run(stores::configure(registry()));
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  ASSERT_NE(*runtime, nullptr);
  EXPECT_EQ(runtime->use_count(), 1) << "the caller is the only owner";
  EXPECT_EQ((*runtime)->config().checkpoint_policy, core::CheckpointPolicy::PerNode);
  EXPECT_NE(as<InMemoryCheckpointStore>((*runtime)->stores().checkpoint), nullptr);
}

// ------------------------------------------------------------ PostgreSQL

class ConfigurePostgresTest : public ConfigureTest {
 protected:
  void SetUp() override {
    QV_REQUIRE_POSTGRES(base);
    url_ = testing::fresh_schema_url(base);
  }
  bool table_exists(const std::string& name) {
    auto pool = sql::Pool::open(url_);
    EXPECT_TRUE(pool);
    auto lease = (*pool)->acquire();
    auto stmt = (*lease)->prepare(
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = $1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_text(1, name));
    EXPECT_TRUE(*stmt->step());
    return stmt->row().int64(0) == 1;
  }

  std::string url_;
};

TEST_F(ConfigurePostgresTest, ARefusedLoginShowsNeitherTheUserNorThePassword) {
  // The server refuses the login and libpq quotes the user name it was
  // given; both the name and the password must stay out of the error.
  const std::string scheme_end = "://";
  const auto host_at = url_.find('@');
  ASSERT_NE(host_at, std::string::npos) << "the test server's URL carries credentials";
  const std::string refused = url_.substr(0, url_.find(scheme_end) + scheme_end.size()) +
                              "qv_no_such_role_77:Wr0ngPassw0rd" + url_.substr(host_at);
  FakeEnv env{{{"QUORVEL_DATABASE_URL", refused}, {"QUORVEL_WORKERS", "1"}}};
  auto configured = configure(env);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error().kind(), InfraError::Kind::Database);
  const std::string text = configured.error().to_string();
  EXPECT_TRUE(text.starts_with("database error: ")) << text;
  EXPECT_EQ(text.find("qv_no_such_role_77"), std::string::npos) << text;
  EXPECT_EQ(text.find("Wr0ngPassw0rd"), std::string::npos) << text;
  EXPECT_NE(text.find("\"***\""), std::string::npos) << "the quoted user name is masked in place: " << text;
}

TEST(InfraErrorFromDriverError, MasksTheCredentialsOfItsUrlOnly) {
  const common::sql::SqlError refused(0, "FATAL:  password authentication failed for user \"alice\"");
  EXPECT_EQ(InfraError::from_driver_error(refused, "postgres://alice:pw@db/app").to_string(),
            "database error: FATAL:  password authentication failed for user \"***\"");
  EXPECT_EQ(InfraError::from_driver_error(refused).to_string(),
            "database error: FATAL:  password authentication failed for user \"alice\"");
}

TEST_F(ConfigurePostgresTest, SharedStateLevelPutsEveryStoreOnTheDatabase) {
  FakeEnv env{{{"QUORVEL_DATABASE_URL", url_}, {"QUORVEL_WORKERS", "1"}, {"QUORVEL_WORKER_ID", "w1"}}};
  auto configured = configure(env);
  ASSERT_TRUE(configured) << configured.error().to_string();
  EXPECT_EQ(configured->level, InfraLevel::SharedState);
  EXPECT_EQ(configured->task_queue, nullptr);
  const core::RuntimeStores& s = configured->runtime->stores();
  EXPECT_NE(as<PostgresCheckpointStore>(s.checkpoint), nullptr);
  EXPECT_NE(as<PostgresExecutionStore>(s.execution), nullptr);
  ASSERT_NE(as<PostgresDlq>(s.dead_letter), nullptr);
  EXPECT_EQ(as<PostgresDlq>(s.dead_letter)->capacity(), 10000u);
  EXPECT_TRUE(as<PostgresDlq>(s.dead_letter)->is_postgres());
  ASSERT_NE(as<PostgresSagaStore>(s.saga), nullptr);
  EXPECT_TRUE(as<PostgresSagaStore>(s.saga)->is_postgres());
  ASSERT_NE(as<PostgresIdempotencyStore>(s.idempotency), nullptr);
  EXPECT_TRUE(as<PostgresIdempotencyStore>(s.idempotency)->is_postgres());
  EXPECT_TRUE(env.was_asked("QUORVEL_DB_MAX_CONNECTIONS"));
  EXPECT_FALSE(env.was_asked("QUORVEL_VISIBILITY_TIMEOUT_SECS"));
  for (const char* table : {"_quorvel_checkpoints", "_quorvel_dlq", "_quorvel_idempotency"}) {
    EXPECT_TRUE(table_exists(table)) << table;
  }
  EXPECT_FALSE(table_exists("_quorvel_tasks"));

  EXPECT_EQ(messages(), (std::vector<std::string>{"quorvel infrastructure auto-configured",
                                                  "database-backed stores configured"}));
  const auto last = capture_->find("database-backed stores configured").at(0);
  EXPECT_EQ(field(last, "level"), "Level 1 (shared state)");
  EXPECT_EQ(field(last, "worker_id"), "w1");
  EXPECT_EQ(field(last, "workers"), "1");
}

TEST_F(ConfigurePostgresTest, MultiWorkerLevelAddsTheTaskQueueOnTheSamePool) {
  struct Case {
    const char* max_connections;
    const char* visibility;
    std::uint32_t want_connections;
    std::uint64_t want_visibility;
  };
  const Case cases[] = {
      {"+25", "+90", 25, 90},
      {"", "", 10, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_connections);
    capture_->clear();
    FakeEnv env{{{"QUORVEL_DATABASE_URL", url_},
                 {"QUORVEL_WORKERS", "2"},
                 {"QUORVEL_WORKER_ID", "w2"},
                 {"QUORVEL_DB_MAX_CONNECTIONS", c.max_connections},
                 {"QUORVEL_VISIBILITY_TIMEOUT_SECS", c.visibility}}};
    auto configured = configure(env);
    ASSERT_TRUE(configured) << configured.error().to_string();
    EXPECT_EQ(configured->level, InfraLevel::MultiWorker);
    ASSERT_NE(configured->task_queue, nullptr);
    EXPECT_EQ(configured->task_queue->worker_id(), "w2");
    EXPECT_EQ(configured->task_queue->visibility_timeout_secs(), c.want_visibility);
    EXPECT_TRUE(configured->task_queue->is_postgres()) << "initialised";
    EXPECT_EQ(configured->task_queue->pool()->options().max_connections, c.want_connections);
    EXPECT_TRUE(table_exists("_quorvel_tasks"));

    EXPECT_EQ(messages(), (std::vector<std::string>{"quorvel infrastructure auto-configured",
                                                    "Level 2 (multi-worker): task queue and worker config created",
                                                    "database-backed stores configured"}));
    const auto level2 = capture_->find("Level 2 (multi-worker): task queue and worker config created").at(0);
    EXPECT_EQ(field(level2, "visibility_timeout_secs"), std::to_string(c.want_visibility));
    EXPECT_EQ(field(level2, "workers"), "2");
  }
}

}  // namespace
}  // namespace quorvel::stores
