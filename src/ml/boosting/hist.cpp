/*
 * Turns feature columns into small integer codes and grows a regression tree by scanning sums per
 * code instead of sorted values. Training and new rows are coded against the same stored
 * thresholds, because a split keeps only a bin number and means nothing under other thresholds.
 * During growth one array holds a permutation of the sampled rows and each waiting node owns a
 * contiguous range of it. Settling a node either appends a leaf or partitions its range in place
 * and pushes two children that already carry their histograms, so histograms are built from
 * scratch for the root and then for one child per split.
 */
#include "ml/boosting/hist.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/ensemble/kit/member_runner.hpp"

namespace quorvel::ml::boosting {
namespace {

// Below this many (rows x features) a node's histograms are built in line:
// the pool's hand-off would cost more than the sums.
constexpr std::size_t kParallelHistogramWork = std::size_t{1} << 15;

// Cuts one column into bins and writes its codes. Infinite values are kept out of the thresholds,
// where they would spoil the uniform width, but they still receive a code in the last loop.
FeatureBins bin_one(MatrixView x, std::size_t f, std::uint8_t max_bins, bool uniform_bins,
                    std::vector<std::uint8_t>& codes) {
  const std::size_t n = x.rows();
  std::vector<double> distinct;
  distinct.reserve(n);
  FeatureBins out;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x(i, f);
    if (std::isnan(v)) out.has_missing = true;
    if (std::isfinite(v)) distinct.push_back(v);
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::size_t t = distinct.size();
  // One bin is set aside for a NaN and one because e thresholds make e + 1 bins. With max_bins 255
  // and no NaN that leaves 254 thresholds. The guards stop the unsigned budget from wrapping when
  // max_bins is 0 or 1.
  std::size_t budget = max_bins;
  if (out.has_missing && budget > 0) --budget;
  if (budget > 0) --budget;
  const std::size_t e = t <= 1 ? 0 : std::min(t - 1, budget);
  out.thresholds.reserve(e);
  if (e > 0 && uniform_bins) {
    const double w = (distinct[t - 1] - distinct[0]) / static_cast<double>(e + 1);
    for (std::size_t i = 1; i <= e; ++i) out.thresholds.push_back(distinct[0] + static_cast<double>(i) * w);
  } else if (e > 0 && e == t - 1) {
    out.thresholds.assign(distinct.begin(), distinct.end() - 1);
  } else if (e > 0) {
    // Takes evenly spaced ranks among the distinct values. With t = 10 and e = 3 the indices are
    // 10/4 - 1 = 1, 20/4 - 1 = 4 and 30/4 - 1 = 6, so the bins hold 2, 3, 2 and 3 distinct values.
    // Here t > e + 1, so the quotient is at least 1 and the index cannot wrap below 0.
    for (std::size_t i = 1; i <= e; ++i) out.thresholds.push_back(distinct[i * t / (e + 1) - 1]);
  }
  // The budget is at most 254, so e + 1 is at most 255 and fits the byte.
  out.n_bins = static_cast<std::uint8_t>(e + 1);
  codes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x(i, f);
    // NaN has to be caught first, since code_of would give it 0. Code e is the last bin, which no
    // candidate split sends left, so in a feature trained with NaN those rows go right at every
    // split on it.
    codes[i] = std::isnan(v) ? static_cast<std::uint8_t>(e) : code_of(out, v);
  }
  return out;
}

// One code's running sums with their Kahan compensation terms.
struct Accumulator {
  double g = 0.0, comp_g = 0.0, h = 0.0, comp_h = 0.0;
  std::uint32_t count = 0;
};

// Adds one row by Kahan summation: the comp terms carry the low bits lost in the previous addition
// and are taken off the next term. Algebraically they are zero, so the bracketing must stay as it
// is, and a build that lets the compiler reassociate floating-point sums would cancel them.
inline void accumulate(Accumulator& a, double g, double h) noexcept {
  const double yg = g - a.comp_g;
  const double sg = a.g + yg;
  a.comp_g = (sg - a.g) - yg;
  a.g = sg;
  const double yh = h - a.comp_h;
  const double sh = a.h + yh;
  a.comp_h = (sh - a.h) - yh;
  a.h = sh;
  ++a.count;
}

// The histograms of `group` features at once, over one pass of the rows:
// each feature's sums still run in list order (the same numbers as one
// feature at a time), but the features' chains are independent, so they
// overlap in the core.
template <std::size_t Group>
void accumulate_group(const std::uint8_t* const* codes, Accumulator* const* hist, std::span<const double> g,
                      std::span<const double> h, std::span<const std::size_t> rows) {
  for (const std::size_t r : rows) {
    const double gr = g[r], hr = h[r];
    for (std::size_t k = 0; k < Group; ++k) accumulate(hist[k][codes[k][r]], gr, hr);
  }
}

// The same when every hessian is 1.0: a compensated sum of ones is exactly
// the count, so only the gradients are summed (the hessian sums are set
// from the counts afterwards).
template <std::size_t Group>
void accumulate_group_unit(const std::uint8_t* const* codes, Accumulator* const* hist, std::span<const double> g,
                           std::span<const std::size_t> rows) {
  // The h fields stay 0 here. Grower::histograms has to fill in the hessian sums from the counts
  // before anyone reads them.
  for (const std::size_t r : rows) {
    const double gr = g[r];
    for (std::size_t k = 0; k < Group; ++k) {
      Accumulator& a = hist[k][codes[k][r]];
      const double yg = gr - a.comp_g;
      const double sg = a.g + yg;
      a.comp_g = (sg - a.g) - yg;
      a.g = sg;
      ++a.count;
    }
  }
}

// A node still to be settled. It owns rows_[begin, end), and parent is the index of the split that
// waits for its child link, with kLeaf standing for "no parent" at the root.
struct Pending {
  std::size_t begin = 0, end = 0, depth = 0;
  std::uint32_t parent = HistNode::kLeaf;
  bool is_left = false;
  std::vector<HistBin> hist;  // empty: build it
};

struct Split {
  std::size_t feature = 0, bin = 0;
  double gain = 0.0;
  bool found = false;
};

class Grower {
 public:
  // Lays all histograms end to end: bin k of feature f is at offsets_[f] + k. Features with 3, 1
  // and 5 bins give offsets 0, 3, 4, 9, the last being the total size. The binned data and
  // settings are held by reference and must outlive the Grower.
  Grower(const BinnedData& binned, std::span<const double> g, std::span<const double> h, const GrowSettings& s)
      : binned_(binned), g_(g), h_(h), s_(s), offsets_(binned.n_features + 1, 0) {
    for (std::size_t f = 0; f < binned.n_features; ++f) offsets_[f + 1] = offsets_[f] + binned.feature_bins[f].n_bins;
  }

  // Grows the tree and moves it out, so a Grower serves for one tree. The unit-hessian test looks
  // at the sampled rows alone, as no other row is ever summed.
  HistTree grow(std::span<const std::size_t> samples, std::span<double> row_values) {
    row_values_ = row_values;
    unit_hessians_ = std::all_of(samples.begin(), samples.end(), [&](std::size_t r) { return h_[r] == 1.0; });
    rows_.assign(samples.begin(), samples.end());
    scratch_.resize(rows_.size());
    std::vector<Pending> stack;
    stack.push_back(Pending{0, rows_.size(), 0, HistNode::kLeaf, false, {}});
    while (!stack.empty()) {
      // The node is moved out before the pop because step pushes onto the same stack, which may
      // reallocate and would leave a reference dangling.
      Pending node = std::move(stack.back());
      stack.pop_back();
      step(std::move(node), stack);
    }
    return std::move(tree_);
  }

 private:
  // Adds a node and links it into its parent, which must therefore be in the tree already. The
  // ranges of the leaves together cover the sampled rows once, so each sampled row's slot is
  // written once, while slots of unsampled rows keep whatever they held before.
  void append(const HistNode& node, const Pending& p) {
    const auto index = static_cast<std::uint32_t>(tree_.size());
    if (node.is_leaf() && !row_values_.empty()) {
      for (std::size_t i = p.begin; i < p.end; ++i) row_values_[rows_[i]] = node.value;
    }
    tree_.push_back(node);
    if (p.parent != HistNode::kLeaf) (p.is_left ? tree_[p.parent].left : tree_[p.parent].right) = index;
  }

  std::vector<HistBin> histograms(std::size_t begin, std::size_t end) const {
    const std::span<const std::size_t> rows(rows_.data() + begin, end - begin);
    std::vector<Accumulator> sums(offsets_.back());
    // Rounds up, so 10 features make groups of 4, 4 and 2. A group writes only to the slices of
    // sums that belong to its own features, which is why the groups can run at the same time
    // without a lock.
    const std::size_t d = binned_.n_features, groups = (d + kGroup - 1) / kGroup;
    const auto group = [&](std::size_t gi) {
      const std::size_t lo = gi * kGroup, count = std::min(kGroup, d - lo);
      const std::uint8_t* codes[kGroup];
      Accumulator* hist[kGroup];
      for (std::size_t k = 0; k < count; ++k) {
        codes[k] = binned_.codes[lo + k].data();
        hist[k] = sums.data() + offsets_[lo + k];
      }
      if (unit_hessians_) {
        // Maps the run-time group size to a compile-time one, so the inner loop over features has
        // a fixed length. A new kGroup needs matching cases here and in the switch below, since
        // default handles a single feature.
        switch (count) {
          case 4: return accumulate_group_unit<4>(codes, hist, g_, rows);
          case 3: return accumulate_group_unit<3>(codes, hist, g_, rows);
          case 2: return accumulate_group_unit<2>(codes, hist, g_, rows);
          default: return accumulate_group_unit<1>(codes, hist, g_, rows);
        }
      }
      switch (count) {
        case 4: return accumulate_group<4>(codes, hist, g_, h_, rows);
        case 3: return accumulate_group<3>(codes, hist, g_, h_, rows);
        case 2: return accumulate_group<2>(codes, hist, g_, h_, rows);
        default: return accumulate_group<1>(codes, hist, g_, h_, rows);
      }
    };
    if (rows.size() * d >= kParallelHistogramWork && groups > 1) {
      ensemble::kit::run_indexed(groups, group);
    } else {
      for (std::size_t gi = 0; gi < groups; ++gi) group(gi);
    }
    std::vector<HistBin> out(sums.size());
    for (std::size_t k = 0; k < sums.size(); ++k) {
      const double h = unit_hessians_ ? static_cast<double>(sums[k].count) : sums[k].h;
      out[k] = HistBin{sums[k].g, h, sums[k].count};
    }
    return out;
  }

  static constexpr std::size_t kGroup = 4;

  // Sweeps each feature's bins from the left, keeping running left sums and taking the right side
  // as the node total minus them. For gradients -1, -1 | 1, 1 with unit hessians and lambda 0, the
  // left scores 4/2 = 2, the right 4/2 = 2 and the parent 0, so the gain is 4. The side values are
  // 1 and -1, so constraint 1 would reject this split and constraint 2 would accept it.
  Split best_split(const std::vector<HistBin>& hist, std::size_t n, double G, double H) const {
    const double lambda = s_.l2_regularization;
    const std::uint64_t least = s_.min_samples_leaf;
    const double parent = G * G / (H + lambda);
    Split best;
    for (std::size_t f = 0; f < binned_.n_features; ++f) {
      const std::size_t bins = binned_.feature_bins[f].n_bins;
      if (bins < 2) continue;
      const auto* constraints = s_.monotone_constraints;
      const std::uint8_t c = constraints != nullptr && f < constraints->size() ? (*constraints)[f] : 0;
      double gl = 0.0, hl = 0.0;
      std::uint32_t nl = 0;
      const HistBin* h = hist.data() + offsets_[f];
      // Stops before the last bin, because a split there would put all the rows on the left.
      for (std::size_t k = 0; k + 1 < bins; ++k) {
        gl += h[k].sum_gradients;
        hl += h[k].sum_hessians;
        nl += h[k].count;
        const std::size_t nr = n - nl;
        if (nl < least || nr < least || nl == 0 || nr == 0) continue;
        const double gr = G - gl, hr = H - hl;
        if (c == 1 || c == 2) {
          const double vl = -gl / (hl + lambda), vr = -gr / (hr + lambda);
          if ((c == 1 && vl > vr) || (c == 2 && vr > vl)) continue;
        }
        const double gain = gl * gl / (hl + lambda) + gr * gr / (hr + lambda) - parent;
        // Strict comparison keeps the earliest of equal gains. A NaN gain compares false and is
        // never chosen.
        if (gain > (best.found ? best.gain : 0.0)) best = Split{f, k, gain, true};
      }
    }
    return best;
  }

  // Settles one node. G and H are summed again from the rows, not read from the histogram, so
  // rounding left by histogram subtraction does not reach the node's value.
  void step(Pending node, std::vector<Pending>& stack) {
    const std::size_t n = node.end - node.begin;
    double G = 0.0, H = 0.0;
    for (std::size_t i = node.begin; i < node.end; ++i) {
      G += g_[rows_[i]];
      H += h_[rows_[i]];
    }
    const double value = -G / (H + s_.l2_regularization);
    HistNode leaf;
    leaf.value = value;
    // Comparing with n / 2 avoids doubling min_samples_leaf, which could overflow. With n = 5, a
    // minimum of 3 makes a leaf (3 > 2) and a minimum of 2 may still split.
    if (node.depth >= s_.max_depth || s_.min_samples_leaf > n / 2 || n < 2) return append(leaf, node);
    // True for the root, since children are pushed with their histograms filled.
    if (node.hist.empty()) node.hist = histograms(node.begin, node.end);
    const Split split = best_split(node.hist, n, G, H);
    if (!split.found) return append(leaf, node);
    // Stable partition: the left rows, then the right ones, each in order.
    const std::vector<std::uint8_t>& codes = binned_.codes[split.feature];
    // Left rows are compacted in place, which is sound because left never gets ahead of i. Right
    // rows wait in scratch_ and are copied behind them afterwards.
    std::size_t left = node.begin, right = 0;
    for (std::size_t i = node.begin; i < node.end; ++i) {
      const std::size_t r = rows_[i];
      if (codes[r] <= split.bin) {
        rows_[left++] = r;
      } else {
        scratch_[right++] = r;
      }
    }
    std::copy(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(right),
              rows_.begin() + static_cast<std::ptrdiff_t>(left));
    HistNode node_split;
    node_split.feature = static_cast<std::uint32_t>(split.feature);
    node_split.threshold_bin = static_cast<std::uint8_t>(split.bin);
    // Read before append, while the tree size is still the index this split is about to get. Both
    // children store it as their parent.
    const auto p = static_cast<std::uint32_t>(tree_.size());
    append(node_split, node);
    const std::size_t nl = left - node.begin, nr = node.end - left;
    Pending lhs{node.begin, left, node.depth + 1, p, true, {}};
    Pending rhs{left, node.end, node.depth + 1, p, false, {}};
    // References, so lhs and rhs are filled in whichever role they play. A split of 100 rows into
    // 30 and 70 scans 30 rows and gets the other histogram by subtraction, which needs node.hist
    // to cover exactly the rows of both children.
    Pending& smaller = nl <= nr ? lhs : rhs;
    Pending& larger = nl <= nr ? rhs : lhs;
    smaller.hist = histograms(smaller.begin, smaller.end);
    larger.hist = std::move(node.hist);
    for (std::size_t k = 0; k < larger.hist.size(); ++k) {
      larger.hist[k].sum_gradients -= smaller.hist[k].sum_gradients;
      larger.hist[k].sum_hessians -= smaller.hist[k].sum_hessians;
      larger.hist[k].count -= smaller.hist[k].count;
    }
    // The right child goes in first so that the left one is popped next, and its whole subtree is
    // finished before the right child is appended.
    stack.push_back(std::move(rhs));
    stack.push_back(std::move(lhs));
  }

  const BinnedData& binned_;
  std::span<const double> g_, h_;
  const GrowSettings& s_;
  std::vector<std::size_t> offsets_;
  // rows_ is the row permutation that the node ranges index. scratch_ has the same length, so it
  // can hold the right side of any partition.
  std::vector<std::size_t> rows_, scratch_;
  std::span<double> row_values_;
  bool unit_hessians_ = false;
  HistTree tree_;
};

}  // namespace

// Counts the thresholds strictly below v, so a value equal to a threshold falls in the lower bin:
// thresholds 1 and 3 give 1 -> 0, 2 -> 1, 3 -> 1 and 4 -> 2.
std::uint8_t code_of(const FeatureBins& bins, double v) noexcept {
  const auto it = std::lower_bound(bins.thresholds.begin(), bins.thresholds.end(), v);
  return static_cast<std::uint8_t>(it - bins.thresholds.begin());
}

BinnedData bin_features(MatrixView x, std::uint8_t max_bins, bool uniform_bins) {
  BinnedData out;
  out.n_samples = x.rows();
  out.n_features = x.cols();
  out.codes.resize(x.cols());
  out.feature_bins.resize(x.cols());
  // Both vectors are sized beforehand, so each task fills its own slot and nothing is reallocated
  // under another task.
  ensemble::kit::run_indexed(x.cols(), [&](std::size_t f) {
    out.feature_bins[f] = bin_one(x, f, max_bins, uniform_bins, out.codes[f]);
  });
  return out;
}

std::vector<std::vector<std::uint8_t>> bin_rows(MatrixView x, const std::vector<FeatureBins>& bins) {
  std::vector<std::vector<std::uint8_t>> codes(bins.size());
  ensemble::kit::run_indexed(bins.size(), [&](std::size_t f) {
    codes[f].resize(x.rows());
    const FeatureBins& b = bins[f];
    for (std::size_t r = 0; r < x.rows(); ++r) {
      const double v = x(r, f);
      // n_bins - 1 is the same e that bin_one gave to NaN in training. Without has_missing a NaN
      // falls through to code_of, where every "threshold < NaN" is false and the code is 0.
      codes[f][r] = std::isnan(v) && b.has_missing ? static_cast<std::uint8_t>(b.n_bins - 1) : code_of(b, v);
    }
  });
  return codes;
}

std::vector<HistBin> build_histogram(std::span<const std::uint8_t> codes, std::span<const double> gradients,
                                     std::span<const double> hessians, std::span<const std::size_t> samples,
                                     std::size_t n_bins) {
  std::vector<Accumulator> sums(n_bins);
  // Codes index sums unchecked, so each sampled row's code must be below n_bins.
  for (const std::size_t i : samples) accumulate(sums[codes[i]], gradients[i], hessians[i]);
  std::vector<HistBin> out(n_bins);
  for (std::size_t k = 0; k < n_bins; ++k) out[k] = HistBin{sums[k].g, sums[k].h, sums[k].count};
  return out;
}

HistTree grow_tree(const BinnedData& binned, std::span<const double> gradients, std::span<const double> hessians,
                   std::span<const std::size_t> samples, const GrowSettings& settings,
                   std::span<double> row_values) {
  return Grower(binned, gradients, hessians, settings).grow(samples, row_values);
}

double evaluate_tree(const HistTree& tree, const std::vector<std::vector<std::uint8_t>>& codes,
                     std::size_t row) noexcept {
  // The walk ends because children are appended after their parent, so the index grows at every
  // step.
  std::size_t i = 0;
  while (!tree[i].is_leaf()) {
    const HistNode& node = tree[i];
    i = codes[node.feature][row] <= node.threshold_bin ? node.left : node.right;
  }
  return tree[i].value;
}

}  // namespace quorvel::ml::boosting
