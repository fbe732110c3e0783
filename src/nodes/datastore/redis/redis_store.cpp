/*
 * Answers Redis-style commands from memory, with keys, channels, streams and groups in separate
 * parts, each behind its own mutex. execute upper-cases the command name, finds its row in
 * kCommands and calls that handler, which checks its arguments and works under a PartLock. Where
 * several locks are held at once the order is sequence, streams, groups; a new handler must keep
 * to it, or two commands can block each other for ever. Refusals come back as error values, while
 * an exception thrown under a lock poisons that part.
 */
#include "nodes/datastore/redis/redis_store.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>

#include "common/float_text.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::redis {

using core::Array;
using core::NodeError;
using core::SharedText;
using core::Value;
using core::ValueMap;

namespace {

// Serves as the count that sets no limit, as the upper end "+" of XRANGE and as the largest number
// an id may hold.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

NodeError failed(std::string message) { return NodeError::execution_failed(std::move(message)); }

NodeError poisoned_error() { return failed("lock poisoned: poisoned lock: another task failed inside"); }

// Holds one part's mutex; if the holder leaves by an exception the part is
// marked poisoned for every later command.
class PartLock {
 public:
  // The count of exceptions already in flight is stored so that the destructor reacts only to one
  // that began while this lock was held, even if the lock is taken during unwinding.
  explicit PartLock(InMemoryRedisStore::Guarded& part)
      : part_(part), lock_(part.mutex), exceptions_(std::uncaught_exceptions()) {}
  // The body runs before lock_ is destroyed, so the flag is written with the mutex still held.
  // Returning an error value is not an exception and does not poison the part.
  ~PartLock() {
    if (std::uncaught_exceptions() > exceptions_) part_.poisoned = true;
  }
  PartLock(const PartLock&) = delete;
  PartLock& operator=(const PartLock&) = delete;
  // Read this only through a live PartLock; each handler tests it before touching the part's data,
  // which an interrupted command may have left half changed.
  bool poisoned() const noexcept { return part_.poisoned; }

 private:
  InMemoryRedisStore::Guarded& part_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

Value entry_object(const InMemoryRedisStore::StreamEntry& e) {
  // ValueMap keeps keys in byte order, so "fields" comes before "id".
  ValueMap out;
  out.insert("fields", Value(e.fields));
  out.insert("id", Value(e.id));
  return Value(std::move(out));
}

// A COUNT argument: a negative one sets no limit rather than wrapping.
std::uint64_t count_limit(std::int64_t count) noexcept {
  // Zero stays zero and therefore takes no entries, so only a negative count means no limit.
  return count < 0 ? kNoLimit : static_cast<std::uint64_t>(count);
}

// The entries after `last`, at most `limit` of them. Entry numbers rise
// strictly within a stream (one counter, appended under its lock), so the
// first one past `last` is found by bisection.
std::pair<std::size_t, std::size_t> entries_after(const std::vector<InMemoryRedisStore::StreamEntry>& entries,
                                                  std::uint64_t last, std::uint64_t limit) {
  // With entries numbered 3, 5 and 9, last 5 and limit 10, the search stops at index 2, one entry
  // is available, and the result is the half-open range 2 to 3. If last is at or past the newest
  // entry, both ends equal the size and the range is empty.
  auto from = std::upper_bound(entries.begin(), entries.end(), last,
                               [](std::uint64_t n, const InMemoryRedisStore::StreamEntry& e) { return n < e.number; });
  const auto begin = static_cast<std::size_t>(from - entries.begin());
  const std::uint64_t available = entries.size() - begin;
  // The limit is cut to what is available before the addition, so kNoLimit cannot make the sum
  // wrap.
  return {begin, begin + static_cast<std::size_t>(std::min(limit, available))};
}

// The caller must hold the streams lock, because entries is the live vector, and must pass begin
// no greater than end, because the difference is unsigned.
Value entry_array(const std::vector<InMemoryRedisStore::StreamEntry>& entries, std::size_t begin,
                  std::size_t end) {
  std::vector<Value> out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) out.push_back(entry_object(entries[i]));
  return Value(Array(std::move(out)));
}

// Declares var as the argument's text or returns the conversion error from the enclosing function.
// It expands to several statements and two variables, so it needs a braced scope and a name not
// yet used there; the caller adds the last semicolon.
#define QV_TRY_TEXT(var, arg_value, label)      \
  auto var##_r = arg_to_text(arg_value, label); \
  if (!var##_r) return Err(std::move(var##_r).error()); \
  std::string var = std::move(var##_r).value()

}  // namespace

// Scalars become text, so the Integer 1 and the String "1" name the same key. Any other kind is
// refused, and the label tells the user which argument was at fault.
Result<std::string, NodeError> arg_to_text(const Value& value, std::string_view label) {
  if (const auto* s = value.as_string()) return s->str();
  if (const auto* i = value.as_integer()) return std::to_string(*i);
  if (const auto* f = value.as_float()) return common::plain_float(*f);
  if (const auto* b = value.as_bool()) return std::string(*b ? "true" : "false");
  return Err(NodeError::invalid_input(std::string(label), "string or scalar", value_debug_text(value)));
}

// Only the part before the first dash counts: "12-3" gives 12. An id that is empty, has another
// character or is too large gives 0, which reads as the position before the first entry and not as
// an error.
std::uint64_t stream_id_number(std::string_view id) noexcept {
  const std::size_t dash = id.find('-');
  std::string_view digits = dash == std::string_view::npos ? id : id.substr(0, dash);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. For n =
    // 1844674407370955161 a final digit 5 gives exactly the 64-bit maximum and passes, while a 6
    // lowers the bound to 1844674407370955160 and returns 0.
    if (n > (kNoLimit - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

// The command handlers; each checks its argument count, converts its
// arguments, then takes its locks.
class Commands {
 public:
  using Args = std::vector<Value>;
  using Reply = Result<Value, NodeError>;

  static Reply get(InMemoryRedisStore& s, const Args& a) {
    if (a.empty()) return Err(failed("GET requires 1 argument: key"));
    QV_TRY_TEXT(key, a[0], "GET key");
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    auto it = s.keys_.find(key);
    // The reply is copied while the lock is still held, since the local lock is released only
    // after the return value is built. An absent key gives a default Value, not an error.
    return it == s.keys_.end() ? Value() : it->second;
  }

  static Reply set(InMemoryRedisStore& s, const Args& a) {
    if (a.size() < 2) return Err(failed("SET requires at least 2 arguments: key value"));
    QV_TRY_TEXT(key, a[0], "SET key");
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    // The value keeps its kind and is not turned into text; an earlier value under the key is
    // replaced. Arguments after the second are ignored.
    s.keys_.insert_or_assign(std::move(key), a[1]);
    return Value("OK");
  }

  static Reply del(InMemoryRedisStore& s, const Args& a) {
    if (a.empty()) return Err(failed("DEL requires at least 1 argument: key"));
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    std::int64_t removed = 0;
    // One lock covers the whole list, so no other command sees it half done. A key named twice is
    // counted once, because the second lookup no longer finds it.
    for (const Value& arg : a) {
      QV_TRY_TEXT(key, arg, "DEL key");  // keys removed before a failing one stay removed
      if (auto it = s.keys_.find(key); it != s.keys_.end()) {
        s.keys_.erase(it);
        ++removed;
      }
    }
    return Value(removed);
  }

  static Reply exists(InMemoryRedisStore& s, const Args& a) {
    if (a.empty()) return Err(failed("EXISTS requires at least 1 argument: key"));
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    std::int64_t present = 0;
    for (const Value& arg : a) {
      QV_TRY_TEXT(key, arg, "EXISTS key");
      // Arguments are counted, not distinct keys: naming a present key twice gives 2.
      if (s.keys_.find(key) != s.keys_.end()) ++present;
    }
    return Value(present);
  }

  static Reply mget(InMemoryRedisStore& s, const Args& a) {
    if (a.empty()) return Err(failed("MGET requires at least 1 argument: key"));
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    std::vector<Value> out;
    out.reserve(a.size());
    for (const Value& arg : a) {
      // Only Strings name keys here; any other kind looks up the empty key.
      const auto* text = arg.as_string();
      auto it = s.keys_.find(text != nullptr ? text->view() : std::string_view());
      // Each argument adds exactly one element, so replies line up with the arguments and an
      // absent key leaves a default Value in its place.
      out.push_back(it == s.keys_.end() ? Value() : it->second);
    }
    return Value(Array(std::move(out)));
  }

  static Reply mset(InMemoryRedisStore& s, const Args& a) {
    // The even count also guarantees that a[i + 1] in the loop below exists.
    if (a.size() < 2 || a.size() % 2 != 0)
      return Err(failed("MSET requires an even number of arguments: key value [key value ...]"));
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    for (std::size_t i = 0; i < a.size(); i += 2) {
      QV_TRY_TEXT(key, a[i], "MSET key");  // pairs stored before a failing one stay stored
      // When a key is repeated, the later pair wins.
      s.keys_.insert_or_assign(std::move(key), a[i + 1]);
    }
    return Value("OK");
  }

  // A star is a wildcard only at the end: "user:*" matches by the prefix "user:", while "a*b" is
  // looked up as a literal key. Names come in the order in which the key table is walked.
  static Reply keys(InMemoryRedisStore& s, const Args& a) {
    if (a.empty()) return Err(failed("KEYS requires 1 argument: pattern"));
    QV_TRY_TEXT(pattern, a[0], "KEYS pattern");
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    std::vector<Value> out;
    if (pattern == "*") {
      for (const auto& [k, v] : s.keys_) out.emplace_back(k);
    } else if (!pattern.empty() && pattern.back() == '*') {
      // This view points into pattern, which must stay unchanged while the loop runs.
      const std::string_view prefix(pattern.data(), pattern.size() - 1);
      for (const auto& [k, v] : s.keys_)
        if (std::string_view(k).starts_with(prefix)) out.emplace_back(k);
    } else if (s.keys_.find(pattern) != s.keys_.end()) {
      out.emplace_back(pattern);
    }
    return Value(Array(std::move(out)));
  }

  static Reply expire(InMemoryRedisStore& s, const Args& a) {
    // The seconds only have to be there: a[1] is neither read nor converted, so a value of any
    // kind is accepted.
    if (a.size() < 2) return Err(failed("EXPIRE requires 2 arguments: key seconds"));
    QV_TRY_TEXT(key, a[0], "EXPIRE key");
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    return Value(std::int64_t{s.keys_.find(key) != s.keys_.end() ? 1 : 0});
  }

  static Reply ttl(InMemoryRedisStore& s, const Args& a) {
    if (a.empty()) return Err(failed("TTL requires 1 argument: key"));
    QV_TRY_TEXT(key, a[0], "TTL key");
    PartLock lock(s.keys_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    // A present key answers -1 and an absent one -2.
    return Value(std::int64_t{s.keys_.find(key) != s.keys_.end() ? -1 : -2});
  }

  static Reply publish(InMemoryRedisStore& s, const Args& a) {
    if (a.size() < 2) return Err(failed("PUBLISH requires 2 arguments: channel message"));
    QV_TRY_TEXT(channel, a[0], "PUBLISH channel");
    PartLock lock(s.channels_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    // The first message creates the channel's queue, and messages wait there until a SUBSCRIBE
    // takes them.
    s.channels_[std::move(channel)].push_back(a[1]);
    return Value(std::int64_t{1});
  }

  static Reply subscribe(InMemoryRedisStore& s, const Args& a) {
    if (a.empty()) return Err(failed("SUBSCRIBE requires 1 argument: channel"));
    QV_TRY_TEXT(channel, a[0], "SUBSCRIBE channel");
    PartLock lock(s.channels_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    std::vector<Value> out;
    if (auto it = s.channels_.find(channel); it != s.channels_.end()) {
      // The messages are moved out, not copied, so the queue has to be cleared next or the
      // moved-from values would be handed out again. An unknown channel gives an empty array and
      // is not created.
      out.assign(std::make_move_iterator(it->second.begin()), std::make_move_iterator(it->second.end()));
      it->second.clear();  // the drained channel stays known
    }
    return Value(Array(std::move(out)));
  }

  static Reply xadd(InMemoryRedisStore& s, const Args& a) {
    if (a.size() < 4) return Err(failed("XADD requires at least 4 arguments: stream * field value"));
    QV_TRY_TEXT(stream, a[0], "XADD stream");
    QV_TRY_TEXT(id, a[1], "XADD id");
    if (id != "*") return Err(failed("XADD only supports auto-generated IDs ('*'), got '" + id + "'"));
    // With at least 4 arguments and an even count, the loop below always finds a value after each
    // field name. The fields are gathered before any lock is taken, which keeps the locked section
    // short.
    if (a.size() % 2 != 0) return Err(failed("XADD field-value pairs must be even"));
    ValueMap fields;
    for (std::size_t i = 2; i < a.size(); i += 2) {
      QV_TRY_TEXT(field, a[i], "XADD field");
      if (Value* old = fields.get(field)) {
        *old = a[i + 1];  // a repeated field keeps the later value
      } else {
        fields.insert(std::string_view(field), a[i + 1]);
      }
    }
    // The sequence lock is kept until the entry is appended. If it were released after numbering,
    // a later number could reach the stream first and break the rising order that the bisections
    // in entries_after and xrange rely on.
    PartLock seq(s.sequence_lock_);
    if (seq.poisoned()) return Err(poisoned_error());
    PartLock streams(s.streams_lock_);
    if (streams.poisoned()) return Err(poisoned_error());
    // Both locks are checked before the counter moves, so a refused XADD
    // uses no number; entries are appended in number order.
    const std::uint64_t number = ++s.sequence_;
    // Number 12 becomes "12-0", which stream_id_number turns back into 12, so a returned id can be
    // passed to XREAD or XRANGE.
    SharedText new_id(std::to_string(number) + "-0");
    // This is where a stream comes into being; XGROUP refuses one that no XADD has created.
    s.streams_[std::move(stream)].push_back({number, new_id, std::move(fields)});
    return Value(std::move(new_id));
  }

  static Reply xlen(InMemoryRedisStore& s, const Args& a) {
    if (a.empty()) return Err(failed("XLEN requires 1 argument: stream"));
    QV_TRY_TEXT(stream, a[0], "XLEN stream");
    PartLock lock(s.streams_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    auto it = s.streams_.find(stream);
    return Value(static_cast<std::int64_t>(it == s.streams_.end() ? 0 : it->second.size()));
  }

  static Reply xrange(InMemoryRedisStore& s, const Args& a) {
    if (a.size() < 3) return Err(failed("XRANGE requires 3 arguments: stream start end"));
    QV_TRY_TEXT(stream, a[0], "XRANGE stream");
    QV_TRY_TEXT(start, a[1], "XRANGE start");
    QV_TRY_TEXT(end, a[2], "XRANGE end");
    const std::uint64_t low = start == "-" ? 0 : stream_id_number(start);
    // The test for "+" is needed because stream_id_number would read a lone plus as 0 and close
    // the range at its start.
    const std::uint64_t high = end == "+" ? kNoLimit : stream_id_number(end);
    PartLock lock(s.streams_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    auto it = s.streams_.find(stream);
    // A reversed range gives an empty array, like an unknown stream, and not an error.
    if (it == s.streams_.end() || low > high) return Value(Array());
    const auto& entries = it->second;
    const auto by_number = [](const InMemoryRedisStore::StreamEntry& e, std::uint64_t n) { return e.number < n; };
    // Both ends are inclusive. For entries 1, 2 and 4 with the range 2 to 3, first is index 1 and
    // last is index 2, so only entry 2 is returned.
    const auto first = std::lower_bound(entries.begin(), entries.end(), low, by_number);
    const auto last = std::upper_bound(first, entries.end(), high,
                                       [](std::uint64_t n, const InMemoryRedisStore::StreamEntry& e) {
                                         return n < e.number;
                                       });
    return entry_array(entries, static_cast<std::size_t>(first - entries.begin()),
                       static_cast<std::size_t>(last - entries.begin()));
  }

  static Reply xread(InMemoryRedisStore& s, const Args& a) {
    if (a.size() < 5) return Err(failed("XREAD requires at least 5 arguments: COUNT count STREAMS stream id"));
    QV_TRY_TEXT(count_word, a[0], "XREAD keyword");
    if (unicode_upper(count_word) != "COUNT") return Err(failed("XREAD expected 'COUNT', got '" + count_word + "'"));
    // The count must be an Integer value; the text "5" is refused, although keywords and names are
    // converted from other scalars.
    const auto* count = a[1].as_integer();
    if (count == nullptr) return Err(failed("XREAD COUNT must be an integer"));
    QV_TRY_TEXT(streams_word, a[2], "XREAD keyword");
    if (unicode_upper(streams_word) != "STREAMS")
      return Err(failed("XREAD expected 'STREAMS', got '" + streams_word + "'"));
    QV_TRY_TEXT(stream, a[3], "XREAD stream");
    QV_TRY_TEXT(id, a[4], "XREAD id");
    PartLock lock(s.streams_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    auto it = s.streams_.find(stream);
    if (it == s.streams_.end()) return Value(Array());
    // Entries strictly after the id are returned, so passing the last id received continues from
    // there. No position is stored, and the lock stays held until the reply is built.
    const auto [begin, end] = entries_after(it->second, stream_id_number(id), count_limit(*count));
    return entry_array(it->second, begin, end);
  }

  static Reply xgroup(InMemoryRedisStore& s, const Args& a) {
    if (a.size() < 4) return Err(failed("XGROUP CREATE requires 4 arguments: CREATE stream group id"));
    QV_TRY_TEXT(sub, a[0], "XGROUP subcommand");
    if (unicode_upper(sub) != "CREATE") return Err(failed("XGROUP subcommand must be 'CREATE', got '" + sub + "'"));
    QV_TRY_TEXT(stream, a[1], "XGROUP stream");
    QV_TRY_TEXT(group, a[2], "XGROUP group");
    QV_TRY_TEXT(id, a[3], "XGROUP id");
    {
      // The inner scope releases the mutex before the "$" branch locks it again; std::mutex is not
      // recursive, so holding it on would hang the command.
      PartLock lock(s.streams_lock_);
      if (lock.poisoned()) return Err(poisoned_error());
      if (s.streams_.find(stream) == s.streams_.end())
        return Err(failed("ERR The XGROUP subcommand requires the key ('" + stream + "') to exist"));
    }
    std::uint64_t position = 0;
    // "$" means the newest entry, so the group receives only later ones; it needs its own branch
    // because stream_id_number would give 0. On an empty stream the position stays 0.
    if (id == "$") {
      PartLock lock(s.streams_lock_);
      if (lock.poisoned()) return Err(poisoned_error());
      auto it = s.streams_.find(stream);
      if (it != s.streams_.end() && !it->second.empty()) position = it->second.back().number;
    } else {
      position = stream_id_number(id);
    }
    PartLock lock(s.groups_lock_);
    if (lock.poisoned()) return Err(poisoned_error());
    // Creating a group that already exists succeeds and overwrites its position, so entries may be
    // delivered again or passed over.
    s.groups_[std::move(stream)].insert_or_assign(std::move(group), position);
    return Value("OK");
  }

  static Reply xreadgroup(InMemoryRedisStore& s, const Args& a) {
    if (a.size() < 8)
      return Err(failed("XREADGROUP requires 8 arguments: GROUP group consumer COUNT count STREAMS stream id"));
    QV_TRY_TEXT(group_word, a[0], "XREADGROUP keyword");
    if (unicode_upper(group_word) != "GROUP")
      return Err(failed("XREADGROUP expected 'GROUP', got '" + group_word + "'"));
    QV_TRY_TEXT(group, a[1], "XREADGROUP group");
    QV_TRY_TEXT(consumer, a[2], "XREADGROUP consumer");  // must be text; plays no further part
    QV_TRY_TEXT(count_word, a[3], "XREADGROUP keyword");
    if (unicode_upper(count_word) != "COUNT")
      return Err(failed("XREADGROUP expected 'COUNT', got '" + count_word + "'"));
    const auto* count = a[4].as_integer();
    if (count == nullptr) return Err(failed("XREADGROUP COUNT must be an integer"));
    QV_TRY_TEXT(streams_word, a[5], "XREADGROUP keyword");
    if (unicode_upper(streams_word) != "STREAMS")
      return Err(failed("XREADGROUP expected 'STREAMS', got '" + streams_word + "'"));
    QV_TRY_TEXT(stream, a[6], "XREADGROUP stream");
    QV_TRY_TEXT(id, a[7], "XREADGROUP id");
    // Both locks are held from lookup to commit, so two consumers of a group cannot receive the
    // same entry, and the pointer last stays valid while it is used.
    PartLock streams(s.streams_lock_);
    if (streams.poisoned()) return Err(poisoned_error());
    PartLock groups(s.groups_lock_);
    if (groups.poisoned()) return Err(poisoned_error());
    auto stream_groups = s.groups_.find(stream);
    std::uint64_t* last = nullptr;
    if (stream_groups != s.groups_.end()) {
      if (auto g = stream_groups->second.find(group); g != stream_groups->second.end()) last = &g->second;
    }
    if (last == nullptr)
      return Err(failed("NOGROUP No such consumer group '" + group + "' for stream '" + stream + "'"));
    auto it = s.streams_.find(stream);
    // The group is looked up first, so an unknown group is an error whatever the id. An id other
    // than ">" gives an empty array and leaves the position alone.
    if (id != ">" || it == s.streams_.end()) return Value(Array());
    const auto [begin, end] = entries_after(it->second, *last, count_limit(*count));
    // With entries 2, 4, 7 and 9, position 4 and count 1, the range is index 2 to 3 and the
    // position becomes 7. An empty range is skipped because end - 1 would not name a delivered
    // entry.
    if (end > begin) *last = it->second[end - 1].number;
    return entry_array(it->second, begin, end);
  }
};

#undef QV_TRY_TEXT

namespace {

using Handler = Result<Value, NodeError> (*)(InMemoryRedisStore&, const std::vector<Value>&);

struct CommandRow {
  std::string_view name;
  Handler handler;
};

// Names must be in upper case, because execute compares them with the upper-cased command.
constexpr CommandRow kCommands[] = {
    {"GET", &Commands::get},         {"SET", &Commands::set},
    {"DEL", &Commands::del},         {"EXISTS", &Commands::exists},
    {"MGET", &Commands::mget},       {"MSET", &Commands::mset},
    {"KEYS", &Commands::keys},       {"EXPIRE", &Commands::expire},
    {"TTL", &Commands::ttl},         {"PUBLISH", &Commands::publish},
    {"SUBSCRIBE", &Commands::subscribe}, {"XADD", &Commands::xadd},
    {"XLEN", &Commands::xlen},       {"XRANGE", &Commands::xrange},
    {"XREAD", &Commands::xread},     {"XGROUP", &Commands::xgroup},
    {"XREADGROUP", &Commands::xreadgroup},
};
// Adding or removing a row means changing this number too.
static_assert(std::size(kCommands) == 17);

}  // namespace

Result<Value, NodeError> InMemoryRedisStore::execute(std::string_view command, const std::vector<Value>& args) {
  const std::string name = unicode_upper(command);
  for (const CommandRow& row : kCommands) {
    if (row.name != name) continue;
    try {
      // Unwinding destroys the handler's PartLock before the catch body runs, so the part is
      // already marked by then. Commands on other parts keep working, and exceptions of other
      // types pass through to the caller.
      return row.handler(*this, args);
    } catch (const std::bad_alloc&) {
      // The lock the command held is now poisoned; the caller sees a value.
      return Err(failed("Redis command " + name + " failed: out of memory"));
    }
  }
  return Err(failed("unsupported Redis command: " + name));
}

// Runs body while holding one part's mutex, without testing the poisoned flag. An exception from
// body marks the part and travels on to the caller. body must not issue a command that needs the
// same part, because the mutex cannot be locked twice by one thread.
void InMemoryRedisStore::run_under_lock(Part part, const std::function<void()>& body) {
  Guarded* g = nullptr;
  switch (part) {
    case Part::sequence: g = &sequence_lock_; break;
    case Part::keys: g = &keys_lock_; break;
    case Part::channels: g = &channels_lock_; break;
    case Part::streams: g = &streams_lock_; break;
    case Part::groups: g = &groups_lock_; break;
  }
  PartLock lock(*g);
  body();
}

}  // namespace quorvel::nodes::redis
