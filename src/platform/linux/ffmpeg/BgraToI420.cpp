#include "platform/linux/ffmpeg/BgraToI420.hpp"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLORY_HAVE_AVX2_PATH 1
#endif

namespace quillory::lnx {
namespace {

using u8 = std::uint8_t;

// BT.709 with the limited range's scale (219 for luma, 224 for chroma, of 255), in
// fixed point with 15 fractional bits: small enough for 16-bit multiplies.
constexpr int kShift = 15;
constexpr std::int16_t kYr = 5983, kYg = 20127, kYb = 2032;
constexpr std::int16_t kUr = -3298, kUg = -11094, kUb = 14392;
constexpr std::int16_t kVr = 14392, kVg = -13073, kVb = -1320;
constexpr std::int32_t kLumaOffset = (16 << kShift) + (1 << (kShift - 1));
// Chroma is computed from the sum of four pixels: two more bits to shift away.
constexpr std::int32_t kChromaOffset = (128 << (kShift + 2)) + (1 << (kShift + 1));

inline u8 luma(int r, int g, int b) { return u8((kYr * r + kYg * g + kYb * b + kLumaOffset) >> kShift); }

void lumaScalar(const u8* p, int from, int to, u8* y) {
  for (int i = from; i < to; ++i) y[i] = luma(p[4 * i + 2], p[4 * i + 1], p[4 * i]);
}

// Chroma samples [from, to) of a row pair; `width` pixels, the last one doubled when odd.
void chromaScalar(const u8* a, const u8* c, int width, int from, int to, u8* u, u8* v) {
  for (int i = from; i < to; ++i) {
    const int x0 = 2 * i, x1 = std::min(2 * i + 1, width - 1);
    const u8 *p0 = a + 4 * x0, *p1 = a + 4 * x1, *q0 = c + 4 * x0, *q1 = c + 4 * x1;
    int sb = p0[0] + p1[0] + q0[0] + q1[0];
    int sg = p0[1] + p1[1] + q0[1] + q1[1];
    int sr = p0[2] + p1[2] + q0[2] + q1[2];
    u[i] = u8((kUr * sr + kUg * sg + kUb * sb + kChromaOffset) >> (kShift + 2));
    v[i] = u8((kVr * sr + kVg * sg + kVb * sb + kChromaOffset) >> (kShift + 2));
  }
}

#ifdef QUILLORY_HAVE_AVX2_PATH
// A pixel's 32 bits hold B, G, R, A; masking with 0x00FF00FF leaves the 16-bit pairs
// (B, R), and shifting by 8 first (G, A), which madd multiplies by a coefficient pair and
// sums in one step.
__attribute__((target("avx2"))) inline __m256i coefficientPair(std::int16_t low, std::int16_t high) {
  return _mm256_set1_epi32(
      static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) |
                                static_cast<std::uint16_t>(low)));
}

__attribute__((target("avx2"))) inline __m256i load(const u8* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Luma of eight pixels, as 32-bit values.
__attribute__((target("avx2"))) inline __m256i eightLumas(__m256i px, __m256i mask, __m256i br, __m256i ga,
                                                          __m256i offset) {
  __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(px, mask), br),
                                 _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(px, 8), mask), ga));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, offset), kShift);
}

// Returns how many pixels it converted (a multiple of 16); the rest is the caller's.
__attribute__((target("avx2"))) int lumaAvx2(const u8* p, int n, u8* y) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i br = coefficientPair(kYb, kYr), ga = coefficientPair(kYg, 0);
  const __m256i offset = _mm256_set1_epi32(kLumaOffset);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i lo = eightLumas(load(p + 4 * i), mask, br, ga, offset);
    __m256i hi = eightLumas(load(p + 4 * i + 32), mask, br, ga, offset);
    // The packs work within 128-bit lanes; the permutes put the values back in order.
    __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm256_castsi256_si128(bytes));
  }
  return i;
}

// Chroma of a row pair, 8 samples (16 pixels) a step; returns how many samples it made.
__attribute__((target("avx2"))) int chromaAvx2(const u8* a, const u8* c, int pairs, u8* u, u8* v) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i ubr = coefficientPair(kUb, kUr), uga = coefficientPair(kUg, 0);
  const __m256i vbr = coefficientPair(kVb, kVr), vga = coefficientPair(kVg, 0);
  const __m256i offset = _mm256_set1_epi32(kChromaOffset);
  int i = 0;
  for (; i + 8 <= pairs; i += 8) {
    __m256i a0 = load(a + 8 * i), a1 = load(a + 8 * i + 32), c0 = load(c + 8 * i), c1 = load(c + 8 * i + 32);
    // Sums of the two rows, then of neighbouring pixels: at most 1020 a channel, so the
    // (B, R) halves of a 32-bit lane never carry into each other.
    __m256i br0 = _mm256_add_epi32(_mm256_and_si256(a0, mask), _mm256_and_si256(c0, mask));
    __m256i br1 = _mm256_add_epi32(_mm256_and_si256(a1, mask), _mm256_and_si256(c1, mask));
    __m256i ga0 = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(a0, 8), mask),
                                   _mm256_and_si256(_mm256_srli_epi32(c0, 8), mask));
    __m256i ga1 = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(a1, 8), mask),
                                   _mm256_and_si256(_mm256_srli_epi32(c1, 8), mask));
    __m256i br = _mm256_permute4x64_epi64(_mm256_hadd_epi32(br0, br1), 0xD8);
    __m256i ga = _mm256_permute4x64_epi64(_mm256_hadd_epi32(ga0, ga1), 0xD8);
    __m256i us =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br, ubr), _mm256_madd_epi16(ga, uga)), offset);
    __m256i vs =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br, vbr), _mm256_madd_epi16(ga, vga)), offset);
    __m256i words = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(_mm256_srai_epi32(us, kShift + 2), _mm256_srai_epi32(vs, kShift + 2)), 0xD8);
    __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm256_extracti128_si256(bytes, 1));
  }
  return i;
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

void bgraToI420(const u8* bgra, int stride, int width, int height, int top, int bottom,
                const I420Planes& out) {
  if (width <= 0 || height <= 0) return;
  top = std::clamp(top, 0, height) & ~1;
  bottom = std::clamp(bottom, top, height);
  const int wholePairs = width / 2, chromaWidth = (width + 1) / 2;
  for (int row = top; row < bottom; row += 2) {
    const u8* a = bgra + static_cast<std::ptrdiff_t>(row) * stride;
    const bool single = row + 1 >= height;
    const u8* c = single ? a : a + stride;
    u8* ya = out.y + static_cast<std::ptrdiff_t>(row) * out.yStride;
    u8* u = out.u + static_cast<std::ptrdiff_t>(row / 2) * out.uStride;
    u8* v = out.v + static_cast<std::ptrdiff_t>(row / 2) * out.vStride;
    int lumaDone = 0, chromaDone = 0;
#ifdef QUILLORY_HAVE_AVX2_PATH
    if (haveAvx2()) {
      lumaDone = lumaAvx2(a, width, ya);
      if (!single) lumaAvx2(c, width, ya + out.yStride);
      chromaDone = chromaAvx2(a, c, wholePairs, u, v);
    }
#endif
    lumaScalar(a, lumaDone, width, ya);
    if (!single) lumaScalar(c, lumaDone, width, ya + out.yStride);
    chromaScalar(a, c, width, chromaDone, chromaWidth, u, v);
  }
}

}  // namespace quillory::lnx
