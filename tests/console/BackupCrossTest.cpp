// Backup and restore between an SQLite and a MariaDB repository, both ways,
// through a 7z and a tar.gz archive that bsdtar reads back.
#include "BackupDMUn.h"

#include "DbConnection.h"
#include "DbQuery.h"
#include "TestDatabases.h"
#include "TestRepository.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace tly::console::test {
namespace {

using tly::test::RepositoryKind;
using tly::test::TestRepository;

// One repository with its own connection. The repository is declared first, so it exists when the
// constructor asks it for the connection string, and the connection is destroyed before it.
struct Side {
    std::unique_ptr<TestRepository> repository;
    DbConnection connection;
    explicit Side(RepositoryKind kind) : repository(TestRepository::Create(kind)) {
        connection.OpenOdbc(repository->OdbcConnectionString());
    }
    // Row counts of every table, then each OBJECTS row: id, MD5 of its blob
    // and its creation time to the millisecond.
    QStringList Contents() {
        QStringList out;
        // Both sides list the tables in this one order, so two results can be compared line by
        // line.
        for (const QString& table : TBackupDM::CreationOrder()) {
            DbQuery q(connection, QStringLiteral("select count(*) from ") + table);
            q.Execute();
            // A count(*) without grouping yields exactly one row, hence no check for an empty
            // result.
            q.Next();
            out << table + QLatin1Char(' ') + QString::number(q.Field(0).AsLargeInt());
        }
        // Only OBJECTS is compared by value, the other tables by their row count. The sort by id
        // keeps the result independent of the order in which each database returns rows.
        DbQuery q(connection,
                  QStringLiteral(
                      "select OBJECT_ID, OBJECT_DATA1, CREATED from OBJECTS order by OBJECT_ID"));
        q.Execute();
        while (q.Next()) {
            out << QStringLiteral("%1 %2 %3")
                       .arg(q.Field(0).AsLargeInt())
                       .arg(QString::fromLatin1(
                           QCryptographicHash::hash(q.Field(1).AsBytes(), QCryptographicHash::Md5)
                               .toHex()))
                       .arg(q.Field(2).AsDateTime().toString(
                           QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        }
        return out;
    }
};

void Fill(DbConnection& c) {
    // The odd milliseconds expose a loss of precision: row 1 gets 05:06:07.130 and row 20 gets
    // 05:06:07.263, so a time cut to whole seconds would differ.
    const QDateTime base(QDate(2026, 3, 4), QTime(5, 6, 7, 123));
    for (int i = 1; i <= 20; ++i) {
        // Each blob has its own length and pattern and starts with a zero byte. Row 1 has 301
        // bytes, 0 to 255 and then 0 to 44, so a blob cut at a zero or read as text changes its
        // MD5.
        QByteArray blob;
        for (int b = 0; b < 300 + i; ++b)
            blob.append(static_cast<char>((b * i) & 0xff));
        // The single CREATED value fills both CREATED and CHANGED.
        c.Execute(
            QStringLiteral(
                "insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, OBJECT_DATA1, CREATED, "
                "CHANGED, CHANGED_BY) values (:ID, 1, :NAME, :DATA, :CREATED, :CREATED, 'tester')"),
            {{QStringLiteral("ID"), 7000 + i},
             {QStringLiteral("NAME"), QStringLiteral("object %1").arg(i)},
             {QStringLiteral("DATA"), blob},
             {QStringLiteral("CREATED"), base.addMSecs(i * 7)}});
    }
    for (int i = 1; i <= 1200; ++i) {
        c.Execute(QStringLiteral("insert into QUEUE_HISTORY (QUEUE_ID, OBJECT_NAME, STATUS) values "
                                 "(:ID, 'run', 'F')"),
                  {{QStringLiteral("ID"), i}});
    }
}

struct CrossCase {
    const char* name;
    RepositoryKind from;
    RepositoryKind to;
    const char* archive;
    const char* entry;  // the archive's name with its last extension replaced by ".dat"
};

const CrossCase kCases[] = {
    {"SQLite to MariaDB through 7z", RepositoryKind::Sqlite, RepositoryKind::MariaDB, "cross.7z",
     "cross.dat"},
    {"MariaDB to SQLite through tar.gz", RepositoryKind::MariaDB, RepositoryKind::Sqlite,
     "cross.tar.gz", "cross.tar.dat"},
};

TEST(BackupCrossTest, SqliteAndMariaDbBothWays) {
    if (!TestRepository::Available(RepositoryKind::MariaDB))
        GTEST_SKIP() << "MariaDB is not installed";
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty())
        GTEST_SKIP() << "bsdtar is not installed";
    for (const CrossCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Side source(c.from);
        Fill(source.connection);
        QTemporaryDir dir;
        const QString archive = dir.filePath(QLatin1String(c.archive));
        TBackupDM backup(source.connection);
        QStringList status;
        backup.OnUpdateStatus = [&](const QString& text) { status << text; };
        // A failed ASSERT leaves the whole test, so the remaining case does not run. The status
        // lines then tell how far the backup came.
        ASSERT_TRUE(backup.BackupRepository(archive))
            << status.join(QLatin1Char('\n')).toStdString();

        QProcess list;
        list.start(bsdtar, {QStringLiteral("-tf"), archive});
        // False if bsdtar does not start or runs past 60 seconds.
        ASSERT_TRUE(list.waitForFinished(60000));
        EXPECT_EQ(list.exitCode(), 0);
        // Comparing the whole listing also proves that the archive has no second entry.
        EXPECT_EQ(QString::fromUtf8(list.readAllStandardOutput()).trimmed(),
                  QLatin1String(c.entry));

        // The target is never passed to Fill, so the 20 objects and 1,200 history rows can reach
        // it only through the archive.
        Side target(c.to);
        TBackupDM restore(target.connection);
        // These lines follow the backup's in the same list, so a failed restore prints both.
        restore.OnUpdateStatus = [&](const QString& text) { status << text; };
        ASSERT_TRUE(restore.RestoreRepository(archive))
            << status.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(target.Contents(), source.Contents());
    }
}

}  // namespace
}  // namespace tly::console::test
