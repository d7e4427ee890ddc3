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
    QStringEncoder encoder(CurrentName().toLatin1().constData());
    return encoder.encode(text);
}

}  // namespace tly
