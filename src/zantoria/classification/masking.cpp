#include "zantoria/classification/masking.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/log.hpp"

namespace quorvel::zantoria {

namespace {

thread_local DataClassification t_clearance = DataClassification::Public;

constexpr std::string_view kFailClosedTarget = "zantoria.classification.fail_closed_default";
constexpr std::string_view kCrossThreadTarget = "zantoria.classification.clearance_guard_cross_thread_drop";

struct WarnedFields {
  std::mutex mu;
  std::unordered_set<std::string> keys;
};

WarnedFields& warned_fields() {
  static WarnedFields* set = new WarnedFields();  // never destroyed: reads may run during exit
  return *set;
}

void warn_fail_closed_once(std::string_view model, std::string_view field) {
  // Reads repeat the same few fields; a thread that already knows a field
  // warned skips the process-wide set and its lock.
  struct Known {
    std::string model, field;
  };
  thread_local std::vector<Known> known;
  for (const Known& k : known) {
    if (k.field == field && k.model == model) return;
  }
  if (known.size() < 64) known.push_back(Known{std::string(model), std::string(field)});
  std::string key;
  key.reserve(model.size() + field.size() + 1);
  key.append(model).append(".").append(field);
  auto& w = warned_fields();
  {
    std::lock_guard lock(w.mu);
    if (!w.keys.insert(std::move(key)).second) return;
  }
  std::string message = "model ";
  message.append(model).append(" field ").append(field).append(
      " has no explicit classification(); defaulting to HighlyConfidential. Add "
      "`.classification(DataClassification::Public)` to silence this warning if the field truly has no PII.");
  common::log::warn(kFailClosedTarget, message,
                    {{"model", std::string(model)}, {"field", std::string(field)}, {"default", "HighlyConfidential"}});
}

// The level before any fail-closed default; nothing for a field that would
// take it.
std::optional<DataClassification> explicit_level(const FieldDef& f) {
  if (f.effective_classification) return f.effective_classification;
  if (f.classification) return f.classification;
  if (f.primary_key || f.auto_managed || f.soft_delete) return DataClassification::Public;
  return std::nullopt;
}

// Byte-order comparison of short names, inline: field names are at most a
// few dozen bytes, where a library call costs more than the loop.
bool name_less(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

bool name_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::string_view classified_placeholder(const std::optional<std::string>& value, const core::Value* own) {
  if (!value) return "<classified>";
  if (own != nullptr) {
    if (own->as_integer()) return "<classified integer>";
    if (own->as_float()) return "<classified float>";
    if (own->as_bool()) return "<classified boolean>";
    return "<classified string>";
  }
  if (value->starts_with("Float(")) return "<classified float>";
  if (value->starts_with("Bool(")) return "<classified boolean>";
  if (value->starts_with("Integer(")) return "<classified integer>";
  return "<classified string>";
}

}  // namespace

DataClassification current_caller_clearance() noexcept { return t_clearance; }
void set_caller_clearance(DataClassification level) noexcept { t_clearance = level; }
void reset_caller_clearance() noexcept { t_clearance = DataClassification::Public; }

CallerClearanceGuard::CallerClearanceGuard(DataClassification level) : entered_(level) { enter(); }

void CallerClearanceGuard::enter() noexcept {
  restore_to_ = t_clearance;
  owner_ = std::this_thread::get_id();
  t_clearance = entered_;
}

void CallerClearanceGuard::reset() noexcept {
  if (!restore_to_) return;
  const DataClassification restore = *restore_to_;
  restore_to_.reset();
  if (std::this_thread::get_id() == owner_) {
    t_clearance = restore;
    return;
  }
  try {
    common::log::warn(kCrossThreadTarget,
                      "caller-clearance guard was collected on a different thread than the one that entered it; the "
                      "entering thread keeps the elevated clearance until it is reset. Use the guard as a `with` "
                      "block on one thread, or call reset_caller_clearance() at your work-unit boundary (issue "
                      "#2478).",
                      {{"entered_clearance", std::string(classification_name(entered_))},
                       {"restore_to", std::string(classification_name(restore))}});
  } catch (...) {
    // A log that cannot allocate must not turn a destructor into a terminate.
  }
}

namespace classification {

ReadContext capture_read_context() noexcept { return ReadContext{current_caller_clearance()}; }

DataClassification effective_level(std::string_view model, const FieldDef& field) {
  if (auto level = explicit_level(field)) return *level;
  warn_fail_closed_once(model, field.name);
  return DataClassification::HighlyConfidential;
}

std::optional<MaskingStrategy> read_masking(std::string_view model, const FieldDef& field,
                                            DataClassification threshold) {
  if (effective_level(model, field) < threshold) return std::nullopt;
  return field.masking && *field.masking != MaskingStrategy::None ? *field.masking : MaskingStrategy::Redact;
}

namespace {

// Masks `record` with `order` as the fields' name order. The record's keys
// are in byte order, so each key is matched by one merge step; a match is
// verified and a miss rescans, so an order that no longer fits the fields
// still masks correctly.
core::Value mask_in_order(std::string_view model, std::span<const FieldDef> fields,
                          std::span<const std::uint32_t> order, const core::ValueMap& in,
                          DataClassification threshold) {
  // The copy shares the record until the first masked field; writing then
  // clones it once, one level deep, and the kept entries are never touched.
  core::ValueMap out = in;
  core::ValueMap::Entry* writable = nullptr;
  std::size_t pos = 0;
  std::size_t j = 0;
  for (const auto& entry : in) {
    const std::string_view key = entry.first.view();
    while (j < order.size() && order[j] < fields.size() && name_less(fields[order[j]].name, key)) ++j;
    const FieldDef* field = nullptr;
    if (j < order.size() && order[j] < fields.size() && name_equal(fields[order[j]].name, key)) {
      field = &fields[order[j]];
    } else {
      for (const auto& f : fields) {
        if (name_equal(f.name, key)) {
          field = &f;
          break;
        }
      }
    }
    if (field) {
      if (const auto s = read_masking(model, *field, threshold)) {
        if (!writable) writable = out.begin();
        writable[pos].second = mask_value(*s, entry.second);
      }
    }
    ++pos;
  }
  return core::Value(std::move(out));
}

}  // namespace

core::Value mask_record(std::string_view model, std::span<const FieldDef> fields, const core::Value& record,
                        DataClassification threshold) {
  const auto* in = record.as_object();
  if (!in) return record;
  constexpr std::size_t kInline = 64;
  std::uint32_t inline_order[kInline];
  std::vector<std::uint32_t> heap_order;
  std::uint32_t* order = inline_order;
  if (fields.size() > kInline) {
    heap_order.resize(fields.size());
    order = heap_order.data();
  }
  // Insertion sort: stable (of two fields with one name the first declared
  // wins, as a lookup by name finds it) and allocation-free; models have
  // tens of fields.
  for (std::uint32_t i = 0; i < fields.size(); ++i) {
    std::size_t k = i;
    for (; k > 0 && name_less(fields[i].name, fields[order[k - 1]].name); --k) order[k] = order[k - 1];
    order[k] = i;
  }
  return mask_in_order(model, fields, std::span<const std::uint32_t>(order, fields.size()), *in, threshold);
}

core::Value apply_read_classification(const ModelDefinition& model, const core::Value& record,
                                      const ReadContext& context) {
  if (context.clearance == DataClassification::HighlyConfidential) return record;
  const auto threshold = static_cast<DataClassification>(static_cast<int>(context.clearance) + 1);
  const auto* in = record.as_object();
  if (in && model.field_order && model.field_order->size() == model.fields.size()) {
    return mask_in_order(model.name, model.fields, *model.field_order, *in, threshold);
  }
  return mask_record(model.name, model.fields, record, threshold);
}

std::size_t redact_classified_errors(std::span<const FieldDef> fields, std::vector<FieldValidationError>& errors,
                                     const core::ValueMap* record) {
  std::size_t count = 0;
  for (auto& e : errors) {
    const FieldDef* field = nullptr;
    for (const auto& f : fields) {
      if (f.name == e.field) {
        field = &f;
        break;
      }
    }
    if (!field) continue;
    const auto level = explicit_level(*field);
    if (level && *level == DataClassification::Public) continue;
    ++count;
    std::string message(classified_placeholder(e.value, record ? record->get(field->name) : nullptr));
    message.append(" failed ").append(e.validator.empty() ? std::string_view("field") : e.validator).append(
        " validation");
    e.message = std::move(message);
    e.field = "<classified>";
    e.value.reset();
  }
  return count;
}

}  // namespace classification
}  // namespace quorvel::zantoria
