/*
 * Puts session, shared and persistent memory behind one class. A factory creates the backend and
 * records which kind it is, and the operations at the end forward to it.
 */
#include "tamrix/dx/unified_memory.hpp"

#include "tamrix/memory/persistent_memory.hpp"

namespace quorvel::tamrix::dx {

std::unique_ptr<UnifiedMemory> UnifiedMemory::session() {
  return std::unique_ptr<UnifiedMemory>(new UnifiedMemory(Backend::Session, std::make_unique<SessionMemory>()));
}

std::unique_ptr<UnifiedMemory> UnifiedMemory::shared() {
  return std::unique_ptr<UnifiedMemory>(new UnifiedMemory(Backend::Shared, std::make_unique<SharedMemory>()));
}

Result<std::unique_ptr<UnifiedMemory>, AgentError> UnifiedMemory::persistent(std::string_view path,
                                                                             std::string_view format) {
  // The format is parsed first, so an unknown one fails before the path is opened.
  QV_TRY_ASSIGN(const StorageFormat parsed, parse_storage_format(format));
  QV_TRY_ASSIGN(auto opened, PersistentMemory::open(path, parsed));
  return std::unique_ptr<UnifiedMemory>(new UnifiedMemory(Backend::Persistent, std::move(opened)));
}

Result<std::unique_ptr<UnifiedMemory>, AgentError> UnifiedMemory::auto_select(const AutoMemoryOptions& options) {
  // Persistence outranks sharing: with both set, shared is ignored. The path and format count only
  // in this branch.
  if (options.persistence) {
    // Tests for an absent path; an empty one that is present goes on to the open call.
    if (!options.path) return Err(AgentError::config("UnifiedMemory::auto requires 'path' when persistence=true"));
    return persistent(*options.path, options.format);
  }
  if (options.shared) return shared();
  return session();
}

std::string_view UnifiedMemory::backend_name() const noexcept {
  switch (backend_) {
    case Backend::Session: return "session";
    case Backend::Shared: return "shared";
    case Backend::Persistent: return "persistent";
  }
  // Reached only by a value outside the three enumerators.
  return "session";
}

// The backend's own task is returned without being awaited here, so its result or error reaches
// the caller unchanged. The other operations do the same.
AgentMemory::Task<void> UnifiedMemory::store(std::string key, core::Value value) {
  return memory_->store(std::move(key), std::move(value));
}
AgentMemory::Task<std::optional<core::Value>> UnifiedMemory::retrieve(std::string key) {
  return memory_->retrieve(std::move(key));
}
AgentMemory::Task<void> UnifiedMemory::remove(std::string key) { return memory_->remove(std::move(key)); }
AgentMemory::Task<std::vector<std::string>> UnifiedMemory::keys() { return memory_->keys(); }
AgentMemory::Task<void> UnifiedMemory::clear() { return memory_->clear(); }

}  // namespace quorvel::tamrix::dx
