/*
 * Keeps a lock-guarded map from scope names to sets of tool names and answers whether a list of
 * scopes reaches a tool. check_tool picks the scope list, from the verified caller or from the
 * request params, and hands it to check_or_deny, which asks is_allowed and turns the yes or no
 * into a log event and a PermissionOutcome. The lock is held for one call at a time, so two calls
 * in a row may see different registrations.
 */
#include "mcp/auth/permission_manager.hpp"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "common/log.hpp"

namespace quorvel::mcp {
namespace {

namespace log = common::log;
using core::Value;

// The is_transparent tag, together with std::equal_to<>, lets find take a string_view without
// building a temporary std::string. Stored strings convert to string_view for hashing, so a key
// and a view of the same text hash alike.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using ToolSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// A JSON array of strings only, else nothing.
std::optional<std::vector<std::string>> string_list(const Value* v) {
  if (v == nullptr) return std::nullopt;
  const core::Array* items = v->as_array();
  if (items == nullptr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const Value& item : *items) {
    const core::SharedText* s = item.as_string();
    // One item of another type voids the whole list: ["a", 1] gives nullopt, not {"a"}.
    if (s == nullptr) return std::nullopt;
    out.push_back(s->str());
  }
  return out;
}

// "scopes" of the params, else "metadata.scopes", else none.
std::vector<std::string> self_asserted_scopes(const Value& params) {
  const core::ValueMap* map = params.as_object();
  if (map == nullptr) return {};
  // The fallback depends on nullopt, not on emptiness: "scopes": [] is a valid list and ends the
  // search with no scopes, while "scopes": "a" is not a list, so metadata.scopes is tried next.
  if (auto top = string_list(map->get("scopes"))) return std::move(*top);
  if (const Value* metadata = map->get("metadata")) {
    if (const core::ValueMap* m = metadata->as_object()) {
      if (auto nested = string_list(m->get("scopes"))) return std::move(*nested);
    }
  }
  return {};
}

}  // namespace

// mu guards scopes. Each method holds it for as long as it uses an iterator into the map, because
// a concurrent insert or clear could invalidate that iterator.
struct PermissionManager::Registry {
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, ToolSet, StringHash, std::equal_to<>> scopes;
};

std::string PermissionOutcome::to_string() const {
  if (kind != Kind::Denied) return {};
  return "permission denied for tool '" + tool + "' (scope_count=" + std::to_string(scope_count) + ")";
}

PermissionManager::PermissionManager() : registry_(std::make_shared<Registry>()) {}

void PermissionManager::register_tool(std::string_view scope, std::string_view tool) {
  std::unique_lock lock(registry_->mu);
  auto it = registry_->scopes.find(scope);
  // The owned key is built only for a new scope; a known scope keeps its set, so registering again
  // adds to it and a repeated tool changes nothing.
  if (it == registry_->scopes.end()) it = registry_->scopes.emplace(std::string(scope), ToolSet{}).first;
  it->second.emplace(tool);
}

void PermissionManager::register_many(std::string_view scope, std::span<const std::string> tools) {
  std::unique_lock lock(registry_->mu);
  auto it = registry_->scopes.find(scope);
  if (it == registry_->scopes.end()) it = registry_->scopes.emplace(std::string(scope), ToolSet{}).first;
  for (const std::string& tool : tools) it->second.insert(tool);
}

bool PermissionManager::is_allowed(std::span<const std::string> scopes, std::string_view tool) const {
  if (scopes.empty()) return false;
  std::shared_lock lock(registry_->mu);
  for (const std::string& scope : scopes) {
    const auto it = registry_->scopes.find(std::string_view(scope));
    // The first granting scope ends the search, so the order of the scopes and duplicates among
    // them cannot change the answer.
    if (it != registry_->scopes.end() && it->second.find(tool) != it->second.end()) return true;
  }
  return false;
}

PermissionOutcome PermissionManager::check_or_deny(std::span<const std::string> scopes, std::string_view tool,
                                                   bool quiet) const {
  const bool allowed = is_allowed(scopes, tool);  // the lock is released here
  // Counts the entries as passed, duplicates and unregistered scopes included: {"a", "a", "x"}
  // gives 3.
  const std::string count = std::to_string(scopes.size());
  if (allowed) {
    if (!quiet) log::debug(kPermissionLogTarget, "permission.tool_allowed", {{"tool", std::string(tool)}, {"scope_count", count}});
    // The tool and count go to the log only; the outcome keeps them empty and zero, so all Allowed
    // outcomes compare equal.
    return PermissionOutcome{PermissionOutcome::Kind::Allowed, {}, 0};
  }
  if (!quiet) log::warn(kPermissionLogTarget, "permission.tool_denied", {{"tool", std::string(tool)}, {"scope_count", count}});
  return PermissionOutcome{PermissionOutcome::Kind::Denied, std::string(tool), scopes.size()};
}

std::unordered_set<std::string> PermissionManager::tools_for_scope(std::string_view scope) const {
  std::shared_lock lock(registry_->mu);
  const auto it = registry_->scopes.find(scope);
  if (it == registry_->scopes.end()) return {};
  // The copy is complete before the shared lock is released, so later registrations do not affect
  // the caller's set.
  return std::unordered_set<std::string>(it->second.begin(), it->second.end());
}

std::size_t PermissionManager::scope_count() const {
  std::shared_lock lock(registry_->mu);
  return registry_->scopes.size();
}

void PermissionManager::clear() {
  std::unique_lock lock(registry_->mu);
  registry_->scopes.clear();
}

PermissionOutcome PermissionManager::check_tool(const PermissionManager* manager, const CallerIdentity* caller,
                                                const Value& params, bool allow_self_asserted_caller,
                                                std::string_view tool, bool quiet) {
  if (manager == nullptr) {
    if (!quiet) log::debug(kPermissionLogTarget, "permission.not_configured", {{"tool", std::string(tool)}});
    return PermissionOutcome{PermissionOutcome::Kind::NotConfigured, {}, 0};
  }
  std::vector<std::string> scopes;
  std::string_view source;
  // A verified caller's scopes are used even when empty; the params are then not read, so a
  // request cannot add scopes to a verified identity.
  if (caller != nullptr) {
    scopes = caller->scopes;
    source = "verified";
  } else if (!allow_self_asserted_caller) {
    if (!quiet) {
      log::warn(kPermissionLogTarget, "mcp.permissions.caller_unauthenticated_denied", {{"tool", std::string(tool)}});
    }
    return PermissionOutcome{PermissionOutcome::Kind::Unauthenticated, {}, 0};
  } else {
    scopes = self_asserted_scopes(params);
    source = "self_asserted";
  }
  if (!quiet) {
    log::debug(kPermissionLogTarget, "mcp.permissions.scopes_resolved",
               {{"scope_count", std::to_string(scopes.size())}, {"source", std::string(source)}});
  }
  // An empty list needs no case of its own: is_allowed returns false for it, so absent or
  // malformed self-asserted scopes end as Denied with scope_count 0, not as Unauthenticated.
  return manager->check_or_deny(scopes, tool, quiet);
}

}  // namespace quorvel::mcp
