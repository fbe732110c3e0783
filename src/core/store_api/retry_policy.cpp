/*
 * Turns retry policies into JSON text and back, and works out whether a failed attempt is followed
 * by another and after what wait. Reading descends from the policy record through read_backoff and
 * read_filter into read_union, which checks the tagged form and hands field values back through a
 * callback before the result is built. The shape tables serve both directions, supplying the kinds
 * the reader accepts and the texts to_string writes. Delay arithmetic runs on 128-bit nanosecond
 * totals, and from_total_nanos brings the result back to seconds and nanoseconds.
 */
#include "core/store_api/retry_policy.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "core/value/json_record.hpp"

namespace quorvel::core {
namespace {

using u128 = unsigned __int128;
using json::Error;
using json::Reader;
using Token = json::Reader::Token;
using json::UnknownFields;

constexpr std::uint64_t kNanosPerSec = 1'000'000'000;

// ---------------------------------------------------------------------------
// Durations: {"secs":S,"nanos":N} or [S,N]; no other keys.

constexpr std::array<std::string_view, 2> kDurationFields = {"secs", "nanos"};

// ---------------------------------------------------------------------------
// Tagged unions: {"kind":"...", field...} in any key order, or ["kind", field...].

constexpr std::size_t kMaxVariantFields = 2;

// Only the first field_count entries of `fields` count; the rest are empty padding. `kind` is
// matched against the JSON, while `name` appears only in error text.
struct VariantShape {
  std::string_view kind;  // "exponential"
  std::string_view name;  // "Exponential"
  std::size_t field_count;
  std::array<std::string_view, kMaxVariantFields> fields;
};

template <std::size_t K>
struct UnionShape {
  std::string_view name;  // "Backoff"
  std::array<VariantShape, K> variants;
};

// Row order is a contract: the row index is the numeric value of Backoff::Kind used by to_string
// and the case number in read_backoff. Reordering rows or enumerators alone would swap meanings.
constexpr UnionShape<3> kBackoffShape{"Backoff",
                                      {{{"fixed", "Fixed", 1, {"delay", ""}},
                                        {"exponential", "Exponential", 2, {"base", "cap"}},
                                        {"linear", "Linear", 2, {"increment", "cap"}}}}};
// Rows follow RetryFilter::Kind in the same way, and read_filter switches on the row index.
constexpr UnionShape<3> kFilterShape{"RetryFilter",
                                     {{{"any", "Any", 0, {"", ""}},
                                       {"never", "Never", 0, {"", ""}},
                                       {"on_substring", "OnSubstring", 1, {"needle", ""}}}}};

template <std::size_t K>
Result<std::size_t, Error> read_kind(Reader& r, const UnionShape<K>& shape) {
  QV_TRY_ASSIGN(std::string kind, r.read_string("variant identifier"));
  std::array<std::string_view, K> kinds;
  for (std::size_t i = 0; i < K; ++i) {
    if (shape.variants[i].kind == kind) return i;
    // Collected for the error message only. The loop reaches its end just when no row matched, so
    // by then all K kinds are filled in.
    kinds[i] = shape.variants[i].kind;
  }
  return Err(r.error(json::unknown_variant(kind, kinds)));
}

// Reads a tagged union and gives its variant index. `read_field(variant, j,
// reader)` reads field j of that variant from `reader`. In the object form a
// field may come before `kind`, so its position is remembered and read once
// the kind is known; keys that are not fields of the variant are ignored.
template <std::size_t K, class ReadField>
Result<std::size_t, Error> read_union(Reader& r, const UnionShape<K>& shape, ReadField&& read_field) {
  const Token t = r.peek();
  if (t == Token::ObjectStart) {
    // Every field name any variant uses, with where its value starts.
    struct Slot {
      std::string_view name;
      std::optional<Reader> at;
      std::optional<std::size_t> duplicate_at;
    };
    // Sized for the case where no two variants share a field name. Shared names get one slot: the
    // backoff shape needs four (delay, base, cap, increment) out of six.
    std::array<Slot, K * kMaxVariantFields> slots{};
    std::size_t slot_count = 0;
    for (const VariantShape& v : shape.variants) {
      for (std::size_t j = 0; j < v.field_count; ++j) {
        const auto end = slots.begin() + static_cast<std::ptrdiff_t>(slot_count);
        if (std::find_if(slots.begin(), end, [&](const Slot& s) { return s.name == v.fields[j]; }) == end) {
          slots[slot_count++].name = v.fields[j];
        }
      }
    }
    auto find_slot = [&](std::string_view name) -> Slot* {
      for (std::size_t i = 0; i < slot_count; ++i) {
        if (slots[i].name == name) return &slots[i];
      }
      return nullptr;
    };

    QV_TRY(r.begin_object());
    std::optional<std::size_t> variant;
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) break;
      if (*key == "kind") {
        // A second `kind` fails at once, unlike a repeated field, which matters only if the chosen
        // variant has that field.
        if (variant) return Err(json::duplicate_field(r, r.offset(), "kind"));
        QV_TRY_ASSIGN(variant, read_kind(r, shape));
        continue;
      }
      if (Slot* slot = find_slot(*key)) {
        if (!slot->at) {
          r.peek();  // the remembered reader starts at the value itself
          // The copy keeps its own position, so the field can be decoded later while `r` moves on
          // past the value.
          slot->at.emplace(r);
        } else if (!slot->duplicate_at) {
          // Recorded rather than reported, since the kind may still be unknown. A `cap` given
          // twice beside kind "fixed" is therefore accepted, because "fixed" has no such field.
          slot->duplicate_at = r.offset();
        }
      }
      // Remembered values are skipped as well, so `r` stands at the next key and is past the whole
      // object before any field is decoded.
      QV_TRY(r.skip_value());
    }
    if (!variant) return Err(r.error(json::missing_field("kind")));
    const VariantShape& v = shape.variants[*variant];
    // Fields are checked in table order, not text order: an exponential backoff lacking both
    // fields reports `base`.
    for (std::size_t j = 0; j < v.field_count; ++j) {
      Slot* slot = find_slot(v.fields[j]);
      if (slot->duplicate_at) return Err(json::duplicate_field(r, *slot->duplicate_at, v.fields[j]));
      if (!slot->at) return Err(r.error(json::missing_field(v.fields[j])));
      QV_TRY(read_field(*variant, j, *slot->at));
    }
    return *variant;
  }
  if (t == Token::ArrayStart) {
    QV_TRY(r.begin_array());
    QV_TRY_ASSIGN(bool has_kind, r.has_next_element());
    if (!has_kind) return Err(r.error(json::missing_field("kind")));
    // The kind has to be the first element here, because positions have no meaning until the
    // variant is known.
    QV_TRY_ASSIGN(std::size_t variant, read_kind(r, shape));
    const VariantShape& v = shape.variants[variant];
    const std::string what = "struct variant " + std::string(shape.name) + "::" + std::string(v.name);
    std::size_t count = 0;
    for (;;) {
      QV_TRY_ASSIGN(bool more, r.has_next_element());
      if (!more) break;
      if (count < v.field_count) {
        QV_TRY(read_field(variant, count, r));
      } else {
        // Surplus elements are still counted, so the error gives the real length: "fixed" followed
        // by three elements reports 3 where 1 was expected. The count leaves out the kind itself.
        QV_TRY(r.skip_value());
      }
      ++count;
    }
    if (count != v.field_count) return Err(r.error(json::invalid_length(count, what, v.field_count)));
    return variant;
  }
  return Err(r.invalid_type("internally tagged enum " + std::string(shape.name)));
}

Result<Backoff, Error> read_backoff(Reader& r) {
  // Holds the fields by position until the variant index is returned. For exponential, d[0] is
  // base and d[1] is cap; for fixed, d[1] stays zero and is not used.
  std::array<RetryDuration, kMaxVariantFields> d{};
  QV_TRY_ASSIGN(std::size_t variant,
                read_union(r, kBackoffShape, [&](std::size_t, std::size_t j, Reader& fr) -> Result<void, Error> {
                  QV_TRY_ASSIGN(d[j], read_duration(fr));
                  return {};
                }));
  switch (variant) {
    case 0: return Backoff::fixed(d[0]);
    case 1: return Backoff::exponential(d[0], d[1]);
    default: return Backoff::linear(d[0], d[1]);
  }
}

Result<RetryFilter, Error> read_filter(Reader& r) {
  std::string needle;
  // The callback can ignore both indexes because only on_substring has a field, and just one. For
  // the other kinds it is not called and `needle` stays empty.
  QV_TRY_ASSIGN(std::size_t variant, read_union(r, kFilterShape, [&](std::size_t, std::size_t, Reader& fr) {
    return json::read_string_into(fr, needle);
  }));
  switch (variant) {
    case 0: return RetryFilter::any();
    case 1: return RetryFilter::never();
    default: return RetryFilter::on_substring(std::move(needle));
  }
}

// ---------------------------------------------------------------------------
// The policy record: object with any key order and unknown keys skipped, or
// [max_retries, backoff, retry_on].

constexpr std::array<std::string_view, 3> kPolicyFields = {"max_retries", "backoff", "retry_on"};

Result<void, Error> read_policy(Reader& r, RetryPolicy& p) {
  // The index passed to the callback is the position in kPolicyFields, so the cases must keep that
  // order. Fields are stored as they are read, so `p` may be partly filled when this fails.
  return json::read_record(r, "RetryPolicy", kPolicyFields, [&](std::size_t i) -> Result<void, Error> {
    switch (i) {
      case 0: {
        QV_TRY_ASSIGN(p.max_retries, json::read_u32(r));
        return {};
      }
      case 1: {
        QV_TRY_ASSIGN(p.backoff, read_backoff(r));
        return {};
      }
      default: {
        QV_TRY_ASSIGN(p.retry_on, read_filter(r));
        return {};
      }
    }
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// RetryDuration

RetryDuration RetryDuration::from_chrono(std::chrono::nanoseconds d) noexcept {
  // Must come before the unsigned cast, which would turn a negative count into a huge span.
  if (d.count() <= 0) return zero();
  const auto ns = static_cast<std::uint64_t>(d.count());
  return RetryDuration{ns / kNanosPerSec, static_cast<std::uint32_t>(ns % kNanosPerSec)};
}

// Widening `secs` before the multiplication matters: 20,000,000,000 seconds in nanoseconds already
// exceeds 64 bits. `nanos` may be a second or more here.
u128 RetryDuration::total_nanos() const noexcept { return u128{secs} * kNanosPerSec + nanos; }

RetryDuration RetryDuration::from_total_nanos(u128 ns) noexcept {
  const u128 secs = ns / kNanosPerSec;
  // Tested before narrowing, since the cast would otherwise drop the high bits and turn a huge
  // span into a short one.
  if (secs > std::numeric_limits<std::uint64_t>::max()) {
    return RetryDuration{std::numeric_limits<std::uint64_t>::max(), static_cast<std::uint32_t>(kNanosPerSec - 1)};
  }
  return RetryDuration{static_cast<std::uint64_t>(secs), static_cast<std::uint32_t>(ns % kNanosPerSec)};
}

std::chrono::nanoseconds RetryDuration::to_chrono() const noexcept {
  const u128 ns = total_nanos();
  constexpr auto max = std::chrono::nanoseconds::max().count();
  // The limit is about 9.22e18 ns, so a span of 10,000,000,000 seconds (1e19 ns) comes back as the
  // maximum.
  if (ns > static_cast<u128>(max)) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// ---------------------------------------------------------------------------
// Backoff and RetryFilter

bool operator==(const Backoff& a, const Backoff& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    // Durations compare by total nanoseconds, so {0, 1000000000} equals {1, 0}.
    case Backoff::Kind::Fixed: return a.delay == b.delay;
    case Backoff::Kind::Exponential: return a.base == b.base && a.cap == b.cap;
    case Backoff::Kind::Linear: return a.increment == b.increment && a.cap == b.cap;
  }
  return false;
}

std::string_view to_string(Backoff::Kind kind) noexcept { return kBackoffShape.variants[static_cast<std::size_t>(kind)].kind; }

bool operator==(const RetryFilter& a, const RetryFilter& b) noexcept {
  if (a.kind != b.kind) return false;
  return a.kind != RetryFilter::Kind::OnSubstring || a.needle == b.needle;
}

std::string_view to_string(RetryFilter::Kind kind) noexcept {
  return kFilterShape.variants[static_cast<std::size_t>(kind)].kind;
}

// ---------------------------------------------------------------------------
// RetryPolicy

bool RetryPolicy::should_retry(std::uint32_t attempt, std::string_view error) const noexcept {
  // With max_retries 3, failures of attempts 1 to 3 can be retried and the fourth is final,
  // whatever the filter says.
  if (attempt > max_retries) return false;
  switch (retry_on.kind) {
    case RetryFilter::Kind::Any: return true;
    case RetryFilter::Kind::Never: return false;
    case RetryFilter::Kind::OnSubstring: return error.find(retry_on.needle) != std::string_view::npos;
  }
  return false;
}

RetryDuration RetryPolicy::next_delay(std::uint32_t attempt) const noexcept {
  // Keeps `attempt - 1` below from wrapping to the largest u32, which would select the longest
  // shift.
  if (attempt == 0) return RetryDuration::zero();
  switch (backoff.kind) {
    case Backoff::Kind::Fixed: return backoff.delay.normalized();
    case Backoff::Kind::Exponential: {
      // base < 2^95 ns, so base << 31 stays below 2^128.
      const unsigned shift = std::min<std::uint32_t>(attempt - 1, 31);
      // The cap applies after the shift: base 1 s and cap 60 s give 1, 2, 4, 8, 16, 32 and then 60
      // s from attempt 7 on.
      return RetryDuration::from_total_nanos(std::min(backoff.base.total_nanos() << shift, backoff.cap.total_nanos()));
    }
    // An increment of 5 s with a cap of 12 s gives 5, 10, then 12 s.
    case Backoff::Kind::Linear:
      // increment < 2^95 ns and attempt < 2^32: the product stays below 2^127.
      return RetryDuration::from_total_nanos(
          std::min(backoff.increment.total_nanos() * attempt, backoff.cap.total_nanos()));
  }
  return RetryDuration::zero();
}

std::optional<RetryStep> RetryPolicy::on_failure(std::uint32_t attempt, std::string_view error) const noexcept {
  if (!should_retry(attempt, error)) return std::nullopt;
  // Held at the maximum because wrapping would restart the count at attempt 0.
  const std::uint32_t next = attempt == std::numeric_limits<std::uint32_t>::max() ? attempt : attempt + 1;
  // The delay is derived from the attempt that failed, not the next one: after attempt 1 an
  // exponential backoff waits its plain base.
  return RetryStep{next, next_delay(attempt)};
}

std::string RetryPolicy::to_json() const {
  std::string out = "{\"max_retries\":";
  out += std::to_string(max_retries);
  out += ",\"backoff\":{\"kind\":\"";
  out += to_string(backoff.kind);
  out += '"';
  // Only the active kind's fields are written. Values left in the others are lost on a round trip,
  // but equality ignores them too.
  switch (backoff.kind) {
    case Backoff::Kind::Fixed:
      out += ",\"delay\":";
      write_duration(out, backoff.delay);
      break;
    case Backoff::Kind::Exponential:
      out += ",\"base\":";
      write_duration(out, backoff.base);
      out += ",\"cap\":";
      write_duration(out, backoff.cap);
      break;
    case Backoff::Kind::Linear:
      out += ",\"increment\":";
      write_duration(out, backoff.increment);
      out += ",\"cap\":";
      write_duration(out, backoff.cap);
      break;
  }
  out += "},\"retry_on\":{\"kind\":\"";
  out += to_string(retry_on.kind);
  out += '"';
  if (retry_on.kind == RetryFilter::Kind::OnSubstring) {
    out += ",\"needle\":";
    // The needle is the only free text in the output, so it alone goes through the JSON string
    // writer.
    json::write_string(out, retry_on.needle);
  }
  out += "}}";
  return out;
}

Result<RetryPolicy, json::Error> RetryPolicy::read_json(std::string_view text) {
  return json::read_document<RetryPolicy>(text, read_policy);
}

Result<RetryDuration, Error> read_duration(Reader& r, UnknownFields unknown) {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  QV_TRY(json::read_record(
      r, "Duration", kDurationFields,
      [&](std::size_t i) -> Result<void, Error> {
        if (i == 0) {
          QV_TRY_ASSIGN(secs, json::read_u64(r));
        } else {
          QV_TRY_ASSIGN(nanos, json::read_u32(r));
        }
        return {};
      },
      unknown));
  // Nanos of 2,500,000,000 beside 1 second carry 2 and give {3, 500000000}. A u32 can carry at
  // most 4.
  const std::uint64_t carry = nanos / kNanosPerSec;
  // Compares against the remaining room so that the test itself cannot wrap. Input too large is
  // refused here, whereas from_total_nanos saturates.
  if (carry > std::numeric_limits<std::uint64_t>::max() - secs) {
    return Err(r.error("overflow deserializing Duration"));
  }
  return RetryDuration{secs + carry, static_cast<std::uint32_t>(nanos % kNanosPerSec)};
}

void write_duration(std::string& out, RetryDuration d) {
  // Keeps the written nanos below one second: {0, 1500000000} is written as 1 second and 500000000
  // nanos.
  d = d.normalized();
  out += "{\"secs\":";
  out += std::to_string(d.secs);
  out += ",\"nanos\":";
  out += std::to_string(d.nanos);
  out += '}';
}

}  // namespace quorvel::core
