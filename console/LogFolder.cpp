/*
 * Turns stored log file paths into canonical ones and accepts those that lie below the canonical
 * log folder. Links and ".." are resolved on both sides first, so a plain text comparison can
 * decide. The folder is resolved once, at construction, while each Resolve looks at the file
 * system afresh.
 */
#include "LogFolder.h"

#include "SettingsReaders.h"
#include "SettingsStore.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tly::console {
namespace {

QString LocalPath(const QString& stored) {
    QString path = ExpandPath(stored.trimmed());
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

}  // namespace

TLogFolder::TLogFolder(const QString& storedFolder) {
    const QString path = LocalPath(storedFolder);
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo info(path);
    // A missing folder or a plain file leaves folder_ empty, and Resolve then refuses every path.
    if (info.isDir()) {
        folder_ = info.canonicalFilePath();
    }
}

TLogFolder TLogFolder::FromSettings() {
    try {
        return TLogFolder(ReadLogDir(*SettingsStore().Read()));
    } catch (const TlyError&) {
        return TLogFolder(QString());  // no readable settings: no folder
    }
}

std::optional<QString> TLogFolder::Resolve(const QString& storedPath) const {
    if (folder_.isEmpty()) {
        return std::nullopt;
    }
    QString path = LocalPath(storedPath);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    if (QDir::isRelativePath(path)) {
        path = folder_ + QLatin1Char('/') + path;
    }
    const QString resolved = QFileInfo(path).canonicalFilePath();  // empty when missing
    // The closing slash keeps siblings out: with folder "/a/log", "/a/log2/x" does not start with
    // "/a/log/". The root already ends in one, and "//" would match no path.
    const QString inside = folder_ == QLatin1String("/") ? folder_ : folder_ + QLatin1Char('/');
    if (resolved.isEmpty() || !resolved.startsWith(inside)) {
        return std::nullopt;
    }
    // A regular file only: a device or a pipe would block the reader.
    struct stat st {};
    if (::stat(QFile::encodeName(resolved).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace tly::console
