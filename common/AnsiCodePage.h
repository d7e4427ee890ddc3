// The process-wide single-byte ("ANSI") code page. Texts are UTF-16; bytes
// from single-byte files, driver calls and columns go through this code page.
// Default windows-1252; TESSALY_ANSI_CODEPAGE names another one.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tly {

// Chooses the code page by name; returns false (and keeps the current one)
// when Qt knows no such code page.
bool SetAnsiCodePage(const QString& name);
QString AnsiCodePageName();

QString FromAnsi(QByteArrayView bytes);
// A character that the code page lacks becomes "?" (never the code page's
// substitution byte, nor a look-alike character).
QByteArray ToAnsi(QStringView text);

// UTF-8 bytes as text, keeping every U+FEFF they hold, a leading one too
// (QString::fromUtf8 drops a leading byte-order mark). Callers remove the
// one mark that their format writes before they decode.
QString FromUtf8Exact(QByteArrayView bytes);

}  // namespace tly
