#include "GeneralNumber.h"

#include <QtEndian>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tly {
namespace {

// The significant digits of |value| (non-zero, finite) rounded once to at
// most 15, trailing zeros dropped, and the decimal exponent of the first.
// The shortest text that reads back as the same double is that rounding
// whenever it has at most 15 digits and the value is normal: a double's half
// step is then smaller than half a step of the 15th digit. Else the digits
// come from the exact 15-digit rounding.
int SignificantDigits(double magnitude, char* digits, int& exponent) {
    char text[40];
    const char* end = text;
    const char* mark = nullptr;
    if (magnitude >= std::numeric_limits<double>::min()) {
        end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
        mark = static_cast<const char*>(std::memchr(text, 'e', static_cast<size_t>(end - text)));
        // "d", then ".ddd" when there is more than one digit.
        const long count = mark - text > 1 ? mark - text - 1 : 1;
        if (count > 15) {
            mark = nullptr;
        }
    }
    if (mark == nullptr) {
        end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 14)
                  .ptr;
        mark = static_cast<const char*>(std::memchr(text, 'e', static_cast<size_t>(end - text)));
    }
    int count = 0;
    digits[count++] = text[0];
    for (const char* p = text + 2; p < mark; ++p) {
        digits[count++] = *p;
    }
    while (count > 1 && digits[count - 1] == '0') {
        --count;
    }
    exponent = 0;
    std::from_chars(mark[1] == '+' ? mark + 2 : mark + 1, end, exponent);
    return count;
}

// The decimal digits of `value` (below 10^8), no leading zeros; returns their
// number.
int WriteWhole(std::uint32_t value, char* out) {
    const int count = value < 10         ? 1
                      : value < 100      ? 2
                      : value < 1000     ? 3
                      : value < 10000    ? 4
                      : value < 100000   ? 5
                      : value < 1000000  ? 6
                      : value < 10000000 ? 7
                                         : 8;
    char* p = out + count;
    while (value >= 100) {
        p -= 2;
        WriteTwoDigits(p, value % 100);
        value /= 100;
    }
    if (value >= 10) {
        WriteTwoDigits(p - 2, value);
    } else {
        p[-1] = static_cast<char>('0' + value);
    }
    return count;
}

// '.' and `value` (below 10^7) as exactly seven digits, leading zeros
// included: the eight bytes in memory order, the first in the lowest bits.
std::uint64_t PointAndSevenPlaces(std::uint32_t value) {
    const auto pair = [](std::uint32_t two) {
        return static_cast<std::uint64_t>(qFromLittleEndian<quint16>(kDigitPairs + 2 * two));
    };
    return static_cast<std::uint64_t>('.') | pair(value / 100000) << 8 |
           pair(value / 1000 % 100) << 24 | pair(value / 10 % 100) << 40 |
           static_cast<std::uint64_t>('0' + value % 10) << 56;
}

// Values of at most 15 digits with few decimals, the common case of stored
// amounts: when n / 10^k (both exact, the division rounded once) gives back
// the value, the decimal n / 10^k is within half a double's step of it, so it
// is also its 15-digit rounding, and its digits are those of the integer n.
// Writes the fixed text of `magnitude` (0.00001 <= magnitude < 10^15) and
// returns its length, or 0 when the value is not of that kind.
int ShortDecimal(double magnitude, char* out) {
    constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7};
    // Below 10^8 one test with seven places answers for every k up to seven
    // (n / 10^k is also n * 10^(7 - k) / 10^7); the places that the integer
    // does not need are then taken off. Above, each k is tried in turn.
    int places = magnitude < 1e8 ? 7 : 0;
    std::int64_t rounded = 0;
    for (;; ++places) {
        if (places > 7) {
            return 0;
        }
        const double scaled = magnitude * kPowers[places];
        if (scaled >= 1e15) {
            return 0;
        }
        rounded = static_cast<std::int64_t>(scaled + 0.5);
        if (rounded >= 1000000000000000) {
            return 0;
        }
        const auto whole = static_cast<double>(rounded);
        // Far from a whole number: the next power of ten may still fit.
        if (std::fabs(scaled - whole) <= scaled * 0x1p-48 && whole / kPowers[places] == magnitude) {
            break;
        }
    }
    if (places == 7) {
        // Below 10^8: the whole part and seven places fit 32 bits each.
        const auto whole = static_cast<std::uint32_t>(rounded / 10000000);
        const auto fraction = static_cast<std::uint32_t>(rounded % 10000000);
        char* p = out + WriteWhole(whole, out);
        if (fraction == 0) {
            return static_cast<int>(p - out);
        }
        // The point and the seven places are made in one word and stored at
        // once; the trailing zeros come off without a branch per digit: the
        // last byte that is not '0' ends the text (the fraction is not 0, so
        // one place is not '0').
        const std::uint64_t word = PointAndSevenPlaces(fraction);
        qToLittleEndian(word, p);
        const int lastByte = (63 - std::countl_zero(word ^ 0x3030303030303030ULL)) / 8;
        return static_cast<int>(p + lastByte + 1 - out);
    }
    // The fraction's trailing zeros are dropped: four, two, then one at a
    // time take off any number up to seven.
    for (const int zeros : {4, 2, 1}) {
        const std::int64_t unit = zeros == 4 ? 10000 : zeros == 2 ? 100 : 10;
        if (places >= zeros && rounded % unit == 0) {
            rounded /= unit;
            places -= zeros;
        }
    }
    // The whole part, then the fraction's digits with its leading zeros.
    constexpr std::int64_t kUnits[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    char* p = std::to_chars(out, out + 16, rounded / kUnits[places]).ptr;
    if (places > 0) {
        *p++ = '.';
        std::int64_t fraction = rounded % kUnits[places];
        for (int i = places - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        p += places;
    }
    return static_cast<int>(p - out);
}

}  // namespace

int FormatGeneralNumberTo(double value, char* out) {
    char* const start = out;
    const auto put = [&out](const char* text, int count) {
        std::memcpy(out, text, static_cast<size_t>(count));
        out += count;
    };
    if (std::isnan(value)) {
        put("NAN", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            *out++ = '-';
        }
        put("INF", 3);
        return static_cast<int>(out - start);
    }
    if (value == 0) {
        *out = '0';
        return 1;
    }
    if (std::fabs(value) >= 0.00001 && std::fabs(value) < 1e15) {
        char* text = out;
        if (value < 0) {
            *text++ = '-';
        }
        if (const int length = ShortDecimal(std::fabs(value), text)) {
            return static_cast<int>(text - out) + length;
        }
    }
    char digits[17];
    int exponent = 0;
    const int count = SignificantDigits(std::fabs(value), digits, exponent);
    if (value < 0) {
        *out++ = '-';
    }
    if (exponent < 15 && std::fabs(value) >= 0.00001) {
        if (exponent >= 0) {
            const int whole = exponent + 1;
            if (count <= whole) {
                put(digits, count);
                std::memset(out, '0', static_cast<size_t>(whole - count));
                out += whole - count;
            } else {
                put(digits, whole);
                *out++ = '.';
                put(digits + whole, count - whole);
            }
        } else {
            put("0.", 2);
            std::memset(out, '0', static_cast<size_t>(-exponent - 1));
            out += -exponent - 1;
            put(digits, count);
        }
        return static_cast<int>(out - start);
    }
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        put(digits + 1, count - 1);
    }
    *out++ = 'E';
    out = std::to_chars(out, start + kGeneralNumberMaxChars, exponent).ptr;
    return static_cast<int>(out - start);
}

void SetGeneralNumberUtf8(QByteArray& target, double value, const QByteArray& separatorUtf8) {
    char text[kGeneralNumberMaxChars];
    const int length = FormatGeneralNumberTo(value, text);
    const char* point = nullptr;
    if (separatorUtf8.size() != 1 || separatorUtf8[0] != '.') {
        point = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(length)));
    }
    if (point == nullptr) {
        if (target.size() != length) {
            target.resize(length);
        }
        // Short texts (amounts mostly) as two overlapping copies of fixed
        // length, which the compiler inlines.
        char* to = target.data();
        if (length > 16) {
            std::memcpy(to, text, static_cast<size_t>(length));
        } else if (length >= 8) {
            std::memcpy(to, text, 8);
            std::memcpy(to + length - 8, text + length - 8, 8);
        } else if (length >= 4) {
            std::memcpy(to, text, 4);
            std::memcpy(to + length - 4, text + length - 4, 4);
        } else {
            for (int i = 0; i < length; ++i) {
                to[i] = text[i];
            }
        }
        return;
    }
    const auto before = static_cast<qsizetype>(point - text);
    target.resize(0);
    target.append(text, before).append(separatorUtf8).append(point + 1, length - before - 1);
}

QString FormatGeneralNumber(double value, QChar decimalSeparator) {
    char text[kGeneralNumberMaxChars];
    const int length = FormatGeneralNumberTo(value, text);
    QString result = QString::fromLatin1(text, length);
    if (decimalSeparator != QLatin1Char('.')) {
        result.replace(QLatin1Char('.'), decimalSeparator);
    }
    return result;
}

}  // namespace tly
