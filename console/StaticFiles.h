// Static files of the HTML folder. A request path names a file only when it
// lies inside the folder: "." and ".." segments that would leave it, and
// symbolic links that point out of it, count as no file at all.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tly::console {

class TStaticFiles {
  public:
    explicit TStaticFiles(QString htmlFolder);

    const QString& Folder() const { return folder_; }

    // The real path of the regular file that the request path names inside
    // the folder (links resolved); nothing otherwise.
    std::optional<QString> Resolve(const QString& requestPath) const;

    // Content type by extension, compared exactly: ".css" and ".js" as UTF-8
    // text, a few common types for the rest, "application/octet-stream" for
    // anything else (".CSS" included).
    static QByteArray ContentType(const QString& fileName);
    // ".css" and ".js": sent as text read in the ANSI code page.
    static bool IsText(const QString& fileName);

    // The body of a resolved file: text files converted from the ANSI code
    // page to UTF-8, others as they are. Throws TlyError when it cannot be
    // read.
    static QByteArray Body(const QString& resolvedPath);

  private:
    QString folder_;
};

}  // namespace tly::console
