/*
 * Chooses among arms with an epsilon-greedy rule, and saves and loads policy state as JSON. Both
 * factories go through make, which checks the arguments, seeds the generator and sizes two
 * parallel arrays, the mean reward and the count of each arm. select_arm reads the means and
 * update changes them, while restore_arm rebuilds one arm from a stored count and reward. The
 * state functions work on a separate NativeBanditPolicyState and touch no bandit.
 */
#include "tools/rl/bandit.hpp"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/float_text.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "ml/core/durable_file.hpp"

namespace quorvel::rl {
namespace json = core::json;

namespace {

using JsonResult = Result<void, json::Error>;

// The machine's memory: arms whose storage (16 bytes each) would not fit in
// it cannot be had, whatever an overcommitting allocator might promise.
std::uint64_t physical_memory_bytes() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // An unknown size yields the largest 64-bit value, so make then refuses only counts above 2^60 -
  // 1 and leaves the rest to the allocator.
  if (pages <= 0 || page <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// A JSON number as f64 (integers too); null and other types are refused.
Result<double, json::Error> read_f64(json::Reader& r) {
  if (r.peek() != json::Reader::Token::Number) return Err(r.invalid_type("f64"));
  QV_TRY_ASSIGN(core::Value v, r.read_value());
  if (const double* d = v.as_float()) return *d;
  // The token was checked to be a number, so what is not a float is read as an integer; one beyond
  // 2^53 in magnitude may be rounded.
  return static_cast<double>(*v.as_integer());
}

JsonResult read_state(json::Reader& r, NativeBanditPolicyState& out) {
  static constexpr std::array<std::string_view, 6> kFields = {"algorithm", "n_arms", "values",
                                                              "counts",    "epsilon", "seed"};
  // An object may leave out seed, the field at index 5, so it is cleared up front; a value already
  // in out would otherwise survive.
  out.seed.reset();
  auto field = [&](std::size_t i) -> JsonResult {
    switch (i) {
      case 0:
        return json::read_string_into(r, out.algorithm);
      case 1: {
        QV_TRY_ASSIGN(std::uint64_t n, json::read_u64(r));
        out.n_arms = n;
        return {};
      }
      case 2:
        // The callback appends, so elements already in out would otherwise come before those read.
        out.values.clear();
        return json::read_sequence(r, [&]() -> JsonResult {
          QV_TRY_ASSIGN(double v, read_f64(r));
          out.values.push_back(v);
          return {};
        });
      case 3:
        out.counts.clear();
        return json::read_sequence(r, [&]() -> JsonResult {
          QV_TRY_ASSIGN(std::uint64_t c, json::read_u64(r));
          out.counts.push_back(c);
          return {};
        });
      case 4: {
        QV_TRY_ASSIGN(double e, read_f64(r));
        out.epsilon = e;
        return {};
      }
      default:
        if (r.peek() == json::Reader::Token::Null) {
          out.seed.reset();
          return r.skip_value();
        }
        QV_TRY_ASSIGN(std::uint64_t s, json::read_u64(r));
        out.seed = s;
        return {};
    }
  };
  return json::read_record(r, "NativeBanditPolicyState", kFields, field,
                           json::RecordForm{.optional_in_object = std::uint64_t{1} << 5});
}

}  // namespace

Result<EpsilonGreedyBandit, RlError> EpsilonGreedyBandit::make(std::uint64_t n_arms, double epsilon,
                                                               std::optional<std::uint64_t> seed) {
  if (n_arms == 0) return Err(RlError::algorithm("EpsilonGreedyBandit requires at least 1 arm"));
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too; 0
  // and 1 themselves are accepted.
  if (!(epsilon >= 0.0 && epsilon <= 1.0)) {
    return Err(RlError::algorithm("epsilon must be in [0, 1], got " + common::shortest_float(epsilon)));
  }
  // The fallback of 0 never reaches a bandit: without a seed the generator is replaced from
  // entropy below, or the call fails. A caller's own seed of 0 is kept.
  RlRng rng = RlRng::from_seed_u64(seed.value_or(0), 8);
  if (!seed) {
    auto entropy = RlRng::from_entropy(8);
    if (!entropy) return Err(RlError::algorithm(entropy.error()));
    rng = *entropy;
  }
  EpsilonGreedyBandit bandit(std::move(rng), epsilon);
  // A count from a file can be anything up to 2^64 - 1: its storage is asked
  // for, and a refusal is an error of the call rather than the process's end.
  try {
    // Dividing the memory avoids a product that could wrap: 2^60 arms times 16 bytes is 0 in 64
    // bits and would pass. The throw shares the handler for the allocator's own refusal.
    if (n_arms > physical_memory_bytes() / (sizeof(double) + sizeof(std::uint64_t))) throw std::bad_alloc();
    bandit.values_.assign(static_cast<std::size_t>(n_arms), 0.0);
    bandit.counts_.assign(static_cast<std::size_t>(n_arms), 0);
  } catch (const std::bad_alloc&) {
    return Err(RlError::algorithm("EpsilonGreedyBandit cannot allocate " + std::to_string(n_arms) + " arms"));
  } catch (const std::length_error&) {
    // assign throws this instead of bad_alloc when the count exceeds the vector's maximum size.
    return Err(RlError::algorithm("EpsilonGreedyBandit cannot allocate " + std::to_string(n_arms) + " arms"));
  }
  return bandit;
}

Result<EpsilonGreedyBandit, RlError> EpsilonGreedyBandit::create(std::uint64_t n_arms, double epsilon) {
  return make(n_arms, epsilon, std::nullopt);
}

Result<EpsilonGreedyBandit, RlError> EpsilonGreedyBandit::with_seed(std::uint64_t n_arms, double epsilon,
                                                                    std::uint64_t seed) {
  return make(n_arms, epsilon, seed);
}

std::uint64_t EpsilonGreedyBandit::greedy_arm() const noexcept {
  const std::size_t n = values_.size();
  if (n <= 1) return 0;
  std::size_t best = 0;
  for (std::size_t j = 1; j < n; ++j) {
    // Ties go to the later arm: means 0.5, 0.5, 0.2 give arm 1, and a new bandit, all zeros, gives
    // its last arm. A comparison with NaN on either side also moves on to j.
    if (!(values_[best] > values_[j])) best = j;
  }
  return best;
}

std::uint64_t EpsilonGreedyBandit::select_arm() noexcept {
  const double u = rng_.next_f64();
  // Exploring takes a second draw and the greedy choice does not, so the generator's later
  // sequence depends on the branch taken.
  if (epsilon_ > u) return rng_.below_u64(values_.size());
  return greedy_arm();
}

void EpsilonGreedyBandit::update(std::uint64_t arm, double reward) noexcept {
  // arm must be less than the number of arms, as it indexes both arrays directly.
  std::uint64_t& count = counts_[arm];
  double& value = values_[arm];
  // The count rises before the division, so the first update divides by 1 and takes the reward
  // whole. Rewards 1.0 then 0.0 give 1.0, then (0 - 1) / 2 + 1 = 0.5, without any stored sum.
  count += 1;
  value = (reward - value) / static_cast<double>(count) + value;
}

void EpsilonGreedyBandit::restore_arm(std::uint64_t arm, std::uint64_t count, double reward) noexcept {
  counts_[arm] = 0;
  values_[arm] = 0.0;
  // From the first update on the mean is the reward (+0.0 for -0.0); an
  // infinite one turns NaN at the second (inf - inf), and NaN stays. Later
  // updates change nothing, so a file of huge counts restores at once.
  const std::uint64_t replayed = count < 2 ? count : 2;
  for (std::uint64_t i = 0; i < replayed; ++i) update(arm, reward);
  // The replay leaves a count of at most 2, so the real one is written last. The next update then
  // weighs its reward by 1 / (count + 1).
  counts_[arm] = count;
}

// Writes the six members in the order read_state lists them. An absent seed becomes null, which
// read_state turns back into no seed.
std::string policy_state_json(const NativeBanditPolicyState& state) {
  std::string out = "{\"algorithm\":";
  json::write_string(out, state.algorithm);
  out += ",\"n_arms\":";
  out += std::to_string(state.n_arms);
  out += ",\"values\":[";
  for (std::size_t i = 0; i < state.values.size(); ++i) {
    if (i) out += ',';
    json::write_float(out, state.values[i]);
  }
  out += "],\"counts\":[";
  for (std::size_t i = 0; i < state.counts.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(state.counts[i]);
  }
  out += "],\"epsilon\":";
  json::write_float(out, state.epsilon);
  out += ",\"seed\":";
  out += state.seed ? std::to_string(*state.seed) : "null";
  out += '}';
  return out;
}

Result<NativeBanditPolicyState, std::string> parse_policy_state(std::string_view text) {
  auto read = json::read_document<NativeBanditPolicyState>(text, read_state);
  if (!read) return Err(read.error().to_string());
  return std::move(read).value();
}

Result<void, RlError> write_policy_state(const std::string& path, const NativeBanditPolicyState& state) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.parent_path();
  // A bare file name has an empty parent path, so there is no directory to create.
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The error code is tested rather than the returned bool, which is also false when the
    // directory already exists.
    if (ec) return Err(RlError::algorithm("failed to create artifact dir " + dir.string() + ": " + ec.message()));
  }
  auto written = ml::write_file_durably(target, policy_state_json(state));
  if (!written) return Err(RlError::algorithm("failed to write artifact " + path + ": " + written.error().to_string()));
  return {};
}

}  // namespace quorvel::rl
