#include "GeneralNumber.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tly {

QString FormatGeneralNumber(double value, QChar decimalSeparator) {
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    }
    if (value == 0) {
        return QStringLiteral("0");
    }
    // 15 significant digits, rounded once: "d.dddddddddddddde[+-]x".
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string digits;
    digits.push_back(buffer[0]);
    digits.append(buffer + 2, 14);
    const int exponent = std::atoi(buffer + 17);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    QString text;
    if (value < 0) {
        text.append(QLatin1Char('-'));
    }
    const auto appendDigits = [&text](const std::string& part) {
        text.append(QLatin1String(part.data(), static_cast<qsizetype>(part.size())));
    };
    if (exponent < 15 && std::fabs(value) >= 0.00001) {
        if (exponent >= 0) {
            const size_t whole = static_cast<size_t>(exponent) + 1;
            std::string integerPart = digits.substr(0, std::min(whole, digits.size()));
            integerPart.append(whole > digits.size() ? whole - digits.size() : 0, '0');
            appendDigits(integerPart);
            if (digits.size() > whole) {
                text.append(decimalSeparator);
                appendDigits(digits.substr(whole));
            }
        } else {
            text.append(QLatin1Char('0'));
            text.append(decimalSeparator);
            text.append(QString(-exponent - 1, QLatin1Char('0')));
            appendDigits(digits);
        }
        return text;
    }
    appendDigits(digits.substr(0, 1));
    if (digits.size() > 1) {
        text.append(decimalSeparator);
        appendDigits(digits.substr(1));
    }
    text.append(QLatin1Char('E'));
    text.append(QString::number(exponent));
    return text;
}

}  // namespace tly
