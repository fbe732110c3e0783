/*
 * Converts checkpoints between JSON text, a plain value and a form that shares its data with a run
 * in progress. Decoding sends each field to its reader by key; both encoders write through
 * encode_record and differ in how they supply the two collections. In the shared form,
 * CompletedLog collects outputs in blocks that stay put, and SharedNodeOutputs reads a prefix of
 * that log. Encoding asks the log for the prefix in id order and joins the JSON piece each entry
 * keeps. The log's lock covers its remembered order, not its appends.
 */
#include "core/store_api/checkpoint.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <utility>

#include "common/async/clock.hpp"
#include "common/uuid.hpp"
#include "core/store_api/records.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::core {
namespace {

using json::Error;
using json::Reader;

constexpr std::string_view kRecordName = "WorkflowCheckpoint";

// Reads members until next_key returns no key, which is the only successful way out of the loop;
// an empty object therefore leaves `out` as it was.
Result<void, Error> read_completed_nodes(Reader& r, NodeOutputs& out) {
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> node_id, r.next_key());
    if (!node_id) return {};
    QV_TRY_ASSIGN(ValueMap outputs, r.read_map());
    out.insert_or_assign(std::move(*node_id), std::move(outputs));  // a repeated id keeps its last value
  }
}

Result<void, Error> read_pending(Reader& r, std::vector<std::string>& out) {
  return json::read_sequence(r, [&] { return json::read_string_into(r, out.emplace_back()); });
}

Result<void, Error> read_checkpoint_field(Reader& r, CheckpointKey key, WorkflowCheckpoint& cp) {
  switch (key) {
    case CheckpointKey::CheckpointId: return json::read_string_into(r, cp.checkpoint_id);
    case CheckpointKey::RunId: return json::read_string_into(r, cp.run_id);
    case CheckpointKey::WorkflowHash: return json::read_string_into(r, cp.workflow_hash);
    case CheckpointKey::CompletedNodes: return read_completed_nodes(r, cp.completed_nodes);
    case CheckpointKey::PendingNodeIds: return read_pending(r, cp.pending_node_ids);
    case CheckpointKey::WorkflowInputs: {
      QV_TRY_ASSIGN(cp.workflow_inputs, r.read_map());
      return {};
    }
    case CheckpointKey::CurrentLevel: {
      QV_TRY_ASSIGN(cp.current_level, json::read_u64(r));
      return {};
    }
    case CheckpointKey::CreatedAt: return json::read_string_into(r, cp.created_at);
    case CheckpointKey::Version: {
      QV_TRY_ASSIGN(cp.version, json::read_u32(r));
      return {};
    }
  }
  return {};
}

// The record as an object (keys in any order) or, like every record reader
// of the engine, as an array of its fields in order.
Result<void, Error> read_checkpoint(Reader& r, WorkflowCheckpoint& cp) {
  // Built once, on first use. Casting each index to CheckpointKey requires the enum to run from 0
  // without gaps in record order, and the callback below relies on the same numbering to turn a
  // field's index back into its key.
  static const std::array<std::string_view, kCheckpointKeyCount> fields = [] {
    std::array<std::string_view, kCheckpointKeyCount> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = checkpoint_key_name(static_cast<CheckpointKey>(i));
    return names;
  }();
  return json::read_record(r, kRecordName, fields, [&](std::size_t i) {
    return read_checkpoint_field(r, static_cast<CheckpointKey>(i), cp);
  });
}

}  // namespace

WorkflowCheckpoint WorkflowCheckpoint::create(std::string run_id, std::string workflow_hash) {
  return create(std::move(run_id), std::move(workflow_hash), common::async::system_clock());
}

WorkflowCheckpoint WorkflowCheckpoint::create(std::string run_id, std::string workflow_hash,
                                              const common::async::Clock& clock) {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = common::uuid_v4();
  cp.run_id = std::move(run_id);
  cp.workflow_hash = std::move(workflow_hash);
  cp.created_at = now_utc_timestamp(clock);
  return cp;
}

namespace {

// The record's text around its two collections: `completed` appends the
// members of completed_nodes, `pending` the elements of pending_node_ids.
// Both checkpoint forms write through this, so their texts cannot drift.
template <class Cp, class Completed, class Pending>
std::string encode_record(const Cp& cp, std::size_t reserve, Completed completed, Pending pending) {
  std::string out;
  // `reserve` is what the caller counted for its collections, and the extra space is for the rest.
  // A longer text only costs a reallocation.
  out.reserve(reserve + 256);
  out += "{\"checkpoint_id\":";
  json::write_string(out, cp.checkpoint_id);
  out += ",\"run_id\":";
  json::write_string(out, cp.run_id);
  out += ",\"workflow_hash\":";
  json::write_string(out, cp.workflow_hash);
  out += ",\"completed_nodes\":{";
  completed(out);
  out += "},\"pending_node_ids\":[";
  pending(out);
  out += "],\"workflow_inputs\":";
  json::write(out, cp.workflow_inputs);
  out += ",\"current_level\":";
  out += std::to_string(cp.current_level);
  out += ",\"created_at\":";
  json::write_string(out, cp.created_at);
  out += ",\"version\":";
  out += std::to_string(cp.version);
  out += '}';
  return out;
}

// Appends `id` as a JSON array element, after a comma unless it is the first.
struct IdList {
  bool first = true;
  void add(std::string& out, std::string_view id) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, id);
  }
};

}  // namespace

std::string WorkflowCheckpoint::encode() const {
  return encode_record(
      *this, 0,
      [&](std::string& out) {
        bool first = true;
        for (const auto& [node_id, outputs] : completed_nodes) {
          if (!first) out += ',';
          first = false;
          json::write_string(out, node_id);
          out += ':';
          json::write(out, outputs);
        }
      },
      [&](std::string& out) {
        IdList list;
        for (const auto& id : pending_node_ids) list.add(out, id);
      });
}

// ---------------------------------------------------------------------------
// Shared checkpoints

std::string_view CompletedOutput::json_member() const {
  // When several threads encode checkpoints holding this entry, one writes the text and the others
  // wait for it. The string does not change afterwards, so the returned view stays valid as long
  // as the entry lives.
  std::call_once(encoded_, [&] {
    json::write_string(json_member_, node_id_);
    json_member_ += ':';
    json::write(json_member_, outputs_);
  });
  return json_member_;
}

// Maps a position to its block and the offset inside it. For i = 50, 50 / 16 + 1 is 4, whose bit
// width 3 gives k = 2; blocks 0 and 1 hold 16 + 32 = 48 entries, so the offset is 2. Position 15
// is the last of block 0 and 16 the first of block 1.
std::pair<std::size_t, std::size_t> CompletedLog::locate(std::size_t i) noexcept {
  // Blocks 0..k-1 hold kFirstBlock * (2^k - 1) entries.
  const std::size_t k = std::bit_width(i / kFirstBlock + 1) - 1;
  return {k, i - kFirstBlock * ((std::size_t{1} << k) - 1)};
}

void CompletedLog::append(Entry entry) {
  const auto [block, offset] = locate(size_);
  // A block is allocated when its first position is reached: the 17th entry makes block 1, with
  // room for 32. Existing blocks are left alone, so references to earlier entries stay good.
  if (!blocks_[block]) blocks_[block] = std::make_unique<Entry[]>(kFirstBlock << block);
  blocks_[block][offset] = std::move(entry);
  ++size_;
}

// `i` must be below the number of entries appended; neither the block pointer nor the entry is
// checked.
const CompletedOutput& CompletedLog::operator[](std::size_t i) const noexcept {
  const auto [block, offset] = locate(i);
  return *blocks_[block][offset];
}

SharedNodeOutputs SharedNodeOutputs::from_map(const NodeOutputs& outputs) {
  auto log = std::make_shared<CompletedLog>();
  for (const auto& [node_id, values] : outputs) log->append(std::make_shared<const CompletedOutput>(node_id, values));
  // Read before `log` is moved, because the order in which a call's arguments are evaluated is not
  // fixed.
  const std::size_t count = log->size();
  return SharedNodeOutputs(std::move(log), count);
}

namespace {

using Order = std::vector<const CompletedOutput*>;

// Must agree with the std::less<> order of NodeOutputs, or the shared and plain forms would encode
// the same nodes in different orders.
bool id_less(const CompletedOutput* a, const CompletedOutput* b) { return a->node_id() < b->node_id(); }

// `entries` in byte order of their ids (as NodeOutputs keeps them); of one
// id the entry that came last stays.
void sort_keeping_last(Order& entries) {
  // Stability matters: entries with equal ids keep their order of arrival, so the last of each
  // group is the latest.
  std::stable_sort(entries.begin(), entries.end(), id_less);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Skips an entry when the next has the same id. Arrivals b1, a1, b2 sort to a1, b1, b2 and
    // leave a1, b2. `kept` never passes `i`, so the list can be compacted in place.
    if (i + 1 < entries.size() && entries[i + 1]->node_id() == entries[i]->node_id()) continue;
    entries[kept++] = entries[i];
  }
  entries.resize(kept);
}

// `sorted` with `later` (sorted as above, taken in after every entry of
// `sorted`) merged in: an id in both keeps the later entry.
Order merge_later(const Order& sorted, const Order& later) {
  Order out;
  out.reserve(sorted.size() + later.size());
  auto at = sorted.begin();
  for (const CompletedOutput* e : later) {
    // `later` ascends, so each search can start where the previous one ended. With a1, c1, e1 and
    // later c2, d1: a1 is copied, c1 is stepped over for c2, d1 follows, and the tail e1 is copied
    // after the loop.
    auto pos = std::lower_bound(at, sorted.end(), e, id_less);
    out.insert(out.end(), at, pos);
    if (pos != sorted.end() && (*pos)->node_id() == e->node_id()) ++pos;
    out.push_back(e);
    at = pos;
  }
  out.insert(out.end(), at, sorted.end());
  return out;
}

}  // namespace

// Returns the remembered order if it covers exactly `count` entries, extends it if it covers
// fewer, and otherwise sorts the prefix afresh. The pointers in the result do not own their
// entries, so the log must outlive their use.
std::shared_ptr<const Order> CompletedLog::in_order(std::size_t count) const {
  std::shared_ptr<const Order> known;
  std::size_t known_count = 0;
  {
    std::lock_guard lock(order_mu_);
    // Copying the shared pointer keeps this order alive even if another thread replaces it, so the
    // sorting and merging below run without the lock.
    known = order_;
    known_count = order_count_;
  }
  if (known && known_count == count) return known;
  std::shared_ptr<const Order> made;
  if (known && known_count < count) {
    Order later;
    // With 100 entries already ordered and `count` 103, only entries 100 to 102 are sorted and
    // merged in.
    for (std::size_t i = known_count; i < count; ++i) later.push_back(&(*this)[i]);
    sort_keeping_last(later);
    made = std::make_shared<const Order>(merge_later(*known, later));
  } else {
    // A shorter prefix cannot be cut out of a longer order: that order may have dropped an entry
    // in favour of a later one with the same id that lies beyond `count`.
    Order all;
    all.reserve(count);
    for (std::size_t i = 0; i < count; ++i) all.push_back(&(*this)[i]);
    sort_keeping_last(all);
    made = std::make_shared<const Order>(std::move(all));
  }
  std::lock_guard lock(order_mu_);
  // Another thread may have stored a longer order in the meantime, and that one is kept. The null
  // test lets an order for `count` 0 be remembered as well.
  if (count > order_count_ || !order_) {
    order_ = made;
    order_count_ = count;
  }
  return made;
}

std::shared_ptr<const Order> SharedNodeOutputs::in_order() const {
  // A default-built object has no log; it still gives a non-null, empty list, so encode() can
  // dereference the result.
  if (!log_) return std::make_shared<const Order>();
  return log_->in_order(count_);
}

NodeOutputs SharedNodeOutputs::to_map() const {
  NodeOutputs out;
  for (std::size_t i = 0; i < count_; ++i) {
    const CompletedOutput& e = (*log_)[i];
    // Entries come in order of arrival, so overwriting leaves the latest outputs of a repeated id,
    // the same choice in_order() makes.
    out.insert_or_assign(e.node_id(), e.outputs());
  }
  return out;
}

// first_ reads the size through ids_, which works because ids_ is declared, and so initialised,
// before it. An empty list gives the span 0 to 0, which counts as empty.
PendingNodeIds::PendingNodeIds(std::vector<std::string> ids)
    : ids_(std::make_shared<const std::vector<std::string>>(std::move(ids))),
      first_(0, static_cast<std::uint32_t>(ids_->size())) {}

PendingNodeIds::PendingNodeIds(std::shared_ptr<const std::vector<std::string>> ids, const std::vector<Span>& spans)
    : ids_(std::move(ids)) {
  // Without spans first_ stays 0 to 0 and nothing is pending. Spans {2,4} and {7,9} put the first
  // in first_ and the second in more_, and for_each visits 2, 3, 7, 8. empty() looks at first_
  // alone, so an empty leading span would hide the others.
  if (spans.empty()) return;
  first_ = spans.front();
  more_.assign(spans.begin() + 1, spans.end());
}

std::vector<std::string> PendingNodeIds::to_vector() const {
  std::vector<std::string> out;
  for_each([&](const std::string& id) { out.push_back(id); });
  return out;
}

SharedCheckpoint SharedCheckpoint::from_checkpoint(const WorkflowCheckpoint& checkpoint) {
  SharedCheckpoint cp;
  cp.checkpoint_id = SharedText(checkpoint.checkpoint_id);
  cp.run_id = SharedText(checkpoint.run_id);
  cp.workflow_hash = SharedText(checkpoint.workflow_hash);
  cp.completed_nodes = SharedNodeOutputs::from_map(checkpoint.completed_nodes);
  // The ids are copied into a list of this checkpoint's own, covered by a single span.
  cp.pending_node_ids = PendingNodeIds(checkpoint.pending_node_ids);
  cp.workflow_inputs = checkpoint.workflow_inputs;
  cp.current_level = checkpoint.current_level;
  cp.created_at = SharedText(checkpoint.created_at);
  cp.version = checkpoint.version;
  return cp;
}

WorkflowCheckpoint SharedCheckpoint::to_checkpoint() const {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = checkpoint_id.str();
  cp.run_id = run_id.str();
  cp.workflow_hash = workflow_hash.str();
  cp.completed_nodes = completed_nodes.to_map();
  cp.pending_node_ids = pending_node_ids.to_vector();
  cp.workflow_inputs = workflow_inputs;
  cp.current_level = current_level;
  cp.created_at = created_at.str();
  cp.version = version;
  return cp;
}

std::string SharedCheckpoint::encode() const {
  // `order` must stay in scope while `entries` refers to its vector; the entries themselves are
  // kept alive by the log in completed_nodes.
  const auto order = completed_nodes.in_order();
  const std::vector<const CompletedOutput*>& entries = *order;
  // Encode the pieces first, so the text is allocated once.
  std::size_t size = 0;
  // This pass also makes each entry write its JSON piece if it has none yet; the callback below
  // then only appends it. The extra 1 is for a comma, one more than the separators need.
  for (const CompletedOutput* e : entries) size += e->json_member().size() + 1;
  return encode_record(
      *this, size,
      [&](std::string& out) {
        bool first = true;
        for (const CompletedOutput* e : entries) {
          if (!first) out += ',';
          first = false;
          out += e->json_member();
        }
      },
      [&](std::string& out) {
        IdList list;
        pending_node_ids.for_each([&](const std::string& id) { list.add(out, id); });
      });
}

Result<WorkflowCheckpoint, json::Error> WorkflowCheckpoint::decode(std::string_view text) {
  return json::read_document<WorkflowCheckpoint>(text, read_checkpoint);
}

}  // namespace quorvel::core
