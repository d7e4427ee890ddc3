#include "DebugLoggingUn.h"

#include "Clock.h"
#include "SettingsReaders.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <unistd.h>

namespace tly {
namespace {

QMutex debugLogLock;  // guards debugLogPath and the appends to the file
QString debugLogPath;

bool IsWritableFolder(const QString& folder) {
    return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

}  // namespace

QString DebugLogFileName(const QString& programPath, const QDateTime& start, qint64 pid) {
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        name.truncate(dot);
    }
    return name + QLatin1Char('_') + start.toString(QStringLiteral("yyyyMMddHHmmss")) +
           QLatin1Char('_') + QString::number(pid) + QStringLiteral(".log");
}

QString DebugLogFolder(const QString& programFolder, const QString& logDir) {
    if (IsWritableFolder(programFolder) || logDir.isEmpty()) {
        return programFolder;
    }
    QString folder = ExpandPath(logDir);
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return folder;
}

void InitDebugLog() {
    const QDateTime start = Now();
    QString logDir;
    if (!IsWritableFolder(ProgramFolder())) {
        try {
            logDir = ReadLogDir(*SettingsStore().Read());
        } catch (const TlyError&) {
            // No readable settings: the program's folder stays the choice.
        }
    }
    SetDebugLogPath(DebugLogFolder(ProgramFolder(), logDir) + QLatin1Char('/') +
                    DebugLogFileName(ProgramPath(), start, ::getpid()));
}

void SetDebugLogPath(const QString& path) {
    QMutexLocker guard(&debugLogLock);
    debugLogPath = path;
}

QString DebugLogPath() {
    QMutexLocker guard(&debugLogLock);
    return debugLogPath;
}

QString DebugLogLine(const QDateTime& when, const QString& text) {
    const QLocale locale = QLocale::system();
    // The long time format without the time zone.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(zone);
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), timeFormat.trimmed()) + QLatin1Char('\t') + text;
}

void WriteDebugLog(const QString& text) {
    const QByteArray line = (DebugLogLine(Now(), text) + QStringLiteral("\r\n")).toUtf8();
    QMutexLocker guard(&debugLogLock);
    QFile file(debugLogPath);
    if (debugLogPath.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw TlyError(QStringLiteral("Cannot open the debug log \"%1\": %2")
                           .arg(debugLogPath, file.errorString()));
    }
    if (file.write(line) != line.size() || !file.flush()) {
        throw TlyError(QStringLiteral("Cannot write the debug log \"%1\": %2")
                           .arg(debugLogPath, file.errorString()));
    }
}

}  // namespace tly
