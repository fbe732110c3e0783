/*
 * Keeps envelope templates under a (name, author) key, supplies a starting set, and converts
 * free-text constraints into an envelope. The built-in templates go through the same registration
 * as a caller's own, so the duplicate check covers both. Lookups hand out pointers into the
 * registry's map, not copies. The JSON functions do not touch a registry: a caller reads a
 * template and then registers it. The conversion of old constraint texts stands apart from both.
 */
#include "zavov_odade/constraint_templates.hpp"

#include <functional>

#include "common/case_mapping.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

// Half of the key of each built-in, so lookups must pass this exact text; after a change here,
// callers still using the old one get null.
constexpr std::string_view kBuiltinAuthor = "Velmorane";

// `fill` works on a default envelope and sets only what the template restricts; what it leaves
// alone keeps its default.
ConstraintTemplate builtin(std::string name, std::string description, std::vector<std::string> tags,
                           const std::function<void(ConstraintEnvelope&)>& fill) {
  ConstraintTemplate t{std::move(name), std::string(kBuiltinAuthor), std::move(description), {}, std::move(tags)};
  fill(t.envelope);
  return t;
}

// A plain substring test, so "dir" is also found in "direct". The words passed in are lower case,
// and `text` must be lowered beforehand to match them.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Result<ConstraintTemplate, TrustDirectoryError> read_template_json(std::string_view bytes) {
  return parse_record_file<ConstraintTemplate>(bytes);
}

Result<std::string, TrustDirectoryError> write_template_json(const ConstraintTemplate& t,
                                                             ovex::records::TextLayout layout) {
  auto text = ovex::records::to_text(t, layout);
  if (!text) return Err(writer_error(text.error()));
  return std::move(text).value();
}

// The first hash is shifted and added to the second before the XOR, so swapping name and author
// generally gives another value. A bare XOR would give the same value for both orders, and 0
// whenever the two are equal.
std::size_t TemplateRegistry::KeyHash::operator()(const std::pair<std::string, std::string>& k) const noexcept {
  const std::size_t a = std::hash<std::string>{}(k.first);
  return a ^ (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

TemplateRegistry TemplateRegistry::with_builtins() {
  TemplateRegistry r;
  const ConstraintTemplate builtins[] = {
      builtin("governance",
              "Strict constraints for governance workflows: blocked DDL operations, sensitive file protection, "
              "budget tracking, session limits, and mandatory communication review.",
              {"governance", "strict", "compliance"},
              [](ConstraintEnvelope& e) {
                e.operational.blocked_actions = {"DROP TABLE", "ALTER TABLE", "TRUNCATE", "CREATE INDEX"};
                e.data_access.blocked_patterns = {"*.key", "*.pem"};
                e.financial.max_cost_per_session = 500.0;
                e.financial.budget_tracking = true;
                e.temporal.max_session_hours = 8.0;
                e.communication.requires_review = true;
              }),
      builtin("software",
              "Medium constraints for software development: blocked production deploys and live database "
              "mutations, system path protection, per-action cost limits, cooldown periods, and restricted "
              "communication channels.",
              {"software", "development", "medium"},
              [](ConstraintEnvelope& e) {
                e.operational.blocked_actions = {"deploy_production", "live_db_mutation"};
                e.data_access.blocked_paths = {"/etc/", "/sys/"};
                e.financial.max_cost_per_action = 100.0;
                e.temporal.cooldown_minutes = 30;
                e.communication.allowed_channels = tamrix::TextList{"slack", "email", "github"};
              }),
      builtin("research",
              "Permissive constraints for research workflows: fewer blocked actions, PII path protection, "
              "generous budget, no session time limit.",
              {"research", "permissive", "exploration"},
              [](ConstraintEnvelope& e) {
                e.operational.blocked_actions = {"delete_dataset"};
                e.data_access.blocked_patterns = {"**/pii/**"};
                e.financial.max_cost_per_session = 5000.0;
                e.financial.budget_tracking = true;
              }),
  };
  // The result can be dropped because the registry starts empty and the three names differ. A new
  // built-in that reused a name would be left out without notice.
  for (const ConstraintTemplate& t : builtins) (void)r.register_template(t);
  return r;
}

Result<void, TrustDirectoryError> TemplateRegistry::register_template(ConstraintTemplate t) {
  // Copies both texts instead of moving them, since `t` is still needed whole, either for the
  // error or as the stored value.
  auto key = std::make_pair(t.name, t.author);
  if (templates_.contains(key)) {
    return Err(TrustDirectoryError(TrustDirectoryError::DuplicateTemplate{std::move(t.name), std::move(t.author)}));
  }
  templates_.emplace(std::move(key), std::move(t));
  return {};
}

// Both views are copied into a temporary key, as the hash takes only a pair of strings. The
// pointer refers to the map's own element; an unordered_map does not move its elements when it
// grows, so later registrations leave it valid, but it must not outlive the registry.
const ConstraintTemplate* TemplateRegistry::get(std::string_view name, std::string_view author) const {
  auto it = templates_.find(std::make_pair(std::string(name), std::string(author)));
  return it == templates_.end() ? nullptr : &it->second;
}

std::vector<const ConstraintTemplate*> TemplateRegistry::list() const {
  std::vector<const ConstraintTemplate*> out;
  out.reserve(templates_.size());
  for (const auto& [key, t] : templates_) out.push_back(&t);
  return out;
}

// Each text goes to one list, chosen by the first keyword group that matches, so the order of the
// tests matters. "Budget 50/day" holds a slash and becomes a blocked path before the budget words
// are tried.
ConstraintEnvelope TrustDirectoryEnvelope::from_legacy(std::vector<std::string> constraints) {
  ConstraintEnvelope e;
  for (std::string& text : constraints) {
    // Only the matching uses the lowered copy; the text is stored with its case intact.
    const std::string lower = common::unicode_lower(text);
    if (contains_any(lower, {"path", "file", "dir", "/"})) {
      e.data_access.blocked_paths.push_back(std::move(text));
    } else if (contains_any(lower, {"cost", "budget", "$", "price"})) {
      // No amount is parsed: "budget 100" turns tracking on, and the wording itself is kept as a
      // blocked action.
      e.financial.budget_tracking = true;
      e.operational.blocked_actions.push_back(std::move(text));
    } else if (contains_any(lower, {"channel", "email", "slack", "notify"})) {
      e.communication.blocked_channels.push_back(std::move(text));
    } else {
      // The fallback for a text without any keyword, so no constraint is dropped.
      e.operational.blocked_actions.push_back(std::move(text));
    }
  }
  return e;
}

}  // namespace quorvel::zavov_odade
