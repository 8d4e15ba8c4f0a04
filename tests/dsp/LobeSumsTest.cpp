// The band's one pass over a trace's bins: the sums of its blocks, from
// which any run's sum is read, and its highest bin. The same file is built
// twice, once as the product runs on this processor and once with the SSE
// pass that processors without AVX2 run.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "dsp/LobeSums.h"

// The band's one pass: a run's sum from the blocks is the run's own sum
// wherever its ends fall (inside one block, on a boundary, across many),
// weighted too, and the highest bin is the first of equal ones even when
// a later block holds the same value.
TEST(BandBlocks, RunsReadAsTheirOwnSumsAndTheHighestIsTheFirstOfEqualOnes) {
  constexpr int kBins = 5000, kFirst = 37, kLast = 4321;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  std::vector<float> power(kBins), gains(kBins);
  for (int k = 0; k < kBins; ++k) {
    power[static_cast<size_t>(k)] = 1e-6f * level(random);
    gains[static_cast<size_t>(k)] = level(random);
  }
  power[3000] = power[1000] = 2.0f;  // two equal highest bins, in other blocks
  power[10] = 5.0f;                  // higher, but outside the band
  dsp::BandBlocks blocks;
  blocks.configure(kFirst, kLast, true);
  EXPECT_EQ(blocks.scan(power.data(), gains.data()), 1000);
  const int B = dsp::BandBlocks::kBlockBins;
  const std::pair<int, int> runs[] = {{kFirst, kLast},          {kFirst, kFirst},         {kFirst + B - 1, kFirst + B},
                                      {kFirst + B, kFirst + 3 * B - 1}, {100, 120},    {500, 4000},
                                      {0, 60},                  {4300, 4999},             {2000, 1999}};
  for (const auto& [from, to] : runs) {
    const int a = std::max(from, kFirst), b = std::min(to, kLast);
    const double plain = dsp::binSum(power.data(), a, b);
    const double weighted = dsp::weightedBinSum(power.data(), gains.data(), a, b);
    EXPECT_NEAR(blocks.sum(power.data(), from, to), plain, 1e-6 * plain + 1e-30) << from << "-" << to;
    EXPECT_NEAR(blocks.weightedSum(power.data(), gains.data(), from, to), weighted, 1e-6 * weighted + 1e-30)
        << from << "-" << to;
  }
  // Without gains the plain sums still hold.
  dsp::BandBlocks unweighted;
  unweighted.configure(kFirst, kLast, false);
  EXPECT_EQ(unweighted.scan(power.data(), nullptr), 1000);
  const double plain = dsp::binSum(power.data(), 500, 4000);
  EXPECT_NEAR(unweighted.sum(power.data(), 500, 4000), plain, 1e-6 * plain);
}

// The highest bin wherever it lies: the band's first bin, a block's first
// or last, the bins past the last whole group of lanes, each of several
// band lengths; a band of fewer bins than one group; and a band that begins
// with a NaN, which no comparison passes, still names a bin of the band.
TEST(BandBlocks, FindsTheHighestBinWhereverItLies) {
  constexpr int kBins = 4096;
  const int B = dsp::BandBlocks::kBlockBins;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  std::vector<float> noise(kBins);
  for (float& p : noise) p = level(random);
  for (const auto& [first, last] : {std::pair{5, 5 + 3 * B - 1}, std::pair{3, 3000}, std::pair{40, 40 + 2 * B + 31},
                                    std::pair{9, 30}}) {
    dsp::BandBlocks blocks;
    blocks.configure(first, last, false);
    for (const int at : {first, first + B - 1, first + B, last - 31, last - 1, last, (first + last) / 2}) {
      if (at < first || at > last) continue;
      std::vector<float> power = noise;
      power[static_cast<size_t>(at)] = 2.0f;
      EXPECT_EQ(blocks.scan(power.data(), nullptr), at) << first << "-" << last << " at " << at;
      EXPECT_NEAR(blocks.sum(power.data(), first, last), dsp::binSum(power.data(), first, last), 1e-3);
    }
  }
  std::vector<float> power = noise;
  power[3] = std::numeric_limits<float>::quiet_NaN();
  dsp::BandBlocks blocks;
  blocks.configure(3, 3000, false);
  const int found = blocks.scan(power.data(), nullptr);
  EXPECT_GE(found, 3);
  EXPECT_LE(found, 3000);
}
