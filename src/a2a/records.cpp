// The readers and writers of the agent-to-agent records.
#include "a2a/records.hpp"

#include <cstddef>
#include <utility>

#include "common/hash.hpp"
#include "common/quote.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::a2a {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
namespace json = core::json;

// Serves the list in the unknown-variant error and nothing else. kRoleNames is the table indexed
// by enum number, and its order differs, so the two cannot stand in for each other.
constexpr std::array<std::string_view, 3> kRoleVariants = {"ROLE_USER", "ROLE_AGENT", "ROLE_UNSPECIFIED"};
// The reader's listing: numbering order from SUBMITTED, UNSPECIFIED last.
constexpr std::array<std::string_view, 9> kStateVariants = {
    "TASK_STATE_SUBMITTED", "TASK_STATE_WORKING",  "TASK_STATE_COMPLETED",
    "TASK_STATE_FAILED",    "TASK_STATE_CANCELED", "TASK_STATE_INPUT_REQUIRED",
    "TASK_STATE_REJECTED",  "TASK_STATE_AUTH_REQUIRED", "TASK_STATE_UNSPECIFIED"};
// By number.
constexpr std::array<std::string_view, 9> kStateNames = {
    "TASK_STATE_UNSPECIFIED", "TASK_STATE_SUBMITTED", "TASK_STATE_WORKING",
    "TASK_STATE_COMPLETED",   "TASK_STATE_FAILED",    "TASK_STATE_CANCELED",
    "TASK_STATE_INPUT_REQUIRED", "TASK_STATE_REJECTED", "TASK_STATE_AUTH_REQUIRED"};
// Indexed by number like kStateNames: InputRequired is 6 and sits at index 6 in both. A new state
// needs an entry at its own number in each of the two tables.
constexpr std::array<std::string_view, 9> kStateDisplay = {"Unspecified", "Submitted", "Working",
                                                           "Completed",   "Failed",    "Canceled",
                                                           "InputRequired", "Rejected", "AuthRequired"};

// ---------------------------------------------------------------------------
// Field readers

Result<void, ReadError> read_string(const Value& v, std::string& out) {
  // There is no conversion from other kinds: as_string gives null for them, and the error names
  // the value that was found instead.
  const core::SharedText* s = v.as_string();
  if (s == nullptr) return Err(invalid_type_text(v, "a string"));
  out = s->str();
  return {};
}

Result<void, ReadError> read_opt_string(const Value& v, std::optional<std::string>& out) {
  // Reads into a local first, so a failure leaves the optional as it was rather than set to an
  // empty string.
  std::string s;
  QV_TRY(read_string(v, s));
  out = std::move(s);
  return {};
}

Result<void, ReadError> read_string_list(const Value& v, std::optional<std::vector<std::string>>& out) {
  const Array* a = v.as_array();
  if (a == nullptr) return Err(invalid_type_text(v, "a sequence"));
  // The list is built aside and moved out at the end, so a bad item leaves the target untouched.
  // An empty array still sets the optional, which keeps "present but empty" distinct from
  // "absent".
  std::vector<std::string> list;
  list.reserve(a->size());
  for (const Value& item : *a) {
    // emplace_back adds an empty string and read_string fills it in place. If the item is not a
    // string, the local list is dropped with it.
    QV_TRY(read_string(item, list.emplace_back()));
  }
  out = std::move(list);
  return {};
}

Result<void, ReadError> read_map(const Value& v, std::optional<ValueMap>& out) {
  const ValueMap* m = v.as_object();
  if (m == nullptr) return Err(invalid_type_text(v, "a map"));
  // Copies the object as it is; its members are free-form and are not checked.
  out = *m;
  return {};
}

// R needs a static from_json that returns a Result of R with a ReadError. Callers let R be deduced
// from the optional they pass: Artifact for a task's artifacts, Message for its history.
template <class R>
Result<void, ReadError> read_record_list(const Value& v, std::optional<std::vector<R>>& out) {
  const Array* a = v.as_array();
  if (a == nullptr) return Err(invalid_type_text(v, "a sequence"));
  std::vector<R> list;
  list.reserve(a->size());
  for (const Value& item : *a) {
    QV_TRY_ASSIGN(R r, R::from_json(item));
    list.push_back(std::move(r));
  }
  out = std::move(list);
  return {};
}

Result<void, ReadError> read_timestamp(const Value& v, std::optional<common::time::UtcDateTime>& out) {
  const core::SharedText* s = v.as_string();
  if (s == nullptr) return Err(invalid_type_text(v, "an RFC 3339 formatted date and time string"));
  // A string that does not parse fails with the parser's own error, while a value of another kind
  // gets the type error above.
  QV_TRY_ASSIGN(common::time::UtcDateTime t, common::time::UtcDateTime::parse_rfc3339(s->view()));
  out = t;
  return {};
}

// A record given as an object or as the array of its fields. `required`
// has bit i for each required field; `read(i, value)` reads field i (never
// called with null for an optional field, which stays absent).
template <std::size_t N, class Read>
Result<void, ReadError> read_value_record(const Value& v, std::string_view record,
                                          const std::array<std::string_view, N>& fields, std::uint64_t required,
                                          Read&& read) {
  // This branch walks the members of the input, not the field table, and looks for missing fields
  // afterwards. A bad member therefore wins over a missing one: a Message given as {"messageId":
  // 5} reports the integer, not the absent role.
  if (const ValueMap* m = v.as_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : *m) {
      std::size_t i = 0;
      while (i < N && fields[i] != key.view()) ++i;
      if (i == N) continue;
      seen[i] = true;
      // A null in a required field is not skipped: it goes to read and fails there with a type
      // error. As seen is already set, it is not reported as missing. The shift is done before the
      // mask, and the mask has 64 bits, so a record can have at most 64 fields.
      if (value.is_null() && (required >> i & 1) == 0) continue;
      QV_TRY(read(i, value));
    }
    // Missing fields are reported in declaration order, so an empty object read as a Message names
    // messageId first.
    for (std::size_t i = 0; i < N; ++i) {
      if ((required >> i & 1) != 0 && !seen[i]) return Err(json::missing_field(fields[i]));
    }
    return {};
  }
  const std::string what = "struct " + std::string(record);
  const Array* a = v.as_array();
  if (a == nullptr) return Err(invalid_type_text(v, what));
  // Elements past the last field are not read, but they are refused further down. An error in one
  // of the first N elements is reported before the excess.
  const std::size_t n = std::min(a->size(), N);
  for (std::size_t i = 0; i < n; ++i) {
    const Value& value = (*a)[i];
    if (value.is_null() && (required >> i & 1) == 0) continue;
    QV_TRY(read(i, value));
  }
  // A short array is accepted when the fields it leaves out are optional. For Message, five
  // elements are enough, because fields 5 to 7 are optional; three elements fail at index 3, the
  // required role.
  for (std::size_t i = n; i < N; ++i) {
    if ((required >> i & 1) != 0) return Err(json::invalid_length(i, what, N));
  }
  if (a->size() > N) return Err(json::too_many_elements(a->size()));
  return {};
}

// ---------------------------------------------------------------------------
// Writers

void put(ValueMap& m, std::string_view key, Value v) { m.insert(key, std::move(v)); }

// Keeps the order of the list. An empty list becomes an empty array, so an optional list that is
// set but empty reads back as set.
Value string_list(const std::vector<std::string>& list) {
  Array a;
  a.reserve(list.size());
  for (const std::string& s : list) a.push_back(Value(s));
  return Value(std::move(a));
}

// The counterpart of read_record_list: R supplies a static to_json, and the elements keep their
// order.
template <class R>
Value record_list(const std::vector<R>& list) {
  Array a;
  a.reserve(list.size());
  for (const R& r : list) a.push_back(R::to_json(r));
  return Value(std::move(a));
}

}  // namespace

// ---------------------------------------------------------------------------
// Enumerations and texts

std::string_view name(Role role) noexcept { return kRoleNames[static_cast<std::size_t>(role)]; }
// The enum value is the index and there is no range check, so the argument must be one of the
// declared enumerators. The same holds for the role overload and display_name.
std::string_view name(TaskState state) noexcept { return kStateNames[static_cast<std::size_t>(state)]; }
std::string_view display_name(TaskState state) noexcept { return kStateDisplay[static_cast<std::size_t>(state)]; }

bool is_terminal(TaskState s) noexcept {
  return s == TaskState::Completed || s == TaskState::Failed || s == TaskState::Canceled || s == TaskState::Rejected;
}
// Together with is_terminal this leaves Unspecified, Submitted and Working in neither group.
bool is_interrupted(TaskState s) noexcept { return s == TaskState::InputRequired || s == TaskState::AuthRequired; }

Result<Role, ReadError> role_from_json(const Value& v) {
  const core::SharedText* s = v.as_string();
  if (s == nullptr) return Err(invalid_type_text(v, "a string"));
  const std::string_view t = s->view();
  if (t.empty()) return Role::Unspecified;
  for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
    // The position found is the enum value, which holds because kRoleNames is ordered by number:
    // "ROLE_AGENT" is at index 2, and Role::Agent is 2. The match is exact, case included.
    if (kRoleNames[i] == t) return static_cast<Role>(i);
  }
  return Err(json::unknown_variant(t, kRoleVariants));
}

Result<TaskState, ReadError> task_state_from_json(const Value& v) {
  const core::SharedText* s = v.as_string();
  if (s == nullptr) return Err(invalid_type_text(v, "a string"));
  const std::string_view t = s->view();
  if (t.empty()) return TaskState::Unspecified;
  // The search must run over kStateNames, since the index is cast to the enum.
  // "TASK_STATE_REJECTED" is at index 7 there, the number of Rejected, but at index 6 in
  // kStateVariants, which would give InputRequired.
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == t) return static_cast<TaskState>(i);
  }
  return Err(json::unknown_variant(t, kStateVariants));
}

std::string found_text(const Value& v) {
  // Each accessor is dereferenced only under its own kind, where it is known to hold a value.
  // Bytes have no JSON type of their own but are named here, because a Value can carry them.
  switch (v.kind()) {
    case core::ValueKind::Null: return "null";
    case core::ValueKind::Bool: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case core::ValueKind::Integer: return "integer `" + std::to_string(*v.as_integer()) + "`";
    case core::ValueKind::Float: {
      std::string out = "floating point `";
      json::write_float(out, *v.as_float());
      out += '`';
      return out;
    }
    case core::ValueKind::String: return "string " + common::quoted(v.as_string()->view());
    case core::ValueKind::Bytes: return "byte array";
    case core::ValueKind::Array: return "sequence";
    case core::ValueKind::Object: return "map";
  }
  return "value";
}

std::string invalid_type_text(const Value& v, std::string_view expected) {
  return "invalid type: " + found_text(v) + ", expected " + std::string(expected);
}

void normalize_media_type_key(Value& v) {
  ValueMap* m = v.as_object();
  if (m == nullptr) return;
  const Value* snake = m->get(std::string_view("media_type"));
  if (snake == nullptr) return;
  // The copy has to come before the erase, because snake points into the map and would dangle
  // afterwards. Without this move the media type would be lost, as Part::from_json looks up
  // "mediaType" alone.
  Value moved = *snake;
  m->erase("media_type");
  m->insert("mediaType", std::move(moved));
}

// ---------------------------------------------------------------------------
// Part

Value Part::to_json(const Part& part) {
  ValueMap m;
  // The case numbers are the positions in PartContent, so reordering the variant changes which
  // member is written. The default branch is index 3, Data.
  switch (part.content.index()) {
    case 0: put(m, "text", Value(std::get<Text>(part.content).text)); break;
    case 1: put(m, "raw", Value(common::base64_encode(std::get<Raw>(part.content).bytes))); break;
    case 2: put(m, "url", Value(std::get<Url>(part.content).url)); break;
    default: put(m, "data", std::get<Data>(part.content).value); break;
  }
  if (part.filename) put(m, "filename", Value(*part.filename));
  if (part.media_type) put(m, "mediaType", Value(*part.media_type));
  // An empty map is left out, so it reads back as absent metadata. Message and Artifact differ
  // here: they write their metadata whenever it is set, even when empty.
  if (part.metadata && !part.metadata->empty()) put(m, "metadata", Value(*part.metadata));
  return Value(std::move(m));
}

Result<Part, ReadError> Part::from_json(const Value& v) {
  const ValueMap* m = v.as_object();
  if (m == nullptr) return Err(invalid_type_text(v, "a map"));
  static constexpr std::string_view kNoContent = "Part must have one of: text, raw, url, data";
  // Gives null both for an absent member and for one that is not a string, so the chain below
  // treats the two alike. For example {"text": 5, "url": "x"} becomes a Url, and {"text": 5} alone
  // ends in the kNoContent error.
  const auto string_member = [m](std::string_view key) -> const core::SharedText* {
    const Value* x = m->get(key);
    return x == nullptr ? nullptr : x->as_string();
  };
  // The empty Text is a placeholder: each branch below either replaces the content or returns an
  // error.
  Part part{.content = Text{}};
  if (const core::SharedText* t = string_member("text")) {
    part.content = Text{t->str()};
  } else if (const core::SharedText* r = string_member("raw")) {
    std::optional<std::string> bytes = common::base64_decode(r->view());
    // Once raw is a string the choice is made: text that does not decode is an error, and a url or
    // data member beside it is not tried.
    if (!bytes) return Err(ReadError("invalid base64: raw must be padded, canonical standard base64 text"));
    part.content = Raw{std::move(*bytes)};
  } else if (const core::SharedText* u = string_member("url")) {
    // Data is tested for presence alone, without a check of its kind, so it comes last and takes
    // whatever value is there.
    part.content = Url{u->str()};
  } else if (const Value* d = m->get(std::string_view("data"))) {
    part.content = Data{*d};
  } else {
    return Err(ReadError(kNoContent));
  }
  if (const core::SharedText* f = string_member("filename")) part.filename = f->str();
  if (const core::SharedText* t = string_member("mediaType")) part.media_type = t->str();
  // Metadata that is not an object is dropped without an error, like a filename or mediaType that
  // is not a string.
  if (const Value* md = m->get(std::string_view("metadata")); md != nullptr && md->as_object() != nullptr) {
    part.metadata = *md->as_object();
  }
  return part;
}

Result<std::vector<Part>, ReadError> Part::list_from_json(const Value& v) {
  const Array* a = v.as_array();
  if (a == nullptr) return Err(invalid_type_text(v, "a sequence"));
  // An empty array gives an empty list. The rule that a message needs at least one part is kept by
  // validate_a2a_message, not here.
  std::vector<Part> parts;
  parts.reserve(a->size());
  for (const Value& item : *a) {
    QV_TRY_ASSIGN(Part p, Part::from_json(item));
    parts.push_back(std::move(p));
  }
  return parts;
}

// ---------------------------------------------------------------------------
// Message

Value Message::to_json(const Message& msg) {
  ValueMap m;
  put(m, "messageId", Value(msg.message_id));
  if (msg.context_id) put(m, "contextId", Value(*msg.context_id));
  if (msg.task_id) put(m, "taskId", Value(*msg.task_id));
  // The role is written even when it is Unspecified, because the reader requires the member.
  put(m, "role", Value(name(msg.role)));
  put(m, "parts", record_list(msg.parts));
  if (msg.metadata) put(m, "metadata", Value(*msg.metadata));
  if (msg.extensions) put(m, "extensions", string_list(*msg.extensions));
  if (msg.reference_task_ids) put(m, "referenceTaskIds", string_list(*msg.reference_task_ids));
  return Value(std::move(m));
}

Result<Message, ReadError> Message::from_json(const Value& v) {
  // The order is part of the format: it gives the positions in the array form, the bits of the
  // required mask and the case numbers below. Moving a field means changing all three.
  static constexpr std::array<std::string_view, 8> kFields = {
      "messageId", "contextId", "taskId", "role", "parts", "metadata", "extensions", "referenceTaskIds"};
  Message msg;
  // 0b11001 sets bits 0, 3 and 4, which makes messageId, role and parts required. The reader fills
  // msg directly; on an error the half-filled local is discarded.
  QV_TRY(read_value_record(v, "Message", kFields, 0b11001, [&](std::size_t i, const Value& x) -> Result<void, ReadError> {
    switch (i) {
      case 0: return read_string(x, msg.message_id);
      case 1: return read_opt_string(x, msg.context_id);
      case 2: return read_opt_string(x, msg.task_id);
      case 3: {
        QV_TRY_ASSIGN(msg.role, role_from_json(x));
        return {};
      }
      case 4: {
        QV_TRY_ASSIGN(msg.parts, Part::list_from_json(x));
        return {};
      }
      case 5: return read_map(x, msg.metadata);
      case 6: return read_string_list(x, msg.extensions);
      default: return read_string_list(x, msg.reference_task_ids);
    }
  }));
  return msg;
}

// ---------------------------------------------------------------------------
// Artifact

Value Artifact::to_json(const Artifact& art) {
  ValueMap m;
  put(m, "artifactId", Value(art.artifact_id));
  if (art.name) put(m, "name", Value(*art.name));
  if (art.description) put(m, "description", Value(*art.description));
  put(m, "parts", record_list(art.parts));
  if (art.metadata) put(m, "metadata", Value(*art.metadata));
  if (art.extensions) put(m, "extensions", string_list(*art.extensions));
  return Value(std::move(m));
}

Result<Artifact, ReadError> Artifact::from_json(const Value& v) {
  static constexpr std::array<std::string_view, 6> kFields = {"artifactId", "name",     "description",
                                                              "parts",      "metadata", "extensions"};
  Artifact art;
  // 0b1001 sets bits 0 and 3: artifactId and parts are required. The case numbers follow kFields,
  // as in Message.
  QV_TRY(read_value_record(v, "Artifact", kFields, 0b1001, [&](std::size_t i, const Value& x) -> Result<void, ReadError> {
    switch (i) {
      case 0: return read_string(x, art.artifact_id);
      case 1: return read_opt_string(x, art.name);
      case 2: return read_opt_string(x, art.description);
      case 3: {
        QV_TRY_ASSIGN(art.parts, Part::list_from_json(x));
        return {};
      }
      case 4: return read_map(x, art.metadata);
      default: return read_string_list(x, art.extensions);
    }
  }));
  return art;
}

// ---------------------------------------------------------------------------
// TaskStatus and Task

Value TaskStatus::to_json(const TaskStatus& st) {
  ValueMap m;
  put(m, "state", Value(name(st.state)));
  if (st.message) put(m, "message", Message::to_json(*st.message));
  // The time is converted to text here, and read_timestamp parses it back.
  if (st.timestamp) put(m, "timestamp", Value(st.timestamp->to_rfc3339()));
  return Value(std::move(m));
}

Result<TaskStatus, ReadError> TaskStatus::from_json(const Value& v) {
  static constexpr std::array<std::string_view, 3> kFields = {"state", "message", "timestamp"};
  TaskStatus st;
  // Only bit 0 is set, so a status may consist of its state alone.
  QV_TRY(read_value_record(v, "TaskStatus", kFields, 0b1, [&](std::size_t i, const Value& x) -> Result<void, ReadError> {
    switch (i) {
      case 0: {
        QV_TRY_ASSIGN(st.state, task_state_from_json(x));
        return {};
      }
      case 1: {
        // The nested message may itself be an object or an array of fields. Its error text is
        // passed up unchanged, so it does not say that the message belonged to a status.
        QV_TRY_ASSIGN(Message msg, Message::from_json(x));
        st.message = std::move(msg);
        return {};
      }
      default: return read_timestamp(x, st.timestamp);
    }
  }));
  return st;
}

Value Task::to_json(const Task& task) {
  ValueMap m;
  put(m, "id", Value(task.id));
  put(m, "contextId", Value(task.context_id));
  put(m, "status", TaskStatus::to_json(task.status));
  // A list that is set but empty is written as an empty array; an unset one leaves the member out.
  if (task.artifacts) put(m, "artifacts", record_list(*task.artifacts));
  if (task.history) put(m, "history", record_list(*task.history));
  if (task.metadata) put(m, "metadata", Value(*task.metadata));
  return Value(std::move(m));
}

Result<Task, ReadError> Task::from_json(const Value& v) {
  static constexpr std::array<std::string_view, 6> kFields = {"id",        "contextId", "status",
                                                              "artifacts", "history",   "metadata"};
  Task task;
  // 0b111 requires id, contextId and status. Since the nested records accept the array form too,
  // ["t1", "c1", ["TASK_STATE_WORKING"]] reads as a task with id t1, context c1 and state Working.
  QV_TRY(read_value_record(v, "Task", kFields, 0b111, [&](std::size_t i, const Value& x) -> Result<void, ReadError> {
    switch (i) {
      case 0: return read_string(x, task.id);
      case 1: return read_string(x, task.context_id);
      case 2: {
        QV_TRY_ASSIGN(task.status, TaskStatus::from_json(x));
        return {};
      }
      case 3: return read_record_list(x, task.artifacts);
      case 4: return read_record_list(x, task.history);
      default: return read_map(x, task.metadata);
    }
  }));
  return task;
}

}  // namespace quorvel::a2a
