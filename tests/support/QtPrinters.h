// Lets GoogleTest print Qt values readably in failure messages.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in the global namespace,
// where Qt declares QString.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *out << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
    }
    *out << ']';
}

// Shows at most the first 64 bytes, as 128 hex digits; the size is the full one.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << "QByteArray(" << bytes.size() << " bytes: " << bytes.left(64).toHex().toStdString()
         << (bytes.size() > 64 ? "...)" : ")");
}
