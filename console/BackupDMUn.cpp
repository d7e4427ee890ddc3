#include "BackupDMUn.h"

#include "DbQuery.h"
#include "DbTimeStamp.h"
#include "OdbcStatement.h"
#include "PgCopyConnection.h"
#include "RemoveOnSignal.h"
#include "TlyError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tly::console {

namespace {

// Column lists of the backup database's tables, in creation order.
const std::vector<std::pair<QString, QString>>& TableDefinitions() {
    static const std::vector<std::pair<QString, QString>> defs = {
        {"ACCESS_RIGHTS",
         "GROUP_ID NUMERIC NOT NULL, OBJECT_ID NUMERIC NOT NULL, NO_ACCESS NUMERIC(1,0) DEFAULT 0, "
         "CAN_SELECT NUMERIC(1,0) DEFAULT 0, CAN_UPDATE NUMERIC(1,0) DEFAULT 0, "
         "CAN_INSERT NUMERIC(1,0) DEFAULT 0, CAN_DELETE NUMERIC(1,0) DEFAULT 0, "
         "CAN_EXECUTE NUMERIC(1,0) DEFAULT 0"},
        {"NODES",
         "NODE_NAME VARCHAR(64) NOT NULL, NODE_DESCRIPTION VARCHAR(255), OPERATING_SYSTEM "
         "VARCHAR(255), "
         "REGISTERED_COMPANY VARCHAR(255), REGISTERED_OWNER VARCHAR(255), NETWORK_DOMAIN "
         "VARCHAR(255), "
         "IP_ADDRESS VARCHAR(30), CREATED DATETIME NOT NULL, CREATED_BY VARCHAR(32), "
         "CHANGED DATETIME NOT NULL, CHANGED_BY VARCHAR(32) NOT NULL"},
        {"NODE_STATUS",
         "NODE_NAME VARCHAR(64) NOT NULL, APPLICATION_NAME VARCHAR(64) NOT NULL, "
         "APPLICATION_PLATFORM VARCHAR(30) NOT NULL, APPLICATION_DESCRIPTION VARCHAR(255), "
         "APPLICATION_VERSION VARCHAR(30), APPLICATION_PARAMETERS BLOB, "
         "ENABLE_EXECUTION DECIMAL(1,0) NOT NULL DEFAULT 0, USER_NAME VARCHAR(64), STARTED "
         "DATETIME, "
         "LAST_HART_BEAT DATETIME, SHUT_DOWN DATETIME, CREATED DATETIME NOT NULL, "
         "CREATED_BY VARCHAR(32), CHANGED DATETIME NOT NULL, CHANGED_BY VARCHAR(32) NOT NULL"},
        {"EVENT_MONITORS",
         "EVENT_MONITOR_ID NUMERIC NOT NULL, EVENT_MONITOR_DESCRIPTION VARCHAR(255) NOT NULL, "
         "EVENT_MONITOR_TYPE NUMERIC NOT NULL, ENABLE_EXECUTION NUMERIC(1) NOT NULL DEFAULT 0, "
         "CONNECTION_ID NUMERIC, COMPUTER_TO_MONITOR VARCHAR(64) NOT NULL, "
         "EVENT_MONITOR_COMMENTS BLOB, EVENT_MONITOR_PARAMETERS BLOB, EVERY NUMERIC DEFAULT 0, "
         "OBJECT_ID NUMERIC, COMPUTER_TO_EXECUTE_ON VARCHAR(64) NOT NULL, "
         "APPLICATION_PLATFORM VARCHAR(30), NUMBER_OF_EXECUTIONS NUMERIC DEFAULT 0, "
         "EXPECTED_EXECUTION_TIME DATETIME, CREATED DATETIME NOT NULL, CREATED_BY VARCHAR(32), "
         "CHANGED DATETIME NOT NULL, CHANGED_BY VARCHAR(32) NOT NULL"},
        {"APPLICATION_SETTINGS",
         "APPLICATION_SETTINGS_ID NUMERIC NOT NULL, REPOSITORY_VERSION NUMERIC NOT NULL, "
         "APPLICATION_PARAMETERS BLOB"},
        {"CONNECTIONS",
         "CONNECTION_ID NUMERIC NOT NULL, CONNECTION_TYPE NUMERIC NOT NULL, OBJECT_ID NUMERIC NOT "
         "NULL, "
         "CONNECTION_NAME VARCHAR(80), CONNECTION_PARAMETERS BLOB, CONNECTION_COMMENTS BLOB, "
         "CREATED DATETIME NOT NULL, CREATED_BY VARCHAR(32), CHANGED DATETIME NOT NULL, "
         "CHANGED_BY VARCHAR(32) NOT NULL"},
        {"GROUP_MEMBERS", "GROUP_ID NUMERIC NOT NULL, USER_ID NUMERIC NOT NULL"},
        {"GROUPS",
         "GROUP_ID NUMERIC NOT NULL, GROUP_NAME VARCHAR(80), CREATED DATETIME, CREATED_BY "
         "VARCHAR(32), "
         "CHANGED DATETIME, CHANGED_BY VARCHAR(32)"},
        {"ID_GENERATOR",
         "ID_TYPE NUMERIC NOT NULL, GENERATOR_NAME VARCHAR(80), ID NUMERIC NOT NULL"},
        {"MENUS",
         "MENU_ID NUMERIC NOT NULL, ID NUMERIC NOT NULL, PARENT_ID NUMERIC, "
         "ITEM_POSITION_NUMBER NUMERIC DEFAULT 0, OBJECT_NAME VARCHAR(100), OBJECT_TYPE NUMERIC, "
         "OBJECT_ID NUMERIC, CREATED DATETIME, CREATED_BY VARCHAR(32), CHANGED DATETIME, "
         "CHANGED_BY VARCHAR(32)"},
        {"OBJECT_TYPES",
         "OBJECT_TYPE NUMERIC NOT NULL, OBJECT_TYPE_NAME VARCHAR(80), OBJECT_TYPE_GROUP NUMERIC"},
        {"OBJECTS",
         "OBJECT_ID NUMERIC NOT NULL, OBJECT_TYPE NUMERIC, CONNECTION_ID NUMERIC, PARENT_ID "
         "NUMERIC, "
         "OBJECT_NAME VARCHAR(80), OBJECT_DATA1 BLOB, OBJECT_DATA2 BLOB, OBJECT_DATA3 BLOB, "
         "OBJECT_PARAMETERS BLOB, OBJECT_COMMENTS BLOB, F1 VARCHAR(80), MD5 VARCHAR(255), "
         "CREATED DATETIME NOT NULL, CREATED_BY VARCHAR(32), CHANGED DATETIME NOT NULL, "
         "CHANGED_BY VARCHAR(32) NOT NULL"},
        {"OBJECTS_HISTORY",
         "OBJECT_ID NUMERIC NOT NULL, VERSION_NO NUMERIC NOT NULL, VERSION_COMMENTS VARCHAR(254), "
         "CONNECTION_ID NUMERIC, OBJECT_NAME VARCHAR(80), OBJECT_DATA1 BLOB, OBJECT_DATA2 BLOB, "
         "OBJECT_DATA3 BLOB, OBJECT_PARAMETERS BLOB, OBJECT_COMMENTS BLOB, MD5 VARCHAR(255), "
         "F1 VARCHAR(80), CREATED DATETIME NOT NULL, CREATED_BY VARCHAR(32), COMPUTER_NAME "
         "VARCHAR(32)"},
        {"OBJECTS_TREE",
         "OBJECT_ID NUMERIC NOT NULL, PARENT_ID NUMERIC NOT NULL, NAME VARCHAR(80), "
         "OBJECT_TYPE NUMERIC NOT NULL, READ_ONLY NUMERIC, OBJECT_TYPE_GROUP NUMERIC"},
        {"QUEUE", ""},
        {"QUEUE_ACTIONS", ""},
        {"QUEUE_HISTORY", ""},
        {"QUEUE_ACTIONS_HISTORY", ""},
        {"SCHEDULE",
         "SCHEDULE_ID NUMERIC NOT NULL, OBJECT_ID NUMERIC NOT NULL, SCHEDULE_COMMENTS BLOB, "
         "START_AT DATETIME, HOW_OFTEN VARCHAR(10) NOT NULL, START_DATE DATETIME, END_DATE "
         "DATETIME, "
         "USE_END_DATE NUMERIC(1) NOT NULL, EVERY NUMERIC NOT NULL, REPEAT_TASK NUMERIC(1) NOT "
         "NULL, "
         "REPEAT_EVERY NUMERIC NOT NULL, REPEAT_TYPE NUMERIC(1) NOT NULL, REPEAT_START DATETIME, "
         "REPEAT_UNTIL DATETIME, MON NUMERIC(1) NOT NULL, TUE NUMERIC(1) NOT NULL, "
         "WED NUMERIC(1) NOT NULL, THU NUMERIC(1) NOT NULL, FRI NUMERIC(1) NOT NULL, "
         "SAT NUMERIC(1) NOT NULL, SUN NUMERIC(1) NOT NULL, JAN NUMERIC(1) NOT NULL, "
         "FEB NUMERIC(1) NOT NULL, MAR NUMERIC(1) NOT NULL, APR NUMERIC(1) NOT NULL, "
         "MAY NUMERIC(1) NOT NULL, JUN NUMERIC(1) NOT NULL, JUL NUMERIC(1) NOT NULL, "
         "AUG NUMERIC(1) NOT NULL, SEP NUMERIC(1) NOT NULL, OCT NUMERIC(1) NOT NULL, "
         "NOV NUMERIC(1) NOT NULL, `DEC` NUMERIC(1) NOT NULL, MONTHLY_TYPE NUMERIC(1) NOT NULL, "
         "WEEK_DAY NUMERIC(1) NOT NULL, DAY_NO NUMERIC(1) NOT NULL, "
         "ENABLE_EXECUTION NUMERIC(1) NOT NULL, NUMBER_OF_EXECUTIONS NUMERIC, "
         "USE_AGENT NUMERIC(1) DEFAULT 0, COMPUTER_TO_EXECUTE_ON VARCHAR(64), "
         "APPLICATION_PLATFORM VARCHAR(30), EXPECTED_EXECUTION_TIME DATETIME, "
         "CREATED DATETIME NOT NULL, CREATED_BY VARCHAR(32), CHANGED DATETIME NOT NULL, "
         "CHANGED_BY VARCHAR(32) NOT NULL"},
        {"SQL_EXECUTION_HISTORY",
         "SQL_EXECUTION_HISTORY_ID NUMERIC NOT NULL, EXECUTED_SQL BLOB, CREATED DATETIME NOT NULL, "
         "CREATED_BY VARCHAR(32), CHANGED DATETIME NOT NULL, CHANGED_BY VARCHAR(32) NOT NULL"},
        {"TEMPLATES",
         "TEMPLATE_ID NUMERIC NOT NULL, TEMPLATE_TYPE NUMERIC NOT NULL, TEMPLATE_DATA BLOB, "
         "TEMPLATE_COMMENTS BLOB, CREATED DATETIME NOT NULL, CREATED_BY VARCHAR(32), "
         "CHANGED DATETIME NOT NULL, CHANGED_BY VARCHAR(32) NOT NULL"},
        {"USERS",
         "USER_ID NUMERIC NOT NULL, MENU_ID NUMERIC, USER_TITLE VARCHAR(15), USER_NAME "
         "VARCHAR(100), "
         "USER_PASSWORD VARCHAR(32), USER_FIRST_NAME VARCHAR(100), USER_LAST_NAME VARCHAR(100), "
         "USER_EMAIL VARCHAR(100), USER_DISABLED NUMERIC(1,0) DEFAULT 0, USER_COMPANY "
         "VARCHAR(100), "
         "USER_WORK_PHONE VARCHAR(40), USER_MOBILE_PHONE VARCHAR(40), LAST_LOGGED_IN VARCHAR(19), "
         "CREATED DATETIME, CREATED_BY VARCHAR(32), CHANGED DATETIME, CHANGED_BY VARCHAR(32)"},
    };
    return defs;
}

const QString kQueueColumns = QStringLiteral(
    "QUEUE_ID NUMERIC NOT NULL, OBJECT_ID NUMERIC, OBJECT_TYPE NUMERIC, OBJECT_NAME VARCHAR(80), "
    "OBJECT_DATA BLOB, OBJECT_PARAMETERS BLOB, SUBMITED DATETIME, STARTED DATETIME, "
    "FINISHED DATETIME, STATUS VARCHAR(1), LOG_FILE VARCHAR(255), LOG_DATA BLOB, "
    "ABORT_EXECUTION NUMERIC(1) DEFAULT 0, USE_AGENT NUMERIC(1) DEFAULT 0, "
    "COMPUTER_NAME VARCHAR(64), EXPECTED_EXECUTION_TIME DATETIME, OSUSER VARCHAR(30), "
    "APPLICATION_SUBMITTED VARCHAR(64), APPLICATION_EXECUTED VARCHAR(64), "
    "APPLICATION_EXECUTED_PLATFORM VARCHAR(30)");
const QString kQueueActionsColumns = QStringLiteral(
    "QUEUE_ACTIONS_ID NUMERIC NOT NULL, QUEUE_ID NUMERIC NOT NULL, PARENT_ID NUMERIC NOT NULL, "
    "ACTION_NAME VARCHAR(80), ACTION_TYPE NUMERIC NOT NULL, OBJECT_ID NUMERIC, OBJECT_DATA BLOB, "
    "LINE_NO NUMERIC, STARTED DATETIME, FINISHED DATETIME, STATUS VARCHAR(1) NOT NULL, "
    "ERRORS NUMERIC, LOG_FILE VARCHAR(255), LOG_DATA BLOB, BAD_RECORDS_FILE VARCHAR(255), "
    "BAD_RECORDS_DATA BLOB");

QString ColumnsOf(const QString& table) {
    if (table == QLatin1String("QUEUE") || table == QLatin1String("QUEUE_HISTORY")) {
        return kQueueColumns;
    }
    if (table == QLatin1String("QUEUE_ACTIONS") ||
        table == QLatin1String("QUEUE_ACTIONS_HISTORY")) {
        return kQueueActionsColumns;
    }
    for (const auto& [name, columns] : TableDefinitions()) {
        if (name == table) {
            return columns;
        }
    }
    throw TlyError(QStringLiteral("Unknown table %1").arg(table));
}

// Column names and whether each is a DATETIME, from a column list.
struct BackupColumn {
    QString name;
    QString type;  // declared type, upper case
};

std::vector<BackupColumn> BackupColumns(const QString& table) {
    std::vector<BackupColumn> out;
    for (const QString& piece : ColumnsOf(table).split(QLatin1String(", "))) {
        const QString trimmed = piece.trimmed();
        const int space = trimmed.indexOf(QLatin1Char(' '));
        QString name = trimmed.left(space);
        name.remove(QLatin1Char('`'));
        QString type = trimmed.mid(space + 1).section(QLatin1Char(' '), 0, 0).toUpper();
        out.push_back({name, type});
    }
    return out;
}

// The text of a repository time stamp in the backup database: as the
// repository holds it, never through the local zone. Throws naming the
// column when the value is no time stamp that can be written.
QString BackupTimeStamp(const QVariant& value, const QString& table, const QString& column) {
    std::optional<DbTimeStamp> stamp;
    if (value.typeId() == qMetaTypeId<DbTimeStamp>()) {
        stamp = value.value<DbTimeStamp>();
    } else if (value.typeId() == QMetaType::QString) {
        stamp = DbTimeStamp::FromString(value.toString());
    }
    if (!stamp || !stamp->IsValid()) {
        const QString shown = value.typeId() == qMetaTypeId<DbTimeStamp>()
                                  ? value.value<DbTimeStamp>().ToString()
                                  : value.toString();
        throw TlyError(QStringLiteral("%1.%2 holds a time stamp that cannot be written: %3")
                           .arg(table, column, shown));
    }
    return stamp->ToString();
}

// A repository number as the backup database stores it: a whole number
// exactly, as a 64-bit integer; any other number as a double.
struct BackupNumber {
    std::optional<qint64> whole;
    double real = 0;
};

// A double as the backup database stores it: whole where it has no fraction
// and fits a 64-bit integer.
BackupNumber BackupNumberOfDouble(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
        return {static_cast<qint64>(d), 0};
    }
    return {std::nullopt, d};
}

BackupNumber BackupNumberOf(const QVariant& value, const QString& table, const QString& column) {
    switch (value.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Bool:
            return {value.toLongLong(), 0};
        case QMetaType::ULongLong: {
            bool ok = false;
            const qint64 v = value.toLongLong(&ok);
            if (ok && v >= 0) {
                return {v, 0};
            }
            return {std::nullopt, value.toDouble()};
        }
        case QMetaType::Double:
            return BackupNumberOfDouble(value.toDouble());
        default: {
            const QString text = value.toString().trimmed();
            bool ok = false;
            const qint64 v = text.toLongLong(&ok);
            if (ok) {
                return {v, 0};
            }
            const double d = text.toDouble(&ok);
            if (!ok) {
                throw TlyError(QStringLiteral("%1.%2 holds a value that is no number: %3")
                                   .arg(table, column, text));
            }
            return {std::nullopt, d};
        }
    }
}

// The archive format of a file name's extension; empty when none.
struct ArchiveFormat {
    QString name;  // "zip", "7z", "tar", "tar.gz", "tar.bz2", "gz", "bz2"
    // One compressed stream around the database or around a tar.
    bool compressed() const {
        return name == QLatin1String("gz") || name == QLatin1String("bz2") ||
               name == QLatin1String("tar.gz") || name == QLatin1String("tar.bz2");
    }
};

ArchiveFormat FormatOf(const QString& fileName) {
    const QString lower = QFileInfo(fileName).fileName().toLower();
    if (lower.endsWith(QLatin1String(".tar.gz")) || lower.endsWith(QLatin1String(".tgz"))) {
        return {QStringLiteral("tar.gz")};
    }
    if (lower.endsWith(QLatin1String(".tar.bz2")) || lower.endsWith(QLatin1String(".tbz2")) ||
        lower.endsWith(QLatin1String(".tbz"))) {
        return {QStringLiteral("tar.bz2")};
    }
    for (const char* ext : {"zip", "7z", "tar", "gz", "bz2"}) {
        if (lower.endsWith(QLatin1Char('.') + QLatin1String(ext))) {
            return {QLatin1String(ext)};
        }
    }
    return {};
}

// The backup file name with its extension replaced by ".dat", without folder.
QString DatabaseEntryName(const QString& fileName) {
    const QFileInfo info(fileName);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? name.left(dot) : name) + QStringLiteral(".dat");
}

QString ArchiveError(archive* a, const QString& what) {
    const char* text = archive_error_string(a);
    return what + QStringLiteral(": ") +
           (text ? QString::fromUtf8(text) : QStringLiteral("unknown error"));
}

struct ArchiveDeleter {
    bool write = false;
    void operator()(archive* a) const {
        if (write) {
            archive_write_free(a);
        } else {
            archive_read_free(a);
        }
    }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// Writes `dataFile` as the only entry `entryName` of a new archive.
void WriteArchive(const QString& fileName, const ArchiveFormat& format, const QString& dataFile,
                  const QString& entryName) {
    ArchivePtr a(archive_write_new(), ArchiveDeleter{true});
    int rc = ARCHIVE_OK;
    if (format.name == QLatin1String("zip")) {
        rc = archive_write_set_format_zip(a.get());
    } else if (format.name == QLatin1String("7z")) {
        rc = archive_write_set_format_7zip(a.get());
    } else if (format.name == QLatin1String("tar")) {
        rc = archive_write_set_format_pax_restricted(a.get());
    } else if (format.name == QLatin1String("tar.gz")) {
        rc = archive_write_set_format_pax_restricted(a.get());
        if (rc == ARCHIVE_OK)
            rc = archive_write_add_filter_gzip(a.get());
    } else if (format.name == QLatin1String("tar.bz2")) {
        rc = archive_write_set_format_pax_restricted(a.get());
        if (rc == ARCHIVE_OK)
            rc = archive_write_add_filter_bzip2(a.get());
    } else if (format.name == QLatin1String("gz")) {
        rc = archive_write_set_format_raw(a.get());
        if (rc == ARCHIVE_OK)
            rc = archive_write_add_filter_gzip(a.get());
    } else {
        rc = archive_write_set_format_raw(a.get());
        if (rc == ARCHIVE_OK)
            rc = archive_write_add_filter_bzip2(a.get());
    }
    // Deflate at its fastest level: several times quicker than the default
    // and, on repository rows (whose long texts are compressed already),
    // hardly larger.
    if (rc == ARCHIVE_OK &&
        (format.name == QLatin1String("zip") || format.name == QLatin1String("gz") ||
         format.name == QLatin1String("tar.gz"))) {
        rc = archive_write_set_options(a.get(), "compression-level=1");
    }
    if (rc != ARCHIVE_OK) {
        throw TlyError(
            ArchiveError(a.get(), QStringLiteral("Cannot write a %1 archive").arg(format.name)));
    }
    // Written beside the backup file under a temporary name and renamed
    // over it only when complete: a failed or interrupted backup leaves the
    // previous one in place and never a cut archive under the final name.
    const QFileInfo info(fileName);
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                             info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // 0600
    if (fd < 0) {
        throw TlyError(QStringLiteral("Cannot create %1").arg(fileName));
    }
    const QString temporaryName = QFile::decodeName(temporary);
    const TRemoveOnSignal removeOnSignal(temporaryName);
    bool ok = archive_write_open_fd(a.get(), fd) == ARCHIVE_OK;
    QString error =
        ok ? QString() : ArchiveError(a.get(), QStringLiteral("Cannot write %1").arg(fileName));
    QFile in(dataFile);
    if (ok && !in.open(QIODevice::ReadOnly)) {
        ok = false;
        error = QStringLiteral("Cannot read %1").arg(dataFile);
    }
    if (ok) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), entryName.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0600);
        archive_entry_set_size(entry.get(), in.size());
        archive_entry_set_mtime(entry.get(), QDateTime::currentSecsSinceEpoch(), 0);
        ok = archive_write_header(a.get(), entry.get()) == ARCHIVE_OK;
        while (ok) {
            const QByteArray block = in.read(1 << 16);
            if (block.isEmpty()) {
                break;
            }
            ok = archive_write_data(a.get(), block.constData(),
                                    static_cast<size_t>(block.size())) == block.size();
        }
        ok = ok && archive_write_close(a.get()) == ARCHIVE_OK;
        if (!ok) {
            error = ArchiveError(a.get(), QStringLiteral("Cannot write %1").arg(fileName));
        }
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = QStringLiteral("Cannot write %1").arg(fileName);
    }
    ::close(fd);
    if (ok && ::rename(temporary.constData(), QFile::encodeName(fileName).constData()) != 0) {
        ok = false;
        error = QStringLiteral("Cannot write %1: %2")
                    .arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!ok) {
        ::unlink(temporary.constData());
        throw TlyError(error);
    }
}

// Rows of a table read at a time by a backup (PostgreSQL and MariaDB): in
// smaller blocks the driver spends less on allocating each block.
constexpr int kCursorRows = 250;
// A restore's insert statements: at most this many rows, and this many
// values, each. PostgreSQL's client library (version 15) takes no statement
// description over 30,000 bytes, four for each parameter: at most 7,498
// values. Larger statements were not quicker.
constexpr int kBatchRows = 100;
constexpr int kBatchValues = 2000;
static_assert(kBatchValues <= 7000, "PostgreSQL's client library refuses more parameters");
// Tables restored with at least this many rows get their indexes built after
// the rows (PostgreSQL).
constexpr qint64 kRebuildIndexRows = 10000;

// PostgreSQL tables of at least this many rows are read in parts at once
// when the backup has connections for more readers.
constexpr qint64 kPartedRows = 20000;
// Connections that a backup opens for more readers.
constexpr int kMoreReaders = 2;
// Rows of a table that one COPY statement of a restore takes at most.
constexpr qint64 kCopyRows = 32000;
// libpq connections that a backup of PostgreSQL opens to read by COPY.
constexpr int kCopyReaders = 3;
// Blocks of rows waiting between a copy's reading and its writing thread:
// the reader works ahead by at most this many blocks.
constexpr size_t kQueuedBlocks = 4;

// Items handed from `producers` producing threads to one consuming thread,
// at most `capacity` waiting. Each producer ends with Finish (with its
// failure, if any); the consumer, leaving early, with Cancel, which makes
// Push return false.
template <typename T>
class BoundedQueue {
  public:
    explicit BoundedQueue(size_t capacity, int producers = 1)
        : capacity_(capacity), producing_(producers) {}

    bool Push(T item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || items_.size() < capacity_; });
        if (cancelled_)
            return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }
    void Finish(std::exception_ptr failure) {
        const std::lock_guard lock(mutex_);
        --producing_;
        if (failure && !failure_)
            failure_ = std::move(failure);
        changed_.notify_all();
    }
    void Cancel() {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        items_.clear();
        changed_.notify_all();
    }
    // The next item; none once every producer has finished and every item
    // was taken. Rethrows the first failure of a producer in the consumer's
    // thread as soon as there is one.
    std::optional<T> Pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return producing_ == 0 || failure_ || !items_.empty(); });
        if (failure_)
            std::rethrow_exception(failure_);
        if (!items_.empty()) {
            T item = std::move(items_.front());
            items_.pop_front();
            changed_.notify_all();
            return item;
        }
        return std::nullopt;
    }

  private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    int producing_;
    bool cancelled_ = false;
    std::exception_ptr failure_;
};

// Runs each of `producers` (which push into `queue`, made for as many) in a
// thread of its own while `consume` (which pops from it) runs in the
// calling one. A failure of any ends all and is rethrown here once every
// producer has stopped.
template <typename T>
void RunPipeline(BoundedQueue<T>& queue, const std::vector<std::function<void()>>& producers,
                 const std::function<void()>& consume) {
    std::vector<std::thread> threads;
    for (const std::function<void()>& produce : producers) {
        threads.emplace_back([&queue, &produce] {
            std::exception_ptr failure;
            try {
                produce();
            } catch (...) {
                failure = std::current_exception();
            }
            queue.Finish(failure);
        });
    }
    const auto joinAll = [&] {
        for (std::thread& thread : threads)
            thread.join();
    };
    try {
        consume();
    } catch (...) {
        queue.Cancel();
        joinAll();
        throw;
    }
    joinAll();
}

// Column `s` of the backup database's current row, as the repository's
// column `column` of table `table` (of type `targetType`) takes it.
QVariant ValueOf(sqlite3_stmt* st, int s, DbFieldType targetType, const QString& table,
                 const QString& column) {
    switch (sqlite3_column_type(st, s)) {
        case SQLITE_NULL:
            return DbNull(targetType);
        case SQLITE_INTEGER:
            return static_cast<qlonglong>(sqlite3_column_int64(st, s));
        case SQLITE_FLOAT:
            return sqlite3_column_double(st, s);
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(st, s));
            return QByteArray(data, sqlite3_column_bytes(st, s));
        }
        default: {
            const QString text =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, s)),
                                  sqlite3_column_bytes(st, s));
            if (targetType == DbFieldType::DateTime) {
                // Written as the file holds it, never through the local zone.
                const std::optional<DbTimeStamp> stamp = DbTimeStamp::FromString(text);
                if (!stamp) {
                    throw TlyError(QStringLiteral("%1.%2 holds a time stamp that does not read: %3")
                                       .arg(table, column, text));
                }
                return QVariant::fromValue(*stamp);
            }
            if (targetType == DbFieldType::Blob)
                return text.toUtf8();
            return text;
        }
    }
}

// One value of a repository row as the backup database takes it.
struct BackupCell {
    enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes;  // text (UTF-8) or blob
};

// The cell of a repository number.
BackupCell NumberCell(const BackupNumber& number) {
    BackupCell cell;
    if (number.whole) {
        cell.kind = BackupCell::Integer;
        cell.integer = *number.whole;
    } else {
        cell.kind = BackupCell::Real;
        cell.real = number.real;
    }
    return cell;
}

// A reader's cells, handed to the writer in blocks of `kCursorRows` rows of
// `width` cells.
class CellBlocks {
  public:
    CellBlocks(BoundedQueue<std::vector<BackupCell>>& queue, size_t width)
        : queue_(queue), width_(width) {}

    void Add(BackupCell cell) { block_.push_back(std::move(cell)); }
    // After each row: hands a full block over; false once the writer has
    // given up.
    bool EndRow() {
        if (block_.size() < width_ * kCursorRows)
            return true;
        if (!queue_.Push(std::move(block_)))
            return false;
        block_ = {};
        return true;
    }
    // After the last row: hands the rest over.
    void Finish() {
        if (!block_.empty())
            queue_.Push(std::move(block_));
    }

  private:
    BoundedQueue<std::vector<BackupCell>>& queue_;
    size_t width_;
    std::vector<BackupCell> block_;
};

// Each source column with the target columns of the same name (ignoring
// case), as pairs of their positions.
std::vector<std::pair<int, int>> ColumnMap(const QStringList& sourceNames,
                                           const QStringList& targetNames) {
    std::vector<std::pair<int, int>> map;
    for (qsizetype s = 0; s < sourceNames.size(); ++s) {
        for (qsizetype t = 0; t < targetNames.size(); ++t) {
            if (sourceNames[s].compare(targetNames[t], Qt::CaseInsensitive) == 0) {
                map.emplace_back(static_cast<int>(s), static_cast<int>(t));
            }
        }
    }
    return map;
}

QStringList NamesOf(const std::vector<BackupColumn>& columns) {
    QStringList names;
    for (const BackupColumn& column : columns) {
        names << column.name;
    }
    return names;
}

// The column names of a statement of the backup database.
QStringList ColumnNamesOf(sqlite3_stmt* st) {
    QStringList names;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
        names << QString::fromUtf8(sqlite3_column_name(st, i));
    }
    return names;
}

// Inserts the rows of each block (`width` cells each) through the backup
// database's insert statement `st` until the queue ends; `afterRow` after
// each row.
void WriteBlocks(sqlite3_stmt* st, BoundedQueue<std::vector<BackupCell>>& blocks, size_t width,
                 const std::function<void()>& afterRow) {
    while (std::optional<std::vector<BackupCell>> block = blocks.Pop()) {
        for (size_t first = 0; first + width <= block->size(); first += width) {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            for (size_t m = 0; m < width; ++m) {
                const BackupCell& cell = (*block)[first + m];
                const int marker = static_cast<int>(m) + 1;
                switch (cell.kind) {
                    case BackupCell::Null:
                        sqlite3_bind_null(st, marker);
                        break;
                    case BackupCell::Integer:
                        sqlite3_bind_int64(st, marker, cell.integer);
                        break;
                    case BackupCell::Real:
                        sqlite3_bind_double(st, marker, cell.real);
                        break;
                    case BackupCell::Text:
                        sqlite3_bind_text(st, marker, cell.bytes.constData(),
                                          static_cast<int>(cell.bytes.size()), SQLITE_STATIC);
                        break;
                    case BackupCell::Blob:
                        sqlite3_bind_blob(st, marker, cell.bytes.constData(),
                                          static_cast<int>(cell.bytes.size()), SQLITE_STATIC);
                        break;
                }
            }
            if (sqlite3_step(st) != SQLITE_DONE)
                throw TlyError(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(st))));
            afterRow();
        }
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
}

// The backup database's insert of a table's columns `columns` that `map`
// names (source column, backup column), in the map's order.
QString BackupInsert(const QString& table, const std::vector<BackupColumn>& columns,
                     const std::vector<std::pair<int, int>>& map) {
    QStringList names, markers;
    for (const auto& [s, t] : map) {
        names << QLatin1Char('"') + columns[t].name + QLatin1Char('"');
        markers << QStringLiteral("?%1").arg(names.size());
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, names.join(QLatin1Char(',')), markers.join(QLatin1Char(',')));
}

// The first bytes of every SQLite 3 database file.
const QByteArray kSqliteHeader("SQLite format 3\0", 16);
// Space left free on the temporary folder's file system by an extraction.
constexpr qint64 kFreeSpaceReserve = 64LL * 1024 * 1024;

// Writes the current entry's data into the file `fd`, refusing data that
// does not begin as an SQLite database and stopping past `limit` bytes.
void ExtractEntry(archive* a, int fd, const QString& name, qint64 limit) {
    qint64 written = 0;
    QByteArray head;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        if (offset != written) {
            throw TlyError(QStringLiteral("%1 is not a backup database").arg(name));
        }
        if (head.size() < kSqliteHeader.size()) {
            head.append(
                static_cast<const char*>(block),
                qMin<qsizetype>(static_cast<qsizetype>(size), kSqliteHeader.size() - head.size()));
            if (!kSqliteHeader.startsWith(head)) {
                throw TlyError(QStringLiteral("%1 is not a backup database").arg(name));
            }
        }
        written += static_cast<qint64>(size);
        if (written > limit) {
            throw TlyError(
                QStringLiteral("%1 is larger than the archive declares or than the free space "
                               "of the temporary folder allows")
                    .arg(name));
        }
        const char* data = static_cast<const char*>(block);
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw TlyError(QStringLiteral("Cannot extract %1: %2")
                                   .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
            }
            done += static_cast<size_t>(n);
        }
    }
    if (rc != ARCHIVE_EOF) {
        throw TlyError(ArchiveError(a, QStringLiteral("Cannot extract %1").arg(name)));
    }
    if (head != kSqliteHeader) {
        throw TlyError(QStringLiteral("%1 is not a backup database").arg(name));
    }
}

// Extracts the database of the archive into `target` (created 0600): the
// entry `entryName`, or else the archive's only ".dat" entry (a renamed
// archive). Refuses entries with absolute names, ".." parts or links,
// archives without such an entry, and data that is no SQLite database or
// runs past the entry's declared size or the temporary folder's free space.
void ExtractDatabase(const QString& fileName, const ArchiveFormat& format, const QString& entryName,
                     const QString& target) {
    ArchivePtr a(archive_read_new(), ArchiveDeleter{false});
    archive_read_support_filter_all(a.get());
    archive_read_support_format_all(a.get());
    if (format.compressed()) {
        // A bare compressed database (also what .tar.bz2 backups once were).
        archive_read_support_format_raw(a.get());
    }
    if (archive_read_open_filename(a.get(), QFile::encodeName(fileName).constData(), 1 << 16) !=
        ARCHIVE_OK) {
        throw TlyError(
            ArchiveError(a.get(), QStringLiteral("%1 is not a readable archive").arg(fileName)));
    }
    qint64 freeSpace = std::numeric_limits<qint64>::max();
    {
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), &fs) == 0) {
            freeSpace = qMax<qint64>(
                0, static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize) -
                       kFreeSpaceReserve);
        }
    }
    bool exact = false;  // the entry named after the archive was extracted
    int datEntries = 0;
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const QString name = QString::fromUtf8(archive_entry_pathname(entry));
        const bool rawEntry = format.compressed() && archive_format(a.get()) == ARCHIVE_FORMAT_RAW;
        if (name.startsWith(QLatin1Char('/')) ||
            name.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
            name.contains(QLatin1Char('\\'))) {
            throw TlyError(QStringLiteral("The archive holds an unsafe entry name: %1").arg(name));
        }
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
            archive_entry_symlink(entry) != nullptr) {
            if (archive_entry_filetype(entry) == AE_IFDIR) {
                continue;
            }
            throw TlyError(
                QStringLiteral("The archive holds a link or special entry: %1").arg(name));
        }
        const bool isExact = rawEntry || name == entryName;
        const bool isDat = isExact || name.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive);
        if (!isDat) {
            continue;
        }
        ++datEntries;
        // The exact entry wins; another .dat is kept only while it may be
        // the only one.
        if (exact || (!isExact && datEntries > 1)) {
            continue;
        }
        const int fd = ::open(QFile::encodeName(target).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw TlyError(QStringLiteral("Cannot create %1").arg(target));
        }
        qint64 limit = freeSpace;
        if (archive_entry_size_is_set(entry)) {
            limit = qMin<qint64>(limit, archive_entry_size(entry));
        }
        try {
            ExtractEntry(a.get(), fd, entryName, limit);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        exact = isExact;
    }
    if (rc != ARCHIVE_EOF) {
        throw TlyError(
            ArchiveError(a.get(), QStringLiteral("%1 is not a readable archive").arg(fileName)));
    }
    if (!exact && datEntries != 1) {
        throw TlyError(QStringLiteral("The archive holds no %1").arg(entryName));
    }
}

}  // namespace

// The backup database through libsqlite3.
class TBackupDM::SqliteFile {
  public:
    SqliteFile(const QString& path, bool create) {
        const int flags =
            create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr) !=
            SQLITE_OK) {
            const QString error = Error();
            sqlite3_close(db_);
            db_ = nullptr;
            throw TlyError(QStringLiteral("Cannot open the backup database: %1").arg(error));
        }
        if (!create) {
            // A file from outside: nothing in its schema runs or writes.
            sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
            sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
            sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
            Exec(QStringLiteral("PRAGMA trusted_schema=OFF"));
        }
    }
    ~SqliteFile() { sqlite3_close(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    QString Error() const {
        return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
    }
    void Exec(const QString& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            const QString text = message ? QString::fromUtf8(message) : Error();
            sqlite3_free(message);
            throw TlyError(text);
        }
    }

    class Statement {
      public:
        Statement(SqliteFile& file, const QString& sql) : file_(file) {
            if (sqlite3_prepare_v2(file.db_, sql.toUtf8().constData(), -1, &stmt_, nullptr) !=
                SQLITE_OK) {
                throw TlyError(file.Error());
            }
        }
        ~Statement() { sqlite3_finalize(stmt_); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        bool Step() {
            const int rc = sqlite3_step(stmt_);
            if (rc == SQLITE_ROW)
                return true;
            if (rc == SQLITE_DONE)
                return false;
            throw TlyError(file_.Error());
        }
        void Reset() {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
        sqlite3_stmt* get() { return stmt_; }

      private:
        SqliteFile& file_;
        sqlite3_stmt* stmt_ = nullptr;
    };

    // Column names of a table as the file holds them.
    QStringList ColumnNames(const QString& table) {
        Statement s(*this, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
        QStringList names;
        while (s.Step()) {
            names << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)));
        }
        return names;
    }

  private:
    sqlite3* db_ = nullptr;
};

TBackupDM::TBackupDM(DbConnection& repository)
    : repository_(repository), clock_([] { return QDateTime::currentDateTime(); }) {}

const QStringList& TBackupDM::CreationOrder() {
    static const QStringList order = [] {
        QStringList names;
        for (const auto& def : TableDefinitions())
            names << def.first;
        return names;
    }();
    return order;
}

const QStringList& TBackupDM::CopyOrder() {
    static const QStringList order = {"ID_GENERATOR",
                                      "OBJECT_TYPES",
                                      "USERS",
                                      "GROUPS",
                                      "GROUP_MEMBERS",
                                      "ACCESS_RIGHTS",
                                      "MENUS",
                                      "APPLICATION_SETTINGS",
                                      "SQL_EXECUTION_HISTORY",
                                      "CONNECTIONS",
                                      "OBJECTS",
                                      "OBJECTS_HISTORY",
                                      "OBJECTS_TREE",
                                      "SCHEDULE",
                                      "TEMPLATES",
                                      "QUEUE",
                                      "QUEUE_ACTIONS",
                                      "QUEUE_HISTORY",
                                      "QUEUE_ACTIONS_HISTORY",
                                      "EVENT_MONITORS",
                                      "NODES",
                                      "NODE_STATUS"};
    return order;
}

QString TBackupDM::CreateTableStatement(const QString& table) {
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, ColumnsOf(table));
}

void TBackupDM::DoUpdateStatus(const QString& text) {
    if (OnUpdateStatus)
        OnUpdateStatus(text);
}

void TBackupDM::RowWritten() {
    if (++CurrentRecord % 1000 == 0)
        ReportProgress();
}

void TBackupDM::ReportProgress() {
    const QDateTime now = clock_();
    const double elapsedMs = static_cast<double>(FTimeStart.msecsTo(now));
    const double elapsedDays = elapsedMs / 86400000.0;
    const double rate =
        elapsedMs == 0 ? 1.0 : std::round(CurrentRecord / (elapsedDays * 86400.0) * 100.0) / 100.0;
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::DefaultNumberOptions);  // "#,##0": with thousands separators
    const auto hhnnss = [](double days) {
        const qint64 ms = std::llround(days * 86400000.0) % 86400000;
        return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms))
            .toString(QStringLiteral("hh:mm:ss"));
    };
    FStatusInfo.Max = TotalRecords;
    FStatusInfo.Position = CurrentRecord;
    FStatusInfo.Records = c.toString(static_cast<qlonglong>(CurrentRecord));
    FStatusInfo.RecSec = c.toString(static_cast<qlonglong>(std::llround(rate)));
    FStatusInfo.Time = hhnnss(elapsedDays);
    FStatusInfo.TimeL =
        (FStatusInfo.Position == 0 || FStatusInfo.Position == FStatusInfo.Max)
            ? QStringLiteral("00:00:00")
            : hhnnss(elapsedDays / FStatusInfo.Position * (FStatusInfo.Max - FStatusInfo.Position));
    bool stop = false;
    if (onProgress)
        onProgress(FStatusInfo, stop);
}

void TBackupDM::StartTable(const QString& table) {
    const QDateTime now = clock_();
    FStatusInfo.Started = now.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    FStatusInfo.Errors = QStringLiteral("0");
    FStatusInfo.CurrentObject = true;
    FTimeStart = now;
    ReportProgress();  // still carries the previous table's counts
    CurrentRecord = 0;
    DoUpdateStatus(table);
}

bool TBackupDM::IsPostgres() const {
    return repository_.DbmsName().compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0;
}

bool TBackupDM::IsSqlite() const {
    return repository_.DbmsName().contains(QLatin1String("SQLite"), Qt::CaseInsensitive);
}

bool TBackupDM::IsMySql() const {
    return repository_.DbmsName().contains(QLatin1String("MySQL"), Qt::CaseInsensitive) ||
           repository_.DbmsName().contains(QLatin1String("MariaDB"), Qt::CaseInsensitive);
}

QString TBackupDM::QuoteName(const QString& name) const {
    const QChar quote = IsMySql() ? QLatin1Char('`') : QLatin1Char('"');
    return quote + name + quote;
}

QStringList TBackupDM::PrimaryKeyOf(const QString& table) {
    // The primary key, or else the first unique index whose columns are all
    // whole (no prefix) and NOT NULL: either names each row once.
    DbQuery keys(
        repository_,
        QStringLiteral("select s.index_name, s.column_name, s.sub_part, c.is_nullable "
                       "from information_schema.statistics s join information_schema.columns c "
                       "on c.table_schema = s.table_schema and c.table_name = s.table_name "
                       "and c.column_name = s.column_name "
                       "where s.table_schema = database() and s.non_unique = 0 "
                       "and upper(s.table_name) = upper(:TABLE_NAME) "
                       "order by s.index_name <> 'PRIMARY', s.index_name, s.seq_in_index"));
    keys.SetParam(QStringLiteral("TABLE_NAME"), table);
    keys.Execute();
    QString index;
    QStringList columns;
    bool usable = false;
    while (keys.Next()) {
        const QString name = keys.Field(0).AsString();
        if (name != index) {
            if (usable && !columns.isEmpty())
                break;
            index = name;
            columns.clear();
            usable = true;
        }
        columns << keys.Field(1).AsString();
        usable = usable && keys.Field(2).IsNull() &&
                 keys.Field(3).AsString().compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0;
    }
    return usable ? columns : QStringList{};
}

QStringList TBackupDM::PartRanges(const QString& table, size_t parts) {
    QStringList partRanges(static_cast<qsizetype>(parts));
    if (parts > 1) {
        DbQuery size(repository_, QStringLiteral("select pg_relation_size('%1') / "
                                                 "current_setting('block_size')::bigint")
                                      .arg(table));
        size.Execute();
        const qint64 pages = size.Next() ? size.Field(0).AsLargeInt() : 0;
        size.Close();
        for (size_t k = 0; k < parts; ++k) {
            QStringList range;
            if (k > 0) {
                range << QStringLiteral("ctid >= '(%1,0)'")
                             .arg(pages * static_cast<qint64>(k) / static_cast<qint64>(parts));
            }
            if (k + 1 < parts) {
                range << QStringLiteral("ctid < '(%1,0)'")
                             .arg(pages * static_cast<qint64>(k + 1) / static_cast<qint64>(parts));
            }
            partRanges[static_cast<qsizetype>(k)] =
                QStringLiteral(" where ") + range.join(QLatin1String(" and "));
        }
    }
    return partRanges;
}

void TBackupDM::CopyToBackup(SqliteFile& target, const QString& table) {
    StartTable(table);
    {
        DbQuery count(repository_, QStringLiteral("select count(*) as rec_count from ") + table);
        count.Execute();
        TotalRecords = count.Next() ? count.Field(0).AsLargeInt() : 0;
    }
    if (!copyReaders_.empty()) {
        CopyOutToBackup(target, table);
        DoUpdateStatus(QStringLiteral("Wrote : %1 Record(s)").arg(CurrentRecord));
        ReportProgress();
        return;
    }
    // PostgreSQL's driver keeps a whole result in memory: its rows are read
    // through a cursor of the backup's transaction, a block at a time.
    const bool cursor = IsPostgres() && repository_.InTransaction();
    // So does MariaDB's: its tables are read a block at a time in the order
    // of their primary key (or a unique key), each block starting after the
    // last key read.
    const QStringList keys = IsMySql() ? PrimaryKeyOf(table) : QStringList{};
    const bool keyed = !keys.isEmpty();
    // A large table is read in parts of its pages, each through a cursor
    // of its own connection sharing the backup's snapshot, at the same time.
    const size_t parts = cursor && TotalRecords >= kPartedRows ? 1 + readers_.size() : 1;
    const QStringList partRanges = PartRanges(table, parts);
    const QString declare =
        QStringLiteral("declare tly_backup_rows no scroll cursor for select * from ") + table;
    const QString fetch = QStringLiteral("fetch forward %1 from tly_backup_rows").arg(kCursorRows);
    DbQuery source(repository_);
    source.Statement().SetPlainTimeStamps(true);
    QString keyedNext;  // the statement of every block after the first
    if (cursor) {
        repository_.ExecuteDirect(declare + partRanges[0]);
        source.SetSQL(fetch);
    } else if (keyed) {
        QStringList order, after;
        for (int k = 0; k < keys.size(); ++k) {
            order << QuoteName(keys[k]);
            // (k0, k1, ...) > (:K0, :K1, ...) spelled so that an index serves it.
            QStringList terms;
            for (int e = 0; e < k; ++e) {
                terms << QStringLiteral("%1 = :K%2").arg(QuoteName(keys[e])).arg(e);
            }
            terms << QStringLiteral("%1 > :K%2").arg(QuoteName(keys[k])).arg(k);
            after << QLatin1Char('(') + terms.join(QLatin1String(" and ")) + QLatin1Char(')');
        }
        const QString tail = QStringLiteral(" order by %1 limit %2")
                                 .arg(order.join(QLatin1Char(',')))
                                 .arg(kCursorRows);
        keyedNext = QStringLiteral("select * from %1 where %2%3")
                        .arg(table, after.join(QLatin1String(" or ")), tail);
        source.SetSQL(QStringLiteral("select * from ") + table + tail);
    } else {
        source.SetSQL(QStringLiteral("select * from ") + table);
    }
    source.Execute();
    // The source columns of the key, once the first result is there.
    std::vector<int> keyFields;
    for (const QString& key : keys) {
        for (int f = 0; f < source.FieldCount(); ++f) {
            if (source.Field(f).FieldName().compare(key, Qt::CaseInsensitive) == 0) {
                keyFields.push_back(f);
            }
        }
    }
    if (keyFields.size() != static_cast<size_t>(keys.size())) {
        throw TlyError(QStringLiteral("The primary key of %1 is not among its columns").arg(table));
    }
    // Whether each key column is a number in the backup's tables.
    std::vector<bool> numericKey;
    for (const QString& key : keys) {
        bool numeric = false;
        for (const BackupColumn& column : BackupColumns(table)) {
            numeric = numeric || (column.name.compare(key, Qt::CaseInsensitive) == 0 &&
                                  (column.type.startsWith(QLatin1String("NUMERIC")) ||
                                   column.type.startsWith(QLatin1String("DECIMAL"))));
        }
        numericKey.push_back(numeric);
    }
    std::vector<QVariant> lastKey(keyFields.size());
    qint64 blockRows = 0;  // rows read of the current fetch
    const auto next = [&]() -> bool {
        while (true) {
            if (source.Next()) {
                ++blockRows;
                for (size_t k = 0; k < keyFields.size(); ++k) {
                    const QVariant& value = source.Field(keyFields[k]).Value();
                    // Numbers go back as exact integers where they are whole.
                    const BackupNumber number =
                        numericKey[k] && !value.isNull()
                            ? BackupNumberOf(value, table, keys[static_cast<qsizetype>(k)])
                            : BackupNumber{};
                    lastKey[k] = number.whole ? QVariant(*number.whole) : value;
                }
                return true;
            }
            if ((!cursor && !keyed) || blockRows < kCursorRows) {
                return false;
            }
            blockRows = 0;
            if (keyed) {
                source.Close();
                source.SetSQL(keyedNext);
                for (size_t k = 0; k < lastKey.size(); ++k) {
                    source.SetParam(QStringLiteral("K%1").arg(k), lastKey[k]);
                }
            }
            source.Execute();
        }
    };
    const std::vector<BackupColumn> columns = BackupColumns(table);
    QStringList sourceNames;
    for (int s = 0; s < source.FieldCount(); ++s) {
        sourceNames << source.Field(s).FieldName();
    }
    const std::vector<std::pair<int, int>> map = ColumnMap(sourceNames, NamesOf(columns));
    SqliteFile::Statement insert(target, BackupInsert(table, columns, map));
    // The repository is read, and its values made ready for the file, in a
    // thread of its own while this one writes the previous block.
    BoundedQueue<std::vector<BackupCell>> blocks(kQueuedBlocks * parts, static_cast<int>(parts));
    const auto readFrom = [&](DbQuery& from, const std::function<bool()>& more) {
        CellBlocks block(blocks, map.size());
        while (more()) {
            for (const auto& [s, t] : map) {
                const DbField& field = from.Field(s);
                const QVariant& value = field.Value();
                const QString& type = columns[t].type;
                BackupCell cell;
                if (value.isNull()) {
                    cell.kind = BackupCell::Null;
                } else if (type == QLatin1String("DATETIME")) {
                    cell.kind = BackupCell::Text;
                    cell.bytes = BackupTimeStamp(value, table, columns[t].name).toUtf8();
                } else if (type == QLatin1String("BLOB")) {
                    cell.kind = BackupCell::Blob;
                    cell.bytes = field.AsBytes();
                } else if (type.startsWith(QLatin1String("NUMERIC")) ||
                           type.startsWith(QLatin1String("DECIMAL"))) {
                    cell = NumberCell(BackupNumberOf(value, table, columns[t].name));
                } else {
                    cell.kind = BackupCell::Text;
                    cell.bytes = field.AsString().toUtf8();
                }
                block.Add(std::move(cell));
            }
            if (!block.EndRow())
                return;
        }
        block.Finish();
    };
    const auto write = [&] {
        WriteBlocks(insert.get(), blocks, map.size(), [this] { RowWritten(); });
    };
    std::vector<std::function<void()>> producers{[&] { readFrom(source, next); }};
    std::vector<std::unique_ptr<DbQuery>> partSources;
    for (size_t k = 1; k < parts; ++k) {
        DbConnection& reader = *readers_[k - 1];
        reader.ExecuteDirect(declare + partRanges[static_cast<qsizetype>(k)]);
        partSources.push_back(std::make_unique<DbQuery>(reader, fetch));
        DbQuery& part = *partSources.back();
        part.Statement().SetPlainTimeStamps(true);
        part.Execute();
        producers.emplace_back([&part, &readFrom] {
            qint64 rows = 0;  // of the current fetch
            readFrom(part, [&] {
                while (true) {
                    if (part.Next()) {
                        ++rows;
                        return true;
                    }
                    if (rows < kCursorRows)
                        return false;
                    rows = 0;
                    part.Execute();
                }
            });
        });
    }
    RunPipeline(blocks, producers, write);  // `map` has columns: the insert above names them
    source.Close();
    if (cursor) {
        repository_.ExecuteDirect(QStringLiteral("close tly_backup_rows"));
    }
    for (size_t k = 1; k < parts; ++k) {
        partSources[k - 1]->Close();
        readers_[k - 1]->ExecuteDirect(QStringLiteral("close tly_backup_rows"));
    }
    DoUpdateStatus(QStringLiteral("Wrote : %1 Record(s)").arg(CurrentRecord));
    ReportProgress();
}

void TBackupDM::CopyOutToBackup(SqliteFile& target, const QString& table) {
    const std::vector<PgCopyConnection::Column> sourceColumns = copyReaders_[0]->ColumnsOf(
        QStringLiteral("select * from ") + table + QStringLiteral(" where false"));
    const std::vector<BackupColumn> columns = BackupColumns(table);
    QStringList sourceNames;
    for (const PgCopyConnection::Column& column : sourceColumns) {
        sourceNames << column.name;
    }
    const std::vector<std::pair<int, int>> map = ColumnMap(sourceNames, NamesOf(columns));
    if (map.empty())
        return;
    SqliteFile::Statement insert(target, BackupInsert(table, columns, map));
    // A large table is read in parts of its pages, each by a connection of
    // its own, at the same time.
    const size_t parts = TotalRecords >= kPartedRows ? copyReaders_.size() : 1;
    const QStringList ranges = PartRanges(table, parts);
    // One value of a COPY line as the backup database takes it.
    const auto cellOf = [&](const char* begin, const char* end, int s, int t) {
        BackupCell cell;
        const unsigned sourceType = sourceColumns[static_cast<size_t>(s)].type;
        const QString& type = columns[static_cast<size_t>(t)].type;
        const QString& name = columns[static_cast<size_t>(t)].name;
        if (end - begin == 2 && begin[0] == '\\' && begin[1] == 'N')
            return cell;  // NULL
        if (type == QLatin1String("BLOB") && sourceType == PgCopyConnection::kBytea) {
            std::optional<QByteArray> bytes = PgCopyConnection::ByteaField(begin, end);
            if (!bytes) {
                throw TlyError(
                    QStringLiteral("%1.%2 holds a value that does not read").arg(table, name));
            }
            cell.kind = BackupCell::Blob;
            cell.bytes = std::move(*bytes);
            return cell;
        }
        const std::optional<QByteArray> field = PgCopyConnection::CopyField(begin, end);
        if (type == QLatin1String("DATETIME")) {
            QString text = QString::fromUtf8(*field);
            if (sourceType == PgCopyConnection::kTimeStampTz) {
                // In the session's zone, as the ODBC session reads it.
                static const QRegularExpression zone(QStringLiteral("[+-]\\d\\d(:\\d\\d){0,2}$"));
                text.remove(zone);
            }
            cell.kind = BackupCell::Text;
            cell.bytes = BackupTimeStamp(text, table, name).toUtf8();
        } else if (type == QLatin1String("BLOB")) {
            cell.kind = BackupCell::Blob;
            cell.bytes = *field;
        } else if (type.startsWith(QLatin1String("NUMERIC")) ||
                   type.startsWith(QLatin1String("DECIMAL"))) {
            BackupNumber number;
            if (sourceType == PgCopyConnection::kBool) {
                number.whole = *field == "t" ? 1 : 0;
            } else {
                number = BackupNumberOf(QString::fromUtf8(*field), table, name);
                // A number with a fraction of zeros is whole, as when read
                // as a double.
                if (!number.whole)
                    number = BackupNumberOfDouble(number.real);
            }
            cell = NumberCell(number);
        } else {
            cell.kind = BackupCell::Text;
            cell.bytes = *field;
        }
        return cell;
    };
    // Each part is read, and its values made ready for the file, in a thread
    // of its own while this one writes the blocks.
    BoundedQueue<std::vector<BackupCell>> blocks(kQueuedBlocks * parts, static_cast<int>(parts));
    std::vector<std::function<void()>> producers;
    for (size_t k = 0; k < parts; ++k) {
        producers.emplace_back([&, k] {
            PgCopyConnection& reader = *copyReaders_[k];
            reader.BeginCopyOut(QStringLiteral("copy (select * from %1%2) to stdout")
                                    .arg(table, ranges[static_cast<qsizetype>(k)]));
            // Cells of the line's fields in the order of `map`.
            std::vector<std::pair<const char*, const char*>> fields(sourceColumns.size());
            CellBlocks block(blocks, map.size());
            QByteArray line;
            while (reader.ReadCopyRow(line)) {
                const char* p = line.constData();
                const char* const end = p + line.size();
                for (size_t f = 0; f < fields.size(); ++f) {
                    const char* tab = f + 1 < fields.size()
                                          ? static_cast<const char*>(std::memchr(p, '\t', end - p))
                                          : end;
                    if (!tab) {
                        throw TlyError(
                            QStringLiteral("%1: a row of the copy has too few values").arg(table));
                    }
                    fields[f] = {p, tab};
                    p = tab + 1;
                }
                for (const auto& [s, t] : map) {
                    block.Add(cellOf(fields[static_cast<size_t>(s)].first,
                                     fields[static_cast<size_t>(s)].second, s, t));
                }
                // The writer gave up: the connection, still copying, is
                // closed with the backup.
                if (!block.EndRow())
                    return;
            }
            block.Finish();
        });
    }
    RunPipeline(blocks, producers,
                [&] { WriteBlocks(insert.get(), blocks, map.size(), [this] { RowWritten(); }); });
}

void TBackupDM::CopyFromBackup(SqliteFile& source, const QString& table, qint64 rows) {
    StartTable(table);
    TotalRecords = rows;
    // On PostgreSQL a large table is filled without its indexes, which are
    // then built once from the rows, as a bulk load does; all within the
    // restore's transaction, so a failure leaves them as they were.
    const QStringList rebuild =
        IsPostgres() && TotalRecords >= kRebuildIndexRows ? SetIndexesAside(table) : QStringList{};
    // Its old rows, deleted above, go at once: the new ones are written
    // into a file of their own instead of after the old ones, and the
    // indexes are built from them alone. TRUNCATE takes the lock that
    // dropping the indexes took, and is undone with the transaction; it is
    // refused for a table that a foreign key refers to, which then keeps
    // its deleted rows.
    if (!rebuild.isEmpty() && !ReferredToByForeignKey(table)) {
        RunInRestore(QStringLiteral("truncate table ") + table);
    }
    if (copy_) {
        CopyInFromBackup(source, table);
        RebuildIndexes(rebuild);
        DoUpdateStatus(QStringLiteral("Wrote : %1 Record(s)").arg(CurrentRecord));
        ReportProgress();
        return;
    }
    DbQuery probe(repository_,
                  QStringLiteral("select * from ") + table + QStringLiteral(" where 1=2"));
    probe.Execute();
    std::vector<std::pair<QString, DbFieldType>> targetColumns;
    for (int i = 0; i < probe.FieldCount(); ++i) {
        targetColumns.emplace_back(probe.Field(i).FieldName(), probe.Field(i).DataType());
    }
    probe.Close();
    SqliteFile::Statement select(source, QStringLiteral("select * from ") + table);
    QStringList targetNames;
    for (const auto& column : targetColumns) {
        targetNames << column.first;
    }
    const std::vector<std::pair<int, int>> map =
        ColumnMap(ColumnNamesOf(select.get()), targetNames);
    QStringList names;
    for (const auto& [s, t] : map) {
        names << QuoteName(targetColumns[t].first);
    }
    // Rows are inserted many to a statement: one round trip for a batch.
    const int columnCount = qMax(1, static_cast<int>(map.size()));
    const int batchRows = qBound(1, kBatchValues / columnCount, kBatchRows);
    const QString tuple = QLatin1Char('(') +
                          QStringList(columnCount, QStringLiteral("?")).join(QLatin1Char(',')) +
                          QLatin1Char(')');
    const auto insertOf = [&](int rows) {
        return QStringLiteral("insert into %1 (%2) values %3")
            .arg(table, names.join(QLatin1Char(',')),
                 QStringList(rows, tuple).join(QLatin1Char(',')));
    };
    OdbcStatement fullBatch(&repository_);
    fullBatch.SetSql(insertOf(batchRows));
    std::vector<QVariant> pending;  // the values of the rows not yet inserted
    const auto flush = [&] {
        const int rows = static_cast<int>(pending.size()) / columnCount;
        if (rows == batchRows) {
            fullBatch.Execute(pending);
        } else if (rows > 0) {
            OdbcStatement partial(&repository_);
            partial.SetSql(insertOf(rows));
            partial.Execute(pending);
        }
        pending.clear();
    };
    // The file is read and its values made ready in a thread of their own
    // while this one has the previous batch inserted. A batch ends full or
    // at each 1,000th row of the table, where progress is reported.
    BoundedQueue<std::vector<QVariant>> batches(kQueuedBlocks);
    const auto read = [&] {
        std::vector<QVariant> batch;
        batch.reserve(static_cast<size_t>(batchRows * columnCount));
        qint64 rows = 0;
        while (select.Step()) {
            ++rows;
            sqlite3_stmt* st = select.get();
            for (const auto& [s, t] : map) {
                batch.push_back(
                    ValueOf(st, s, targetColumns[t].second, table, targetColumns[t].first));
            }
            if (static_cast<int>(batch.size()) == batchRows * columnCount || rows % 1000 == 0) {
                if (!batches.Push(std::move(batch)))
                    return;
                batch = {};
                batch.reserve(static_cast<size_t>(batchRows * columnCount));
            }
        }
        if (!batch.empty())
            batches.Push(std::move(batch));
    };
    const auto write = [&] {
        while (std::optional<std::vector<QVariant>> batch = batches.Pop()) {
            pending = std::move(*batch);
            const qint64 rows = static_cast<qint64>(pending.size()) / columnCount;
            flush();
            CurrentRecord += rows;
            if (CurrentRecord % 1000 == 0)
                ReportProgress();
        }
    };
    RunPipeline(batches, {read}, write);
    flush();
    RebuildIndexes(rebuild);
    DoUpdateStatus(QStringLiteral("Wrote : %1 Record(s)").arg(CurrentRecord));
    ReportProgress();
}

void TBackupDM::CopyInFromBackup(SqliteFile& source, const QString& table) {
    const std::vector<PgCopyConnection::Column> targetColumns =
        copy_->ColumnsOf(QStringLiteral("select * from ") + table + QStringLiteral(" where false"));
    SqliteFile::Statement select(source, QStringLiteral("select * from ") + table);
    QStringList targetNames;
    for (const PgCopyConnection::Column& column : targetColumns) {
        targetNames << column.name;
    }
    const std::vector<std::pair<int, int>> map =
        ColumnMap(ColumnNamesOf(select.get()), targetNames);
    if (map.empty())
        return;
    QStringList names;
    for (const auto& [s, t] : map) {
        names << QuoteName(targetColumns[t].name);
    }
    const auto isTimeStamp = [](unsigned type) {
        return type == PgCopyConnection::kTimeStamp || type == PgCopyConnection::kTimeStampTz ||
               type == PgCopyConnection::kDate;
    };
    // The file is read and its rows put into COPY's text form in a thread of
    // their own while this one sends the previous block. A block ends at
    // each 250th row of the table; progress is reported at each 1,000th.
    constexpr qint64 kBlockRows = 250;
    struct Block {
        QByteArray lines;
        qint64 rows = 0;
    };
    BoundedQueue<Block> blocks(kQueuedBlocks);
    const auto read = [&] {
        Block block;
        while (select.Step()) {
            sqlite3_stmt* st = select.get();
            bool first = true;
            for (const auto& [s, t] : map) {
                if (!first)
                    block.lines += '\t';
                first = false;
                const unsigned type = targetColumns[t].type;
                const int kind = sqlite3_column_type(st, s);
                if (kind == SQLITE_NULL) {
                    block.lines += "\\N";
                    continue;
                }
                if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) {
                    const QByteArray number =
                        kind == SQLITE_INTEGER
                            ? QByteArray::number(
                                  static_cast<qlonglong>(sqlite3_column_int64(st, s)))
                            : QByteArray::number(sqlite3_column_double(st, s), 'g',
                                                 QLocale::FloatingPointShortest);
                    if (type == PgCopyConnection::kBytea) {
                        PgCopyConnection::AppendCopyBytea(block.lines, number.constData(),
                                                          number.size());
                    } else {
                        block.lines += number;
                    }
                    continue;
                }
                const auto* data = static_cast<const char*>(
                    kind == SQLITE_BLOB ? sqlite3_column_blob(st, s) : sqlite3_column_text(st, s));
                const int size = sqlite3_column_bytes(st, s);
                if (type == PgCopyConnection::kBytea) {
                    PgCopyConnection::AppendCopyBytea(block.lines, data, size);
                    continue;
                }
                // Texts as the file holds them, any character that is not
                // UTF-8 replaced.
                const QString text = QString::fromUtf8(data, size);
                if (isTimeStamp(type)) {
                    // Written as the file holds it, never through the local zone.
                    const std::optional<DbTimeStamp> stamp = DbTimeStamp::FromString(text);
                    if (!stamp) {
                        throw TlyError(
                            QStringLiteral("%1.%2 holds a time stamp that does not read: %3")
                                .arg(table, targetColumns[t].name, text));
                    }
                    block.lines += stamp->ToString().toUtf8();
                    continue;
                }
                const QByteArray utf8 = text.toUtf8();
                PgCopyConnection::AppendCopyText(block.lines, utf8.constData(), utf8.size());
            }
            block.lines += '\n';
            if (++block.rows == kBlockRows) {
                if (!blocks.Push(std::move(block)))
                    return;
                block = {};
            }
        }
        if (block.rows > 0)
            blocks.Push(std::move(block));
    };
    // The rows go in by several COPY statements, of 1,000 rows first and of
    // twice as many each time up to kCopyRows: progress (at each 1,000th
    // row, as the ODBC path reports it) is reported once the server has
    // taken the rows, and few statements wait for the server's answer.
    const QString copyIn =
        QStringLiteral("copy %1 (%2) from stdin").arg(table, names.join(QLatin1Char(',')));
    const auto reportTaken = [&](qint64 taken, qint64& reported) {
        for (qint64 at = reported + 1000; at <= taken; at += 1000) {
            CurrentRecord = at;
            ReportProgress();
            reported = at;
        }
        CurrentRecord = taken;
    };
    const auto write = [&] {
        bool copying = false;
        qint64 statementRows = 1000;
        qint64 statementEnd = CurrentRecord + statementRows;
        qint64 reported = CurrentRecord;
        while (std::optional<Block> block = blocks.Pop()) {
            if (!copying)
                copy_->BeginCopyIn(copyIn);
            copying = true;
            copy_->WriteCopyData(block->lines);
            CurrentRecord += block->rows;
            if (CurrentRecord >= statementEnd) {
                copy_->EndCopyIn();
                copying = false;
                reportTaken(CurrentRecord, reported);
                statementRows = std::min(statementRows * 2, kCopyRows);
                statementEnd = CurrentRecord + statementRows;
            }
        }
        if (copying) {
            copy_->EndCopyIn();
            reportTaken(CurrentRecord, reported);
        }
    };
    try {
        RunPipeline(blocks, {read}, write);
    } catch (...) {
        copy_->AbortCopyIn(QStringLiteral("The restore failed"));
        throw;
    }
}

QStringList TBackupDM::SetIndexesAside(const QString& table) {
    // Indexes and primary or unique keys of the table, each with the
    // statement that drops it and the one that makes it again as it is.
    // Left in place: what a foreign key or another kind of constraint
    // relies on, and indexes whose definition carries more than its
    // statement tells (clustering, a table space, a comment).
    const QString sql = QStringLiteral(
        "select case when k.oid is null "
        "then 'drop index ' || quote_ident(n.nspname) || '.' || quote_ident(c.relname) "
        "else 'alter table ' || x.indrelid::regclass::text || ' drop constraint ' || "
        "quote_ident(k.conname) end, "
        "case when k.oid is null then pg_get_indexdef(x.indexrelid) "
        "else 'alter table ' || x.indrelid::regclass::text || ' add constraint ' || "
        "quote_ident(k.conname) || ' ' || pg_get_constraintdef(k.oid) end "
        "from pg_index x join pg_class c on c.oid = x.indexrelid "
        "join pg_namespace n on n.oid = c.relnamespace "
        "left join pg_constraint k on k.conindid = x.indexrelid "
        "and k.conrelid = x.indrelid and k.contype in ('p', 'u') "
        "where x.indrelid = to_regclass(lower(:TABLE_NAME)) and x.indisvalid "
        "and not x.indisclustered and c.reltablespace = 0 "
        "and obj_description(x.indexrelid, 'pg_class') is null "
        "and (k.oid is null or obj_description(k.oid, 'pg_constraint') is null) "
        "and not exists (select 1 from pg_constraint o where o.conindid = x.indexrelid "
        "and o.contype not in ('p', 'u')) "
        "and not exists (select 1 from pg_constraint o where o.conindid = x.indexrelid "
        "and o.conrelid <> x.indrelid) "
        "order by x.indisprimary desc, c.relname");
    QStringList drops, creates;
    if (copy_) {
        for (const PgCopyConnection::Row& row :
             copy_->Query(QString(sql).replace(QLatin1String(":TABLE_NAME"), QLatin1String("$1")),
                          {table})) {
            drops << row[0].value_or(QString());
            creates << row[1].value_or(QString());
        }
    } else {
        DbQuery indexes(repository_, sql);
        indexes.SetParam(QStringLiteral("TABLE_NAME"), table);
        indexes.Execute();
        while (indexes.Next()) {
            drops << indexes.Field(0).AsString();
            creates << indexes.Field(1).AsString();
        }
    }
    for (const QString& statement : drops) {
        RunInRestore(statement);
    }
    return creates;
}

void TBackupDM::EmptyRepository(bool full) {
    QStringList statements;
    for (const char* t : {"OBJECTS_HISTORY", "APPLICATION_SETTINGS", "ACCESS_RIGHTS",
                          "EVENT_MONITORS", "CONNECTIONS", "OBJECTS"}) {
        statements << QStringLiteral("delete from ") + QLatin1String(t);
    }
    if (full) {
        for (const char* t : {"GROUP_MEMBERS", "USERS", "GROUPS", "MENUS", "ID_GENERATOR",
                              "NODE_STATUS", "NODES"}) {
            statements << QStringLiteral("delete from ") + QLatin1String(t);
        }
    } else {
        statements << QStringLiteral(
                          "delete from group_members where user_id>1002 or group_id>1003")
                   << QStringLiteral("delete from users  where user_id>1002")
                   << QStringLiteral("delete from groups where group_id>1003")
                   << QStringLiteral("delete from menus where id>2")
                   << QStringLiteral("Update ID_GENERATOR SET id=1007");
    }
    for (const char* t : {"QUEUE_ACTIONS", "QUEUE", "QUEUE_ACTIONS_HISTORY", "QUEUE_HISTORY",
                          "SCHEDULE", "SQL_EXECUTION_HISTORY", "TEMPLATES"}) {
        statements << QStringLiteral("delete from ") + QLatin1String(t);
    }
    if (full) {
        statements << QStringLiteral("delete from OBJECTS_TREE")
                   << QStringLiteral("delete from OBJECT_TYPES");
    } else {
        statements << QStringLiteral("delete from OBJECTS_TREE where PARENT_ID<>-1");
    }
    for (const QString& sql : statements) {
        RunInRestore(sql);
    }
}

void TBackupDM::RebuildIndexes(const QStringList& statements) {
    for (const QString& statement : statements) {
        RunInRestore(statement);
    }
}

bool TBackupDM::ReferredToByForeignKey(const QString& table) {
    const QString sql = QStringLiteral(
        "select count(*) from pg_constraint where contype = 'f' "
        "and confrelid = to_regclass(lower(:TABLE_NAME))");
    if (copy_) {
        const std::vector<PgCopyConnection::Row> rows = copy_->Query(
            QString(sql).replace(QLatin1String(":TABLE_NAME"), QLatin1String("$1")), {table});
        return rows.empty() || rows[0][0].value_or(QString()) != QLatin1String("0");
    }
    DbQuery count(repository_, sql);
    count.SetParam(QStringLiteral("TABLE_NAME"), table);
    count.Execute();
    return !count.Next() || count.Field(0).AsLargeInt() != 0;
}

void TBackupDM::RunInRestore(const QString& sql) {
    // As it stands: index definitions hold "::" casts, no parameters.
    if (copy_)
        copy_->Execute(sql);
    else
        repository_.ExecuteDirect(sql);
}

bool TBackupDM::BackupRepository(const QString& fileName) {
    const ArchiveFormat format = FormatOf(fileName);
    if (format.name.isEmpty()) {
        DoUpdateStatus(
            QStringLiteral("No archive format is known for the extension of %1").arg(fileName));
        return false;
    }
    try {
        const TSignalSafeFolder folder;
        if (!folder.isValid()) {
            throw TlyError(
                QStringLiteral("Cannot create a temporary folder: %1").arg(folder.errorString()));
        }
        const QString entryName = DatabaseEntryName(fileName);
        const QString dataFile = folder.filePath(entryName);
        {
            const int fd = ::open(QFile::encodeName(dataFile).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                throw TlyError(QStringLiteral("Cannot create %1").arg(dataFile));
            ::close(fd);
            DoUpdateStatus(QStringLiteral("Creating tables"));
            SqliteFile target(dataFile, true);
            // Large pages: a fraction of the file system calls to write the
            // file here and to read it in a restore.
            target.Exec(QStringLiteral("PRAGMA page_size=65536"));
            // A scratch file, archived once complete and removed with its
            // folder otherwise: no journal, nothing forced to the disk.
            target.Exec(QStringLiteral("PRAGMA journal_mode=OFF"));
            target.Exec(QStringLiteral("PRAGMA synchronous=OFF"));
            for (const QString& table : CreationOrder()) {
                target.Exec(CreateTableStatement(table));
            }
            DoUpdateStatus(QStringLiteral("Done!"));
            target.Exec(QStringLiteral("BEGIN"));
            // One read transaction: every table as of one moment, also while
            // others write. On PostgreSQL the cursors that read the tables a
            // block at a time need it, and MariaDB's tables are read in
            // blocks by several statements. On SQLite the transaction is
            // begun by statement: the driver steps through results only
            // with its own transaction handling left in autocommit; the
            // snapshot (or, without a write-ahead log, the lock that holds
            // writers off) lasts from the first read to the end.
            const bool serverTransaction =
                (IsPostgres() || IsMySql()) && !repository_.InTransaction();
            const bool sqliteTransaction = IsSqlite() && !repository_.InTransaction();
            const QString readOnly =
                QStringLiteral("set transaction isolation level repeatable read, read only");
            if (serverTransaction) {
                repository_.BeginTrans();
                repository_.ExecuteDirect(readOnly);
            } else if (sqliteTransaction) {
                repository_.ExecuteDirect(QStringLiteral("begin"));
            }
            const auto endRead = [&] {
                // Only read; closing ends their transactions.
                copyReaders_.clear();
                for (const std::unique_ptr<DbConnection>& reader : readers_) {
                    try {
                        reader->RollbackTrans();
                    } catch (...) {
                        // Only read; closing the connection ends it as well.
                    }
                }
                readers_.clear();
                if (serverTransaction)
                    repository_.RollbackTrans();
                else if (sqliteTransaction)
                    repository_.ExecuteDirect(QStringLiteral("rollback"));
            };
            try {
                // On PostgreSQL more readers share the transaction's snapshot:
                // libpq connections that read every table by COPY, or else
                // ODBC connections for the large tables. Those that cannot
                // be opened are done without.
                QString snapshot;
                if (serverTransaction && IsPostgres()) {
                    DbQuery exported(repository_, QStringLiteral("select pg_export_snapshot()"));
                    exported.Execute();
                    snapshot = exported.Next() ? exported.Field(0).AsString() : QString();
                    exported.Close();
                }
                for (int k = 0; k < kCopyReaders && !snapshot.isEmpty(); ++k) {
                    std::unique_ptr<PgCopyConnection> reader =
                        PgCopyConnection::OpenBeside(repository_);
                    if (!reader)
                        break;
                    try {
                        reader->Execute(
                            QStringLiteral("begin isolation level repeatable read, read only; "
                                           "set transaction snapshot '%1'")
                                .arg(snapshot));
                    } catch (const std::exception&) {
                        break;
                    }
                    copyReaders_.push_back(std::move(reader));
                }
                if (copyReaders_.empty() && moreReaders_) {
                    for (int k = 0; k < kMoreReaders && !snapshot.isEmpty(); ++k) {
                        try {
                            std::unique_ptr<DbConnection> reader = moreReaders_();
                            reader->BeginTrans();
                            reader->ExecuteDirect(readOnly);
                            reader->ExecuteDirect(
                                QStringLiteral("set transaction snapshot '%1'").arg(snapshot));
                            readers_.push_back(std::move(reader));
                        } catch (const std::exception&) {
                            break;
                        }
                    }
                }
                for (const QString& table : CopyOrder()) {
                    CopyToBackup(target, table);
                }
            } catch (...) {
                try {
                    endRead();
                } catch (...) {
                    // The copy's own failure is the one reported.
                }
                throw;
            }
            endRead();
            target.Exec(QStringLiteral("COMMIT"));
        }
        WriteArchive(fileName, format, dataFile, entryName);
        DoUpdateStatus(QStringLiteral("Done!"));
        return true;
    } catch (const std::exception& e) {
        DoUpdateStatus(QString::fromUtf8(e.what()));
        return false;
    }
}

bool TBackupDM::RestoreRepository(const QString& fileName) {
    try {
        const ArchiveFormat format = FormatOf(fileName);
        if (format.name.isEmpty()) {
            throw TlyError(
                QStringLiteral("No archive format is known for the extension of %1").arg(fileName));
        }
        const TSignalSafeFolder folder;
        if (!folder.isValid()) {
            throw TlyError(
                QStringLiteral("Cannot create a temporary folder: %1").arg(folder.errorString()));
        }
        const QString entryName = DatabaseEntryName(fileName);
        const QString dataFile = folder.filePath(entryName);
        ExtractDatabase(fileName, format, entryName, dataFile);
        SqliteFile source(dataFile, false);
        // Open, the file needs no name: nothing of it outlives the run.
        ::unlink(QFile::encodeName(dataFile).constData());
        // The file must be a sound database holding every table with its
        // columns, and nothing but tables, before anything in the
        // repository is touched.
        {
            SqliteFile::Statement check(source, QStringLiteral("PRAGMA quick_check"));
            const bool sound = check.Step() &&
                               QString::fromUtf8(reinterpret_cast<const char*>(
                                   sqlite3_column_text(check.get(), 0))) == QLatin1String("ok") &&
                               !check.Step();
            if (!sound) {
                throw TlyError(QStringLiteral("%1 is not a sound database").arg(entryName));
            }
        }
        {
            SqliteFile::Statement objects(source,
                                          QStringLiteral("select type, name from sqlite_master"));
            QStringList tables;
            while (objects.Step()) {
                const QString type = QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(objects.get(), 0)));
                const QString name = QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(objects.get(), 1)));
                if (type == QLatin1String("table")) {
                    tables << name;
                } else if (type != QLatin1String("index")) {
                    throw TlyError(QStringLiteral("%1 holds a %2 (%3): a backup holds tables only")
                                       .arg(entryName, type, name));
                }
            }
            for (const QString& table : CreationOrder()) {
                if (!tables.contains(table, Qt::CaseInsensitive)) {
                    throw TlyError(QStringLiteral("%1 is not a backup database: it has no table %2")
                                       .arg(entryName, table));
                }
            }
        }
        std::map<QString, qint64> rows;  // of each table in the file
        for (const QString& table : CreationOrder()) {
            QStringList present;
            try {
                present = source.ColumnNames(table);
            } catch (const std::exception&) {
                throw TlyError(QStringLiteral("%1 is not a backup database").arg(entryName));
            }
            for (const BackupColumn& column : BackupColumns(table)) {
                if (!present.contains(column.name, Qt::CaseInsensitive)) {
                    throw TlyError(QStringLiteral("The backup lacks the column %1.%2")
                                       .arg(table, column.name));
                }
            }
            SqliteFile::Statement readable(source, QStringLiteral("select count(*) from ") + table);
            rows[table] = readable.Step() ? sqlite3_column_int64(readable.get(), 0) : 0;
        }
        // A PostgreSQL repository is filled by COPY through a libpq
        // connection of its own, which then runs the whole transaction;
        // without one, through ODBC.
        const std::unique_ptr<PgCopyConnection> copy =
            IsPostgres() ? PgCopyConnection::OpenBeside(repository_) : nullptr;
        if (copy) {
            copy_ = copy.get();
            try {
                copy_->Execute(QStringLiteral("begin"));
                EmptyRepository(true);
                for (const QString& table : CopyOrder()) {
                    CopyFromBackup(source, table, rows[table]);
                }
                copy_->Commit();
            } catch (...) {
                try {
                    copy_->Execute(QStringLiteral("rollback"));
                } catch (...) {
                    // Closing the connection ends the transaction as well.
                }
                copy_ = nullptr;
                throw;
            }
            copy_ = nullptr;
        } else {
            repository_.BeginTrans();
            try {
                EmptyRepository(true);
                for (const QString& table : CopyOrder()) {
                    CopyFromBackup(source, table, rows[table]);
                }
                repository_.CommitTrans();
            } catch (...) {
                repository_.RollbackTrans();
                throw;
            }
        }
        DoUpdateStatus(QStringLiteral("Done!"));
        return true;
    } catch (const std::exception& e) {
        DoUpdateStatus(QString::fromUtf8(e.what()));
        return false;
    }
}

bool TBackupDM::ClearRepository() {
    try {
        repository_.BeginTrans();
        try {
            EmptyRepository(false);
            repository_.CommitTrans();
        } catch (...) {
            repository_.RollbackTrans();
            throw;
        }
        DoUpdateStatus(QStringLiteral("Done!"));
        return true;
    } catch (const std::exception& e) {
        DoUpdateStatus(QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace tly::console
