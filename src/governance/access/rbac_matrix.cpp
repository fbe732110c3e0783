/*
 * Builds the role-by-action table by asking verify_action about each pair, and writes a finished
 * table as Markdown, CSV or JSON. export_rbac_matrix works in two steps: it collects role
 * addresses and action names under the shared lock, then lets the lock go and fills the cells. The
 * renderers read only the matrix they are called on. Markdown and CSV find a role's cells by
 * position through row_of, so roles and cells must keep the same order.
 */
#include "governance/access/rbac_matrix.hpp"

#include <set>
#include <shared_mutex>

#include "core/value/json_writer.hpp"
#include "governance/engine/engine_state.hpp"

namespace quorvel::governance {

namespace {

// Blocked is the fall-through, so a value outside the enumeration is also written as "Blocked".
// These spellings belong to the JSON form; the other two renderings use zone_text.
std::string_view json_zone(GradientZone zone) noexcept {
  switch (zone) {
    case GradientZone::AutoApproved: return "AutoApproved";
    case GradientZone::Flagged: return "Flagged";
    case GradientZone::Held: return "Held";
    case GradientZone::Blocked: break;
  }
  return "Blocked";
}

const std::vector<RbacCell>* row_of(const RbacMatrix& m, std::size_t i) {
  return i < m.cells.size() ? &m.cells[i] : nullptr;
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// The key is already on the current line, so the opening bracket gets no indent; level is the
// depth of that line. At level 1 the items stand four spaces in and the closing bracket two.
void write_string_array(std::string& out, const std::vector<std::string>& items, int level) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    indent(out, level + 1);
    core::json::write_string(out, items[i]);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  indent(out, level);
  out += ']';
}

void write_cell(std::string& out, const RbacCell& cell, int level) {
  out += "{\n";
  indent(out, level + 1);
  out += "\"allowed\": ";
  out += cell.allowed ? "true" : "false";
  out += ",\n";
  indent(out, level + 1);
  out += "\"zone\": \"";
  out += json_zone(cell.zone);
  out += "\",\n";
  indent(out, level + 1);
  out += "\"constraints\": ";
  if (cell.constraints.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    // The loop has no index, so n counts the entries written; the last one gets no comma, which
    // JSON forbids before a closing brace.
    std::size_t n = 0;
    for (const auto& [key, value] : cell.constraints) {
      indent(out, level + 2);
      core::json::write_string(out, key);
      out += ": ";
      core::json::write_string(out, value);
      out += ++n < cell.constraints.size() ? ",\n" : "\n";
    }
    indent(out, level + 1);
    out += '}';
  }
  out += '\n';
  indent(out, level);
  out += '}';
}

}  // namespace

// The text a"b comes out as "a""b": the loop puts a second quote before each quote, and the outer
// pair goes around the whole.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string RbacMatrix::to_markdown() const {
  std::string out = "| Role |";
  for (const std::string& action : actions) out += " " + action + " |";
  out += "\n|------|";
  for (std::size_t j = 0; j < actions.size(); ++j) out += "------|";
  out += '\n';
  for (std::size_t i = 0; i < roles.size(); ++i) {
    out += "| " + roles[i] + " |";
    if (const auto* row = row_of(*this, i)) {
      for (const RbacCell& cell : *row) {
        out += cell.allowed ? " allowed (" + std::string(zone_text(cell.zone)) + ") |" : std::string(" denied |");
      }
    }
    out += '\n';
  }
  return out;
}

std::string RbacMatrix::to_csv() const {
  std::string out = "Role";
  for (const std::string& action : actions) out += "," + csv_field(action);
  out += '\n';
  for (std::size_t i = 0; i < roles.size(); ++i) {
    out += csv_field(roles[i]);
    if (const auto* row = row_of(*this, i)) {
      for (const RbacCell& cell : *row) {
        out += cell.allowed ? ",allowed(" + std::string(zone_text(cell.zone)) + ")" : std::string(",denied");
      }
    }
    out += '\n';
  }
  return out;
}

std::string RbacMatrix::to_json() const {
  std::string out = "{\n  \"roles\": ";
  write_string_array(out, roles, 1);
  out += ",\n  \"actions\": ";
  write_string_array(out, actions, 1);
  out += ",\n  \"cells\": ";
  if (cells.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      indent(out, 2);
      if (cells[i].empty()) {
        out += "[]";
      } else {
        out += "[\n";
        for (std::size_t j = 0; j < cells[i].size(); ++j) {
          indent(out, 3);
          write_cell(out, cells[i][j], 3);
          out += j + 1 < cells[i].size() ? ",\n" : "\n";
        }
        indent(out, 2);
        out += ']';
      }
      out += i + 1 < cells.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += ",\n  \"org_id\": ";
  core::json::write_string(out, org_id);
  out += ",\n  \"exported_at\": ";
  core::json::write_string(out, exported_at.to_rfc3339());
  out += "\n}";
  return out;
}

RbacMatrix GovernanceEngine::export_rbac_matrix() const {
  RbacMatrix m;
  {
    std::shared_lock lock(state_->mutex);
    std::set<std::string> actions;
    for (const auto& [text, node] : state_->compiled->nodes) {
      if (node.node_type != NodeType::Role) continue;
      // The row is added before the address is parsed, so a role whose address fails to parse
      // still appears and merely adds no columns.
      m.roles.push_back(text);
      auto parsed = Address::parse(text);
      if (!parsed) continue;
      auto stored = state_->envelopes->get_role_envelope(*parsed);
      // The order matters: each test makes the next dereference valid, from a failed read to a
      // missing envelope to one without an operational dimension.
      if (!stored || !*stored || !(*stored)->envelope.dimensions.operational) continue;
      const auto& ops = *(*stored)->envelope.dimensions.operational;
      actions.insert(ops.allowed_operations.begin(), ops.allowed_operations.end());
      actions.insert(ops.denied_operations.begin(), ops.denied_operations.end());
    }
    m.actions.assign(actions.begin(), actions.end());
    m.org_id = state_->compiled->org_id;
  }
  const Context empty;
  m.cells.reserve(m.roles.size());
  for (const std::string& role : m.roles) {
    std::vector<RbacCell>& row = m.cells.emplace_back();
    row.reserve(m.actions.size());
    for (const std::string& action : m.actions) {
      // verify_action locks the same mutex itself, which is why the lock above had to end first.
      // In audit mode a verdict reached through the envelope comes back AutoApproved, and its
      // first zone survives only in the original_zone constraint, which the JSON form alone
      // writes.
      auto verdict = verify_action(role, action, empty);
      if (!verdict) {
        // The failed pair still takes up a cell, so later cells stay under their own action.
        row.push_back({false, GradientZone::Blocked, {{"error", "failed to evaluate action"}}});
      } else {
        row.push_back({zone_allows(verdict->zone), verdict->zone, std::move(verdict->details)});
      }
    }
  }
  m.exported_at = state_->clock();
  return m;
}

}  // namespace quorvel::governance
