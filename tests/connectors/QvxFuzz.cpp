// libFuzzer target over the QVX reader: any input reads, raises TlyError or
// ends; it must never crash, hang or touch memory it does not own.
// Run: qvx_fuzz -max_total_time=600 <copy of data/qvx-corpus>
#include "QvxLib.h"
#include "TlyError.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path =
        QDir::tempPath() + QStringLiteral("/qvx-fuzz-%1.qvx").arg(::getpid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        tly::TQVXFile qvx;
        qvx.FileName = path;
        qvx.ReadHeader();
        tly::TTrValues row;
        // Each record read takes at least one byte, so this loop ends.
        while (qvx.ReadRecord(row)) {
        }
        (void)qvx.SourceFilePosition();
    } catch (const tly::TlyError&) {
        // Damaged input raises the reader's error: expected.
    }
    return 0;
}
