// DataRetentionPolicyNode: decides for each record of its input whether it
// has outlived its retention period, and lists (evaluate), names for
// deletion (enforce) or summarises per category (report) the outcome. It
// deletes nothing and keeps nothing between executions.
//
// A record whose `created_at` is absent, neither an integer nor a float, or
// a NaN float has an unknown age: it is never taken as expired, so a
// malformed record can never be listed for deletion. The period times 86,400 saturates, so a
// huge period never wraps into a negative one that would expire everything.
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/security/security_frame.hpp"

namespace quorvel::nodes::enterprise {

namespace data_retention_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;
using security::string_input;

constexpr std::int64_t kSecondsPerDay = 86'400;
// Used when there is no policy, or when the policy gives no integer that applies to the record.
constexpr std::int64_t kDefaultDays = 365;

EntTypeSpec spec() {
  return {"DataRetentionPolicyNode",
          "Evaluate, enforce, and report on data retention policies for compliance",
          {"enterprise", "retention", "compliance", "data"},
          {
              {"operation", K::String, "Operation: evaluate, enforce, or report", true},
              {"records", ParamType::array(K::Object), "Records with created_at timestamp", true},
              {"policy", K::Object, "Policy with retention_days, categories, exemptions"},
          },
          {
              {"result", K::Object, "Operation result details"},
              {"expired_count", K::Integer, "Number of expired records"},
              {"retained_count", K::Integer, "Number of retained records"},
              {"report", K::Object, "Per-category retention breakdown"},
          }};
}

// The creation time, or nothing when the age cannot be known.
std::optional<std::int64_t> created_at(const ValueMap& record) {
  // Integers pass unchanged and floats are brought into the 64-bit range first, because converting
  // a float outside that range is undefined behaviour.
  const Value* v = record.get("created_at");
  if (v == nullptr) return std::nullopt;
  if (const std::int64_t* i = v->as_integer()) return *i;
  if (const double* d = v->as_float()) {
    if (std::isnan(*d)) return std::nullopt;
    // As a double this literal rounds up to 2^63, one past the largest integer, so the test must
    // be >= and not >. Positive infinity ends here too, and negative infinity in the next test.
    if (*d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    // Drops the fraction towards zero: 1700000000.9 becomes 1700000000 and -1.5 becomes -1.
    return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

// Combines the three policy questions for one record: exemption, known age, then period. The
// exemption comes first and wins whatever the age. The caller passes now, so every record of an
// execution is judged against the same instant.
bool expired(const ValueMap& record, const ValueMap* policy, std::int64_t now) {
  if (is_retention_exempt(record, policy)) return false;
  const std::optional<std::int64_t> created = created_at(record);
  if (!created) return false;
  return retention_expired(now, *created, resolve_retention_days(record, policy));
}

const core::SharedText* record_id(const ValueMap& record) { return string_input(record, "id"); }

// Gives each operation the same four output keys; evaluate and enforce pass an empty report.
ValueMap outputs(ValueMap result, std::size_t expired_count, std::size_t retained_count, ValueMap report) {
  ValueMap out;
  out.insert("expired_count", Value(static_cast<std::int64_t>(expired_count)));
  out.insert("report", Value(std::move(report)));
  out.insert("result", Value(std::move(result)));
  out.insert("retained_count", Value(static_cast<std::int64_t>(retained_count)));
  return out;
}

// The operation and records are required before the operation's name is looked at, so an unknown
// name without records is reported as missing records. In all three operations an entry that is
// not an object is skipped and counted nowhere.
Result<ValueMap, NodeError> execute(const ValueMap& in) {
  auto operation = security::required_string(in, "operation");
  if (!operation.ok()) return Err(std::move(operation).error());
  const core::Array* records = security::array_input(in, "records");
  if (records == nullptr) return Err(NodeError::missing_input("records"));
  const ValueMap* policy = security::object_input(in, "policy");
  const std::int64_t now = enterprise_unix_now();
  const std::string_view op = *operation;

  if (op == "evaluate") {
    core::Array expired_ids;
    core::Array retained_ids;
    for (const Value& item : *records) {
      const ValueMap* rec = item.as_object();
      if (rec == nullptr) continue;
      const core::SharedText* id = record_id(*rec);
      // A record without an id is still listed, as "unknown", so the two counts below equal the
      // number of records judged.
      Value label = id != nullptr ? Value(*id) : Value("unknown");
      (expired(*rec, policy, now) ? expired_ids : retained_ids).push_back(std::move(label));
    }
    // The sizes are read before the arrays are moved into the result; afterwards they would no
    // longer be reliable.
    const std::size_t e = expired_ids.size();
    const std::size_t r = retained_ids.size();
    ValueMap result;
    result.insert("expired_ids", Value(std::move(expired_ids)));
    result.insert("retained_ids", Value(std::move(retained_ids)));
    return outputs(std::move(result), e, r, {});
  }
  if (op == "enforce") {
    core::Array to_delete;
    std::size_t retained = 0;
    for (const Value& item : *records) {
      const ValueMap* rec = item.as_object();
      if (rec == nullptr) continue;
      // An expired record without an id cannot be named for deletion and is not retained either,
      // so it enters neither count. One fresh record, one expired with an id and one expired
      // without give expired_count 1 and retained_count 1.
      if (!expired(*rec, policy, now)) {
        ++retained;
      } else if (const core::SharedText* id = record_id(*rec)) {
        to_delete.push_back(Value(*id));
      }
    }
    const std::size_t e = to_delete.size();
    ValueMap result;
    result.insert("action", Value("enforce"));
    result.insert("ids_to_delete", Value(std::move(to_delete)));
    result.insert("timestamp", Value(now));
    return outputs(std::move(result), e, retained, {});
  }
  if (op == "report") {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> groups;  // expired, retained
    std::int64_t total_expired = 0;
    std::int64_t total_retained = 0;
    for (const Value& item : *records) {
      const ValueMap* rec = item.as_object();
      if (rec == nullptr) continue;
      const core::SharedText* category = string_input(*rec, "category");
      // A category seen for the first time starts at {0, 0}, because the map value-initialises the
      // new pair.
      auto& counts = groups[category != nullptr ? category->str() : std::string("uncategorized")];
      if (expired(*rec, policy, now)) {
        ++counts.first;
        ++total_expired;
      } else {
        ++counts.second;
        ++total_retained;
      }
    }
    ValueMap categories;
    for (const auto& [name, counts] : groups) {
      categories.insert(std::string_view(name), Value(ValueMap{{"expired", Value(counts.first)},
                                                              {"retained", Value(counts.second)}}));
    }
    const std::int64_t total = total_expired + total_retained;
    ValueMap report;
    report.insert("categories", Value(std::move(categories)));
    // The share of judged records still within their period or exempt: 3 retained and 1 expired
    // give 0.75. With no records it is 1.0, which avoids dividing zero by zero.
    report.insert("compliance_rate",
                  Value(total == 0 ? 1.0 : static_cast<double>(total_retained) / static_cast<double>(total)));
    report.insert("total_expired", Value(total_expired));
    report.insert("total_records", Value(total));
    report.insert("total_retained", Value(total_retained));
    ValueMap result;
    result.insert("action", Value("report"));
    return outputs(std::move(result), static_cast<std::size_t>(total_expired),
                   static_cast<std::size_t>(total_retained), std::move(report));
  }
  return Err(NodeError::invalid_input("operation", "evaluate, enforce, or report", std::string(op)));
}

}  // namespace data_retention_detail

// The most specific integer wins. With retention_days 30 and categories {"logs": 7}, a "logs"
// record gets 7, a "mail" record 30, and without a policy both get 365. The value is returned
// without a range check.
std::int64_t resolve_retention_days(const core::ValueMap& record, const core::ValueMap* policy) {
  if (policy == nullptr) return data_retention_detail::kDefaultDays;
  const core::SharedText* category = security::string_input(record, "category");
  const core::ValueMap* categories = security::object_input(*policy, "categories");
  if (category != nullptr && categories != nullptr) {
    if (const std::int64_t* days = security::integer_input(*categories, category->view())) return *days;
  }
  if (const std::int64_t* days = security::integer_input(*policy, "retention_days")) return *days;
  return data_retention_detail::kDefaultDays;
}

// Ids must match exactly. A record without an id can never be exempt, and entries of the list that
// are not text are passed over.
bool is_retention_exempt(const core::ValueMap& record, const core::ValueMap* policy) {
  if (policy == nullptr) return false;
  const core::Array* exemptions = security::array_input(*policy, "exemptions");
  const core::SharedText* id = security::string_input(record, "id");
  if (exemptions == nullptr || id == nullptr) return false;
  for (const core::Value& e : *exemptions) {
    const core::SharedText* s = e.as_string();
    if (s != nullptr && s->view() == id->view()) return true;
  }
  return false;
}

bool retention_expired(std::int64_t now, std::int64_t created_at, std::int64_t days) noexcept {
  std::int64_t age = 0;
  // On overflow the stored age has wrapped, so it is replaced by the end of the range the true
  // difference lies beyond. A created_at of the smallest integer with a present-day now gives the
  // largest age, not a negative one.
  if (__builtin_sub_overflow(now, created_at, &age)) {
    age = created_at > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t limit = 0;
  // The product overflows above 106,751,991,167,300 days. The limit then becomes the largest
  // integer, which no age can exceed, so such a record never expires.
  if (__builtin_mul_overflow(days, data_retention_detail::kSecondsPerDay, &limit)) {
    limit = days > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // Strictly greater: for 30 days the limit is 2,592,000 seconds, and a record of exactly that age
  // is retained until one second later. A creation time in the future gives a negative age, which
  // does not expire under a period of zero or more.
  return age > limit;
}

// The node takes no configuration; the policy arrives with the inputs of each execution.
std::unique_ptr<core::NodeFactory> make_data_retention_node_factory() {
  return make_configless_factory(data_retention_detail::spec(), &data_retention_detail::execute);
}

}  // namespace quorvel::nodes::enterprise
