/*
 * Converts a double to and from ten bytes by splitting it into a 64-bit significand and a biased
 * exponent with the sign on top. Bytes are shifted in and out one by one, so the host's byte order
 * plays no part. For example, 25 is 0.78125 * 2^5: the exponent is 5 - 1 + 16383 = 0x4003, the top
 * significand byte is c8, and the last three bytes are c8,03,40.
 */
#include "ExtendedFloat.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tly {
namespace {
constexpr int kBias = 16383;
constexpr std::uint16_t kMaxExponent = 0x7FFF;
constexpr std::uint64_t kLeadingBit = std::uint64_t{1} << 63;
}  // namespace

QByteArray EncodeExtended(double value) {
    std::uint64_t significand = 0;
    std::uint16_t exponent = 0;
    const bool negative = std::signbit(value);
    if (std::isnan(value)) {
        exponent = kMaxExponent;
        // A second set bit below the leading one makes this a quiet NaN and tells it from
        // infinity.
        significand = kLeadingBit | (kLeadingBit >> 1);
    } else if (std::isinf(value)) {
        exponent = kMaxExponent;
        significand = kLeadingBit;
    } else if (value != 0) {
        int e = 0;
        const double m = std::frexp(std::fabs(value), &e);  // m in [0.5, 1)
        // m has at most 53 significant bits, so m * 2^64 is exact and below 2^64.
        significand = static_cast<std::uint64_t>(std::ldexp(m, 64));
        // One less than frexp's exponent, because the format counts the significand from 1 to 2
        // and frexp from 0.5 to 1.
        exponent = static_cast<std::uint16_t>(e - 1 + kBias);
    }
    if (negative) {
        exponent |= 0x8000;
    }
    QByteArray bytes(kExtendedSize, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((significand >> (8 * i)) & 0xFF);
    }
    bytes[8] = static_cast<char>(exponent & 0xFF);
    bytes[9] = static_cast<char>(exponent >> 8);
    return bytes;
}

double DecodeExtended(const QByteArray& bytes) {
    std::uint64_t significand = 0;
    for (int i = 0; i < 8; ++i) {
        significand |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    const std::uint16_t top = static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8));
    const bool negative = (top & 0x8000) != 0;
    const int exponent = top & kMaxExponent;
    double result = 0;
    if (exponent == kMaxExponent) {
        // The shift drops the explicit leading bit; infinity has nothing set below it.
        result = (significand << 1) == 0 ? std::numeric_limits<double>::infinity()
                                         : std::numeric_limits<double>::quiet_NaN();
    } else if (significand != 0) {
        // A zero exponent is a denormal: its scale is that of exponent 1.
        const int scale = (exponent == 0 ? 1 : exponent) - kBias - 63;
        result = std::ldexp(static_cast<double>(significand), scale);
    }
    return negative ? -result : result;
}

}  // namespace tly
