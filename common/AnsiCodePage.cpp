/*
 * Converts between UTF-16 text and bytes through one code page name that the whole process shares.
 * A lock guards the name, and each conversion works on a copy of it with converters of its own, so
 * a change of code page affects later calls and not one already under way. Encoding is checked by
 * decoding the result again. The UTF-8 conversion at the end does not use the shared name.
 */
#include "AnsiCodePage.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>
#include <QStringEncoder>

namespace tly {
namespace {

constexpr auto kDefaultCodePage = "windows-1252";

struct CodePageState {
    QMutex lock;  // guards name
    QString name = QString::fromLatin1(kDefaultCodePage);
};

CodePageState& State() {
    static CodePageState state;
    return state;
}

QString CurrentName() {
    auto& s = State();
    QMutexLocker guard(&s.lock);
    return s.name;
}

}  // namespace

bool SetAnsiCodePage(const QString& name) {
    // The name is tried before the lock is taken, so a refused name leaves the current one in
    // place.
    QStringDecoder probe(name.toLatin1().constData());
    if (!probe.isValid()) {
        return false;
    }
    auto& s = State();
    QMutexLocker guard(&s.lock);
    s.name = name;
    return true;
}

QString AnsiCodePageName() { return CurrentName(); }

QString FromAnsi(QByteArrayView bytes) {
    QStringDecoder decoder(CurrentName().toLatin1().constData());
    return decoder.decode(bytes);
}

QByteArray ToAnsi(QStringView text) {
    const QByteArray name = CurrentName().toLatin1();
    QStringEncoder encoder(name.constData(), QStringEncoder::Flag::Stateless);
    QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    // An encoder may put a similar character in place of one it lacks without reporting an error,
    // so the bytes count only if they decode to the same text.
    if (!encoder.hasError() && QString(decoder.decode(bytes)) == text) {
        return bytes;
    }
    // The code page lacks a character: encode one code point at a time and
    // keep only those that come back unchanged.
    bytes.clear();
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is encoded as one unit: a character outside the 16-bit range that the
        // code page lacks gives one "?", not two.
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const QStringView character = text.mid(i, length);
        i += length;
        QStringEncoder one(name.constData(), QStringEncoder::Flag::Stateless);
        QStringDecoder back(name.constData(), QStringDecoder::Flag::Stateless);
        const QByteArray encoded = one.encode(character);
        if (!one.hasError() && !encoded.isEmpty() && QString(back.decode(encoded)) == character) {
            bytes += encoded;
        } else {
            bytes += '?';
        }
    }
    return bytes;
}

QString FromUtf8Exact(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                     QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

}  // namespace tly
