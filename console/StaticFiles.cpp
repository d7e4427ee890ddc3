/*
 * Finds the file that a request path names and supplies its content type and body. Resolve comes
 * first, and the path it returns is the one to give to Body. It checks the path as text, then
 * again on disk after links are resolved, since a link can lead elsewhere without any ".." in the
 * path. IsText decides which bodies are converted and covers the same extensions that ContentType
 * labels UTF-8.
 */
#include "StaticFiles.h"

#include "AnsiCodePage.h"
#include "TlyError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cstdlib>

namespace tly::console {
namespace {

// The canonical path with every link resolved; nothing when it does not exist.
std::optional<QString> RealPath(const QString& path) {
    // Given a null buffer, realpath allocates the result itself, so it must be freed after the
    // copy is made.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

QString Extension(const QString& fileName) {
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder's name does not count: "/a.b/readme" has none, "/css/site.min.js" has
    // ".js". With neither dot nor slash both are -1 and the result is empty.
    return dot > slash ? fileName.mid(dot) : QString();
}

}  // namespace

TStaticFiles::TStaticFiles(QString htmlFolder) : folder_(std::move(htmlFolder)) {}

std::optional<QString> TStaticFiles::Resolve(const QString& requestPath) const {
    // A C string ends at its first zero character, so the system calls would see a shorter path
    // than the one checked here.
    if (!requestPath.startsWith(QLatin1Char('/')) || requestPath.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    // Lexically: the path may not climb above the folder at any point.
    int depth = 0;
    // "/a/../b" counts 1, 0, 1 and passes; "/a/../../b" reaches -1 and is refused at once.
    for (const QString& segment : requestPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("..")) {
            if (--depth < 0) {
                return std::nullopt;
            }
        } else if (segment != QLatin1String(".")) {
            ++depth;
        }
    }
    const std::optional<QString> root = RealPath(folder_);
    const std::optional<QString> file = RealPath(folder_ + requestPath);
    // The added slash keeps a folder "/srv/html" from matching "/srv/html2/x", and rules out the
    // folder itself. The root is resolved too, as it may be reached through a link.
    if (!root || !file || !file->startsWith(*root + QLatin1Char('/'))) {
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(*file).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return file;
}

bool TStaticFiles::IsText(const QString& fileName) {
    const QString ext = Extension(fileName);
    return ext == QLatin1String(".css") || ext == QLatin1String(".js");
}

QByteArray TStaticFiles::ContentType(const QString& fileName) {
    const QString ext = Extension(fileName);
    if (ext == QLatin1String(".css")) {
        return "text/css; charset=UTF-8";
    }
    if (ext == QLatin1String(".js")) {
        return "text/javascript; charset=UTF-8";
    }
    if (ext == QLatin1String(".html") || ext == QLatin1String(".htm")) {
        return "text/html";
    }
    if (ext == QLatin1String(".png")) {
        return "image/png";
    }
    if (ext == QLatin1String(".svg")) {
        return "image/svg+xml";
    }
    if (ext == QLatin1String(".ico")) {
        return "image/x-icon";
    }
    if (ext == QLatin1String(".gif")) {
        return "image/gif";
    }
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg")) {
        return "image/jpeg";
    }
    if (ext == QLatin1String(".txt")) {
        return "text/plain";
    }
    return "application/octet-stream";
}

QByteArray TStaticFiles::Body(const QString& resolvedPath) {
    QFile file(resolvedPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TlyError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(resolvedPath, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // The conversion makes the bytes agree with the UTF-8 label; HTML is left as it is and gets no
    // charset.
    return IsText(resolvedPath) ? FromAnsi(bytes).toUtf8() : bytes;
}

}  // namespace tly::console
