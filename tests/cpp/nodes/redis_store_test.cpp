// The Redis-style store: argument text, entry numbers, the command table's
// count rules, replies and errors, poisoned parts, and concurrent streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/datastore/redis/redis_store.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using quorvel::nodes::redis::arg_to_text;
using quorvel::nodes::redis::InMemoryRedisStore;
using quorvel::nodes::redis::stream_id_number;
using Args = std::vector<Value>;

std::string json(const Value& v) { return quorvel::core::json::write(v); }

// The reply as JSON, or the error's text.
std::string run(InMemoryRedisStore& s, std::string_view cmd, const Args& args) {
  // Errors get a prefix and become text, so one string comparison covers replies and failures
  // alike.
  auto r = s.execute(cmd, args);
  return r ? json(*r) : "error: " + r.error().to_string();
}

TEST(RedisStore, ArgumentText) {
  struct Case {
    Value value;
    const char* text;
  };
  // Whole floats lose their fraction, and large ones are written out in full without an exponent.
  // This text is used as the key, so 2.0 and "2" are the same key wherever arguments are converted
  // this way.
  const Case cases[] = {
      {Value("k"), "k"},   {Value(std::int64_t{-42}), "-42"}, {Value(2.0), "2"},
      {Value(0.5), "0.5"}, {Value(1e21), "1000000000000000000000"},
      {Value(std::nan("")), "NaN"}, {Value(std::numeric_limits<double>::infinity()), "inf"},
      {Value(-std::numeric_limits<double>::infinity()), "-inf"}, {Value(true), "true"}, {Value(false), "false"},
  };
  for (const auto& c : cases) {
    auto t = arg_to_text(c.value, "L");
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, c.text);
  }
  // Null, bytes, arrays and objects have no argument text. The label passed in is quoted in the
  // error, and only the beginning is compared because the type name at the end differs.
  for (const Value& bad : {Value(), Value::bytes("x"), Value(Array{Value(1)}), Value(ValueMap{})}) {
    auto t = arg_to_text(bad, "GET key");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), NodeError::Kind::InvalidInput);
    EXPECT_TRUE(t.error().to_string().starts_with("invalid input 'GET key': expected string or scalar, got "))
        << t.error().to_string();
  }
}

TEST(RedisStore, StreamIdNumber) {
  struct Case {
    const char* id;
    std::uint64_t number;
  };
  // The number is the part before the dash, with a leading "+" allowed. Text that is no number
  // gives 0, and so does one past the 64-bit maximum: 18446744073709551616 neither wraps nor stops
  // at the largest value.
  const Case cases[] = {{"7-0", 7},  {"12", 12}, {"0", 0},   {"abc", 0}, {"-5", 0}, {"+9-3", 9},
                        {"+", 0},    {"", 0},    {"1a-0", 0}, {"18446744073709551615", 18446744073709551615ULL},
                        {"18446744073709551616", 0}, {"99999999999999999999-0", 0}};
  for (const auto& c : cases) EXPECT_EQ(stream_id_number(c.id), c.number) << c.id;
}

TEST(RedisStore, StringCommands) {
  InMemoryRedisStore s;
  struct Step {
    const char* command;
    Args args;
    const char* reply;
  };
  // The steps share one store and build on each other, so their order matters. Expiry is accepted
  // but not kept: TTL stays -1 after EX and EXPIRE. EXISTS counts a repeated key twice, while DEL
  // counts it once because the second pass finds nothing. MSET with the same key twice keeps the
  // last value. GET turns the integer 5 into the key "5", but MGET does not. In KEYS, the "*"
  // inside "u*r" is an ordinary character.
  const Step steps[] = {
      {"get", {Value("k")}, "null"},
      {"SET", {Value("k"), Value("v"), Value("EX"), Value(10)}, R"("OK")"},
      {"get", {Value("k")}, R"("v")"},
      {"TTL", {Value("k")}, "-1"},
      {"EXPIRE", {Value("k"), Value(10)}, "1"},
      {"TTL", {Value("k")}, "-1"},
      {"EXPIRE", {Value("gone"), Value(10)}, "0"},
      {"TTL", {Value("gone")}, "-2"},
      {"EXISTS", {Value("k"), Value("k"), Value("gone")}, "2"},
      {"SET", {Value(5), Value(Array{Value(1), Value("x")})}, R"("OK")"},
      {"GET", {Value(5)}, R"([1,"x"])"},
      {"MGET", {Value(5), Value("k")}, R"([null,"v"])"},
      {"SET", {Value(""), Value("empty")}, R"("OK")"},
      {"MGET", {Value(5), Value("5")}, R"(["empty",[1,"x"]])"},
      {"MSET", {Value("k"), Value(1), Value("k"), Value(2)}, R"("OK")"},
      {"GET", {Value("k")}, "2"},
      {"SET", {Value("u*r"), Value(1)}, R"("OK")"},
      {"SET", {Value("user"), Value(1)}, R"("OK")"},
      {"KEYS", {Value("u*r")}, R"(["u*r"])"},
      {"KEYS", {Value("nope")}, "[]"},
      {"KEYS", {Value("")}, R"([""])"},
      {"DEL", {Value("k"), Value("k"), Value("missing")}, "1"},
      {"XADD", {Value("user"), Value("*"), Value("f"), Value(1)}, R"("1-0")"},
      {"TTL", {Value("nostream")}, "-2"},
  };
  for (const auto& st : steps) EXPECT_EQ(run(s, st.command, st.args), st.reply) << st.command;
  // A "*" at the end does act as a wildcard: both keys starting with "u" are found.
  auto keys = s.execute("KEYS", {Value("u*")});
  ASSERT_TRUE(keys);
  // Collected into a set, so the test does not depend on the order in which KEYS lists them.
  std::set<std::string> got;
  for (const Value& k : *keys->as_array()) got.insert(k.as_string()->str());
  EXPECT_EQ(got, (std::set<std::string>{"u*r", "user"}));
  // "k" was deleted, and the stream written under the name "user" adds no fifth key.
  EXPECT_EQ(s.execute("KEYS", {Value("*")})->as_array()->size(), 4u);
}

TEST(RedisStore, CountRulesAndErrors) {
  InMemoryRedisStore s;
  struct Case {
    const char* command;
    Args args;
    const char* error;
  };
  // Keywords are matched in either case, and an unknown command is reported in capitals. COUNT
  // must be a real integer: the string "2" and the float 1.0 are both refused. Argument counts are
  // checked before the stream or group is looked up, so a short XREADGROUP reports its count and
  // not the absent group.
  const Case cases[] = {
      {"GET", {}, "GET requires 1 argument: key"},
      {"SET", {Value("k")}, "SET requires at least 2 arguments: key value"},
      {"DEL", {}, "DEL requires at least 1 argument: key"},
      {"EXISTS", {}, "EXISTS requires at least 1 argument: key"},
      {"MGET", {}, "MGET requires at least 1 argument: key"},
      {"MSET", {Value("k")}, "MSET requires an even number of arguments: key value [key value ...]"},
      {"MSET", {Value("a"), Value(1), Value("k")}, "MSET requires an even number of arguments: key value [key value ...]"},
      {"KEYS", {}, "KEYS requires 1 argument: pattern"},
      {"EXPIRE", {Value("k")}, "EXPIRE requires 2 arguments: key seconds"},
      {"TTL", {}, "TTL requires 1 argument: key"},
      {"PUBLISH", {Value("c")}, "PUBLISH requires 2 arguments: channel message"},
      {"SUBSCRIBE", {}, "SUBSCRIBE requires 1 argument: channel"},
      {"XADD", {Value("s"), Value("*"), Value("f")}, "XADD requires at least 4 arguments: stream * field value"},
      {"XADD", {Value("s"), Value("5-0"), Value("f"), Value("v")},
       "XADD only supports auto-generated IDs ('*'), got '5-0'"},
      {"XADD", {Value("s"), Value("*"), Value("a"), Value(1), Value("b")}, "XADD field-value pairs must be even"},
      {"XLEN", {}, "XLEN requires 1 argument: stream"},
      {"XRANGE", {Value("s"), Value("-")}, "XRANGE requires 3 arguments: stream start end"},
      {"XREAD", {Value("COUNT"), Value(1), Value("STREAMS"), Value("s")},
       "XREAD requires at least 5 arguments: COUNT count STREAMS stream id"},
      {"XREAD", {Value("count"), Value("2"), Value("STREAMS"), Value("s"), Value("0")},
       "XREAD COUNT must be an integer"},
      {"XREAD", {Value("LIMIT"), Value(2), Value("STREAMS"), Value("s"), Value("0")},
       "XREAD expected 'COUNT', got 'LIMIT'"},
      {"XREAD", {Value("COUNT"), Value(2), Value("keys"), Value("s"), Value("0")},
       "XREAD expected 'STREAMS', got 'keys'"},
      {"XGROUP", {Value("CREATE"), Value("s"), Value("g")},
       "XGROUP CREATE requires 4 arguments: CREATE stream group id"},
      {"XGROUP", {Value("DESTROY"), Value("s"), Value("g"), Value("0")},
       "XGROUP subcommand must be 'CREATE', got 'DESTROY'"},
      {"XGROUP", {Value("create"), Value("s"), Value("g"), Value("0")},
       "ERR The XGROUP subcommand requires the key ('s') to exist"},
      {"XREADGROUP", {Value("GROUP"), Value("g"), Value("c"), Value("COUNT"), Value(1), Value("STREAMS"), Value("s")},
       "XREADGROUP requires 8 arguments: GROUP group consumer COUNT count STREAMS stream id"},
      {"XREADGROUP",
       {Value("GROUP"), Value("g"), Value("c"), Value("COUNT"), Value(1), Value("STREAMS"), Value("s"), Value(">")},
       "NOGROUP No such consumer group 'g' for stream 's'"},
      {"XREADGROUP",
       {Value("GRP"), Value("g"), Value("c"), Value("COUNT"), Value(1), Value("STREAMS"), Value("s"), Value(">")},
       "XREADGROUP expected 'GROUP', got 'GRP'"},
      {"XREADGROUP",
       {Value("GROUP"), Value("g"), Value("c"), Value("COUNT"), Value(1.0), Value("STREAMS"), Value("s"), Value(">")},
       "XREADGROUP COUNT must be an integer"},
      {"flushall", {}, "unsupported Redis command: FLUSHALL"},
  };
  for (const auto& c : cases) {
    auto r = s.execute(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    // Wrong counts, wrong keywords and absent groups all share the kind ExecutionFailed. An
    // argument of a type that cannot be a key is InvalidInput instead, as the null key at the end
    // shows.
    EXPECT_EQ(r.error().kind(), NodeError::Kind::ExecutionFailed) << c.command;
    EXPECT_EQ(r.error().to_string(), std::string("node execution failed: ") + c.error);
  }
  // None of the failed XADDs used a number.
  EXPECT_EQ(run(s, "XADD", {Value("s"), Value("*"), Value("f"), Value("v")}), R"("1-0")");
  auto null_key = s.execute("GET", {Value()});
  ASSERT_FALSE(null_key);
  EXPECT_EQ(null_key.error().to_string(), "invalid input 'GET key': expected string or scalar, got Null");
}

TEST(RedisStore, PartialWorkOfDelAndMsetStays) {
  InMemoryRedisStore s;
  ASSERT_TRUE(s.execute("MSET", {Value("a"), Value(1), Value("b"), Value(2)}));
  // Keys are handled one after another and nothing is rolled back: "a" is deleted, the array stops
  // the command, and "b" is never reached.
  auto del = s.execute("DEL", {Value("a"), Value(Array{}), Value("b")});
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().kind(), NodeError::Kind::InvalidInput);
  EXPECT_EQ(run(s, "MGET", {Value("a"), Value("b")}), "[null,2]");
  // MSET behaves the same way: "c" is stored before the object is refused as a key, and "d" is not
  // written.
  auto mset = s.execute("MSET", {Value("c"), Value(3), Value(ValueMap{}), Value(4), Value("d"), Value(5)});
  ASSERT_FALSE(mset);
  EXPECT_EQ(run(s, "MGET", {Value("c"), Value("d")}), "[3,null]");
}

TEST(RedisStore, PubSubIsAMailbox) {
  InMemoryRedisStore s;
  EXPECT_EQ(run(s, "SUBSCRIBE", {Value("never")}), "[]");
  // PUBLISH replies 1 although nobody has subscribed, and replies 1 again for the second message,
  // so the number is not the length of the queue.
  EXPECT_EQ(run(s, "PUBLISH", {Value("ch"), Value(1)}), "1");
  EXPECT_EQ(run(s, "publish", {Value("ch"), Value(Array{Value(2)})}), "1");
  // SUBSCRIBE returns the waiting messages, oldest first, and empties the channel, so the next
  // call finds none.
  EXPECT_EQ(run(s, "SUBSCRIBE", {Value("ch")}), "[1,[2]]");
  EXPECT_EQ(run(s, "SUBSCRIBE", {Value("ch")}), "[]");
}

TEST(RedisStore, Streams) {
  InMemoryRedisStore s;
  // The field "b" is given twice and the later value, 3, wins.
  EXPECT_EQ(run(s, "XADD", {Value("s"), Value("*"), Value("b"), Value(1), Value("a"), Value(2), Value("b"), Value(3)}),
            R"("1-0")");
  // Entry numbers come from one sequence shared by all streams: "t" takes 2, so the next entry of
  // "s" is 3-0.
  EXPECT_EQ(run(s, "XADD", {Value("t"), Value("*"), Value("f"), Value("x")}), R"("2-0")");
  EXPECT_EQ(run(s, "XADD", {Value("s"), Value("*"), Value("f"), Value(2)}), R"("3-0")");
  EXPECT_EQ(run(s, "XADD", {Value("s"), Value("*"), Value("f"), Value(3)}), R"("4-0")");
  EXPECT_EQ(run(s, "XLEN", {Value("s")}), "3");
  EXPECT_EQ(run(s, "XLEN", {Value("none")}), "0");
  EXPECT_EQ(run(s, "XRANGE", {Value("s"), Value("-"), Value("+")}),
            R"([{"fields":{"a":2,"b":3},"id":"1-0"},{"fields":{"f":2},"id":"3-0"},{"fields":{"f":3},"id":"4-0"}])");
  // Both bounds are inclusive and may be integers. Number 2 belongs to "t", so the range from 2 to
  // 3 of "s" holds one entry.
  EXPECT_EQ(run(s, "XRANGE", {Value("s"), Value(2), Value(3)}), R"([{"fields":{"f":2},"id":"3-0"}])");
  EXPECT_EQ(run(s, "XRANGE", {Value("s"), Value(4), Value(2)}), "[]");
  // COUNT: 0 gives none, a negative one sets no limit; ids compare by number.
  EXPECT_EQ(run(s, "XREAD", {Value("COUNT"), Value(0), Value("STREAMS"), Value("s"), Value("0")}), "[]");
  // The given id itself is excluded: reading after 1-0 starts at 3-0.
  EXPECT_EQ(run(s, "XREAD", {Value("count"), Value(-1), Value("streams"), Value("s"), Value("1-0")}),
            R"([{"fields":{"f":2},"id":"3-0"},{"fields":{"f":3},"id":"4-0"}])");
  // The smallest 64-bit integer has no positive counterpart, so code that negated the count would
  // overflow. For XREAD, "$" is not special: it reads as number 0 and the whole stream comes back,
  // which the equal reply lengths show.
  EXPECT_EQ(run(s, "XREAD", {Value("COUNT"), Value(std::numeric_limits<std::int64_t>::min()), Value("STREAMS"),
                             Value("s"), Value("$")})
                .size(),
            run(s, "XRANGE", {Value("s"), Value("-"), Value("+")}).size());
  // Two streams named: the second name is read as the id.
  EXPECT_EQ(run(s, "XREAD", {Value("COUNT"), Value(1), Value("STREAMS"), Value("s"), Value("t"), Value("9"),
                             Value("9")}),
            R"([{"fields":{"a":2,"b":3},"id":"1-0"}])");
  // Groups.
  auto bad_field = s.execute("XADD", {Value("s"), Value("*"), Value(Array{}), Value(1)});
  ASSERT_FALSE(bad_field);
  EXPECT_EQ(bad_field.error().kind(), NodeError::Kind::InvalidInput);
  EXPECT_EQ(run(s, "XGROUP", {Value("create"), Value("s"), Value("g"), Value("0")}), R"("OK")");
  const Args one = {Value("GROUP"), Value("g"), Value("c"), Value("COUNT"), Value(1), Value("STREAMS"),
                    Value("s"), Value(">")};
  // Each read with ">" hands out the next entry and moves the group past it, so the same call
  // gives 1-0, then 3-0, then 4-0, then nothing.
  EXPECT_EQ(run(s, "XREADGROUP", one), R"([{"fields":{"a":2,"b":3},"id":"1-0"}])");
  EXPECT_EQ(run(s, "XREADGROUP", one), R"([{"fields":{"f":2},"id":"3-0"}])");
  Args again = one;
  // Index 7 holds the id argument. Below, index 1 is the group name and index 4 the count.
  again[7] = Value("0");
  EXPECT_EQ(run(s, "XREADGROUP", again), "[]");  // no pending list; the group does not move
  EXPECT_EQ(run(s, "XREADGROUP", one), R"([{"fields":{"f":3},"id":"4-0"}])");
  EXPECT_EQ(run(s, "XREADGROUP", one), "[]");
  // "$" starts after the last entry; another id by its number; "x" at 0; re-creating resets.
  EXPECT_EQ(run(s, "XGROUP", {Value("CREATE"), Value("s"), Value("late"), Value("$")}), R"("OK")");
  Args late = one;
  late[1] = Value("late");
  // A negative count means no limit here too, so one read returns everything the group has not yet
  // received.
  late[4] = Value(-5);
  EXPECT_EQ(run(s, "XREADGROUP", late), "[]");
  EXPECT_EQ(run(s, "XGROUP", {Value("CREATE"), Value("s"), Value("late"), Value("x")}), R"("OK")");
  // The group had been placed at the end. Creating it again under the same name moved it back to
  // 0, so all three entries are delivered.
  EXPECT_EQ(s.execute("XREADGROUP", late)->as_array()->size(), 3u);
  EXPECT_EQ(run(s, "XGROUP", {Value("CREATE"), Value("s"), Value("late"), Value("3-0")}), R"("OK")");
  // A group created at 3-0 starts after that entry, not at it.
  EXPECT_EQ(run(s, "XREADGROUP", late), R"([{"fields":{"f":3},"id":"4-0"}])");
}

TEST(RedisStore, APoisonedPartRefusesItsCommandsOnly) {
  InMemoryRedisStore s;
  ASSERT_TRUE(s.execute("SET", {Value("k"), Value(1)}));
  ASSERT_TRUE(s.execute("XADD", {Value("s"), Value("*"), Value("f"), Value(1)}));
  // An exception that leaves the callback while the lock is held marks that part as poisoned. It
  // still reaches the caller unchanged.
  EXPECT_THROW(s.run_under_lock(InMemoryRedisStore::Part::streams, [] { throw std::runtime_error("midway"); }),
               std::runtime_error);
  const std::string poisoned = "error: node execution failed: lock poisoned: poisoned lock: another task failed inside";
  // Commands that only read are refused as well, since the failed work may have left the streams
  // half changed.
  EXPECT_EQ(run(s, "XLEN", {Value("s")}), poisoned);
  EXPECT_EQ(run(s, "XADD", {Value("s"), Value("*"), Value("f"), Value(2)}), poisoned);
  EXPECT_EQ(run(s, "XGROUP", {Value("CREATE"), Value("s"), Value("g"), Value("0")}), poisoned);
  // Keys and channels have locks of their own, so their commands go on working while the streams
  // are refused.
  EXPECT_EQ(run(s, "GET", {Value("k")}), "1");
  EXPECT_EQ(run(s, "PUBLISH", {Value("c"), Value(1)}), "1");
  // The refused XADD used no number: the sequence part is still usable and unmoved.
  ASSERT_NO_THROW(s.run_under_lock(InMemoryRedisStore::Part::sequence, [] {}));
  EXPECT_THROW(s.run_under_lock(InMemoryRedisStore::Part::keys, [] { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(run(s, "GET", {Value("k")}), poisoned);
  // The message published earlier is still there although both streams and keys are now poisoned.
  EXPECT_EQ(run(s, "SUBSCRIBE", {Value("c")}), "[1]");
}

// Writers, a group's readers and range readers at once: every entry reaches
// the group exactly once, ids rise strictly, and each XRANGE sees a prefix of
// the final stream.
TEST(RedisStore, ConcurrentStreamWritersGroupReadersAndRanges) {
  InMemoryRedisStore s;
  // XGROUP CREATE needs an existing stream, so one entry is added before the threads start. The
  // group begins at 0 and therefore receives this entry too.
  ASSERT_TRUE(s.execute("XADD", {Value("s"), Value("*"), Value("w"), Value(-1)}));
  ASSERT_TRUE(s.execute("XGROUP", {Value("CREATE"), Value("s"), Value("g"), Value("0")}));
  constexpr int kWriters = 16, kPerWriter = 500;
  std::atomic<int> writers_left{kWriters};
  // Every reader thread writes only to its own slot, and the outer vectors keep their size, so no
  // lock is needed around them.
  std::vector<std::vector<std::string>> delivered(4);
  std::vector<std::vector<std::vector<std::string>>> ranges(4);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i)
        ASSERT_TRUE(s.execute("XADD", {Value("s"), Value("*"), Value("w"), Value(w), Value("i"), Value(i)}));
      writers_left.fetch_sub(1);
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      const Args read = {Value("GROUP"), Value("g"), Value("c"), Value("COUNT"), Value(7), Value("STREAMS"),
                         Value("s"), Value(">")};
      for (;;) {
        // The flag must be read before the stream. Read afterwards, it could turn true after an
        // empty reply while a writer had just added a last entry, and the reader would leave that
        // entry undelivered.
        const bool done = writers_left.load() == 0;
        auto got = s.execute("XREADGROUP", read);
        ASSERT_TRUE(got);
        for (const Value& e : *got->as_array()) delivered[r].push_back(e.as_object()->get("id")->as_string()->str());
        // An empty reply alone does not end the loop, since the writers may merely be slower than
        // the readers.
        if (done && got->as_array()->empty()) break;
      }
    });
    threads.emplace_back([&, r] {
      // A fixed number of snapshots suffices: each is compared with the final stream after the
      // join, whenever it was taken.
      for (int n = 0; n < 40; ++n) {
        auto got = s.execute("XRANGE", {Value("s"), Value("-"), Value("+")});
        ASSERT_TRUE(got);
        std::vector<std::string> ids;
        for (const Value& e : *got->as_array()) ids.push_back(e.as_object()->get("id")->as_string()->str());
        ranges[r].push_back(std::move(ids));
      }
    });
  }
  // Joining first makes the vectors filled by the threads complete and readable without a lock.
  for (auto& t : threads) t.join();
  auto all = s.execute("XRANGE", {Value("s"), Value("-"), Value("+")});
  ASSERT_TRUE(all);
  std::vector<std::string> final_ids;
  // Numbers start at 1, so 0 lies below the first id.
  std::uint64_t previous = 0;
  for (const Value& e : *all->as_array()) {
    final_ids.push_back(e.as_object()->get("id")->as_string()->str());
    const std::uint64_t n = stream_id_number(final_ids.back());
    // Were a number taken by one writer and its entry appended only after another writer's later
    // one, the ids would fall at some point and fail here.
    EXPECT_GT(n, previous);
    previous = n;
  }
  // 16 * 500 entries plus the one added at the start make 8001.
  ASSERT_EQ(final_ids.size(), std::size_t{kWriters * kPerWriter + 1});
  std::vector<std::string> got;
  for (const auto& d : delivered) {
    // Each reader's share arrives in stream order.
    for (std::size_t i = 1; i < d.size(); ++i) EXPECT_LT(stream_id_number(d[i - 1]), stream_id_number(d[i]));
    got.insert(got.end(), d.begin(), d.end());
  }
  // The readers' shares interleave, so both lists are sorted before comparing. Text order puts
  // "10-0" before "2-0", which does no harm because both sides use it. As these are vectors and
  // not sets, an entry delivered twice would show up as a difference.
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected = final_ids;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  for (const auto& per_reader : ranges)
    for (const auto& seen : per_reader) {
      // std::equal takes its length from the snapshot, so the final list must be at least as long.
      ASSERT_LE(seen.size(), final_ids.size());
      EXPECT_TRUE(std::equal(seen.begin(), seen.end(), final_ids.begin()));
    }
}

}  // namespace
