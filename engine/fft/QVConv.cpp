// What both FFT forms of the convolution state share: loading a response and
// the partitioned overlap-save algorithm. The FFT steps themselves are in
// QVConvVdsp.cpp and fft/QVConvPortable.cpp.
#include "QVConv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "../QVBuffer.h"

namespace qv {

QV_CONV_OPEN

namespace {

// The response length used: the whole buffer, at most 10 seconds of it, and at
// least one sample. Compared in double so no rate can overflow the int.
int impulseLength(int frames, double rate) {
  const double cap = ConvState::kMaxSeconds * rate;
  int length = frames;
  if (!(cap >= frames)) length = cap >= 1.0 ? static_cast<int>(cap) : 0;
  return std::max(length, 1);
}

// Sample i of a channel, 0 past its end.
float sampleAt(const std::vector<float>& x, int i) { return static_cast<size_t>(i) < x.size() ? x[i] : 0.0f; }

// The Web Audio convolver normalisation (gain calibration 0.00125 at 44100 Hz,
// minimum power 1.25e-4) times 2^-12, which undoes the x2 of every forward
// transform and the x1024 of the inverse.
float normalisedScale(const Buffer& ir, int length, int channels) {
  double sum = 0.0;
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < length; ++i) {
      const double v = sampleAt(ir.data[c], i);
      sum += v * v;
    }
  const double power = std::sqrt(sum / std::max(1.0, static_cast<double>(length) * channels));
  double s = std::isfinite(power) ? (1.0 / power) * 0.00125 * 44100.0 : 441000.0;
  if (power < 1.25e-4) s = 441000.0;
  return static_cast<float>(s / ir.sampleRate) * (1.0f / 4096.0f);
}

}  // namespace

bool ConvState::load(const Buffer* ir, bool normalize) {
  if (!ir || !setup) return false;
  const int channels = ir->channels > 1 ? 2 : 1;
  const int length = impulseLength(ir->frames, ir->sampleRate);
  scale = normalize ? normalisedScale(*ir, length, channels) : 1.0f / 4096.0f;
  loadChan(left, ir->data[0], length);
  loadChan(right, ir->data[channels > 1 ? 1 : 0], length);
  sharedSpectra = left.parts;  // both rings start as zeros
  return true;
}

void ConvState::loadChan(Chan& c, const std::vector<float>& x, int length) {
  c.parts = (length + kBlock - 1) / kBlock;
  const size_t n = static_cast<size_t>(c.parts) * kBlock;
  c.irRe.assign(n, 0.0f);
  c.irIm.assign(n, 0.0f);
  c.specRe.assign(n, 0.0f);
  c.specIm.assign(n, 0.0f);
  c.window.assign(kSize, 0.0f);
  c.out.assign(kBlock, 0.0f);
  c.pos = 0;
  // Each partition is 512 samples of the response followed by 512 zeros;
  // `work` is free to stage them until the state starts running.
  for (int p = 0; p < c.parts; ++p) {
    std::fill(work.begin(), work.end(), 0.0f);
    for (int j = 0; j < kBlock; ++j) {
      const int i = p * kBlock + j;
      work[j] = i < length ? sampleAt(x, i) : 0.0f;
    }
    const int at = p * kBlock;
    forward(work.data(), c.irRe.data() + at, c.irIm.data() + at);
  }
  std::fill(work.begin(), work.end(), 0.0f);
}

void ConvState::run(const float* inL, const float* inR, float* outL, float* outR, int n) {
  if (!loaded()) {
    std::fill(outL, outL + n, 0.0f);
    std::fill(outR, outR + n, 0.0f);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int k = count;
    outL[i] = left.out[k];
    outR[i] = right.out[k];
    left.window[kBlock + k] = inL[i];
    right.window[kBlock + k] = inR[i];
    count = k + 1;
    if (count == kBlock) {
      // A mono input (or a stereo one with equal channels) leaves the two
      // windows the same, bit for bit, and so their spectra.
      const bool same =
          left.parts == right.parts && std::memcmp(left.window.data(), right.window.data(), sizeof(float) * kSize) == 0;
      if (same) {
        partitionBoth();
      } else {
        sharedSpectra = 0;
        partition(left);
        partition(right);
      }
      for (Chan* c : {&left, &right}) std::copy(c->window.begin() + kBlock, c->window.end(), c->window.begin());
      count = 0;
    }
  }
}

void ConvState::partition(Chan& c) {
  if (c.parts <= 0) return;
  c.pos = (c.pos + c.parts - 1) % c.parts;  // the ring moves back one slot
  const int newest = c.pos * kBlock;
  forward(c.window.data(), c.specRe.data() + newest, c.specIm.data() + newest);

  std::fill(accRe.begin(), accRe.end(), 0.0f);
  std::fill(accIm.begin(), accIm.end(), 0.0f);
  // Input spectrum i blocks old meets response partition i.
  int slot = c.pos;
  for (int i = 0; i < c.parts; ++i) {
    const int s = slot * kBlock;
    const int h = i * kBlock;
    multiplyAdd(c.specRe.data() + s, c.specIm.data() + s, c.irRe.data() + h, c.irIm.data() + h);
    if (++slot == c.parts) slot = 0;
  }
  inverse(c.out.data());
}

void ConvState::partitionBoth() {
  const int parts = left.parts;
  if (parts <= 0 || right.parts != parts) return;
  left.pos = (left.pos + parts - 1) % parts;
  right.pos = (right.pos + parts - 1) % parts;
  const int newest = left.pos * kBlock;
  forward(left.window.data(), left.specRe.data() + newest, left.specIm.data() + newest);
  // The right ring keeps its own copy, for the blocks after the input turns
  // stereo again.
  const int rightNewest = right.pos * kBlock;
  std::copy_n(left.specRe.data() + newest, kBlock, right.specRe.data() + rightNewest);
  std::copy_n(left.specIm.data() + newest, kBlock, right.specIm.data() + rightNewest);
  sharedSpectra = std::min(sharedSpectra + 1, parts);

  std::fill(accRe.begin(), accRe.end(), 0.0f);
  std::fill(accIm.begin(), accIm.end(), 0.0f);
  std::fill(pairRe.begin(), pairRe.end(), 0.0f);
  std::fill(pairIm.begin(), pairIm.end(), 0.0f);
  // Each channel still adds its partitions newest first, as partition does;
  // the spectra both channels share are read once for both responses.
  int slotL = left.pos, slotR = right.pos;
  for (int i = 0; i < parts; ++i) {
    const int h = i * kBlock;
    const int sl = slotL * kBlock;
    if (i < sharedSpectra) {
      multiplyAddBoth(left.specRe.data() + sl, left.specIm.data() + sl, left.irRe.data() + h, left.irIm.data() + h,
                      right.irRe.data() + h, right.irIm.data() + h);
    } else {
      const int sr = slotR * kBlock;
      multiplyAdd(left.specRe.data() + sl, left.specIm.data() + sl, left.irRe.data() + h, left.irIm.data() + h);
      std::swap(accRe, pairRe);
      std::swap(accIm, pairIm);
      multiplyAdd(right.specRe.data() + sr, right.specIm.data() + sr, right.irRe.data() + h, right.irIm.data() + h);
      std::swap(accRe, pairRe);
      std::swap(accIm, pairIm);
    }
    if (++slotL == parts) slotL = 0;
    if (++slotR == parts) slotR = 0;
  }
  inverse(left.out.data());
  std::swap(accRe, pairRe);
  std::swap(accIm, pairIm);
  inverse(right.out.data());
  std::swap(accRe, pairRe);
  std::swap(accIm, pairIm);
}

QV_CONV_CLOSE

}  // namespace qv
