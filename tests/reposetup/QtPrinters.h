// Readable Qt values in GoogleTest failure messages.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <ostream>

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the global
// namespace, where Qt declares its types.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << "{";
    for (qsizetype i = 0; i < list.size(); ++i) {
        *out << (i ? ", " : "") << '"' << list.at(i).toStdString() << '"';
    }
    *out << "}";
}

inline void PrintTo(const QSet<QString>& set, std::ostream* out) {
    // A QSet has no fixed iteration order; sorting keeps messages comparable between runs.
    QStringList list(set.begin(), set.end());
    list.sort();
    PrintTo(list, out);
}
