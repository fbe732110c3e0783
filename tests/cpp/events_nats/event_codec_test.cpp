#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "events_nats/event_codec.hpp"

namespace quorvel::events_nats {
namespace {

using namespace std::chrono_literals;

constexpr const char* kId = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
constexpr const char* kCorr = "0b6c2a4e-1111-4222-8333-444455556666";
constexpr const char* kCause = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// 2026-01-15T10:30:00Z
const std::chrono::system_clock::time_point kWhen{std::chrono::seconds(1768473000)};

core::DomainEvent sample() {
  core::DomainEvent e;
  e.id = kId;
  e.correlation_id = kCorr;
  e.schema_version = 7;
  e.timestamp = kWhen;
  e.actor = "api";
  e.event_type = "order.created";
  e.topic = "quorvel.events.orders";
  e.payload = core::Value(core::ValueMap{
      {"z", core::Value(1)}, {"a", core::Value(core::ValueMap{{"y", core::Value(true)}, {"b", core::Value(2.5)}})}});
  return e;
}

TEST(EventCodec, WritesTheTenMembersInWireOrder) {
  core::DomainEvent e = sample();
  e.metadata = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(encode_event(e),
            std::string("{\"id\":\"") + kId + "\",\"schema_version\":7,\"correlation_id\":\"" + kCorr +
                "\",\"causation_id\":null,\"timestamp\":\"2026-01-15T10:30:00Z\",\"actor\":\"api\","
                "\"event_type\":\"order.created\",\"topic\":\"quorvel.events.orders\","
                "\"payload\":{\"a\":{\"b\":2.5,\"y\":true},\"z\":1},\"metadata\":{\"a\":\"1\",\"b\":\"2\"}}");
}

TEST(EventCodec, EmptyMetadataAndCausationAreAlwaysWritten) {
  core::DomainEvent e = sample();
  e.payload = core::Value();
  std::string text = encode_event(e);
  EXPECT_NE(text.find("\"causation_id\":null"), std::string::npos);
  EXPECT_NE(text.find("\"payload\":null,\"metadata\":{}}"), std::string::npos);
  e.causation_id = kCause;
  text = encode_event(e);
  EXPECT_NE(text.find(std::string("\"causation_id\":\"") + kCause + "\""), std::string::npos);
}

struct StampCase {
  std::chrono::nanoseconds past;
  const char* text;
};

TEST(EventCodec, TimestampFractionHasThreeSixOrNineDigits) {
  const StampCase cases[] = {{0ns, "2026-01-15T10:30:00Z"},
                             {250ms, "2026-01-15T10:30:00.250Z"},
                             {1500us, "2026-01-15T10:30:00.001500Z"},
                             {1us, "2026-01-15T10:30:00.000001Z"},
                             {7ns, "2026-01-15T10:30:00.000000007Z"}};
  for (const auto& c : cases) {
    core::DomainEvent e = sample();
    e.timestamp = kWhen + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.past);
    EXPECT_NE(encode_event(e).find(std::string("\"timestamp\":\"") + c.text + "\""), std::string::npos) << c.text;
  }
}

TEST(EventCodec, EscapesOnlyWhatJsonNeeds) {
  core::DomainEvent e = sample();
  e.actor = "q\"b\\s\b\f\n\r\t\x01\x1f é/";
  EXPECT_NE(encode_event(e).find("\"actor\":\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001f é/\""), std::string::npos)
      << encode_event(e);
}

TEST(EventCodec, RoundTripsEveryField) {
  core::DomainEvent e = sample();
  e.causation_id = kCause;
  e.metadata = {{"tenant", "t1"}, {"k", "v"}};
  e.timestamp = kWhen + 123456789ns;
  auto back = decode_event(encode_event(e));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

struct DecodeCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: decodes
};

std::string object_without(const std::string& key) {
  core::DomainEvent e = sample();
  std::string text = encode_event(e);
  const auto at = text.find("\"" + key + "\":");
  const auto end = text.find(",\"", at + 1);
  return text.erase(at, end - at + 1);
}

std::string with_replaced(const std::string& from, const std::string& to) {
  std::string text = encode_event(sample());
  text.replace(text.find(from), from.size(), to);
  return text;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, AcceptsOrRejects) {
  const DecodeCase& c = GetParam();
  auto got = decode_event(c.text);
  if (c.error == nullptr) {
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->id, kId);
  } else {
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().to_string().find(c.error), std::string::npos) << got.error().to_string();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(
        DecodeCase{"causation_missing", object_without("causation_id"), nullptr},
        DecodeCase{"extra_member_skipped", with_replaced("{\"id\"", "{\"extra\":[1,{\"x\":2}],\"id\""), nullptr},
        DecodeCase{"white_space_around", "  \n" + encode_event(sample()) + " \t", nullptr},
        DecodeCase{"numeric_offset", with_replaced("10:30:00Z", "12:30:00+02:00"), nullptr},
        DecodeCase{"array_form",
                   std::string("[\"") + kId + "\",1,\"" + kCorr +
                       "\",null,\"2026-01-15T10:30:00Z\",\"a\",\"t\",\"quorvel.events.x\",{},{}]",
                   nullptr},
        DecodeCase{"actor_missing", object_without("actor"), "missing field `actor`"},
        DecodeCase{"topic_twice", with_replaced("\"payload\"", "\"topic\":\"x\",\"payload\""),
                   "duplicate field `topic`"},
        DecodeCase{"schema_version_too_large", with_replaced("\"schema_version\":7", "\"schema_version\":4294967296"),
                   "invalid value"},
        DecodeCase{"schema_version_negative", with_replaced("\"schema_version\":7", "\"schema_version\":-1"),
                   "invalid value"},
        DecodeCase{"metadata_not_strings", with_replaced("\"metadata\":{}", "\"metadata\":{\"a\":1}"),
                   "invalid type"},
        DecodeCase{"bad_uuid", with_replaced(kId, "not-a-uuid"), "invalid UUID"},
        DecodeCase{"bad_timestamp", with_replaced("2026-01-15T10:30:00Z", "yesterday"), "invalid timestamp"},
        DecodeCase{"trailing", encode_event(sample()) + "x", "trailing characters"},
        DecodeCase{"not_json", "hello", "at line 1"},
        DecodeCase{"short_array", "[\"" + std::string(kId) + "\",1]", "invalid length 2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::events_nats
