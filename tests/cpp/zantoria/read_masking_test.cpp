// Classification: effective levels with the fail-closed default, record
// masking by threshold, the per-thread caller clearance and its guard, and
// the redaction of validation errors about classified fields.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <barrier>
#include <thread>

#include "common/hash.hpp"
#include "common/log.hpp"
#include "zantoria/classification/masking.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;

constexpr std::string_view kFailClosed = "zantoria.classification.fail_closed_default";

// Model names are unique per test: the fail-closed warning is once per
// process for each model field.
ModelDefinition user_model(std::string name) {
  auto m = ModelDefinition::create(std::move(name), "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().classification(DC::PII).masking(MaskingStrategy::Redact)).value();
  m = std::move(m).field("passport", FieldType::text(), FieldOptions().classification(DC::GDPR).masking(MaskingStrategy::LastFour)).value();
  m = std::move(m).field("phone", FieldType::text(), FieldOptions().classification(DC::PII).masking(MaskingStrategy::None)).value();
  m = std::move(m).field("city", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("bio", FieldType::text()).value();
  return m;
}

Value record() {
  return Value(ValueMap{{"id", Value(7)},
                        {"email", Value("a@b.c")},
                        {"passport", Value("X1234567")},
                        {"phone", Value("555")},
                        {"city", Value("Oslo")},
                        {"bio", Value("hi")},
                        {"extra", Value("kept")}});
}

std::string at(const Value& v, std::string_view key) { return v.as_object()->get(key)->to_text(); }

std::size_t fail_closed_warnings(const common::log::CaptureSink& sink, std::string_view model) {
  std::size_t n = 0;
  for (const auto& e : sink.events()) {
    if (e.target != kFailClosed) continue;
    for (const auto& f : e.fields) n += f.key == "model" && f.value == model ? 1 : 0;
  }
  return n;
}

TEST(MaskValue, Strategies) {
  EXPECT_EQ(mask_value(MaskingStrategy::None, Value(5)), Value(5));
  EXPECT_EQ(mask_value(MaskingStrategy::Redact, Value(5)), Value("[REDACTED]"));
  EXPECT_EQ(mask_value(MaskingStrategy::Encrypt, Value("x")), Value("[ENCRYPTED]"));
  EXPECT_EQ(mask_value(MaskingStrategy::Hash, Value("abc")), Value(common::sha256_hex("abc")));
  EXPECT_EQ(mask_value(MaskingStrategy::Hash, Value(12)), Value(common::sha256_hex("12")));
  EXPECT_EQ(mask_value(MaskingStrategy::LastFour, Value("4111111111111234")), Value("************1234"));
  EXPECT_EQ(mask_value(MaskingStrategy::LastFour, Value("abcd")), Value("abcd"));
  EXPECT_EQ(mask_value(MaskingStrategy::LastFour, Value("\xc3\xa9" "bcde")), Value("*bcde"));
}

// The form for values handed in from outside: the text form, not JSON.
TEST(ApplyMasking, NonStringValuesAreMaskedThroughTheirTextForm) {
  struct Case {
    Value in;
    std::string text;  // what hash and last_four see
  };
  const std::vector<Case> cases = {
      {Value(123456), "123456"},
      {Value(3.0), "3.0"},
      {Value(std::nan("")), "NaN"},
      {Value(true), "true"},
      {Value(), "null"},
      {Value(core::Array{Value(1), Value("x")}), "[1, \"x\"]"},
      {Value(ValueMap{{"a", Value(1)}}), "{\"a\": 1}"},
      {Value("plain"), "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classification::apply_masking(MaskingStrategy::Hash, c.in), Value(common::sha256_hex(c.text))) << c.text;
  }
  EXPECT_EQ(classification::apply_masking(MaskingStrategy::LastFour, Value(123456)), Value("**3456"));
  EXPECT_EQ(classification::apply_masking(MaskingStrategy::LastFour, Value(core::Array{Value(1), Value(2)})),
            Value("**, 2]"));
  EXPECT_EQ(classification::apply_masking(MaskingStrategy::None, Value(2.5)), Value(2.5));
  EXPECT_EQ(classification::apply_masking(MaskingStrategy::Redact, Value(2.5)), Value("[REDACTED]"));
  EXPECT_EQ(classification::apply_masking(MaskingStrategy::Encrypt, Value(2.5)), Value("[ENCRYPTED]"));
  // The read path keeps its JSON form: the two differ on containers.
  EXPECT_NE(mask_value(MaskingStrategy::Hash, Value(core::Array{Value(1), Value(2)})),
            classification::apply_masking(MaskingStrategy::Hash, Value(core::Array{Value(1), Value(2)})));
}

TEST(ReadMasking, NoClearanceMasksAllButPublicAndWarnsOnce) {
  auto sink = common::log::CaptureSink::install();
  reset_caller_clearance();
  const auto m = user_model("MaskUserA");
  const auto ctx = classification::capture_read_context();
  const auto shown = classification::apply_read_classification(m, record(), ctx);
  EXPECT_EQ(at(shown, "id"), "7");
  EXPECT_EQ(at(shown, "city"), "\"Oslo\"");
  EXPECT_EQ(at(shown, "extra"), "\"kept\"");
  EXPECT_EQ(at(shown, "email"), "\"[REDACTED]\"");
  EXPECT_EQ(at(shown, "phone"), "\"[REDACTED]\"");
  EXPECT_EQ(at(shown, "passport"), "\"****4567\"");
  EXPECT_EQ(at(shown, "bio"), "\"[REDACTED]\"");
  classification::apply_read_classification(m, record(), ctx);
  ASSERT_EQ(fail_closed_warnings(*sink, "MaskUserA"), 1u);
  for (const auto& e : sink->events()) {
    if (e.target != kFailClosed) continue;
    EXPECT_EQ(e.level, common::log::Level::Warn);
    EXPECT_EQ(e.message,
              "model MaskUserA field bio has no explicit classification(); defaulting to HighlyConfidential. Add "
              "`.classification(DataClassification::Public)` to silence this warning if the field truly has no PII.");
  }
  EXPECT_EQ(at(record(), "email"), "\"a@b.c\"");  // the input is untouched
}

TEST(ReadMasking, ClearanceLevels) {
  const auto m = user_model("MaskUserB");
  {
    CallerClearanceGuard guard(DC::PII);
    const auto shown = classification::apply_read_classification(m, record(), classification::capture_read_context());
    EXPECT_EQ(at(shown, "email"), "\"a@b.c\"");
    EXPECT_EQ(at(shown, "phone"), "\"555\"");
    EXPECT_EQ(at(shown, "passport"), "\"****4567\"");
    EXPECT_EQ(at(shown, "bio"), "\"[REDACTED]\"");
  }
  EXPECT_EQ(current_caller_clearance(), DC::Public);
  CallerClearanceGuard top(DC::HighlyConfidential);
  EXPECT_EQ(classification::apply_read_classification(m, record(), classification::capture_read_context()), record());
  auto overridden = m;
  overridden.fields[5].effective_classification = DC::Internal;
  const auto shown = classification::mask_record(m.name, overridden.fields, record(), DC::Sensitive);
  EXPECT_EQ(at(shown, "bio"), "\"hi\"");
}

// The name order kept on a model is only a hint: after a field is renamed
// or the fields change, masking still finds every field.
TEST(ReadMasking, StaleFieldOrderStillMasksEveryField) {
  auto m = user_model("MaskUserS");
  m.index_fields();
  m.fields[4].name = "aaa_city";          // was "city": first in name order now
  m.fields[1].name = "zz_email";          // was "email": last now
  m.fields[4].classification = DC::GDPR;  // and now sensitive
  const Value rec(ValueMap{{"aaa_city", Value("Oslo")}, {"zz_email", Value("a@b.c")}, {"id", Value(1)}});
  const auto shown = classification::apply_read_classification(m, rec, classification::ReadContext{DC::Public});
  EXPECT_EQ(at(shown, "aaa_city"), "\"[REDACTED]\"");
  EXPECT_EQ(at(shown, "zz_email"), "\"[REDACTED]\"");
  EXPECT_EQ(at(shown, "id"), "1");
  m.fields.pop_back();  // the order no longer fits: built afresh
  const auto again = classification::apply_read_classification(m, rec, classification::ReadContext{DC::Public});
  EXPECT_EQ(again, shown);
}

// The clearance travels with the call: a context captured on the caller's
// thread masks the same way on a thread that has its own, different level.
TEST(ReadMasking, CapturedContextIsUsedOnAnotherThread) {
  const auto m = user_model("MaskUserC");
  CallerClearanceGuard guard(DC::PII);
  const auto ctx = classification::capture_read_context();
  Value shown;
  std::thread worker([&] {
    set_caller_clearance(DC::HighlyConfidential);  // a pooled thread left high by earlier work
    shown = classification::apply_read_classification(m, record(), ctx);
  });
  worker.join();
  EXPECT_EQ(at(shown, "email"), "\"a@b.c\"");
  EXPECT_EQ(at(shown, "bio"), "\"[REDACTED]\"");
}

TEST(Clearance, GuardRestoresOnceAndOnlyOnItsThread) {
  reset_caller_clearance();
  set_caller_clearance(DC::Internal);
  {
    CallerClearanceGuard guard(DC::GDPR);
    EXPECT_EQ(current_caller_clearance(), DC::GDPR);
    guard.reset();
    EXPECT_EQ(current_caller_clearance(), DC::Internal);
    set_caller_clearance(DC::Sensitive);
    guard.reset();  // second reset: nothing
    EXPECT_EQ(current_caller_clearance(), DC::Sensitive);
  }
  EXPECT_EQ(current_caller_clearance(), DC::Sensitive);
  reset_caller_clearance();
}

TEST(Clearance, DeferredGuardInstallsOnEnterAndReEntrySavesTheEarlierEntry) {
  reset_caller_clearance();
  set_caller_clearance(DC::Internal);
  {
    CallerClearanceGuard guard(DC::PII, CallerClearanceGuard::deferred);
    EXPECT_EQ(current_caller_clearance(), DC::Internal);
    EXPECT_FALSE(guard.restore_to());
    guard.reset();  // never entered: nothing to restore
    EXPECT_EQ(current_caller_clearance(), DC::Internal);

    guard.enter();
    EXPECT_EQ(current_caller_clearance(), DC::PII);
    EXPECT_EQ(guard.restore_to(), DC::Internal);
    set_caller_clearance(DC::Sensitive);
    guard.enter();  // saves the level in force now, not the first entry's
    EXPECT_EQ(guard.restore_to(), DC::Sensitive);
    guard.reset();
    EXPECT_EQ(current_caller_clearance(), DC::Sensitive);
    EXPECT_FALSE(guard.restore_to());
    guard.enter();  // a restored guard may be entered again
  }
  EXPECT_EQ(current_caller_clearance(), DC::Sensitive);  // the destructor restored
  reset_caller_clearance();
}

TEST(ClearanceReliability, SixteenThreadsOneWarningNoLeakAndCrossThreadDrop) {
  auto sink = common::log::CaptureSink::install();
  const auto m = user_model("MaskUserR");
  constexpr int kThreads = 16;
  std::barrier sync(kThreads);
  std::atomic<int> leaked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      sync.arrive_and_wait();
      std::optional<CallerClearanceGuard> guard;
      if (t == 0) guard.emplace(DC::HighlyConfidential);
      sync.arrive_and_wait();  // thread 0 is raised while the others read
      for (int i = 0; i < 200; ++i) {
        const auto shown =
            classification::apply_read_classification(m, record(), classification::capture_read_context());
        if (t != 0 && at(shown, "email") != "\"[REDACTED]\"") leaked.fetch_add(1);
        if (t == 0 && at(shown, "email") != "\"a@b.c\"") leaked.fetch_add(1);
      }
      sync.arrive_and_wait();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(leaked.load(), 0);
  EXPECT_EQ(fail_closed_warnings(*sink, "MaskUserR"), 1u);

  std::optional<CallerClearanceGuard> guard;
  guard.emplace(DC::GDPR);
  std::thread other([&] { guard->reset(); });
  other.join();
  EXPECT_EQ(current_caller_clearance(), DC::GDPR);
  const auto drops = [&] {
    std::vector<common::log::Event> out;
    for (const auto& e : sink->events()) {
      if (e.target == "zantoria.classification.clearance_guard_cross_thread_drop") out.push_back(e);
    }
    return out;
  }();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].level, common::log::Level::Warn);
  ASSERT_EQ(drops[0].fields.size(), 2u);
  EXPECT_EQ(drops[0].fields[0].value, "GDPR");
  EXPECT_EQ(drops[0].fields[1].value, "Public");
  guard.reset();  // destroying it here restores nothing more: it was already reset
  EXPECT_EQ(current_caller_clearance(), DC::GDPR);
  reset_caller_clearance();
}

TEST(RedactErrors, ClassifiedFieldsLoseNameAndValue) {
  auto m = ModelDefinition::create("RedactModel", "r").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("code", FieldType::integer(), FieldOptions().classification(DC::Sensitive)).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("note", FieldType::text()).value();
  std::vector<FieldValidationError> errors = {
      {"code", "min_length", "value length 1 is less than minimum 5", "Integer(5)"},
      {"name", "min_length", "value length 1 is less than minimum 2", "A"},
      {"note", "", "bad", std::nullopt},
      {"code", "range", "x", "Float(1.5)"},
      {"code", "range", "x", "Bool(true)"},
      {"code", "pattern", "x", "abc"},
      {"other", "x", "kept", "v"},
  };
  EXPECT_EQ(classification::redact_classified_errors(m.fields, errors), 5u);
  EXPECT_EQ(errors[0], (FieldValidationError{"<classified>", "min_length", "<classified integer> failed min_length validation", std::nullopt}));
  EXPECT_EQ(errors[1].field, "name");
  EXPECT_EQ(errors[1].value, "A");
  EXPECT_EQ(errors[2].message, "<classified> failed field validation");
  EXPECT_EQ(errors[3].message, "<classified float> failed range validation");
  EXPECT_EQ(errors[4].message, "<classified boolean> failed range validation");
  EXPECT_EQ(errors[5].message, "<classified string> failed pattern validation");
  EXPECT_EQ(errors[6].field, "other");
}

}  // namespace
}  // namespace quorvel::zantoria
