// A fuzz target for the trust record readers: whatever the text, each
// reader either fails with its error or gives a record whose written text
// reads back as the same record and is written again byte for byte (write
// -> read -> write is a fixed point). In the test suite it runs valid
// documents mutated by truncation, repeated keys, deep nesting, huge
// integers and changed bytes; for long runs build it with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_RECORDS_LIBFUZZER -Isrc
//     tests/cpp/ovex/record_reader_fuzz_test.cpp src/ovex/records/*.cpp src/ovex/*.cpp src/core/value/*.cpp ...
// and run the binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "ovex/records/trust_records.hpp"

namespace {

using namespace quorvel::ovex::records;

// What is wrong with how `R`'s reader handles `input`, or an empty text.
template <class R>
std::string check_reader(std::string_view input) {
  auto record = read_json_text<R>(input);
  if (!record) return record.error().reason.empty() ? "an error without a reason" : "";
  auto first = to_text(*record);
  if (!first) return "an accepted record was not written: " + first.error().message();
  auto again = read_json_text<R>(*first);
  if (!again) return "the written text did not read back: " + again.error().to_string() + "\n" + *first;
  if (!(*again == *record)) return "the written text read back as another record:\n" + *first;
  auto second = to_text(*again);
  if (!second || *second != *first) return "write -> read -> write changed the text:\n" + *first;
  return {};
}

std::string check_all_readers(std::string_view input) {
  for (const std::string& problem :
       {check_reader<TrustBlock>(input), check_reader<LedgerEntry>(input), check_reader<GenesisBlock>(input),
        check_reader<ReasoningTrace>(input), check_reader<TrustPosture>(input),
        check_reader<ConstraintDimensions>(input), check_reader<Rfc3161Timestamp>(input)}) {
    if (!problem.empty()) return problem;
  }
  return {};
}

}  // namespace

#ifdef QUORVEL_RECORDS_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!check_all_readers(std::string_view(reinterpret_cast<const char*>(data), size)).empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace {

const std::string kHash = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,255]";
const std::string kConstraints =
    R"({"allow_network":true,"allow_filesystem":false,"allow_code_execution":true,"allow_state_mutation":false,)"
    R"("allow_delegation":false,"max_context_tokens":18446744073709551615,"allowed_tools":["a","\u00e9"],)"
    R"("reasoning_required":true})";
const std::string kTrace =
    R"({"decision":"grant","rationale":"r\n\"q\"","confidentiality":"TopSecret","alternatives_considered":["x"],)"
    R"("evidence":[{"evidence_type":"doc","reference":"ref","summary":"s"},["t","u"]],"methodology":null,)"
    R"("confidence_bps":65535,"timestamp":"2025-01-31T10:30:00.000001+01:00"})";
const std::string kPosture = R"({"level":"Autonomous","constraints":)" + kConstraints +
                             R"(,"resource_limits":[1,2,3,4],"capabilities":["LlmCall",{"Delegation":null}]})";
const std::string kBlock =
    R"({"block_id":"{0190A3B4-C5D6-47E8-99AA-BBCCDDEEFF00}","parent_hash":)" + kHash +
    R"(,"agent_id":"agent","posture":)" + kPosture + R"(,"trust_level":"Full","constraints":)" + kConstraints +
    R"(,"issued_by":"org","issued_at":"2025-01-31 09:30:00.25Z","expires_at":"2026-01-01T00:00:00 utc",)"
    R"("payload_hash":)" + kHash + R"(,"signature":")" + std::string(64, 'A') + std::string(64, '9') +
    R"(","rfc3161_timestamp":{"tsa_response":[48,130,0,255],"tsa_url":"https://tsa","verified":true},)"
    R"("reasoning_trace":)" + kTrace + R"(,"reasoning_trace_hash":)" + kHash + R"(,"reasoning_signature":null,)"
    R"("posture_hash":)" + kHash + R"(,"extra":{"k":[null,true,-1.5e-7]}})";
const std::string kGenesis = R"({"org_id":"o","public_key_hex":"ab","created_at":"2025-01-31T09:30:00Z",)"
                             R"("capabilities":["TrustManagement"],"constraints":)" + kConstraints +
                             R"(,"metadata":{"b":"2","a":"1","a":"3"}})";
const std::string kEntries[] = {
    R"({"entry_id":"0190a3b4c5d647e899aabbccddeeff00","sequence":18446744073709551615,"prev_entry_hash":)" + kHash +
        R"(,"entry_hash":)" + kHash + R"(,"content":{"TrustBlock":)" + kBlock +
        R"(},"timestamp":"2025-01-31T09:30:00.123456789Z"})",
    R"({"entry_id":"urn:uuid:0190a3b4-c5d6-47e8-99aa-bbccddeeff00","sequence":1,"entry_hash":)" + kHash +
        R"(,"content":{"Evidence":{"z":[1,1.0,-0.0,1e300,"\ud83d\ude00"],"a":{"b":{}}}},"timestamp":"2025-01-31T09:30:00Z"})",
    R"(["0190a3b4-c5d6-47e8-99aa-bbccddeeff00",2,null,)" + kHash +
        R"(,{"PolicyDecision":null},"2025-01-31T09:30:00Z"])",
};

// One change of the kinds that break readers: a cut, a key given twice, a
// value nested deep, a huge or odd number, a byte changed, dropped or repeated.
std::string mutate(std::mt19937& rng, std::string doc) {
  if (doc.empty()) return doc;
  const std::size_t at = rng() % doc.size();
  switch (rng() % 8) {
    case 0: return doc.substr(0, at);
    case 1: {
      // Repeat the member that starts at the next key.
      const std::size_t key = doc.find(",\"", at);
      if (key == std::string::npos) return doc;
      const std::size_t end = doc.find_first_of(",}", doc.find(':', key));
      return doc.insert(key, doc.substr(key, end - key));
    }
    case 2: {
      const std::size_t depth = rng() % 2 ? 130 : 100 + rng() % 30;
      const std::size_t colon = doc.find(':', at);
      if (colon == std::string::npos) return doc;
      return doc.insert(colon + 1, std::string(depth, '[') + "0" + std::string(depth, ']') + ",\"pad\":");
    }
    case 3: {
      static const char* const kNumbers[] = {"18446744073709551616", "-0", "1e3", "256", "-1", "65536",
                                             "99999999999999999999999", "1.0", "0.5"};
      const std::size_t digit = doc.find_first_of("0123456789", at);
      if (digit == std::string::npos) return doc;
      const std::size_t end = doc.find_first_not_of("0123456789", digit);
      return doc.replace(digit, end - digit, kNumbers[rng() % std::size(kNumbers)]);
    }
    case 4: doc[at] = static_cast<char>(rng() % 256); return doc;
    case 5: return doc.erase(at, 1);
    case 6: return doc.insert(at, 1, doc[at]);
    default: {
      static const char* const kPieces[] = {"null", "\"\"", "{}", "[]", "\"\\u0000\"", "\"\\ud800\"", " ", "{\"a\":null}"};
      return doc.insert(at, kPieces[rng() % std::size(kPieces)]);
    }
  }
}

TEST(RecordReaderFuzz, ValidDocumentsRoundTripAndMutationsFailCleanly) {
  std::vector<std::string> corpus = {kBlock, kTrace, kPosture, kConstraints, kGenesis,
                                     R"({"tsa_response":[],"tsa_url":"","verified":false})"};
  for (const auto& e : kEntries) corpus.push_back(e);
  for (const auto& doc : corpus) {
    EXPECT_EQ(check_all_readers(doc), "");
  }
  // The valid documents are accepted by their own reader.
  EXPECT_TRUE(read_json_text<TrustBlock>(kBlock));
  EXPECT_TRUE(read_json_text<GenesisBlock>(kGenesis));
  for (const auto& e : kEntries) EXPECT_TRUE(read_json_text<LedgerEntry>(e)) << e;

  std::mt19937 rng(4102);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string doc = corpus[rng() % corpus.size()];
    const int changes = 1 + static_cast<int>(rng() % 2);
    for (int c = 0; c < changes; ++c) doc = mutate(rng, std::move(doc));
    ASSERT_EQ(check_all_readers(doc), "") << ::testing::PrintToString(doc);
    accepted += read_json_text<TrustBlock>(doc) || read_json_text<LedgerEntry>(doc) ||
                read_json_text<ReasoningTrace>(doc) || read_json_text<ConstraintDimensions>(doc);
  }
  // Both paths are exercised: many mutations still read, many do not.
  EXPECT_GT(accepted, 100);
  EXPECT_LT(accepted, 3600);
}

}  // namespace
#endif
