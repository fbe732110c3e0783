// UnifiedMemory: one agent memory over the three back ends: session (one
// owner's map), shared (many agents at once) or persistent (a JSON or
// SQLite file). It is itself an AgentMemory and forwards each operation to
// its back end, whose result and errors come back unchanged. A raw store:
// writes are not gated here (governed runners gate before they call).
//
//   QV_TRY_ASSIGN(auto m, UnifiedMemory::auto_select({.persistence = true, .path = "a.db", .format = "sqlite"}));
//   m->backend_name();   // "persistent"
//
// Thread safety: the back end never changes after construction; the
// guarantees are the back end's (agent_memory.hpp, persistent_memory.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "tamrix/memory/agent_memory.hpp"

namespace quorvel::tamrix::dx {

struct AutoMemoryOptions {
  bool persistence = false;
  bool shared = false;
  std::optional<std::string> path{};
  std::string format{"json"};
};

class UnifiedMemory final : public AgentMemory {
 public:
  enum class Backend : std::uint8_t { Session = 0, Shared = 1, Persistent = 2 };

  static std::unique_ptr<UnifiedMemory> session();
  static std::unique_ptr<UnifiedMemory> shared();
  // The format parser's error ("unknown storage format ...") or the open
  // error, unchanged.
  static Result<std::unique_ptr<UnifiedMemory>, AgentError> persistent(std::string_view path, std::string_view format);
  // persistence: Config "UnifiedMemory::auto requires 'path' when
  // persistence=true" without a path, else persistent(path, format) (shared
  // ignored); else shared when asked; else session.
  static Result<std::unique_ptr<UnifiedMemory>, AgentError> auto_select(const AutoMemoryOptions& options);

  Backend backend() const noexcept { return backend_; }
  // "session", "shared", "persistent"
  std::string_view backend_name() const noexcept;

  Task<void> store(std::string key, core::Value value) override;
  Task<std::optional<core::Value>> retrieve(std::string key) override;
  Task<void> remove(std::string key) override;
  Task<std::vector<std::string>> keys() override;
  Task<void> clear() override;

 private:
  UnifiedMemory(Backend backend, std::unique_ptr<AgentMemory> memory) : backend_(backend), memory_(std::move(memory)) {}

  Backend backend_;
  std::unique_ptr<AgentMemory> memory_;
};

}  // namespace quorvel::tamrix::dx
