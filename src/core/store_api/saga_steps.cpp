/*
 * Converts saga step lists to and from their JSON text. Writing appends directly to one string.
 * Reading pulls tokens from a json::Reader: saga_steps_from_json walks the array, read_step
 * handles one step object and read_saga_step_status handles the status inside it. The three share
 * the reader's position, so each must consume its value completely before the caller goes on. Both
 * directions take the status names from one table.
 */
#include "core/store_api/saga_steps.hpp"

#include <array>

#include "core/value/json_record.hpp"

namespace quorvel::core {
namespace {

// Indexed by SagaStepStatus::Kind, and searched to turn a name back into a Kind, so the order must
// match the enumerators: "Failed" at index 2 is Kind::Failed. A changed order would silently swap
// statuses in both directions.
constexpr std::array<std::string_view, 4> kStatusNames = {"Pending", "Completed", "Failed", "Compensated"};

std::optional<SagaStepStatus::Kind> status_kind(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (name == kStatusNames[i]) return static_cast<SagaStepStatus::Kind>(i);
  }
  return std::nullopt;
}

// Covers the kinds that carry no text. Both callers deal with Failed beforehand, since it needs an
// error string, so the default branch stands for Pending.
SagaStepStatus unit_status(SagaStepStatus::Kind kind) {
  switch (kind) {
    case SagaStepStatus::Kind::Completed: return SagaStepStatus::completed();
    case SagaStepStatus::Kind::Compensated: return SagaStepStatus::compensated();
    default: return SagaStepStatus::pending();
  }
}

Result<SagaStep, json::Error> read_step(json::Reader& reader) {
  QV_TRY(reader.begin_object());
  std::optional<std::string> step_name;
  std::optional<std::string> compensation_action;
  std::optional<SagaStepStatus> status;
  // An explicit null leaves compensation_action empty, just like an absent key, so the optional
  // cannot show that the key was seen. The flag lets a null followed by a second
  // compensation_action be caught as a duplicate.
  bool seen_action = false;
  for (;;) {
    QV_TRY_ASSIGN(auto key, reader.next_key());
    if (!key) break;
    // A member given twice would let a row say two things about one step.
    const std::size_t key_end = reader.offset();
    if ((*key == "step_name" && step_name) || (*key == "status" && status) ||
        (*key == "compensation_action" && seen_action)) {
      return Err(json::duplicate_field(reader, key_end, *key));
    }
    if (*key == "step_name") {
      QV_TRY_ASSIGN(step_name, reader.read_string());
    } else if (*key == "compensation_action") {
      seen_action = true;
      if (reader.peek() == json::Reader::Token::Null) {
        QV_TRY(reader.skip_value());
        compensation_action.reset();
      } else {
        QV_TRY_ASSIGN(compensation_action, reader.read_string());
      }
    } else if (*key == "status") {
      QV_TRY_ASSIGN(status, read_saga_step_status(reader));
    } else {
      QV_TRY(reader.skip_value());
    }
  }
  // Required keys can be checked only after the whole object is read, because they may come in any
  // order.
  if (!step_name) return Err(reader.error(json::missing_field("step_name")));
  if (!status) return Err(reader.error(json::missing_field("status")));
  return SagaStep{std::move(*step_name), std::move(compensation_action), std::move(*status)};
}

}  // namespace

std::string_view SagaStepStatus::name() const noexcept { return kStatusNames[static_cast<std::size_t>(kind_)]; }

// Writes compact JSON with a fixed key order; an empty list gives "[]". A step without a
// compensation action still gets the key, with the value null.
std::string saga_steps_to_json(const std::vector<SagaStep>& steps) {
  std::string out = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const SagaStep& step = steps[i];
    if (i != 0) out += ',';
    out += "{\"step_name\":";
    json::write_string(out, step.step_name);
    out += ",\"compensation_action\":";
    if (step.compensation_action) {
      json::write_string(out, *step.compensation_action);
    } else {
      out += "null";
    }
    out += ",\"status\":";
    // Failed is the one kind with a payload, so it becomes an object such as {"Failed":"timeout"},
    // while the others are bare strings such as "Pending".
    if (step.status.kind() == SagaStepStatus::Kind::Failed) {
      out += "{\"Failed\":";
      json::write_string(out, step.status.error());
      out += '}';
    } else {
      json::write_string(out, step.status.name());
    }
    out += '}';
  }
  out += ']';
  return out;
}

// Accepts more than saga_steps_to_json writes: besides "Completed", the object form
// {"Completed":null} also reads as Completed. The first token decides which form is parsed.
Result<SagaStepStatus, json::Error> read_saga_step_status(json::Reader& reader) {
  using Token = json::Reader::Token;
  const Token token = reader.peek();
  if (token == Token::String) {
    QV_TRY_ASSIGN(std::string name, reader.read_string());
    const auto kind = status_kind(name);
    if (!kind) return Err(reader.error(json::unknown_variant(name, kStatusNames)));
    // A bare "Failed" is a known name but has no error text, so it is refused here instead of
    // being read as a failure with an empty message.
    if (*kind == SagaStepStatus::Kind::Failed) {
      return Err(reader.error("invalid type: unit variant, expected newtype variant"));
    }
    return unit_status(*kind);
  }
  if (token != Token::ObjectStart) return Err(reader.invalid_type("a step status"));

  // {"<Variant>": <content>}: exactly one key.
  QV_TRY(reader.begin_object());
  QV_TRY_ASSIGN(auto name, reader.next_key());
  if (!name) return Err(reader.error("invalid type: map, expected a step status"));
  const auto kind = status_kind(*name);
  if (!kind) return Err(reader.error(json::unknown_variant(*name, kStatusNames)));
  std::optional<SagaStepStatus> status;
  if (*kind == SagaStepStatus::Kind::Failed) {
    QV_TRY_ASSIGN(std::string error, reader.read_string());
    status = SagaStepStatus::failed(std::move(error));
  } else {
    if (reader.peek() != Token::Null) return Err(reader.invalid_type("unit variant"));
    QV_TRY(reader.skip_value());
    status = unit_status(*kind);
  }
  // As in read_step, an object is finished by asking for keys until none is left. Without this
  // call a second key would go unnoticed and the reader would still be inside the object.
  QV_TRY_ASSIGN(auto extra, reader.next_key());
  if (extra) return Err(reader.error("invalid length, expected a map with a single key"));
  return std::move(*status);
}

Result<std::vector<SagaStep>, json::Error> saga_steps_from_json(std::string_view text) {
  return json::read_document<std::vector<SagaStep>>(text, [](json::Reader& reader, std::vector<SagaStep>& steps) {
    return json::read_sequence(reader, [&]() -> Result<void, json::Error> {
      QV_TRY_ASSIGN(SagaStep step, read_step(reader));
      steps.push_back(std::move(step));
      return {};
    });
  });
}

}  // namespace quorvel::core
