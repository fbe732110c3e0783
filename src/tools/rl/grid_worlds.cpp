/*
 * Runs two grid worlds with four moves each, holding the agent's place as one number, row *
 * columns + column. from_map turns text rows into cell codes and checks their shape, so step and
 * render can index cells_ without checks of their own. In both worlds reset returns the agent to
 * the start and clears the step count, and step rejects a bad action before it changes any state.
 * Neither step refuses to go on after an episode has ended: the caller decides when to reset.
 */
#include "tools/rl/grid_worlds.hpp"

namespace quorvel::rl {
namespace {

// Indexed by the cell codes from_map stores (0 to 3), so the order here must match the codes
// assigned there.
constexpr char kCellChar[4] = {'S', 'F', 'H', 'G'};
constexpr std::uint8_t kHole = 2, kGoal = 3;

// The whole UTF-8 sequence starting at `i`, so a message names the character
// rather than its first byte.
std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  // A byte that cannot lead a sequence counts as one character, so the scan still advances and the
  // message shows that byte.
  return 1;
}

const SpaceValue::Discrete* discrete_action(const SpaceValue& action) { return action.as_discrete(); }

}  // namespace

const std::vector<std::string>& FrozenLake::standard_map() {
  static const std::vector<std::string> rows = {"SFFF", "FHFH", "FFFH", "HFFG"};
  return rows;
}

Result<FrozenLake, RlError> FrozenLake::from_map(const std::vector<std::string>& rows, bool slippery, RlRng rng) {
  FrozenLake lake(std::move(rng));
  lake.rows_ = rows.size();
  lake.cols_ = rows.empty() ? 0 : rows.front().size();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string& row = rows[r];
    std::size_t col = 0;
    for (std::size_t i = 0; i < row.size(); ++col) {
      // The min keeps a sequence cut off by the end of the row inside the row. Longer characters
      // are rejected below, so each stored cell is one byte and row.size() equals the number of
      // cells.
      const std::size_t len = std::min(char_length(static_cast<unsigned char>(row[i])), row.size() - i);
      const char c = row[i];
      std::uint8_t code;
      if (len == 1 && c == 'S') {
        code = 0;
        // With several S cells the last one wins; with none, start_ stays 0, the top left cell.
        lake.start_ = r * lake.cols_ + col;
      } else if (len == 1 && c == 'F') {
        code = 1;
      } else if (len == 1 && c == 'H') {
        code = kHole;
      } else if (len == 1 && c == 'G') {
        code = kGoal;
      } else {
        return Err(RlError::environment("unknown FrozenLake cell character: '" + row.substr(i, len) + "' at row " +
                                        std::to_string(r) + ", col " + std::to_string(col)));
      }
      lake.cells_.push_back(code);
      i += len;
    }
  }
  // A ragged or empty map would index past the cells on the first step.
  if (lake.rows_ == 0 || lake.cols_ == 0) {
    return Err(RlError::environment("FrozenLake map must have at least one row and one column"));
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != lake.cols_) {
      return Err(RlError::environment("FrozenLake map rows must have equal length: row " + std::to_string(r) +
                                      " has " + std::to_string(rows[r].size()) + " cells, expected " +
                                      std::to_string(lake.cols_)));
    }
  }
  lake.observation_space_ = Space::discrete(lake.rows_ * lake.cols_);
  // The step limit grows with the map: 160 steps for the 4 x 4 standard map.
  lake.max_steps_ = 10 * lake.rows_ * lake.cols_;
  lake.position_ = lake.start_;
  lake.slippery_ = slippery;
  return lake;
}

Result<ResetResult, RlError> FrozenLake::reset(std::optional<std::uint64_t> seed) {
  // Re-keying restarts the draws, so the same seed and actions on a slippery lake give the same
  // slips.
  if (seed) rng_ = RlRng::from_seed_u64(*seed, 8);
  position_ = start_;
  steps_ = 0;
  return ResetResult{SpaceValue::discrete(start_), {}};
}

Result<StepResult, RlError> FrozenLake::step(const SpaceValue& action) {
  const auto* d = discrete_action(action);
  if (!d) return Err(RlError::environment("FrozenLake requires a Discrete action (0-3)"));
  if (d->index > 3) return Err(RlError::environment("FrozenLake action must be 0-3, got " + std::to_string(d->index)));
  std::uint64_t a = d->index;
  if (slippery_) {
    // One of three equally likely outcomes: a quarter turn one way, the chosen move, or a quarter
    // turn the other way, never the reverse. Action 2 (right) becomes 1 (down) for k = 0, stays 2
    // for k = 1 and becomes 3 (up) for k = 2.
    const std::uint32_t k = rng_.below_u32(3);
    if (k == 0) a = (a + 3) % 4;
    if (k == 2) a = (a + 1) % 4;
  }
  std::uint64_t row = position_ / cols_, col = position_ % cols_;
  // A move into the edge leaves the agent where it is but still uses a step. The unsigned
  // coordinates are tested before the subtraction, which would otherwise wrap at 0.
  switch (a) {
    case 0: col = col > 0 ? col - 1 : 0; break;
    case 1: row = row + 1 < rows_ ? row + 1 : rows_ - 1; break;
    case 2: col = col + 1 < cols_ ? col + 1 : cols_ - 1; break;
    default: row = row > 0 ? row - 1 : 0; break;
  }
  position_ = row * cols_ + col;
  ++steps_;
  const std::uint8_t cell = cells_[position_];
  StepResult out{SpaceValue::discrete(position_), {}, cell == kGoal ? 1.0 : 0.0, false, false};
  out.terminated = cell == kHole || cell == kGoal;
  // Termination takes precedence: reaching the goal on the very last allowed step is terminated,
  // not truncated.
  out.truncated = !out.terminated && steps_ >= max_steps_;
  return out;
}

std::optional<std::string> FrozenLake::render() const {
  std::string out;
  out.reserve(rows_ * (cols_ + 1));
  for (std::uint64_t r = 0; r < rows_; ++r) {
    for (std::uint64_t c = 0; c < cols_; ++c) {
      const std::uint64_t i = r * cols_ + c;
      out += i == position_ ? 'X' : kCellChar[cells_[i]];
    }
    out += '\n';
  }
  return out;
}

Result<ResetResult, RlError> CliffWalking::reset(std::optional<std::uint64_t> seed) {
  if (seed) rng_ = RlRng::from_seed_u64(*seed, 8);
  position_ = 36;
  steps_ = 0;
  return ResetResult{SpaceValue::discrete(36), {}};
}

Result<StepResult, RlError> CliffWalking::step(const SpaceValue& action) {
  const auto* d = discrete_action(action);
  if (!d) return Err(RlError::environment("CliffWalking requires a Discrete action (0-3)"));
  if (d->index > 3) {
    return Err(RlError::environment("CliffWalking action must be 0-3, got " + std::to_string(d->index)));
  }
  std::uint64_t row = position_ / 12, col = position_ % 12;
  // The numbering differs from FrozenLake's: here 0 is up, 1 right, 2 down and 3 left.
  switch (d->index) {
    case 0: row = row > 0 ? row - 1 : 0; break;
    case 1: col = col < 11 ? col + 1 : 11; break;
    case 2: row = row < 3 ? row + 1 : 3; break;
    default: col = col > 0 ? col - 1 : 0; break;
  }
  const std::uint64_t next = row * 12 + col;
  ++steps_;
  // Cells 37 to 46 are the bottom row between start and goal. Moving right from 36 gives 37, so
  // the agent is reported at 36 with reward -100.
  if (next >= 37 && next <= 46) {
    position_ = 36;
    return StepResult{SpaceValue::discrete(36), {}, -100.0, true, false};
  }
  position_ = next;
  // The step that reaches the goal also costs -1, and at step 500 or later it is still terminated
  // rather than truncated.
  return StepResult{SpaceValue::discrete(next), {}, -1.0, next == 47, steps_ >= 500 && next != 47};
}

std::optional<std::string> CliffWalking::render() const {
  std::string out;
  // 48 cells and 4 line breaks.
  out.reserve(52);
  for (std::uint64_t i = 0; i < 48; ++i) {
    char c = '.';
    // Tested first, so the agent's mark covers the S or G beneath it.
    if (i == position_) c = 'X';
    else if (i == 36) c = 'S';
    else if (i == 47) c = 'G';
    else if (i >= 37 && i <= 46) c = 'C';
    out += c;
    if (i % 12 == 11) out += '\n';
  }
  return out;
}

}  // namespace quorvel::rl
