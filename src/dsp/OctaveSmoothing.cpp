#include "dsp/OctaveSmoothing.h"

#include <algorithm>
#include <cmath>

namespace dsp {

bool isSmoothingFraction(int n) noexcept {
  switch (n) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 12:
    case 24:
    case 48:
      return true;
    default:
      return false;
  }
}

OctaveSmoothing::OctaveSmoothing(int capacity) { grow(capacity); }

void OctaveSmoothing::grow(int bins) {
  const auto size = static_cast<size_t>(std::max(bins, 0)) + 1;
  if (head_.size() < size) {
    head_.resize(size);
    tail_.resize(size);
    values_.resize(size);
    inverseWidth_.resize(size);
    segments_.resize(size / kSegment + 2);
  }
}

void OctaveSmoothing::configure(int n, int bins, [[maybe_unused]] double binsPerHertz) noexcept {
  n_ = isSmoothingFraction(n) ? n : 0;
  bins_ = std::max(bins, 0);
  below_ = n_ ? std::pow(2.0, -0.5 / n_) : 1.0;
  above_ = n_ ? std::pow(2.0, 0.5 / n_) : 1.0;
  grow(bins_);
  if (n_ == 0) return;
  // The widths are the same from trace to trace: the division is done once.
  const double top = bins_ - 0.5;
  for (int k = 1; k < bins_; ++k)
    inverseWidth_[static_cast<size_t>(k)] = static_cast<float>(1.0 / (std::min(k * above_, top) - k * below_));
}

void OctaveSmoothing::runningSums(const float* v, int bins, bool perBin) const noexcept {
  // Each segment's heads and tails, plain sums of a few bins (the segments'
  // short chains overlap), and the compensated running sum of the segments'
  // totals (Knuth's two-sum: sum + error is exact to twice double precision).
  double* head = head_.data();
  double* tail = tail_.data();
  RunningSum* segments = segments_.data();
  segments[0] = {0.0, 0.0};
  double s = 0.0, e = 0.0;
  for (int first = 0, segment = 0; first < bins; first += kSegment, ++segment) {
    const int end = std::min(first + kSegment, bins);
    if (perBin) {
      double up = 0.0, down = 0.0;
      for (int j = first; j < end; ++j) {
        head[j] = up;
        up += v[j];
      }
      for (int j = end - 1; j >= first; --j) {
        tail[j] = down;
        down += v[j];
      }
    }
    // The segment's total on four chains rather than one, the same for
    // both passes.
    double up;
    if (end - first == kSegment) {
      double part[4] = {0.0, 0.0, 0.0, 0.0};
      for (int j = 0; j < kSegment; j += 4)
        for (int u = 0; u < 4; ++u) part[u] += v[first + j + u];
      up = (part[0] + part[1]) + (part[2] + part[3]);
    } else {
      up = 0.0;
      for (int j = first; j < end; ++j) up += v[j];
    }
    const double t = s + up;
    const double back = t - s;
    e += (s - (t - back)) + (up - back);
    s = t;
    segments[segment + 1] = {s, e};
  }
}

template <class Head, class Tail>
float OctaveSmoothing::smoothed(const float* v, int k, int bins, Head head, Tail tail) const noexcept {
  // Bin k's interval [lo, hi] in positions (bin j covers [j, j + 1) here):
  // the parts of its end bins a and b inside it, and the whole bins between.
  const double top = bins - 0.5;
  const double lo = k * below_ + 0.5, hi = std::min(k * above_, top) + 0.5;
  const int a = static_cast<int>(lo);
  const int b = std::min(static_cast<int>(hi), bins - 1);
  double total;
  if (a == b) {
    total = (hi - lo) * v[a];
  } else {
    const int sa = a >> kSegmentShift, sb = b >> kSegmentShift;
    double inner;
    if (sa == sb) {
      inner = 0.0;
      for (int j = a + 1; j < b; ++j) inner += v[j];
    } else {
      const RunningSum& from = segments_[static_cast<size_t>(sa + 1)];
      const RunningSum& to = segments_[static_cast<size_t>(sb)];
      inner = tail(a) + head(b) + ((to.sum - from.sum) + (to.error - from.error));
    }
    total = (a + 1 - lo) * v[a] + inner + (hi - b) * v[b];
  }
  return static_cast<float>(total * inverseWidth_[static_cast<size_t>(k)]);
}

void OctaveSmoothing::apply(const float* in, float* out, int bins) const noexcept {
  indexed_ = nullptr;  // the running sums are this trace's now
  if (n_ == 0 || bins != bins_ || bins < 2) {
    if (in != out) std::copy(in, in + std::max(bins, 0), out);
    return;
  }
  // The bins are read after out[k] is written, so an input that is also the
  // output is read from a copy.
  const float* v = in;
  if (in == out) {
    std::copy(in, in + bins, values_.data());
    v = values_.data();
  }
  runningSums(v, bins, true);
  const double* head = head_.data();
  const double* tail = tail_.data();
  for (int k = 1; k < bins; ++k)
    out[k] = smoothed(v, k, bins, [head](int b) { return head[b]; }, [tail](int a) { return tail[a]; });
  out[0] = v[0];
}

void OctaveSmoothing::index(const float* in, int bins) const noexcept {
  indexed_ = in;
  indexedBins_ = std::max(bins, 0);
  if (n_ == 0 || bins != bins_ || bins < 2 || !in) return;
  runningSums(in, bins, false);
}

float OctaveSmoothing::at(int k) const noexcept {
  const float* v = indexed_;
  const int bins = indexedBins_;
  if (!v || k < 0 || k >= bins) return 0.0f;
  if (n_ == 0 || bins != bins_ || bins < 2 || k == 0) return v[k];
  // The sums apply() keeps per bin, added in the same order: the head from
  // the segment's first bin up, the tail from its last bin down.
  auto head = [v](int b) {
    double up = 0.0;
    for (int j = b & ~(kSegment - 1); j < b; ++j) up += v[j];
    return up;
  };
  auto tail = [v, bins](int a) {
    double down = 0.0;
    for (int j = std::min((a | (kSegment - 1)) + 1, bins) - 1; j > a; --j) down += v[j];
    return down;
  };
  return smoothed(v, k, bins, head, tail);
}

double OctaveSmoothing::widthAt(int k) const noexcept {
  if (n_ == 0 || k <= 0 || k >= bins_) return 1.0;
  return 1.0 / inverseWidth_[static_cast<size_t>(k)];
}

}  // namespace dsp
