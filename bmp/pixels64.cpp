// The 64-bit pixel conversions (bmp/pixels64.h). The transfer function is a
// table: the module links no C runtime, so the power in it is evaluated by
// the compiler, once per output code rather than once per input value.
#include "bmp/pixels64.h"

namespace {

constexpr double kLn2 = 0.6931471805599453094;

// ln x for x > 0: x = m * 2^e with m in [1, 2), then the series of
// 2 atanh((m - 1) / (m + 1)), whose terms shrink by 1/9 or faster.
constexpr double Log(double x) {
  int e = 0;
  while (x >= 2) {
    x /= 2;
    ++e;
  }
  while (x < 1) {
    x *= 2;
    --e;
  }
  const double z = (x - 1) / (x + 1), z2 = z * z;
  double term = z, sum = 0;
  for (int k = 1; k < 80; k += 2) {
    sum += term / k;
    term *= z2;
  }
  return 2 * sum + e * kLn2;
}

// e^x: x = k ln 2 + r with |r| <= ln 2 / 2, then the Taylor series of e^r.
constexpr double Exp(double x) {
  const double kf = x / kLn2;
  const int k = static_cast<int>(kf < 0 ? kf - 0.5 : kf + 0.5);
  const double r = x - k * kLn2;
  double term = 1, sum = 1;
  for (int n = 1; n < 30; ++n) {
    term *= r / n;
    sum += term;
  }
  for (int i = 0; i < k; ++i) sum *= 2;
  for (int i = 0; i > k; --i) sum /= 2;
  return sum;
}

// The linear value, in units of 1/8192, at which sRGB code `code` begins:
// the inverse transfer function at code - 1/2.
constexpr double CodeStart(int code) {
  const double s = (code - 0.5) / 255;
  const double linear = s <= 0.04045 ? s / 12.92 : Exp(2.4 * Log((s + 0.055) / 1.055));
  return linear * 8192;
}

constexpr SrgbTable MakeTable() {
  double starts[256] = {};
  for (int code = 1; code < 256; ++code) starts[code] = CodeStart(code);
  SrgbTable t{};
  int code = 0;
  for (int v = 0; v <= 8192; ++v) {
    while (code < 255 && v >= starts[code + 1]) ++code;
    t.codes[v] = static_cast<uint8_t>(code);
  }
  return t;
}

inline uint32_t Clamped(const uint8_t* p) {
  const auto v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  return v <= 0 ? 0u : v >= 8192 ? 8192u : static_cast<uint32_t>(v);
}

}  // namespace

extern constexpr SrgbTable kLinearToSrgb = MakeTable();

namespace {
constexpr const uint8_t* kCodes = kLinearToSrgb.codes;
}  // namespace

void ConvertRow64To32(const uint8_t* src, uint8_t* dst, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, src += 8, dst += 4) {
    dst[0] = kCodes[Clamped(src)];
    dst[1] = kCodes[Clamped(src + 2)];
    dst[2] = kCodes[Clamped(src + 4)];
    dst[3] = static_cast<uint8_t>((Clamped(src + 6) * 255 + 4096) >> 13);
  }
}

void ConvertRow64To24(const uint8_t* src, uint8_t* dst, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, src += 8, dst += 3) {
    dst[0] = kCodes[Clamped(src)];
    dst[1] = kCodes[Clamped(src + 2)];
    dst[2] = kCodes[Clamped(src + 4)];
  }
}
