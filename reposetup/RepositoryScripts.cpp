/*
 * Builds the paths of the scripts and reads a script file whole, decodes it by its byte-order mark
 * and splits it into lines. A failure is returned in the error field, with no lines.
 */
#include "RepositoryScripts.h"

#include "AnsiCodePage.h"
#include "ScriptSplitter.h"

#include <QFile>
#include <QStringDecoder>

namespace tly::reposetup {

QString ScriptFolder(const QString& programFolder) {
    return programFolder + u'/' + QLatin1String(kScriptDir);
}

QString ScriptPath(const QString& scriptFolder, const QString& databaseType,
                   const QString& fileName) {
    return scriptFolder + u'/' + databaseType + u'/' + fileName;
}

namespace {

QString DecodeScript(const QByteArray& bytes) {
    // The mark is cut off before decoding, so that it does not end up in the first statement sent.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder.decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder.decode(bytes.mid(2));
    }
    return FromAnsi(bytes);
}

}  // namespace

LoadedScript LoadScriptFile(const QString& path) {
    LoadedScript script;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        script.error = QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString());
        return script;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even after a failure, so this check keeps a partly read script
    // from being run.
    if (file.error() != QFileDevice::NoError) {
        script.error = QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString());
        return script;
    }
    script.lines = ScriptLines(DecodeScript(bytes));
    return script;
}

}  // namespace tly::reposetup
