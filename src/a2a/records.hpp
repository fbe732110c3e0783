// The agent-to-agent v1.0 records (Message, Part, Artifact, Task, TaskStatus,
// TaskState, Role) and their one JSON form, over core::Value.
//
//   core::Value v = Message::to_json(message);       // keys in byte order
//   auto back = Message::from_json(v);               // Result<Message, std::string>
//
// Writers add the members a record holds and leave absent optional ones out;
// the object they give lists its members in key order (ValueMap keeps them
// so). Bytes are written as padded standard Base64, times as RFC 3339 UTC
// with "Z" and 0, 3, 6 or 9 fraction digits. Writers cannot fail.
//
// Readers take an object (members matched by exact name, unknown ones
// skipped, null an absent optional field, read in key order so that of two
// bad members the one whose key sorts first is reported) or, for messages,
// artifacts, tasks and statuses, an array of the fields in declaration
// order. An error is one message text in the wording of
// core/value/json_record.hpp: "missing field `messageId`", "invalid type:
// integer `5`, expected a string", "unknown variant `ROLE_SYSTEM`, expected
// one of ...", "invalid length 3, expected struct Message with 8 elements".
// The part reader is lenient (a wrong-typed companion member is dropped,
// a second content member is passed over by the precedence text, raw, url,
// data); the validation (validation.hpp) refuses such shapes before reading
// where it runs.
//
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"

namespace quorvel::a2a {

// A reader's failure: one message text.
using ReadError = std::string;

enum class Role : std::uint8_t { Unspecified = 0, User = 1, Agent = 2 };

enum class TaskState : std::uint8_t {
  Unspecified = 0,
  Submitted = 1,
  Working = 2,
  Completed = 3,
  Failed = 4,
  Canceled = 5,
  InputRequired = 6,
  Rejected = 7,
  AuthRequired = 8,
};

// "ROLE_USER", "TASK_STATE_WORKING", ...
std::string_view name(Role role) noexcept;
std::string_view name(TaskState state) noexcept;
// The name __repr__ shows: "Working", "InputRequired", ...
std::string_view display_name(TaskState state) noexcept;
// The three role spellings, as the validation accepts them.
inline constexpr std::array<std::string_view, 3> kRoleNames = {"ROLE_UNSPECIFIED", "ROLE_USER", "ROLE_AGENT"};
// The nine state spellings in the protocol's listing order (not their numbers).
inline constexpr std::array<std::string_view, 9> kTaskStateValues = {
    "TASK_STATE_UNSPECIFIED", "TASK_STATE_SUBMITTED", "TASK_STATE_WORKING",
    "TASK_STATE_INPUT_REQUIRED", "TASK_STATE_AUTH_REQUIRED", "TASK_STATE_COMPLETED",
    "TASK_STATE_FAILED", "TASK_STATE_CANCELED", "TASK_STATE_REJECTED"};
bool is_terminal(TaskState state) noexcept;     // COMPLETED, FAILED, CANCELED, REJECTED
bool is_interrupted(TaskState state) noexcept;  // INPUT_REQUIRED, AUTH_REQUIRED

// A JSON string naming a role: the three names, or "" for ROLE_UNSPECIFIED.
// Errors: "invalid type: <found>, expected a string"; "unknown variant `x`,
// expected one of `ROLE_USER`, `ROLE_AGENT`, `ROLE_UNSPECIFIED`".
Result<Role, ReadError> role_from_json(const core::Value& v);
// The same for the nine states ("" is TASK_STATE_UNSPECIFIED).
Result<TaskState, ReadError> task_state_from_json(const core::Value& v);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string found_text(const core::Value& v);
// "invalid type: <found>, expected <expected>".
std::string invalid_type_text(const core::Value& v, std::string_view expected);

struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Raw {
  std::string bytes;
  friend bool operator==(const Raw&, const Raw&) = default;
};
struct Url {
  std::string url;
  friend bool operator==(const Url&, const Url&) = default;
};
struct Data {
  core::Value value;  // any JSON value, null included
  friend bool operator==(const Data&, const Data&) = default;
};
// In this order: the index is the content kind ("text", "raw", "url", "data").
using PartContent = std::variant<Text, Raw, Url, Data>;
inline constexpr std::array<std::string_view, 4> kPartKinds = {"text", "raw", "url", "data"};

struct Part {
  PartContent content;
  std::optional<std::string> filename = std::nullopt;
  std::optional<std::string> media_type = std::nullopt;
  std::optional<core::ValueMap> metadata = std::nullopt;  // written only when not empty

  static core::Value to_json(const Part& part);
  // One part object. Errors: "invalid type: <found>, expected a map"; "Part
  // must have one of: text, raw, url, data"; the Base64 decoder's text.
  static Result<Part, ReadError> from_json(const core::Value& v);
  // The array of a `parts` member, first bad element ending it.
  static Result<std::vector<Part>, ReadError> list_from_json(const core::Value& v);

  std::string_view kind() const noexcept { return kPartKinds[content.index()]; }
  friend bool operator==(const Part&, const Part&) = default;
};

struct Message {
  std::string message_id;
  std::optional<std::string> context_id;
  std::optional<std::string> task_id;
  Role role = Role::Unspecified;
  std::vector<Part> parts;
  std::optional<core::ValueMap> metadata;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::vector<std::string>> reference_task_ids;

  static core::Value to_json(const Message& message);
  static Result<Message, ReadError> from_json(const core::Value& v);
  friend bool operator==(const Message&, const Message&) = default;
};

struct Artifact {
  std::string artifact_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::vector<Part> parts;
  std::optional<core::ValueMap> metadata;
  std::optional<std::vector<std::string>> extensions;

  static core::Value to_json(const Artifact& artifact);
  static Result<Artifact, ReadError> from_json(const core::Value& v);
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct TaskStatus {
  TaskState state = TaskState::Unspecified;
  std::optional<Message> message;
  std::optional<common::time::UtcDateTime> timestamp;

  static core::Value to_json(const TaskStatus& status);
  static Result<TaskStatus, ReadError> from_json(const core::Value& v);
  friend bool operator==(const TaskStatus&, const TaskStatus&) = default;
};

struct Task {
  std::string id;
  std::string context_id;
  TaskStatus status;
  std::optional<std::vector<Artifact>> artifacts;
  std::optional<std::vector<Message>> history;
  std::optional<core::ValueMap> metadata;

  static core::Value to_json(const Task& task);
  static Result<Task, ReadError> from_json(const core::Value& v);
  friend bool operator==(const Task&, const Task&) = default;
};

// The media-type key rule: an object with a member `media_type` has it moved
// to `mediaType` (replacing one already there), whatever its value; any
// other value is left as it is. Run only after validation passed.
void normalize_media_type_key(core::Value& v);

}  // namespace quorvel::a2a
