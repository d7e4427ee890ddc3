// The compound-file container of .xls workbooks: a small file system of
// sectors holding named streams. Reads one stream; writes a file of one stream.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tly::workbook {

// The stream of the given name (ignoring case) in the root storage of a
// compound file, or nullopt when absent. Raises WorkbookError naming `path`
// when the container is damaged.
std::optional<QByteArray> ReadCompoundStream(const QByteArray& file, const QString& streamName,
                                             const QString& path);

// A compound file holding the one stream (at least 4096 bytes are stored, so
// that the stream lives in regular sectors). Raises WorkbookError when the
// stream is too large for a single sector allocation table block list.
QByteArray WriteCompoundFile(const QString& streamName, QByteArray stream);

}  // namespace tly::workbook
