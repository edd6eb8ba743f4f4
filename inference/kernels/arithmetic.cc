/*
 * Int8 quantized kernels and the set-up helpers that feed them: the prepare functions turn float
 * scales into an int32 multiplier and a power-of-two shift through QuantizeMultiplier and derive
 * clamp bounds and padding. The convolution and fully connected kernels then accumulate in uint32,
 * so sums wrap modulo 2^32 without undefined behaviour, and pass each sum through Requantized: a
 * fixed-point rescale, plus the output offset, then a clamp. The kernels do no bounds checks of
 * their own; they rely on the shape checks (ConvShapesValid, DepthwiseShapesValid,
 * StridedSliceOutputShape) having accepted the same parameters. The remaining functions are plain
 * byte movers for reshape, concatenation, split and strided slice, plus element-wise logistic,
 * requantize and float quantization.
 */
#include "inference/kernels/arithmetic.h"

#include <gemmlowp/fixedpoint/fixedpoint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tflite {
namespace arith {
namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// Accumulations wrap modulo 2^32, as int arithmetic does in practice; doing
// them in uint32 keeps that defined.
inline uint32_t Wrap(int32_t v) { return static_cast<uint32_t>(v); }
// Converting back gives the two's-complement value, which C++20 defines as modular.
inline int32_t Unwrap(uint32_t v) { return static_cast<int32_t>(v); }

// When lo exceeds hi the result is hi.
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
  return std::min(std::max(v, lo), hi);
}

// MultiplyByQuantizedMultiplier, inlined into the kernels' loops.
inline int32_t Rescale(int32_t x, int32_t multiplier, int shift) {
  // A positive shift is applied as a left shift before the doubling high multiply, a negative one
  // as a rounding right shift after it. Example: multiplier 2^30 (0.5 in Q31), shift 1, x 100:
  // shifted is 200, the high multiply gives 200 * 2^30 / 2^31 = 100.
  const int left = shift > 0 ? shift : 0;
  const int right = shift > 0 ? 0 : -shift;
  // x * 2^left in wrapping int32 arithmetic.
  const int32_t shifted = left < 32 ? Unwrap(Wrap(x) << left) : 0;
  // QuantizeMultiplier and LogisticPrepare never give a shift below -31, so right stays in 0..31
  // for their multipliers.
  return gemmlowp::RoundingDivideByPOT(
      gemmlowp::SaturatingRoundingDoublingHighMul(shifted, multiplier), right);
}

// acc is read as a signed int32 before rescaling; lo and hi are normally the activation bounds
// from ActivationBounds.
inline int32_t Requantized(uint32_t acc, int32_t multiplier, int shift,
                           int32_t offset, int32_t lo, int32_t hi) {
  const int32_t scaled = Rescale(Unwrap(acc), multiplier, shift);
  // The offset is added modulo 2^32, so an extreme scaled value wraps instead of overflowing, and
  // the clamp follows.
  return Clamp(Unwrap(Wrap(scaled) + Wrap(offset)), lo, hi);
}

// Floor division for a positive divisor.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  // C++ division truncates toward zero, so a negative quotient with a remainder is stepped down.
  // Example: -3 / 2 gives q = -1 with remainder -1, so the result is -2 = floor(-1.5).
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Padding of one axis; false when the axis is invalid.
bool AxisPadding(int padding, int n, int k, int stride, int dilation,
                 int* pad) {
  // ComputePadding turns any false here into zero padding on both axes.
  if ((padding != kPaddingSame && padding != kPaddingValid) || n < 0 ||
      k <= 0 || stride <= 0 || dilation <= 0) {
    return false;
  }
  // Extent of the dilated kernel, in 64 bits because (k - 1) * dilation can pass int32. Example: k
  // 3, dilation 2 gives 5.
  const int64_t eff = static_cast<int64_t>(k - 1) * dilation + 1;
  // SAME gives ceil(n / stride) outputs, VALID floor((n + stride - eff) / stride). Example: n 10,
  // eff 3, stride 2: SAME 5, VALID 4.
  const int64_t out = padding == kPaddingSame
                          ? FloorDiv(int64_t{n} + stride - 1, stride)
                          : FloorDiv(int64_t{n} + stride - eff, stride);
  // VALID with a kernel extent far beyond the input gives a negative count.
  if (out < 0) return false;
  // Only the leading half of the total is returned; taps past the far edge are skipped by the
  // kernels. Example: SAME, n 10, eff 3, stride 2, out 5: total is max(0, 8 + 3 - 10) = 1, so pad
  // is 0.
  const int64_t total = std::max<int64_t>(0, (out - 1) * stride + eff - n);
  *pad = static_cast<int>(std::min<int64_t>(total / 2, kInt32Max));
  return true;
}

// Tap positions in 64 bits: strides and dilations come from the model and
// may be anything.
inline int64_t TapOrigin(int out_index, int stride, int pad) {
  // Input coordinate of tap 0 for this output index; out_index * stride can exceed int32.
  return int64_t{out_index} * stride - pad;
}
inline int64_t TapPosition(int64_t origin, int dilation, int k) {
  return origin + int64_t{dilation} * k;
}

// Taps k < taps whose position lies in [0, size): positions are linear in k,
// so they form one range [lo, hi).
void TapRange(int64_t origin, int dilation, int taps, int size, int* lo,
              int* hi) {
  // Scans forward past taps before the input, then counts the taps inside it. Example: origin -1,
  // dilation 1, taps 3, size 4: positions -1, 0, 1 give lo 1, hi 3.
  auto inside = [&](int k) {
    const int64_t pos = TapPosition(origin, dilation, k);
    return pos >= 0 && pos < size;
  };
  int k = 0;
  while (k < taps && !inside(k)) ++k;
  *lo = k;
  while (k < taps && inside(k)) ++k;
  *hi = k;
}

// sum of f[i] * (x[i] + offset), wrapping. Modulo 2^32 that is
// sum(f * x) + offset * sum(f); the two plain sums vectorise, and blocks of
// at most 2^17 products of two int8 values cannot overflow an int32.
inline uint32_t OffsetDot(const int8_t* f, const int8_t* x, int n,
                          uint32_t offset) {
  // Block sums stay in int32 so the inner loop vectorises; the blocks are then combined modulo
  // 2^32.
  constexpr int kBlock = 1 << 17;
  uint32_t dot = 0;
  uint32_t f_sum = 0;
  for (int start = 0; start < n; start += kBlock) {
    const int end = std::min(n, start + kBlock);
    int32_t block_dot = 0;
    int32_t block_f_sum = 0;
    for (int i = start; i < end; ++i) {
      block_dot += f[i] * x[i];
      block_f_sum += f[i];
    }
    dot += Wrap(block_dot);
    f_sum += Wrap(block_f_sum);
  }
  // Example: f {2, 3}, x {1, -1}, offset 5: dot is -1, f_sum is 5, so -1 + 25 = 24, equal to 2 * 6
  // + 3 * 4.
  return dot + f_sum * offset;
}

// Each value has the input zero point removed, then is rescaled, shifted by the output zero point
// and clamped to Out's range.
template <typename In, typename Out>
void RequantizeLoop(const RequantizeParams& p, const In* in, size_t n,
                    Out* out) {
  const int32_t lo = std::numeric_limits<Out>::min();
  const int32_t hi = std::numeric_limits<Out>::max();
  // Negating in uint32 so that a zero point of INT32_MIN does not overflow.
  const uint32_t in_offset = 0u - Wrap(p.input_zero_point);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = Wrap(static_cast<int32_t>(in[i])) + in_offset;
    out[i] = static_cast<Out>(
        Requantized(v, p.multiplier, p.shift, p.output_zero_point, lo, hi));
  }
}

// Each output is round(in / scale) + zero_point clamped to Out's range; a NaN quotient counts as
// 0, so it yields the clamped zero point. Example: in 1.0, scale 0.5, zero point -3 gives -1.
template <typename Out>
void QuantizeFloatLoop(float scale, int32_t zero_point, const float* in,
                       size_t n, Out* out) {
  const int64_t lo = std::numeric_limits<Out>::min();
  const int64_t hi = std::numeric_limits<Out>::max();
  for (size_t i = 0; i < n; ++i) {
    const float r = std::round(in[i] / scale);
    // Saturate before converting: out-of-range conversions are undefined.
    int64_t q = 0;
    // 2^31 is exactly representable as a float, so the bounds are exact; q + zero_point is then
    // formed in int64 and cannot overflow.
    if (r >= 2147483648.0f) {
      q = kInt32Max;
    } else if (r < -2147483648.0f) {
      q = kInt32Min;
    } else if (!std::isnan(r)) {
      q = static_cast<int32_t>(r);
    }
    out[i] = static_cast<Out>(std::min(std::max(q + zero_point, lo), hi));
  }
}

}  // namespace

int32_t SaturatingRoundingDoublingHighMul(int32_t a, int32_t b) {
  return gemmlowp::SaturatingRoundingDoublingHighMul(a, b);
}

int32_t RoundingDivideByPOT(int32_t x, int exponent) {
  return gemmlowp::RoundingDivideByPOT(x, exponent);
}

// The exported form of Rescale, with the same shift convention.
int32_t MultiplyByQuantizedMultiplier(int32_t x, int32_t multiplier,
                                      int shift) {
  return Rescale(x, multiplier, shift);
}

// frexp splits d into q * 2^e with |q| in [0.5, 1); the multiplier is q in Q31 and the shift is e.
// Example: d 3.0 gives q 0.75, e 2, multiplier 1610612736, shift 2.
bool QuantizeMultiplier(double d, int32_t* multiplier, int* shift) {
  // Infinite or NaN ratios, as from a zero output scale, are rejected; 0 gives a multiplier that
  // zeroes every input.
  if (!std::isfinite(d)) return false;
  if (d == 0.0) {
    *multiplier = 0;
    *shift = 0;
    return true;
  }
  int e = 0;
  const double q = std::frexp(d, &e);
  int64_t q_fixed = static_cast<int64_t>(std::round(q * 2147483648.0));
  // Rounding q just under 1 can reach 2^31, which int32 cannot hold; halving and raising the
  // exponent keeps the same value.
  if (q_fixed == (int64_t{1} << 31)) {
    q_fixed /= 2;
    ++e;
  }
  // Values below about 2^-32 would need a right shift above 31; they are treated as zero.
  if (e < -31) {
    e = 0;
    q_fixed = 0;
  }
  *multiplier = static_cast<int32_t>(q_fixed);
  *shift = e;
  return true;
}

// A single filter scale is shared by every channel; otherwise one scale per channel is read. On a
// failure the entries before channel c are already written.
bool PerChannelMultipliers(float input_scale, const float* filter_scales,
                           int num_filter_scales, float output_scale,
                           int channels, int32_t* multipliers, int* shifts) {
  for (int c = 0; c < channels; ++c) {
    const float filter_scale = filter_scales[num_filter_scales == 1 ? 0 : c];
    const double d = static_cast<double>(input_scale) *
                     static_cast<double>(filter_scale) /
                     static_cast<double>(output_scale);
    if (!QuantizeMultiplier(d, &multipliers[c], &shifts[c])) return false;
  }
  return true;
}

// Accepts when |input_scale * filter_scale - bias_scale| is at most 2% of output_scale. Example:
// product 0.01, bias scale 0.011, output scale 0.1 gives 0.01, accepted. A zero output scale makes
// the quotient infinite or NaN, which fails.
bool FullyConnectedBiasScaleMatches(float input_scale, float filter_scale,
                                    float bias_scale, float output_scale) {
  const double product =
      static_cast<double>(input_scale) * static_cast<double>(filter_scale);
  const double diff = std::abs(product - static_cast<double>(bias_scale));
  return diff / static_cast<double>(output_scale) <= 0.02;
}

bool FullyConnectedPerTensorMultiplier(float input_scale, float filter_scale,
                                       float output_scale, int32_t* multiplier,
                                       int* shift) {
  // The product is formed in float; a negative or NaN product is rejected before the ratio is
  // quantized.
  const float product = input_scale * filter_scale;
  if (!(product >= 0.0f)) return false;
  return QuantizeMultiplier(
      static_cast<double>(product) / static_cast<double>(output_scale),
      multiplier, shift);
}

bool RequantizeMultiplier(float input_scale, float output_scale,
                          int32_t* multiplier, int* shift) {
  return QuantizeMultiplier(
      static_cast<double>(input_scale) / static_cast<double>(output_scale),
      multiplier, shift);
}

// Starts from the full range [qmin, qmax] and narrows it to the quantized limits of the fused
// activation; other activation codes keep the full range. Example: scale 0.05, zero point -128,
// Relu6: 0 maps to -128 and 6 to -8, giving [-128, -8].
bool ActivationBounds(int activation, int32_t qmin, int32_t qmax,
                      float output_scale, int32_t output_zero_point,
                      int32_t* act_min, int32_t* act_max) {
  int64_t lo = qmin;
  int64_t hi = qmax;
  // quant(f) = Z + round_away(f / S), all in float; false unless an int32.
  auto quant = [&](float f, int64_t* q) {
    const float r = std::round(f / output_scale);
    // Rejects NaN (0 / 0 with a zero scale), infinities and values beyond int32 before the
    // conversion; the sum with the zero point is formed in int64.
    if (!(r >= -2147483648.0f && r < 2147483648.0f)) return false;
    *q = int64_t{output_zero_point} + static_cast<int32_t>(r);
    return true;
  };
  int64_t q_lo = 0;
  int64_t q_hi = 0;
  switch (activation) {
    case kActivationRelu:
      if (!quant(0.0f, &q_lo)) return false;
      lo = std::max(lo, q_lo);
      break;
    case kActivationRelu6:
      if (!quant(0.0f, &q_lo) || !quant(6.0f, &q_hi)) return false;
      lo = std::max(lo, q_lo);
      hi = std::min(hi, q_hi);
      break;
    case kActivationReluN1To1:
      if (!quant(-1.0f, &q_lo) || !quant(1.0f, &q_hi)) return false;
      lo = std::max(lo, q_lo);
      hi = std::min(hi, q_hi);
      break;
    default:
      break;
  }
  // Happens when, say, the quantized 0 of Relu lies above qmax.
  if (lo > hi) return false;
  *act_min = static_cast<int32_t>(lo);
  *act_max = static_cast<int32_t>(hi);
  return true;
}

// An invalid axis leaves both paddings at zero instead of reporting an error.
Padding ComputePadding(int padding, int in_height, int in_width,
                       int filter_height, int filter_width, int stride_height,
                       int stride_width, int dilation_height,
                       int dilation_width) {
  Padding result = {0, 0};
  int pad_w = 0;
  int pad_h = 0;
  if (AxisPadding(padding, in_width, filter_width, stride_width,
                  dilation_width, &pad_w) &&
      AxisPadding(padding, in_height, filter_height, stride_height,
                  dilation_height, &pad_h)) {
    result.height = pad_h;
    result.width = pad_w;
  }
  return result;
}

// input depth / filter depth gives the group count, and the output channels must split evenly
// across the groups. Example: input depth 8, filter depth 4 gives 2 groups, so 6 output channels
// make 3 per group.
bool ConvShapesValid(const ConvParams&, const int input_shape[4],
                     const int filter_shape[4], const int output_shape[4]) {
  const int input_depth = input_shape[3];
  const int filter_depth = filter_shape[3];
  const int depth_out = std::min(filter_shape[0], output_shape[3]);
  if (filter_depth <= 0 || depth_out < 0) return false;
  const int groups = input_depth / filter_depth;
  return groups > 0 && depth_out % groups == 0;
}

// The product is taken in 64 bits so a large multiplier cannot wrap into a matching depth.
// Example: input depth 3, multiplier 2 needs filter and output depth 6.
bool DepthwiseShapesValid(const ConvParams& params, const int input_shape[4],
                          const int filter_shape[4],
                          const int output_shape[4]) {
  const int64_t depth =
      static_cast<int64_t>(input_shape[3]) * params.depth_multiplier;
  return params.depth_multiplier > 0 && depth > 0 &&
         filter_shape[3] == depth && output_shape[3] == depth;
}

// Filter layout is [out channel][ky][kx][filter depth]; tap ranges are computed once per output
// row and column and shared by every output channel. Skipped taps add nothing, as if the input
// were padded with -input_offset, where x + offset is zero.
void ConvPerChannel(const ConvParams& params, const int32_t* multipliers,
                    const int* shifts, const int input_shape[4],
                    const int8_t* input, const int filter_shape[4],
                    const int8_t* filter, const int32_t* bias,
                    const int output_shape[4], int8_t* output) {
  // Taking the smaller batch count keeps both buffers within their own batches.
  const int batches = std::min(input_shape[0], output_shape[0]);
  const int in_h = input_shape[1];
  const int in_w = input_shape[2];
  const int in_d = input_shape[3];
  const int k_h = filter_shape[1];
  const int k_w = filter_shape[2];
  const int f_d = filter_shape[3];
  const int out_h = output_shape[1];
  const int out_w = output_shape[2];
  const int out_d = output_shape[3];
  const int depth_out = std::min(filter_shape[0], out_d);
  if (depth_out <= 0) return;
  // The divisor is nonzero only because ConvShapesValid accepted these shapes.
  const int per_group = depth_out / (in_d / f_d);
  const uint32_t in_offset = Wrap(params.input_offset);
  const ptrdiff_t filter_oc_stride = static_cast<ptrdiff_t>(k_h) * k_w * f_d;
  const ptrdiff_t filter_row_stride = static_cast<ptrdiff_t>(k_w) * f_d;
  const ptrdiff_t in_row_stride = static_cast<ptrdiff_t>(in_w) * in_d;
  // Ungrouped, undilated rows of taps are one contiguous run in both the
  // input and the filter.
  const bool runs = f_d == in_d && params.dilation_width == 1;

  for (int b = 0; b < batches; ++b) {
    const int8_t* in_batch = input + b * in_h * in_row_stride;
    for (int oy = 0; oy < out_h; ++oy) {
      const int64_t y0 =
          TapOrigin(oy, params.stride_height, params.padding.height);
      int ky_lo = 0;
      int ky_hi = 0;
      TapRange(y0, params.dilation_height, k_h, in_h, &ky_lo, &ky_hi);
      int8_t* out_row =
          output + ((static_cast<ptrdiff_t>(b) * out_h + oy) * out_w) * out_d;
      for (int ox = 0; ox < out_w; ++ox) {
        const int64_t x0 =
            TapOrigin(ox, params.stride_width, params.padding.width);
        int kx_lo = 0;
        int kx_hi = 0;
        TapRange(x0, params.dilation_width, k_w, in_w, &kx_lo, &kx_hi);
        // No tap inside: the rows below would not even be addressable.
        const int rows_hi = kx_lo < kx_hi ? ky_hi : ky_lo;
        // Elements in one row's run: taps times filter depth.
        const int run = (kx_hi - kx_lo) * f_d;
        int8_t* out_px = out_row + static_cast<ptrdiff_t>(ox) * out_d;
        // Filters [g * per_group, (g + 1) * per_group) read input channels
        // [g * f_d, (g + 1) * f_d).
        const int8_t* in_group = in_batch;
        int group_end = per_group;
        for (int oc = 0; oc < depth_out; ++oc) {
          // Example: input depth 8, filter depth 4, 3 per group: channels 0 to 2 read inputs 0 to
          // 3, channels 3 to 5 read inputs 4 to 7.
          if (oc == group_end) {
            in_group += f_d;
            group_end += per_group;
          }
          const int8_t* f_oc = filter + oc * filter_oc_stride;
          uint32_t acc = 0;
          for (int ky = ky_lo; ky < rows_hi; ++ky) {
            const int iy =
                static_cast<int>(TapPosition(y0, params.dilation_height, ky));
            const int8_t* in_y = in_group + iy * in_row_stride;
            const int8_t* f_y = f_oc + ky * filter_row_stride;
            if (runs) {
              // The run starts at the first column tap inside the input.
              acc += OffsetDot(f_y + kx_lo * f_d,
                               in_y + (x0 + kx_lo) * in_d,
                               run, in_offset);
              continue;
            }
            // Dilated or grouped: each tap's f_d channels are a separate short dot product.
            for (int kx = kx_lo; kx < kx_hi; ++kx) {
              const int64_t ix = TapPosition(x0, params.dilation_width, kx);
              acc += OffsetDot(f_y + kx * f_d,
                               in_y + ix * in_d, f_d,
                               in_offset);
            }
          }
          if (bias != nullptr) acc += Wrap(bias[oc]);
          out_px[oc] = static_cast<int8_t>(
              Requantized(acc, multipliers[oc], shifts[oc],
                          params.output_offset, params.output_min,
                          params.output_max));
        }
      }
    }
  }
}

// Filter layout is [ky][kx][output depth]; output channel oc reads input channel oc /
// depth_multiplier. Unlike ConvPerChannel, each tap is bounds-checked inside the loops, and
// skipped taps again act as padding with -input_offset.
void DepthwiseConvPerChannel(const ConvParams& params,
                             const int32_t* multipliers, const int* shifts,
                             const int input_shape[4], const int8_t* input,
                             const int filter_shape[4], const int8_t* filter,
                             const int32_t* bias, const int output_shape[4],
                             int8_t* output) {
  const int batches = std::min(input_shape[0], output_shape[0]);
  const int in_h = input_shape[1];
  const int in_w = input_shape[2];
  const int in_d = input_shape[3];
  const int k_h = filter_shape[1];
  const int k_w = filter_shape[2];
  const int out_h = output_shape[1];
  const int out_w = output_shape[2];
  const int depth = output_shape[3];
  const int m = params.depth_multiplier;
  const uint32_t in_offset = Wrap(params.input_offset);
  const ptrdiff_t in_row_stride = static_cast<ptrdiff_t>(in_w) * in_d;
  const ptrdiff_t f_row_stride = static_cast<ptrdiff_t>(k_w) * depth;

  // Channels are accumulated in blocks so the tap loops stay outside and the
  // channel loop (contiguous in filter and output) stays innermost.
  constexpr int kBlock = 64;
  // Per-block accumulators on the stack, one per channel of the block.
  uint32_t acc[kBlock];
  for (int b = 0; b < batches; ++b) {
    const int8_t* in_batch = input + b * in_h * in_row_stride;
    for (int oy = 0; oy < out_h; ++oy) {
      const int64_t y0 =
          TapOrigin(oy, params.stride_height, params.padding.height);
      for (int ox = 0; ox < out_w; ++ox) {
        const int64_t x0 =
            TapOrigin(ox, params.stride_width, params.padding.width);
        int8_t* out_px =
            output +
            ((static_cast<ptrdiff_t>(b) * out_h + oy) * out_w + ox) * depth;
        for (int c0 = 0; c0 < depth; c0 += kBlock) {
          const int n = std::min(kBlock, depth - c0);
          // Input channel and position inside its multiplier group for the block's first channel.
          // Example: m 3, c0 64 gives input channel 21, position 1.
          const int block_ic = c0 / m;
          const int block_j = c0 % m;
          for (int i = 0; i < n; ++i) acc[i] = 0;
          for (int ky = 0; ky < k_h; ++ky) {
            const int64_t iy = TapPosition(y0, params.dilation_height, ky);
            if (iy < 0 || iy >= in_h) continue;
            for (int kx = 0; kx < k_w; ++kx) {
              const int64_t ix = TapPosition(x0, params.dilation_width, kx);
              if (ix < 0 || ix >= in_w) continue;
              const int8_t* in_px =
                  in_batch + iy * in_row_stride + ix * in_d;
              const int8_t* f = filter + ky * f_row_stride +
                                static_cast<ptrdiff_t>(kx) * depth + c0;
              // With multiplier 1 output and input channels coincide, so both sides are
              // contiguous.
              if (m == 1) {
                const int8_t* in_c = in_px + c0;
                for (int i = 0; i < n; ++i) {
                  acc[i] += Wrap(f[i]) * (Wrap(in_c[i]) + in_offset);
                }
              } else {
                // Output channel c0 + i reads input channel (c0 + i) / m.
                int ic = block_ic;
                int j = block_j;
                for (int i = 0; i < n; ++i) {
                  acc[i] += Wrap(f[i]) * (Wrap(in_px[ic]) + in_offset);
                  // Every m outputs the input channel advances by one.
                  if (++j == m) {
                    j = 0;
                    ++ic;
                  }
                }
              }
            }
          }
          for (int i = 0; i < n; ++i) {
            const int oc = c0 + i;
            uint32_t a = acc[i];
            if (bias != nullptr) a += Wrap(bias[oc]);
            out_px[oc] = static_cast<int8_t>(
                Requantized(a, multipliers[oc], shifts[oc],
                            params.output_offset, params.output_min,
                            params.output_max));
          }
        }
      }
    }
  }
}

// Filter rows are [units][depth], each unit with its own multiplier and shift; no filter offset is
// applied.
void FullyConnectedPerChannel(const FullyConnectedParams& params,
                              const int32_t* multipliers, const int* shifts,
                              int batches, int depth, int units,
                              const int8_t* input, const int8_t* filter,
                              const int32_t* bias, int8_t* output) {
  const uint32_t in_offset = Wrap(params.input_offset);
  for (int b = 0; b < batches; ++b) {
    const int8_t* in = input + static_cast<ptrdiff_t>(b) * depth;
    for (int u = 0; u < units; ++u) {
      const int8_t* f = filter + static_cast<ptrdiff_t>(u) * depth;
      uint32_t acc = 0;
      for (int d = 0; d < depth; ++d) {
        acc += Wrap(f[d]) * (Wrap(in[d]) + in_offset);
      }
      if (bias != nullptr) acc += Wrap(bias[u]);
      output[static_cast<ptrdiff_t>(b) * units + u] = static_cast<int8_t>(
          Requantized(acc, multipliers[u], shifts[u], params.output_offset,
                      params.output_min, params.output_max));
    }
  }
}

// One multiplier for every unit; here the filter offset is added to each filter value as well.
void FullyConnectedPerTensor(const FullyConnectedParams& params,
                             int32_t multiplier, int shift, int batches,
                             int depth, int units, const int8_t* input,
                             const int8_t* filter, const int32_t* bias,
                             int8_t* output) {
  const uint32_t in_offset = Wrap(params.input_offset);
  const uint32_t f_offset = Wrap(params.filter_offset);
  for (int b = 0; b < batches; ++b) {
    const int8_t* in = input + static_cast<ptrdiff_t>(b) * depth;
    for (int u = 0; u < units; ++u) {
      const int8_t* f = filter + static_cast<ptrdiff_t>(u) * depth;
      uint32_t acc = 0;
      for (int d = 0; d < depth; ++d) {
        // Both offsets are added modulo 2^32 before the product, which also wraps.
        acc += (Wrap(f[d]) + f_offset) * (Wrap(in[d]) + in_offset);
      }
      if (bias != nullptr) acc += Wrap(bias[u]);
      output[static_cast<ptrdiff_t>(b) * units + u] = static_cast<int8_t>(
          Requantized(acc, multiplier, shift, params.output_offset,
                      params.output_min, params.output_max));
    }
  }
}

// The input is rescaled into gemmlowp's Q4.27 fixed point, so d is input_scale in units of 2^-27,
// split as in QuantizeMultiplier. Example: scale 2^-4 gives d 2^23, q 0.5, e 24, multiplier 2^30,
// left shift 24.
bool LogisticPrepare(float input_scale, int32_t input_zero_point,
                     LogisticParams* params) {
  if (!std::isfinite(input_scale)) return false;
  const double d = static_cast<double>(input_scale) * (1 << 27);
  int e = 0;
  const double q = std::frexp(d, &e);
  params->input_zero_point = input_zero_point;
  params->input_multiplier =
      static_cast<int32_t>(std::round(q * 2147483648.0));
  params->input_left_shift = e;
  if (e < -31) {
    // Scales below about 2^-59: every input rescales to 0.
    params->input_multiplier = 0;
    params->input_left_shift = 0;
  }
  // floor(15 * 2^27 / 2^e), saturated: scales below 2^-28 never saturate.
  const double radius = std::floor(std::ldexp(15.0 * (1 << 27), -e));
  params->input_range_radius =
      radius >= 2147483647.0 ? kInt32Max : static_cast<int32_t>(radius);
  return true;
}

int8_t LogisticElement(const LogisticParams& params, int8_t x) {
  // Subtracting the zero point modulo 2^32 keeps extreme zero points defined.
  const int32_t v = Unwrap(Wrap(x) - Wrap(params.input_zero_point));
  if (v <= -params.input_range_radius) return -128;
  if (v >= params.input_range_radius) return 127;
  const int32_t a =
      Rescale(v, params.input_multiplier, params.input_left_shift);
  using Input = gemmlowp::FixedPoint<int32_t, 4>;
  // The logistic of Q4.27 is a Q0.31 value in [0, 1]; dividing by 2^23 gives 0 to 256 and
  // subtracting 128 centres it for int8. Example: v 0 gives 0.5, raw 2^30, so 128 - 128 = 0; a raw
  // result of 256 - 128 = 128 is clamped to 127.
  const int32_t r = gemmlowp::logistic(Input::FromRaw(a)).raw();
  return static_cast<int8_t>(
      Clamp(gemmlowp::RoundingDivideByPOT(r, 23) - 128, -128, 127));
}

// Each element is read before its own output is written, so input and output may be the same
// buffer.
void Logistic(const LogisticParams& params, const int8_t* input, size_t count,
              int8_t* output) {
  for (size_t i = 0; i < count; ++i) {
    output[i] = LogisticElement(params, input[i]);
  }
}

// Each overload instantiates RequantizeLoop for one type pair; the output type's range sets the
// clamp.
void Requantize(const RequantizeParams& p, const int8_t* in, size_t n,
                int8_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const int8_t* in, size_t n,
                uint8_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const int8_t* in, size_t n,
                int16_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const int8_t* in, size_t n,
                int32_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const uint8_t* in, size_t n,
                int8_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const int16_t* in, size_t n,
                int8_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const int16_t* in, size_t n,
                int16_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const int16_t* in, size_t n,
                int32_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const int32_t* in, size_t n,
                int8_t* out) {
  RequantizeLoop(p, in, n, out);
}
void Requantize(const RequantizeParams& p, const int32_t* in, size_t n,
                int16_t* out) {
  RequantizeLoop(p, in, n, out);
}

// Float to int8 or int16, with the output type's range as the clamp.
void QuantizeFloat(float output_scale, int32_t output_zero_point,
                   const float* in, size_t n, int8_t* out) {
  QuantizeFloatLoop(output_scale, output_zero_point, in, n, out);
}
void QuantizeFloat(float output_scale, int32_t output_zero_point,
                   const float* in, size_t n, int16_t* out) {
  QuantizeFloatLoop(output_scale, output_zero_point, in, n, out);
}

// At most one -1 entry; the other entries are multiplied in 64 bits with an overflow check, and
// the -1 becomes input_elements divided by that product. Example: 24 elements, dims {2, -1, 3}
// gives a product of 6, so -1 becomes 4. Without a -1 it returns true without consulting
// input_elements.
bool ResolveReshapeDims(int64_t input_elements, int* dims, int rank) {
  int unknown = -1;
  int64_t known = 1;
  for (int i = 0; i < rank; ++i) {
    if (dims[i] == -1) {
      if (unknown >= 0) return false;
      unknown = i;
    } else if (__builtin_mul_overflow(known, int64_t{dims[i]}, &known)) {
      return false;
    }
  }
  if (unknown < 0) return true;
  // A zero product leaves the unknown entry undetermined.
  if (known == 0) return false;
  const int64_t resolved = input_elements / known;
  if (resolved < kInt32Min || resolved > kInt32Max) return false;
  dims[unknown] = static_cast<int>(resolved);
  return true;
}

void ReshapeCopy(const void* input, size_t bytes, void* output) {
  // memcpy with a null pointer is undefined even for zero bytes, and empty tensors may have no
  // storage.
  if (bytes != 0) std::memcpy(output, input, bytes);
}

// Output is outer blocks, each holding every input's slice of axis_dims[i] * inner elements in
// input order; input i's k-th slice starts at k times its slice size. Example: [2, 3] and [2, 1]
// on axis 1: outer 2, inner 1, output rows of 4.
void Concatenation(int num_inputs, const void* const* inputs,
                   const int* axis_dims, int outer, int inner,
                   size_t element_size, void* output) {
  uint8_t* out = static_cast<uint8_t*>(output);
  for (int k = 0; k < outer; ++k) {
    for (int i = 0; i < num_inputs; ++i) {
      const size_t bytes =
          static_cast<size_t>(axis_dims[i]) * inner * element_size;
      // Empty tensors have no storage at all.
      if (bytes == 0) continue;
      std::memcpy(out, static_cast<const uint8_t*>(inputs[i]) + k * bytes,
                  bytes);
      out += bytes;
    }
  }
}

// The inverse of Concatenation: consecutive slices of the input go to each output in turn, one
// outer block at a time.
void SplitV(const void* input, int num_outputs, void* const* outputs,
            const int* axis_dims, int outer, int inner, size_t element_size) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  for (int k = 0; k < outer; ++k) {
    for (int j = 0; j < num_outputs; ++j) {
      const size_t bytes =
          static_cast<size_t>(axis_dims[j]) * inner * element_size;
      if (bytes == 0) continue;
      std::memcpy(static_cast<uint8_t*>(outputs[j]) + k * bytes, in, bytes);
      in += bytes;
    }
  }
}

namespace {

// One axis of the walk: its size, the first index visited, the exclusive bound in the stride's
// direction, and the step.
struct SliceAxis {
  int dim;
  int start;
  int stop;
  int stride;
};

// A positive stride clamps to [0, dim], a negative one to [-1, dim - 1], where -1 as a stop lets a
// downward walk include index 0.
inline int ClampIndex(int64_t v, int dim, int stride) {
  const int64_t lo = stride > 0 ? 0 : -1;
  const int64_t hi = stride > 0 ? dim : int64_t{dim} - 1;
  return static_cast<int>(std::min(std::max(v, lo), hi));
}

// The five axes of the extended input: prepended axes of size 1 with full
// masks, then the given ones. Requires a valid rank.
void ExtendedAxes(const StridedSliceParams& p, const int* input_dims,
                  SliceAxis axes[kStridedSliceMaxRank]) {
  // Leading padded axes get their begin and end bits set so each takes its whole single element.
  // Example: rank 3 and begin mask 0b101 become 0b10111.
  const int pad = kStridedSliceMaxRank - p.rank;
  const uint32_t full = (1u << pad) - 1u;
  // Shifting the uint32 form keeps negative masks defined; bits pushed past bit 31 are dropped.
  const uint32_t begin_mask = (Wrap(p.begin_mask) << pad) | full;
  const uint32_t end_mask = (Wrap(p.end_mask) << pad) | full;
  const uint32_t shrink_mask = Wrap(p.shrink_axis_mask) << pad;
  for (int i = 0; i < kStridedSliceMaxRank; ++i) {
    SliceAxis& a = axes[i];
    const int src = i - pad;
    a.dim = src < 0 ? 1 : input_dims[src];
    a.stride = src < 0 ? 1 : p.strides[src];
    const int32_t begin = src < 0 ? 0 : p.begin[src];
    const int32_t end = src < 0 ? 1 : p.end[src];
    const uint32_t bit = 1u << i;

    if (begin_mask & bit) {
      // A begin-masked axis starts at its first element in the walk's direction.
      a.start = a.stride > 0 ? 0 : a.dim - 1;
    } else {
      // Negative begin counts from the end; the sum is 64-bit so begin + dim cannot overflow.
      const int64_t b = begin < 0 ? int64_t{begin} + a.dim : begin;
      a.start = ClampIndex(b, a.dim, a.stride);
    }
    if (shrink_mask & bit) {
      // Stop is set one past start, or equal to start when start was clamped to dim.
      a.stop = a.start >= a.dim ? a.start : a.start + 1;
    } else if (end_mask & bit) {
      // An end-masked axis runs to the end in the walk's direction: dim upward, -1 downward.
      a.stop = a.stride > 0 ? a.dim : -1;
    } else {
      const int64_t e = end < 0 ? int64_t{end} + a.dim : end;
      a.stop = ClampIndex(e, a.dim, a.stride);
    }
  }
}

// Number of indices start, start + stride, ... before stop.
inline int64_t VisitCount(int start, int stop, int stride) {
  // Example: start 1, stop 8, stride 3 gives (7 + 2) / 3 = 3 visits (1, 4, 7); start 5, stop -1,
  // stride -2 gives (6 + 1) / 2 = 3 visits (5, 3, 1).
  if (stride > 0) {
    return stop > start ? (int64_t{stop} - start + stride - 1) / stride : 0;
  }
  return stop < start ? (int64_t{start} - stop - stride - 1) / -int64_t{stride}
                      : 0;
}

}  // namespace

bool StridedSliceOutputShape(const StridedSliceParams& params,
                             const int* input_dims, int* output_dims,
                             int* output_rank) {
  // ExtendedAxes needs 0 <= rank <= 5 so that its padding is not negative.
  if (params.rank < 0 || params.rank > kStridedSliceMaxRank) return false;
  for (int i = 0; i < params.rank; ++i) {
    if (params.strides[i] == 0) return false;
  }
  SliceAxis axes[kStridedSliceMaxRank];
  ExtendedAxes(params, input_dims, axes);
  // The walk steps an int index past the last one it visits: that step must
  // stay an int32 too, or the index wraps back into the walk.
  for (const SliceAxis& a : axes) {
    // Example: dim 10, start 5, stride 2^31 - 1: one visit, but 5 + 2^31 - 1 exceeds int32, so it
    // is rejected; otherwise i += stride would wrap negative and keep walking.
    const int64_t past =
        a.start + VisitCount(a.start, a.stop, a.stride) * a.stride;
    if (past < kInt32Min || past > kInt32Max) return false;
  }
  const int pad = kStridedSliceMaxRank - params.rank;
  int n = 0;
  for (int i = 0; i < params.rank; ++i) {
    // The mask is tested on the given axes here, matching the shifted mask ExtendedAxes uses.
    if (params.shrink_axis_mask & (1 << i)) continue;
    const SliceAxis& a = axes[i + pad];
    // An empty axis starts at 0 in this count whatever its clamped start.
    const int start = a.dim == 0 ? 0 : a.start;
    // Example of a disagreement: stop - start of 2^24 + 1 with stride 1 rounds to 2^24 in float
    // while the exact walk gives 2^24 + 1, so the slice is rejected.
    const float size = std::ceil(static_cast<float>(a.stop - start) /
                                 static_cast<float>(a.stride));
    const int64_t exact = VisitCount(start, a.stop, a.stride);
    // A ceiling of zero, below zero or NaN counts as an empty axis.
    const int64_t dim = size > 0.0f ? static_cast<int64_t>(size) : 0;
    // The float formula decides acceptance; a disagreement with the exact
    // walk would write past the output.
    if (dim != exact) return false;
    output_dims[n++] = static_cast<int>(dim);
  }
  *output_rank = n;
  return true;
}

// Copies the elements visited by the five nested walks into output in order; it relies on
// StridedSliceOutputShape having accepted the same parameters and on output being sized by that
// shape.
void StridedSlice(const StridedSliceParams& params, const int* input_dims,
                  size_t element_size, const void* input, void* output) {
  SliceAxis a[kStridedSliceMaxRank];
  ExtendedAxes(params, input_dims, a);
  // Byte strides in row-major order from the innermost axis. Example: dims [1, 1, 2, 3, 4] of one
  // byte give 24, 24, 12, 4, 1; negative sizes count as 0.
  size_t stride_of[kStridedSliceMaxRank];
  size_t s = element_size;
  for (int i = kStridedSliceMaxRank - 1; i >= 0; --i) {
    stride_of[i] = s;
    s *= static_cast<size_t>(std::max(a[i].dim, 0));
  }
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  const int64_t inner_count = VisitCount(a[4].start, a[4].stop, a[4].stride);
  // An empty innermost walk means nothing is copied at all.
  if (inner_count == 0) return;
  // With unit inner stride each innermost run is one memcpy.
  const bool contiguous = a[4].stride == 1;
  const size_t run_bytes = static_cast<size_t>(inner_count) * element_size;

  // The continue test depends on the walk's direction.
  auto more = [](int index, const SliceAxis& ax) {
    return ax.stride > 0 ? index < ax.stop : index > ax.stop;
  };
  for (int i0 = a[0].start; more(i0, a[0]); i0 += a[0].stride) {
    const uint8_t* p0 = in + i0 * stride_of[0];
    for (int i1 = a[1].start; more(i1, a[1]); i1 += a[1].stride) {
      const uint8_t* p1 = p0 + i1 * stride_of[1];
      for (int i2 = a[2].start; more(i2, a[2]); i2 += a[2].stride) {
        const uint8_t* p2 = p1 + i2 * stride_of[2];
        for (int i3 = a[3].start; more(i3, a[3]); i3 += a[3].stride) {
          const uint8_t* p3 = p2 + i3 * stride_of[3];
          if (contiguous) {
            std::memcpy(out, p3 + a[4].start * element_size, run_bytes);
            out += run_bytes;
            continue;
          }
          for (int i4 = a[4].start; more(i4, a[4]); i4 += a[4].stride) {
            std::memcpy(out, p3 + i4 * element_size, element_size);
            out += element_size;
          }
        }
      }
    }
  }
}

}  // namespace arith
}  // namespace tflite
