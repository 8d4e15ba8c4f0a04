#include "dsp/LobeSums.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

namespace dsp {

namespace {

// The step in bins at which the amplitude response is searched for its
// first null.
constexpr double kNullSearchStep = 1.0 / 64;

// Four floats, one SSE register.
using Quad = float __attribute__((vector_size(16)));

Quad load(const float* p) noexcept {
  Quad q;
  std::memcpy(&q, p, sizeof q);
  return q;
}

}  // namespace

double powerDecibels(double ratio) noexcept {
  return ratio > 0 ? 10 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

double mainLobeHalfWidth(const WindowResponse& response) noexcept {
  for (double x = kNullSearchStep; x < response.imageReach(); x += kNullSearchStep)
    if (response.relativeAmplitude(x) <= 0) return x;
  return response.imageReach();
}

LobeSpan LobeLayout::lobeAt(double bin) const noexcept {
  LobeSpan s;
  s.first = std::max(0, static_cast<int>(std::ceil(bin - reach)));
  s.last = std::min(bins - 1, static_cast<int>(std::floor(bin + reach)));
  return s;
}

double LobeLayout::noiseBeside(const float* power, LobeSpan span, const LobeSpan* spans, int count) const noexcept {
  // The nearest spans below and above this one bound the bins beside it.
  int below = first, above = last;
  for (int i = 0; i < count; ++i) {
    if (spans[i].last < span.first) below = std::max(below, spans[i].last + 1);
    if (spans[i].first > span.last) above = std::min(above, spans[i].first - 1);
  }
  const int width = 2 * reach;
  double sum = 0;
  int n = 0;
  auto take = [&](int from, int to) {
    if (to < from) return;
    sum += binSum(power, from, to);
    n += to - from + 1;
  };
  take(std::max(below, span.first - width), std::min(span.first - 1, last));
  take(std::max(span.last + 1, first), std::min(above, span.last + width));
  return n > 0 ? sum / n : -1;
}

double lobeSum(const float* power, LobeSpan span) noexcept { return binSum(power, span.first, span.last); }

// Sixteen partial sums in float break the chain of additions, each waiting
// for the last, that one running sum would be, and vectorise; each adds at
// most 16 bins before the block's total goes into the double sum, so the
// sum keeps a relative error near 10⁻⁶ (below 10⁻⁵ dB) over any band.
constexpr int kLanes = 16;
constexpr int kBlock = kLanes * 16;

namespace {

// Sixteen lanes in four vectors, named one by one (in an array the compiler
// keeps them on the stack, a load and a store around every addition), and
// their total in double as a tree rather than a chain.
struct Lanes {
  Quad a{}, b{}, c{}, d{};
  void add(const float* p) noexcept {
    a += load(p);
    b += load(p + 4);
    c += load(p + 8);
    d += load(p + 12);
  }
  void addWeighted(const float* p, const float* g, const float* h) noexcept {
    a += load(g) * load(h) * load(p);
    b += load(g + 4) * load(h + 4) * load(p + 4);
    c += load(g + 8) * load(h + 8) * load(p + 8);
    d += load(g + 12) * load(h + 12) * load(p + 12);
  }
  void addWeighted(const float* p, const float* g) noexcept {
    a += load(g) * load(p);
    b += load(g + 4) * load(p + 4);
    c += load(g + 8) * load(p + 8);
    d += load(g + 12) * load(p + 12);
  }
  double total() const noexcept {
    const Quad q = (a + b) + (c + d);
    return (double(q[0]) + double(q[1])) + (double(q[2]) + double(q[3]));
  }
};

}  // namespace

double binSum(const float* power, int first, int last) noexcept {
  double sum = 0;
  int k = first;
  while (k + kLanes - 1 <= last) {
    const int end = std::min(k + kBlock, last + 1);
    Lanes part;
    for (; k + kLanes <= end; k += kLanes) part.add(power + k);
    sum += part.total();
  }
  // The rest, fewer than sixteen, on two chains.
  double odd = 0;
  for (; k + 1 <= last; k += 2) {
    sum += power[k];
    odd += power[k + 1];
  }
  if (k <= last) sum += power[k];
  return sum + odd;
}

double weightedBinSum(const float* power, const float* gains, int first, int last) noexcept {
  double sum = 0;
  int k = first;
  while (k + kLanes - 1 <= last) {
    const int end = std::min(k + kBlock, last + 1);
    Lanes part;
    for (; k + kLanes <= end; k += kLanes) part.addWeighted(power + k, gains + k);
    sum += part.total();
  }
  for (; k <= last; ++k) sum += static_cast<double>(gains[k]) * power[k];
  return sum;
}

double weightedBinSum(const float* power, const float* gains, const float* more, int first, int last) noexcept {
  double sum = 0;
  int k = first;
  while (k + kLanes - 1 <= last) {
    const int end = std::min(k + kBlock, last + 1);
    Lanes part;
    for (; k + kLanes <= end; k += kLanes) part.addWeighted(power + k, gains + k, more + k);
    sum += part.total();
  }
  for (; k <= last; ++k) sum += static_cast<double>(gains[k] * more[k]) * power[k];
  return sum;
}

void BandBlocks::configure(int first, int last, bool weighted) {
  first_ = first;
  last_ = last;
  const size_t blocks = last >= first ? static_cast<size_t>((last - first) / kBlockBins + 1) : 0;
  sums_.assign(blocks, 0.0);
  weighted_.assign(weighted ? blocks : 0, 0.0);
}

namespace {

// Eight floats, for the AVX2 pass.
using Oct = float __attribute__((vector_size(32)));

// A vector of ints as wide as V, for each lane's block.
template <class V>
struct IndexVector;
template <>
struct IndexVector<Quad> {
  using type = int __attribute__((vector_size(16)));
};
template <>
struct IndexVector<Oct> {
  using type = int __attribute__((vector_size(32)));
};

// The band's pass: each block's sum into sums, and with FindHighest the
// block that first holds the band's highest value (in *highest). Four
// vectors of lanes, so that no addition or maximum waits on the one before
// it (each takes four cycles to finish and one to start), each lane adding
// at most kBlockBins / 16 bins. The lanes' total is a tree, as binSum's is.
template <bool FindHighest, class V>
[[gnu::always_inline]] inline int blockPass(const float* power, int first, int last, double* sums, size_t blocks,
                                            int blockBins, float* highest) noexcept {
  constexpr int kWidth = sizeof(V) / sizeof(float), kStep = 4 * kWidth;
  using Index = typename IndexVector<V>::type;
  // The highest value so far in each lane, and the first block to hold it:
  // kept in vectors and reduced once at the end, since a reduction per block
  // is a chain of maxima that costs more than the block's bins.
  const V none = V{} - std::numeric_limits<float>::infinity();
  V top = V{} + power[first];
  Index topBlock{};
  int k = first;
  for (size_t block = 0; block < blocks; ++block) {
    const int from = first + static_cast<int>(block) * blockBins;
    const int to = std::min(from + blockBins - 1, last);
    V s0{}, s1{}, s2{}, s3{};
    V t0 = none, t1 = none, t2 = none, t3 = none;
    for (k = from; k + kStep - 1 <= to; k += kStep) {
      V p0, p1, p2, p3;
      std::memcpy(&p0, power + k, sizeof p0);
      std::memcpy(&p1, power + k + kWidth, sizeof p1);
      std::memcpy(&p2, power + k + 2 * kWidth, sizeof p2);
      std::memcpy(&p3, power + k + 3 * kWidth, sizeof p3);
      s0 += p0;
      s1 += p1;
      s2 += p2;
      s3 += p3;
      if constexpr (FindHighest) {
        t0 = p0 > t0 ? p0 : t0;
        t1 = p1 > t1 ? p1 : t1;
        t2 = p2 > t2 ? p2 : t2;
        t3 = p3 > t3 ? p3 : t3;
      }
    }
    const V s = (s0 + s1) + (s2 + s3);
    float q[4];
    for (int i = 0; i < 4; ++i) q[i] = kWidth == 8 ? s[i] + s[i + kWidth / 2] : s[i];
    double sum = (double(q[0]) + q[1]) + (double(q[2]) + q[3]);
    for (int rest = k; rest <= to; ++rest) sum += power[rest];
    sums[block] = sum;
    if constexpr (FindHighest) {
      const V t01 = t0 > t1 ? t0 : t1, t23 = t2 > t3 ? t2 : t3;
      const V tops = t01 > t23 ? t01 : t23;
      const Index higher = tops > top;
      topBlock = higher ? (Index{} + static_cast<int>(block)) : topBlock;
      top = higher ? tops : top;
    }
  }
  if constexpr (FindHighest) {
    float best = top[0];
    for (int i = 1; i < kWidth; ++i) best = std::max(best, top[i]);
    // The first block of the lanes that hold it; block 0 where none does
    // (a band that begins with a NaN, which no comparison passes).
    int bestBlock = std::numeric_limits<int>::max();
    for (int i = 0; i < kWidth; ++i)
      if (top[i] == best) bestBlock = std::min(bestBlock, topBlock[i]);
    if (bestBlock == std::numeric_limits<int>::max()) bestBlock = 0;
    // The last block's bins past its last whole group of lanes.
    for (; k <= last; ++k)
      if (power[k] > best) {
        best = power[k];
        bestBlock = static_cast<int>(blocks) - 1;
      }
    *highest = best;
    return bestBlock;
  }
  return 0;
}

// At 8192 bins the pass is bound by its instructions, so a processor with
// AVX2 takes eight bins per instruction; the others four, in SSE registers
// (eight-float vectors there would go through memory). The two may differ
// in a sum's last bits, the lanes being different.
template <bool FindHighest>
__attribute__((target("avx2"))) int blockPassAvx2(const float* power, int first, int last, double* sums,
                                                  size_t blocks, int blockBins, float* highest) noexcept {
  return blockPass<FindHighest, Oct>(power, first, last, sums, blocks, blockBins, highest);
}

template <bool FindHighest>
int blockPassSse(const float* power, int first, int last, double* sums, size_t blocks, int blockBins,
                 float* highest) noexcept {
  return blockPass<FindHighest, Quad>(power, first, last, sums, blocks, blockBins, highest);
}

#ifdef SPECAN_LOBE_SUMS_WITHOUT_AVX2
const bool kHasAvx2 = false;  // the tests' build of the SSE pass
#else
// Asked once, at load; the detection is run first, as a constructor may
// come before libgcc's.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif
template <bool FindHighest>
int blockSums(const float* power, int first, int last, double* sums, size_t blocks, int blockBins,
              float* highest) noexcept {
  return kHasAvx2 ? blockPassAvx2<FindHighest>(power, first, last, sums, blocks, blockBins, highest)
                  : blockPassSse<FindHighest>(power, first, last, sums, blocks, blockBins, highest);
}

}  // namespace

template <bool FindHighest>
int BandBlocks::pass(const float* power, const float* gains) noexcept {
  if (last_ < first_) return first_;
  static_assert(kBlockBins % 32 == 0 && kBlockBins % kLanes == 0);
  if (gains && !weighted_.empty())
    for (size_t block = 0; block < weighted_.size(); ++block) {
      const int from = first_ + static_cast<int>(block) * kBlockBins;
      weighted_[block] = weightedBinSum(power, gains, from, std::min(from + kBlockBins - 1, last_));
    }
  if constexpr (!FindHighest) {
    blockSums<false>(power, first_, last_, sums_.data(), sums_.size(), kBlockBins, nullptr);
    return first_;
  }
  float highest = 0;
  const int highestBlock =
      blockSums<true>(power, first_, last_, sums_.data(), sums_.size(), kBlockBins, &highest);
  // The first block to hold the highest value holds its first bin.
  const int from = first_ + highestBlock * kBlockBins, to = std::min(from + kBlockBins - 1, last_);
  for (int k = from; k <= to; ++k)
    if (power[k] == highest) return k;
  return from;
}

template int BandBlocks::pass<true>(const float*, const float*) noexcept;
template int BandBlocks::pass<false>(const float*, const float*) noexcept;

template <bool Weighted>
double BandBlocks::runSum(const std::vector<double>& blocks, const float* power, const float* gains, int from,
                          int to) const noexcept {
  from = std::max(from, first_);
  to = std::min(to, last_);
  if (to < from) return 0.0;
  auto direct = [&](int a, int b) { return Weighted ? weightedBinSum(power, gains, a, b) : binSum(power, a, b); };
  const int a = (from - first_) / kBlockBins, b = (to - first_) / kBlockBins;
  if (a == b) return direct(from, to);
  // The head of block a, the whole blocks between, the tail in block b.
  double sum = direct(from, first_ + (a + 1) * kBlockBins - 1);
  for (int block = a + 1; block < b; ++block) sum += blocks[static_cast<size_t>(block)];
  return sum + direct(first_ + b * kBlockBins, to);
}

double BandBlocks::sum(const float* power, int from, int to) const noexcept {
  return runSum<false>(sums_, power, nullptr, from, to);
}

double BandBlocks::weightedSum(const float* power, const float* gains, int from, int to) const noexcept {
  return runSum<true>(weighted_, power, gains, from, to);
}

}  // namespace dsp
