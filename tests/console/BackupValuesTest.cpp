// Values that a backup and restore must carry unchanged, on every engine
// (and the moment a backup reads them as of):
// texts with characters whose UTF-16 units end in 0xD8 to 0xDB (a key column
// among them), whole numbers above 2^53, time stamps in the hour that the
// local clock skips in spring and in the one it repeats in autumn (the
// process runs in Europe/Berlin), and microseconds where the engine keeps
// them. The source and the restored repository are compared through each
// engine's own client, not through the data-access layer.
#include "BackupDMUn.h"

#include "DbConnection.h"
#include "MariaDbServer.h"
#include "ScopedEnv.h"
#include "TestDatabases.h"
#include "TestRepository.h"

#include "QtPrinters.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

#include <gtest/gtest.h>

namespace tly::console::test {
namespace {

using tly::test::MariaDbServer;
using tly::test::PostgresTestServer;
using tly::test::RepositoryKind;
using tly::test::ScopedEnv;
using tly::test::TestRepository;

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAll());
}

// The archive's entries into the folder, as Python's zipfile writes them.
void ExtractZip(const QString& archive, const QString& folder) {
    RunTool(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import zipfile,sys; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"),
         archive, folder});
}

// The process runs in a zone with summer time for the scope's life.
class BerlinTime {
  public:
    BerlinTime() { ::tzset(); }

  private:
    // Destroyed after env_ has put the variable back: the zone is read again.
    struct ReadZoneAgain {
        ~ReadZoneAgain() { ::tzset(); }
    } readAgain_;
    ScopedEnv env_{"TZ", QStringLiteral("Europe/Berlin")};
};

struct Side {
    std::unique_ptr<TestRepository> repository;
    DbConnection connection;
    explicit Side(RepositoryKind kind) : repository(TestRepository::Create(kind)) {
        connection.OpenOdbc(repository->OdbcConnectionString());
    }

    // Runs a query with the engine's own client; its text output.
    QString Native(const QString& sql) const {
        switch (repository->Kind()) {
            case RepositoryKind::Sqlite:
                return RunTool(QStringLiteral("sqlite3"), {repository->Database(), sql});
            case RepositoryKind::PostgreSQL:
                return PostgresTestServer::Shared().Psql(repository->Database(), sql);
            case RepositoryKind::MariaDB:
                return MariaDbServer::Shared().AdminSql(
                    QStringLiteral("set names utf8mb4; use %1; %2")
                        .arg(repository->Database(), sql));
        }
        return {};
    }

    // The rows of the values under test, with each text's bytes in hex.
    QString Dump() const {
        const bool pg = repository->Kind() == RepositoryKind::PostgreSQL;
        const auto hex = [pg](const char* column) {
            return pg ? QStringLiteral("encode(convert_to(%1, 'UTF8'), 'hex')")
                            .arg(QLatin1String(column))
                      : QStringLiteral("hex(%1)").arg(QLatin1String(column));
        };
        return Native(QStringLiteral("select NODE_NAME, %1, %2, CREATED, CHANGED from NODES "
                                     "order by 1")
                          .arg(hex("NODE_NAME"), hex("NODE_DESCRIPTION"))) +
               Native(QStringLiteral("select OBJECT_ID, OBJECT_NAME, %1, CREATED, CHANGED, "
                                     "CHANGED_BY from OBJECTS order by 1")
                          .arg(hex("OBJECT_NAME")));
    }
};

// The rows, written by the engine's own client so that the layer plays no part.
void Fill(const Side& side) {
    side.Native(QStringLiteral(
        "insert into NODES (NODE_NAME, NODE_DESCRIPTION, CREATED, CHANGED, CHANGED_BY) values "
        "('node-0-Ø', 'Ә 付 ØÙÚÛ 😀 ۘ', '2026-03-29 02:30:00.250', "
        "'2026-03-29 02:30:00.250123', 'tester')"));
    side.Native(QStringLiteral(
        "insert into NODES (NODE_NAME, CREATED, CHANGED, CHANGED_BY) values "
        "('node-1-Û', '2026-10-25 02:30:00.500', '2026-03-29 02:59:59.999', 'tester')"));
    side.Native(QStringLiteral(
        "insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, CREATED, CHANGED, "
        "CHANGED_BY) values (123456789012345678, 1, 'Ø 付', '2026-03-29 02:00:00.000', "
        "'2026-03-29 02:00:00.000001', 'Ú')"));
    side.Native(QStringLiteral(
        "insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, CREATED, CHANGED, "
        "CHANGED_BY) values (-999999999999999999, 1, 'x', '0001-01-01 00:00:00.000', "
        "'9999-12-31 23:59:59.999', 'x')"));
}

class BackupValuesTest : public ::testing::TestWithParam<RepositoryKind> {
  protected:
    void SetUp() override {
        if (!TestRepository::Available(GetParam())) {
            GTEST_SKIP() << "the engine is not installed";
        }
    }
    QTemporaryDir dir_;
};

TEST_P(BackupValuesTest, RoundTripUnderSummerTimeKeepsEveryValue) {
    const BerlinTime berlin;
    Side source(GetParam());
    Fill(source);
    const QString before = source.Dump();
    // The engine's own client sees what was written.
    ASSERT_TRUE(before.contains(QStringLiteral("123456789012345678"))) << before.toStdString();
    ASSERT_TRUE(before.contains(QStringLiteral("2026-03-29 02:30:00.25"))) << before.toStdString();

    const QString archive = dir_.filePath(QStringLiteral("values.zip"));
    TBackupDM backup(source.connection);
    QStringList status;
    backup.OnUpdateStatus = [&](const QString& text) { status << text; };
    ASSERT_TRUE(backup.BackupRepository(archive)) << status.join(QLatin1Char('\n')).toStdString();

    // The backup database holds the values as the repository does.
    QTemporaryDir out;
    ExtractZip(archive, out.path());
    const QString dat = out.filePath(QStringLiteral("values.dat"));
    const QString nodes = RunTool(
        QStringLiteral("sqlite3"),
        {dat, QStringLiteral("select hex(NODE_NAME), CREATED from NODES order by NODE_NAME")});
    EXPECT_EQ(nodes.toStdString(), std::string("6E6F64652D302DC398|2026-03-29 02:30:00.250\n"
                                               "6E6F64652D312DC39B|2026-10-25 02:30:00.500\n"));
    const QString objects =
        RunTool(QStringLiteral("sqlite3"),
                {dat, QStringLiteral("select OBJECT_ID, typeof(OBJECT_ID), CREATED from OBJECTS "
                                     "order by OBJECT_ID")});
    EXPECT_EQ(objects.toStdString(),
              std::string("-999999999999999999|integer|0001-01-01 00:00:00.000\n"
                          "123456789012345678|integer|2026-03-29 02:00:00.000\n"));
    const QString changed =
        RunTool(QStringLiteral("sqlite3"),
                {dat, QStringLiteral("select CHANGED from NODES where CREATED like '2026-03%'")})
            .trimmed();
    // Microseconds where the engine keeps them (MariaDB's DATETIME(3) does not).
    EXPECT_EQ(changed.toStdString(), GetParam() == RepositoryKind::MariaDB
                                         ? "2026-03-29 02:30:00.250"
                                         : "2026-03-29 02:30:00.250123");

    // Restored into a fresh repository, the engine's client reads the same.
    Side target(GetParam());
    TBackupDM restore(target.connection);
    restore.OnUpdateStatus = [&](const QString& text) { status << text; };
    ASSERT_TRUE(restore.RestoreRepository(archive)) << status.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(target.Dump().toStdString(), before.toStdString());
}

// A time stamp that the backup database cannot hold as written fails the
// backup with the table and column named, and leaves no archive; it never
// turns into NULL. Alone in its table, and after 3,000 good rows, which are
// read a dozen blocks ahead of it while earlier ones are being written.
TEST_P(BackupValuesTest, AnUnwritableTimeStampFailsNamingItsColumn) {
    const char* value = nullptr;
    switch (GetParam()) {
        case RepositoryKind::Sqlite:
            value = "'29.03.2026 02:30'";  // text the driver cannot read as a time stamp
            break;
        case RepositoryKind::PostgreSQL:
            value = "'12026-03-29 02:30:00'";  // a year of five digits
            break;
        case RepositoryKind::MariaDB:
            value = "'0000-00-00 00:00:00'";  // the zero date
            break;
    }
    for (const int goodRows : {0, 3000}) {
        SCOPED_TRACE(goodRows);
        Side source(GetParam());
        if (goodRows > 0) {
            const QString rows = QStringLiteral(
                "recursive g(n) as (select 0 union all select n + 1 from g where n < 59) ");
            const QString insert =
                QStringLiteral("insert into QUEUE_HISTORY (QUEUE_ID, SUBMITED) ");
            const QString select =
                QStringLiteral(
                    "select a.n * 60 + b.n + 1, '2026-01-02 03:04:05' from g a, g b "
                    "where a.n * 60 + b.n < %1")
                    .arg(goodRows);
            source.Native(GetParam() == RepositoryKind::Sqlite
                              ? QStringLiteral("with ") + rows + insert + select
                              : insert + QStringLiteral("with ") + rows + select);
        }
        // A column that takes NULL: the value must not become one.
        source.Native(
            QStringLiteral("insert into QUEUE_HISTORY (QUEUE_ID, SUBMITED) values (%1, %2)")
                .arg(goodRows + 1)
                .arg(QLatin1String(value)));
        const QString archive = dir_.filePath(QStringLiteral("unwritable.zip"));
        TBackupDM backup(source.connection);
        QStringList status;
        backup.OnUpdateStatus = [&](const QString& text) { status << text; };
        EXPECT_FALSE(backup.BackupRepository(archive));
        ASSERT_FALSE(status.isEmpty());
        EXPECT_TRUE(
            status.last().startsWith(QStringLiteral("QUEUE_HISTORY.SUBMITED holds a time stamp")))
            << status.join(QLatin1Char('\n')).toStdString();
        if (goodRows > 0) {
            EXPECT_FALSE(status.contains(QStringLiteral("Wrote : %1 Record(s)").arg(goodRows + 1)));
        }
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

// A backup reads every table as of one moment: a transaction that another
// client commits while the backup runs, writing to a table already copied
// (OBJECTS) and to one still to come (QUEUE_HISTORY), is wholly outside the
// backup, never half in it. Where the engine holds the writer off until the
// backup ends (SQLite without a write-ahead log), the write fails instead.
TEST_P(BackupValuesTest, AWriteDuringTheBackupIsNotHalfSeen) {
    Side source(GetParam());
    const QString archive = dir_.filePath(QStringLiteral("during.zip"));
    TBackupDM backup(source.connection);
    QStringList status;
    QString writer;  // what the writing client said
    backup.OnUpdateStatus = [&](const QString& text) {
        status << text;
        if (text == QLatin1String("QUEUE")) {
            writer = source.Native(QStringLiteral(
                "begin; insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, CREATED, CHANGED, "
                "CHANGED_BY) values (9001, 1, 'during', '2026-01-02 03:04:05', "
                "'2026-01-02 03:04:05', 'tester'); insert into QUEUE_HISTORY (QUEUE_ID, "
                "OBJECT_NAME) values (9001, 'during'); commit;"));
        }
    };
    ASSERT_TRUE(backup.BackupRepository(archive)) << status.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(status.contains(QStringLiteral("QUEUE")));
    const QString committed =
        source
            .Native(QStringLiteral("select count(*) from OBJECTS where OBJECT_ID = 9001 union all "
                                   "select count(*) from QUEUE_HISTORY where QUEUE_ID = 9001"))
            .simplified();
    QTemporaryDir out;
    ExtractZip(archive, out.path());
    const QString saved =
        RunTool(QStringLiteral("sqlite3"),
                {out.filePath(QStringLiteral("during.dat")),
                 QStringLiteral("select count(*) from OBJECTS where OBJECT_ID = 9001 union all "
                                "select count(*) from QUEUE_HISTORY where QUEUE_ID = 9001")})
            .simplified();
    EXPECT_EQ(saved.toStdString(), "0 0") << "the writer said: " << writer.toStdString();
    // The write either went through whole after the backup's moment or not at all.
    EXPECT_TRUE(committed.endsWith(QStringLiteral("1 1")) ||
                committed.endsWith(QStringLiteral("0 0")))
        << committed.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, BackupValuesTest,
                         ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::PostgreSQL,
                                           RepositoryKind::MariaDB),
                         tly::test::KindTestName());

}  // namespace
}  // namespace tly::console::test
