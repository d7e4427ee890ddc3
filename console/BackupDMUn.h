// TBackupDM: copies a whole repository into a backup archive and back, and
// empties a repository. The archive holds one entry, "<base>.dat" (the
// archive's name with its extension replaced), an SQLite database with the
// 22 repository tables; the archive format follows the archive name's
// extension (zip, 7z, tar, tar.gz/tgz, tar.bz2/tbz2, gz, bz2).
//
// The repository side is an open DbConnection given by the caller. Backups
// hold passwords: the archive and the temporary database are created 0600,
// the database in a private temporary folder that SIGINT, SIGTERM and SIGHUP
// remove; the archive is written under a temporary name and renamed over
// the backup file when complete. A restore extracts only the "<base>.dat"
// entry, or the archive's only ".dat" entry (refusing absolute names, ".."
// and links, data that is no SQLite database or runs past its declared size
// or the free space), removes its name once open, checks the file (sound,
// tables only, every column) before touching the repository and then
// empties and fills the repository in one transaction, so that a failure
// leaves it as it was.
#pragma once

#include "DbConnection.h"
#include "PgCopyConnection.h"
#include "TlyTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tly::console {

class TBackupDM {
  public:
    using Clock = std::function<QDateTime()>;

    explicit TBackupDM(DbConnection& repository);

    // Handlers, assigned before the first call.
    TWriteData OnUpdateStatus;
    TProgresEvent onProgress;
    // The clock of the progress times (the local clock by default).
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    // Opens another connection to the repository: a backup of a PostgreSQL
    // repository reads its large tables through a few at once.
    using ConnectionFactory = std::function<std::unique_ptr<DbConnection>()>;
    void SetMoreReaders(ConnectionFactory open) { moreReaders_ = std::move(open); }

    // Backs the repository up into the archive; false (with a status text)
    // on any failure, with no archive left behind.
    bool BackupRepository(const QString& fileName);
    // Restores the repository from the archive; false (with a status text)
    // on any failure, with the repository unchanged.
    bool RestoreRepository(const QString& fileName);
    // Empties the repository partially (built-in users, groups, menus, object
    // types, tree roots, nodes and node status stay; every generator restarts
    // at 1007) in one transaction; false (with a status text) on failure.
    bool ClearRepository();

    // The tables in the order they are created in the backup database and in
    // the order they are copied.
    static const QStringList& CreationOrder();
    static const QStringList& CopyOrder();
    // The CREATE TABLE statement of one table of the backup database.
    static QString CreateTableStatement(const QString& table);

  private:
    class SqliteFile;

    void DoUpdateStatus(const QString& text);
    void StartTable(const QString& table);
    void ReportProgress();
    // Counts a row written to the backup database; progress every 1,000th.
    void RowWritten();
    void CopyToBackup(SqliteFile& target, const QString& table);
    // The rows of a table from PostgreSQL by COPY on `copyReaders_`.
    void CopyOutToBackup(SqliteFile& target, const QString& table);
    // The conditions that split a table into `parts` ranges of its pages.
    QStringList PartRanges(const QString& table, size_t parts);
    // `rows`: the number of the table's rows in the file.
    void CopyFromBackup(SqliteFile& source, const QString& table, qint64 rows);
    // The rows of a table into PostgreSQL by COPY on `copy_`.
    void CopyInFromBackup(SqliteFile& source, const QString& table);
    void EmptyRepository(bool full);
    // Runs the statements that make a table's indexes again (PostgreSQL).
    void RebuildIndexes(const QStringList& statements);
    // Whether a foreign key refers to the table (PostgreSQL).
    bool ReferredToByForeignKey(const QString& table);
    // Runs a statement of the restore's transaction (on `copy_` when set).
    void RunInRestore(const QString& sql);
    QString QuoteName(const QString& name) const;
    bool IsPostgres() const;
    bool IsMySql() const;
    bool IsSqlite() const;
    QStringList PrimaryKeyOf(const QString& table);
    // Drops the table's indexes and keys that can be made again exactly;
    // returns the statements that make them again.
    QStringList SetIndexesAside(const QString& table);

    DbConnection& repository_;
    Clock clock_;
    ConnectionFactory moreReaders_;
    std::vector<std::unique_ptr<DbConnection>> readers_;  // during a backup
    // A PostgreSQL restore's libpq connection, which then runs its whole
    // transaction; none for the ODBC path.
    PgCopyConnection* copy_ = nullptr;
    // A PostgreSQL backup's libpq connections sharing its snapshot, which
    // then read every table; none for the ODBC path.
    std::vector<std::unique_ptr<PgCopyConnection>> copyReaders_;
    TStatusInfo FStatusInfo;
    std::int64_t TotalRecords = 0;
    std::int64_t CurrentRecord = 0;
    QDateTime FTimeStart;
};

}  // namespace tly::console
