// Random JSON texts for the fuzz tests of JSON readers: nesting, escapes and
// number shapes drawn from the caller's alphabet, and now and then a damaged
// byte, so that both the grammar's edges and broken input are reached. The
// same seed gives the same texts.
#pragma once

#include <cstddef>
#include <random>
#include <span>
#include <string>

namespace quorvel::testing {

struct RandomJsonAlphabet {
  std::span<const char* const> numbers;
  std::span<const char* const> strings;
  // Object member names; empty takes them from `strings`.
  std::span<const char* const> keys = {};
  // Beyond this depth only scalars and empty arrays.
  int deepest = 5;
  // An array or object holds fewer items than this.
  unsigned items = 6;
};

inline std::string random_json(std::mt19937& rng, const RandomJsonAlphabet& a, int depth = 0) {
  const auto& keys = a.keys.empty() ? a.strings : a.keys;
  switch (depth > a.deepest ? rng() % 4 : rng() % 7) {
    case 0: return a.numbers[rng() % a.numbers.size()];
    case 1: return a.strings[rng() % a.strings.size()];
    case 2: return rng() % 2 ? "true" : "null";
    case 3: return rng() % 2 ? "false" : "[]";
    case 4: {
      std::string out = "[";
      const int n = static_cast<int>(rng() % a.items);
      for (int i = 0; i < n; ++i) out += (i ? "," : "") + random_json(rng, a, depth + 1);
      return out + "]";
    }
    default: {
      std::string out = "{";
      const int n = static_cast<int>(rng() % a.items);
      for (int i = 0; i < n; ++i) {
        out += (i ? "," : "") + std::string(keys[rng() % keys.size()]) + ":" + random_json(rng, a, depth + 1);
      }
      return out + "}";
    }
  }
}

// One time in four a byte of `input` is changed, dropped or repeated.
inline void damage_now_and_then(std::mt19937& rng, std::string& input) {
  if (rng() % 4 == 0 && !input.empty()) {
    const std::size_t at = rng() % input.size();
    switch (rng() % 3) {
      case 0: input[at] = static_cast<char>(rng() % 256); break;
      case 1: input.erase(at, 1); break;
      default: input.insert(at, 1, input[at]);
    }
  }
}

// One to four edits of a recorded body: a byte changed, a run dropped, a
// piece of the body repeated elsewhere, or the rest cut off.
inline void mutate_recorded(std::mt19937& rng, std::string& body) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !body.empty(); ++e) {
    const std::size_t at = rng() % body.size();
    switch (rng() % 4) {
      case 0: body[at] = static_cast<char>(rng() % 256); break;
      case 1: body.erase(at, 1 + rng() % 8); break;
      case 2: body.insert(at, body.substr(rng() % body.size(), 1 + rng() % 16)); break;
      default: body.resize(at);
    }
  }
}

}  // namespace quorvel::testing
