// The 10-byte number of the settings tree: an 80-bit extended-precision
// floating-point number, little-endian (64-bit significand with explicit
// leading bit, then a 15-bit exponent biased by 16383 and the sign bit).
#pragma once

#include <QByteArray>

namespace tly {

inline constexpr int kExtendedSize = 10;

QByteArray EncodeExtended(double value);
// Rounds to the nearest double. `bytes` must hold exactly 10 bytes.
double DecodeExtended(const QByteArray& bytes);

}  // namespace tly
