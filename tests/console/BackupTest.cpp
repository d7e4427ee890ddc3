// Repository backup and restore on real PostgreSQL repositories: the archive
// and the backup database as outside tools read them, the round trip of
// every table, refused archives and a restore that fails part-way.
#include "BackupDMUn.h"

#include "DbConnection.h"
#include "ScopedEnv.h"
#include "TestDatabases.h"
#include "TestRepository.h"
#include "TlyError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include <gtest/gtest.h>

namespace tly::console::test {
namespace {

using tly::test::PostgresTestServer;
using tly::test::RepositoryKind;
using tly::test::TestRepository;

QString RunTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

QString Python(const QString& script, const QStringList& arguments = {}) {
    return RunTool(QStringLiteral("python3"),
                   QStringList{QStringLiteral("-c"), script} + arguments);
}

// One repository with its own connection.
struct Repo {
    std::unique_ptr<TestRepository> repository = TestRepository::Create(RepositoryKind::PostgreSQL);
    DbConnection connection;
    Repo() { connection.OpenOdbc(repository->OdbcConnectionString()); }
    QString Psql(const QString& sql) const {
        return PostgresTestServer::Shared().Psql(repository->Database(), sql);
    }
    // Row count and a digest of every row's text (blobs as hex, time stamps
    // with milliseconds) of each table.
    QString Fingerprint() const {
        QStringList parts;
        for (const QString& table : TBackupDM::CreationOrder()) {
            parts << Psql(
                         QStringLiteral(
                             "select '%1', count(*), md5(coalesce(string_agg(t::text, '|' order by "
                             "t::text), '')) from %1 t")
                             .arg(table))
                         .trimmed();
        }
        return parts.join(QLatin1Char('\n'));
    }
    // Opens `connection` to this repository with a statement run at the
    // connection, which libpq cannot take over: a backup or restore through
    // it goes through ODBC only.
    void OpenOdbcOnly(DbConnection& connection) const {
        connection.OpenOdbc(repository->OdbcConnectionString() +
                            QStringLiteral(";ConnSettings={set application_name = 'odbc only'}"));
    }
    // How many sessions of this repository's database run (or last ran) a
    // statement like `pattern`; other tests share the server.
    QString SessionsRunning(const QString& pattern) const {
        return Psql(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                   "current_database() and query like '%1'")
                        .arg(pattern))
            .trimmed();
    }
};

// Rows with blobs (zero bytes included) and time stamps with milliseconds.
void Fill(const Repo& repo, int queueRows) {
    repo.Psql(QStringLiteral(
        "insert into objects (object_id, object_type, object_name, object_data1, object_comments, "
        "created, "
        "changed, changed_by) select 5000 + g, 1, 'object ' || g, decode(repeat(md5(g::text), 40) "
        "|| '00ff00', "
        "'hex'), null, timestamp '2026-03-04 05:06:07.123' + g * interval '1 millisecond', "
        "timestamp '2026-03-04 05:06:07.999', 'tester' from generate_series(1, 30) g"));
    repo.Psql(QStringLiteral("insert into queue_history (queue_id, object_id, object_name, "
                             "object_data, submited, status) "
                             "select g, g % 7, 'run ' || g, decode(md5(g::text) || '00', 'hex'), "
                             "timestamp '2026-05-06 07:08:09.001' + g * interval '1 second', 'F' "
                             "from generate_series(1, %1) g")
                  .arg(queueRows));
}

class BackupTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        source_ = new Repo;
        Fill(*source_, 2500);
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    // Backs the source repository up into `file`.
    static void Backup(const QString& file, QStringList* status = nullptr) {
        TBackupDM module(source_->connection);
        module.OnUpdateStatus = [status](const QString& text) {
            if (status)
                *status << text;
        };
        ASSERT_TRUE(module.BackupRepository(file));
    }

    static Repo* source_;
    QTemporaryDir dir_;
};

Repo* BackupTest::source_ = nullptr;

TEST_F(BackupTest, ZipRoundTripKeepsEveryTable) {
    const QString archive = dir_.filePath(QStringLiteral("repo.zip"));
    QStringList status;
    Backup(archive, &status);
    EXPECT_EQ(status.first(), QStringLiteral("Creating tables"));
    EXPECT_EQ(status.last(), QStringLiteral("Done!"));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("repo.dat"))));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("repo.zip")});

    // The archive lists only repo.dat; the database holds the 22 tables.
    const QString listing =
        RunTool(QStringLiteral("python3"),
                {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-l"), archive});
    const QStringList lines = listing.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << listing.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("repo.dat "))) << listing.toStdString();
    QTemporaryDir out;
    Python(
        QStringLiteral("import zipfile,sys; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"),
        {archive, out.path()});
    const QString dat = out.filePath(QStringLiteral("repo.dat"));
    EXPECT_EQ(RunTool(QStringLiteral("sqlite3"),
                      {dat, QStringLiteral("select count(*) from sqlite_master where "
                                           "type='table'")})
                  .trimmed(),
              QStringLiteral("22"));
    EXPECT_EQ(RunTool(QStringLiteral("sqlite3"),
                      {dat, QStringLiteral("select count(*) from pragma_table_info('SCHEDULE')")})
                  .trimmed(),
              QStringLiteral("46"));
    EXPECT_EQ(RunTool(QStringLiteral("sqlite3"),
                      {dat, QStringLiteral("select count(*) from QUEUE_HISTORY")})
                  .trimmed(),
              QStringLiteral("2500"));

    // Restored into a fresh repository, every table reads back the same.
    Repo target;
    TBackupDM restore(target.connection);
    QStringList restoreStatus;
    restore.OnUpdateStatus = [&](const QString& text) { restoreStatus << text; };
    ASSERT_TRUE(restore.RestoreRepository(archive))
        << restoreStatus.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(restoreStatus.last(), QStringLiteral("Done!"));
    EXPECT_EQ(target.Fingerprint(), source_->Fingerprint());
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("repo.zip")});
}

// Archives that a restore refuses, each made from a good backup.
struct RefusedCase {
    const char* name;
    const char* archiveName;
    // Python that writes argv[2] (the refused archive) from argv[1] (a good
    // zip backup named repo.zip).
    const char* script;
};

// Python that copies the good backup's database, runs the statements of
// the script's variable `sql` on the copy and stores it in a zip named
// argv[2] as its only entry, named after that archive.
#define BACKUP_COPY_WITH(statements)                                      \
    "import zipfile,sys,sqlite3,tempfile,os\n"                            \
    "t=tempfile.mkdtemp(); p=os.path.join(t,'x.dat')\n"                   \
    "open(p,'wb').write(zipfile.ZipFile(sys.argv[1]).read('repo.dat'))\n" \
    "c=sqlite3.connect(p); c.executescript(\"" statements                 \
    "\"); c.commit(); c.close()\n"                                        \
    "n=os.path.basename(sys.argv[2]).rsplit('.',1)[0]+'.dat'\n"           \
    "z=zipfile.ZipFile(sys.argv[2],'w'); z.write(p,n); z.close()\n"

const RefusedCase kRefused[] = {
    {"zip slip", "slip.zip",
     "import zipfile,sys\n"
     "d=zipfile.ZipFile(sys.argv[1]).read('repo.dat')\n"
     "z=zipfile.ZipFile(sys.argv[2],'w'); z.writestr('../slip.dat', d); z.writestr('slip.dat', d); "
     "z.close()"},
    {"entry is a link", "link.tar",
     "import tarfile,sys\n"
     "t=tarfile.open(sys.argv[2],'w'); i=tarfile.TarInfo('link.dat'); i.type=tarfile.SYMTYPE;"
     " i.linkname='/etc/passwd'; t.addfile(i); t.close()"},
    {"two databases, neither named after the archive", "two.zip",
     "import zipfile,sys\n"
     "d=zipfile.ZipFile(sys.argv[1]).read('repo.dat')\n"
     "z=zipfile.ZipFile(sys.argv[2],'w'); z.writestr('a.dat', d); z.writestr('b.dat', d); "
     "z.close()"},
    {"renamed non-archive", "text.zip",
     "import sys; open(sys.argv[2],'w').write('not an archive\\n'*100)"},
    {"entry is no database", "nodb.zip",
     "import zipfile,sys\n"
     "z=zipfile.ZipFile(sys.argv[2],'w'); z.writestr('nodb.dat', 'SQLite format 2\\0'*1000); "
     "z.close()"},
    {"zeros compressed a thousand times over", "bomb.gz",
     "import gzip,sys\n"
     "f=gzip.open(sys.argv[2],'wb',compresslevel=9)\n"
     "b=bytes(1<<20)\n"
     "for i in range(200): f.write(b)\n"
     "f.close()"},
    {"a view in place of a table", "view.zip",
     BACKUP_COPY_WITH("create table U2 as select * from USERS; drop table USERS; "
                      "create view USERS as select * from U2;")},
    {"a recursive view in place of a table", "recursive.zip",
     BACKUP_COPY_WITH(
         "drop table USERS; create view USERS as with recursive r(x) as (select 1 union all "
         "select x+1 from r) select x as USER_ID from r;")},
    {"a trigger", "trigger.zip",
     BACKUP_COPY_WITH("create trigger t after insert on USERS begin delete from GROUPS; end;")},
    {"a damaged database", "damaged.zip",
     "import zipfile,sys\n"
     "d=bytearray(zipfile.ZipFile(sys.argv[1]).read('repo.dat'))\n"
     "for page in range(1, 24): d[page*4096:page*4096+12]=bytes([0x5a])*12\n"
     "z=zipfile.ZipFile(sys.argv[2],'w'); z.writestr('damaged.dat', bytes(d)); z.close()"},
};

TEST_F(BackupTest, RefusedArchivesLeaveTheRepositoryUnchanged) {
    const QString good = dir_.filePath(QStringLiteral("repo.zip"));
    Backup(good);
    Repo target;
    const QString before = target.Fingerprint();
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString archive =
            folder.filePath(QStringLiteral("inner/") + QLatin1String(c.archiveName));
        QDir(folder.path()).mkpath(QStringLiteral("inner"));
        Python(QString::fromUtf8(c.script), {good, archive});
        ASSERT_TRUE(QFile::exists(archive));
        TBackupDM restore(target.connection);
        QStringList status;
        restore.OnUpdateStatus = [&](const QString& text) { status << text; };
        EXPECT_FALSE(restore.RestoreRepository(archive));
        ASSERT_FALSE(status.isEmpty());
        EXPECT_NE(status.last(), QStringLiteral("Done!"));
        EXPECT_FALSE(status.contains(QStringLiteral("Done!")));
        EXPECT_EQ(target.Fingerprint(), before);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("inner")});
        EXPECT_EQ(QDir(folder.filePath(QStringLiteral("inner")))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QLatin1String(c.archiveName)});
    }
}

// Bytes this process has handed to write() so far.
qint64 BytesWritten() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A zip whose entry declares 1 MiB but inflates to 200 MiB (a database
// header, then zeros): the extraction stops at the declared size, so that
// little is written before the restore refuses the archive.
TEST_F(BackupTest, ExtractionStopsPastTheDeclaredSize) {
    Repo target;
    const QString before = target.Fingerprint();
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("bomb.zip"));
    Python(QStringLiteral("import zipfile,sys,struct\n"
                          "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                          "with z.open('bomb.dat','w') as f:\n"
                          "  f.write(b'SQLite format 3\\0')\n"
                          "  for i in range(200): f.write(bytes(1<<20))\n"
                          "z.close()\n"
                          "d=bytearray(open(sys.argv[1],'rb').read())\n"
                          "assert d[0:4]==b'PK\\3\\4'\n"
                          "d[22:26]=struct.pack('<I',1<<20)\n"
                          "c=d.find(b'PK\\1\\2')\n"
                          "assert c>0\n"
                          "d[c+24:c+28]=struct.pack('<I',1<<20)\n"
                          "open(sys.argv[1],'wb').write(bytes(d))\n"),
           {archive});
    ASSERT_LT(QFileInfo(archive).size(), 2 * 1024 * 1024);
    const qint64 written = BytesWritten();
    ASSERT_GE(written, 0);
    TBackupDM restore(target.connection);
    QStringList status;
    restore.OnUpdateStatus = [&](const QString& text) { status << text; };
    EXPECT_FALSE(restore.RestoreRepository(archive));
    const qint64 grown = BytesWritten() - written;
    EXPECT_LT(grown, 8 * 1024 * 1024) << "wrote " << grown << " bytes";
    EXPECT_TRUE(
        status.join(QLatin1Char('\n')).contains(QStringLiteral("larger than the archive declares")))
        << status.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(target.Fingerprint(), before);
}

// Archives that a restore takes besides the plain backup: one renamed after
// the backup, and a .tar.bz2 that is a tar (what tar tools read).
TEST_F(BackupTest, RenamedArchiveAndTarBz2Restore) {
    const QString good = dir_.filePath(QStringLiteral("repo.zip"));
    Backup(good);
    const QString renamed = dir_.filePath(QStringLiteral("renamed.zip"));
    ASSERT_TRUE(QFile::copy(good, renamed));
    const QString tarBz2 = dir_.filePath(QStringLiteral("repo.tar.bz2"));
    Backup(tarBz2);
    EXPECT_EQ(Python(QStringLiteral("import tarfile,sys; print(tarfile.open(sys.argv[1], "
                                    "'r:bz2').getnames())"),
                     {tarBz2})
                  .trimmed(),
              QStringLiteral("['repo.tar.dat']"));
    for (const QString& archive : {renamed, tarBz2}) {
        SCOPED_TRACE(archive.toStdString());
        Repo target;
        TBackupDM restore(target.connection);
        QStringList status;
        restore.OnUpdateStatus = [&](const QString& text) { status << text; };
        ASSERT_TRUE(restore.RestoreRepository(archive))
            << status.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(target.Fingerprint(), source_->Fingerprint());
    }
}

// A failed backup leaves the previous backup of the same name as it was,
// and nothing else beside it.
TEST_F(BackupTest, FailedBackupKeepsThePreviousOne) {
    const QString archive = dir_.filePath(QStringLiteral("kept.zip"));
    Backup(archive);
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    Repo failing;
    failing.Psql(QStringLiteral(
        "insert into queue_history (queue_id, submited) values (1, '12026-01-01 00:00:00')"));
    TBackupDM module(failing.connection);
    QStringList status;
    module.OnUpdateStatus = [&](const QString& text) { status << text; };
    EXPECT_FALSE(module.BackupRepository(archive));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("kept.zip")});
}

TEST_F(BackupTest, RestoreFailingAfter1500RowsChangesNothing) {
    const QString good = dir_.filePath(QStringLiteral("repo.zip"));
    Backup(good);
    // The 1,501st QUEUE_HISTORY row gets an OBJECT_ID that no NUMERIC column
    // takes, so the restore fails after 1,500 rows of that table.
    const QString broken = dir_.filePath(QStringLiteral("broken.zip"));
    const QString output = Python(
        QStringLiteral("import zipfile,sys,sqlite3,tempfile,os\n"
                       "t=tempfile.mkdtemp(); p=os.path.join(t,'broken.dat')\n"
                       "open(p,'wb').write(zipfile.ZipFile(sys.argv[1]).read('repo.dat'))\n"
                       "c=sqlite3.connect(p); c.execute(\"update QUEUE_HISTORY set OBJECT_ID='x' "
                       "where rowid=1501\"); c.commit(); c.close()\n"
                       "z=zipfile.ZipFile(sys.argv[2],'w'); z.write(p,'broken.dat'); z.close()\n"),
        {good, broken});
    ASSERT_TRUE(QFile::exists(broken)) << output.toStdString();

    Repo target;
    target.Psql(
        QStringLiteral("insert into queue_history (queue_id, object_name) values (77, 'kept')"));
    const QString before = target.Fingerprint();
    TBackupDM restore(target.connection);
    QStringList status;
    int lastPosition = 0;
    restore.OnUpdateStatus = [&](const QString& text) { status << text; };
    restore.onProgress = [&](const TStatusInfo& info, bool&) {
        lastPosition = static_cast<int>(info.Position);
    };
    EXPECT_FALSE(restore.RestoreRepository(broken));
    EXPECT_TRUE(status.contains(QStringLiteral("QUEUE_HISTORY")));
    EXPECT_FALSE(status.contains(QStringLiteral("Done!")));
    EXPECT_EQ(lastPosition, 1000);  // the failure came after the report at 1,000 rows
    EXPECT_EQ(target.Fingerprint(), before);
}

TEST_F(BackupTest, ProgressOfATableOf2500Rows) {
    // The clock moves 20 seconds after each progress report.
    const QDateTime start(QDate(2026, 7, 8), QTime(9, 10, 11));
    QDateTime now = start;
    TBackupDM module(source_->connection);
    module.SetClock([&] { return now; });
    QStringList status;
    std::vector<TStatusInfo> reports;  // those of QUEUE_HISTORY and the next table's first
    // From the status text "QUEUE_HISTORY" to the next table's name: the
    // reports of QUEUE_HISTORY's rows and the next table's opening report.
    bool inTable = false;
    module.OnUpdateStatus = [&](const QString& text) {
        status << text;
        if (text == QLatin1String("QUEUE_HISTORY")) {
            inTable = true;
            reports.clear();
        } else if (inTable && !text.startsWith(QLatin1String("Wrote"))) {
            inTable = false;
        }
    };
    module.onProgress = [&](const TStatusInfo& info, bool&) {
        if (inTable)
            reports.push_back(info);
        now = now.addSecs(20);
    };
    ASSERT_TRUE(module.BackupRepository(dir_.filePath(QStringLiteral("progress.zip"))));
    const int at = static_cast<int>(status.indexOf(QStringLiteral("QUEUE_HISTORY")));
    ASSERT_GE(at, 0);
    EXPECT_EQ(status.value(at + 1), QStringLiteral("Wrote : 2500 Record(s)"));

    struct Expected {
        qint64 max, position;
        const char *records, *recSec, *time, *timeLeft;
    };
    const Expected expected[] = {
        {2500, 1000, "1,000", "50", "00:00:20", "00:00:30"},
        {2500, 2000, "2,000", "50", "00:00:40", "00:00:10"},
        {2500, 2500, "2,500", "42", "00:01:00", "00:00:00"},
        // The first report of the next table, still with this table's counts.
        {2500, 2500, "2,500", "1", "00:00:00", "00:00:00"},
    };
    ASSERT_EQ(reports.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].Max, expected[i].max);
        EXPECT_EQ(reports[i].Position, expected[i].position);
        EXPECT_EQ(reports[i].Records, QLatin1String(expected[i].records));
        EXPECT_EQ(reports[i].RecSec, QLatin1String(expected[i].recSec));
        EXPECT_EQ(reports[i].Time, QLatin1String(expected[i].time));
        EXPECT_EQ(reports[i].TimeL, QLatin1String(expected[i].timeLeft));
        EXPECT_TRUE(reports[i].CurrentObject);
        EXPECT_EQ(reports[i].Errors, QStringLiteral("0"));
    }
}

TEST_F(BackupTest, PartialClearingKeepsTheBuiltInRows) {
    Repo repo;
    repo.Psql(QStringLiteral(
        "insert into users (user_id, user_name) values (1003, 'extra'), (1500, 'other');"
        "insert into groups (group_id, group_name) values (1004, 'extra');"
        "insert into group_members (group_id, user_id) values (1004, 1), (1, 1003);"
        "insert into menus (menu_id, id) values (3, 3);"
        "insert into objects_tree (object_id, parent_id, name, object_type) values (9001, -1, "
        "'root', 1), "
        "(9002, 9001, 'child', 1);"
        "insert into nodes (node_name, created, changed, changed_by) values ('N1', now(), now(), "
        "'t');"
        "insert into node_status (node_name, application_name, application_platform, created, "
        "changed, "
        "changed_by) values ('N1', 'APP', 'P', now(), now(), 't');"));
    Fill(repo, 10);
    const auto value = [&](const char* sql) { return repo.Psql(QLatin1String(sql)).trimmed(); };
    const QString keptUsers = value("select count(*) from users where user_id<=1002");
    const QString keptGroups = value("select count(*) from groups where group_id<=1003");
    const QString keptMenus = value("select count(*) from menus where id<=2");
    const QString types = value("select count(*) from object_types");
    const QString roots = value("select count(*) from objects_tree where parent_id=-1");
    ASSERT_NE(value("select count(*) from id_generator"), QStringLiteral("0"));

    TBackupDM module(repo.connection);
    QStringList status;
    module.OnUpdateStatus = [&](const QString& text) { status << text; };
    ASSERT_TRUE(module.ClearRepository()) << status.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(status.last(), QStringLiteral("Done!"));

    const std::pair<const char*, QString> checks[] = {
        {"select count(*) from users", keptUsers},
        {"select count(*) from groups", keptGroups},
        {"select count(*) from menus", keptMenus},
        {"select count(*) from group_members where user_id>1002 or group_id>1003",
         QStringLiteral("0")},
        {"select count(*) from object_types", types},
        {"select count(*) from objects_tree", roots},
        {"select count(*) from id_generator where id<>1007", QStringLiteral("0")},
        {"select count(*) from nodes where node_name='N1'", QStringLiteral("1")},
        {"select count(*) from node_status where node_name='N1'", QStringLiteral("1")},
        {"select count(*) from objects", QStringLiteral("0")},
        {"select count(*) from queue_history", QStringLiteral("0")},
        // Every kept id is below the generators' restart value.
        {"select count(*) from users where user_id>=1007", QStringLiteral("0")},
        {"select count(*) from groups where group_id>=1007", QStringLiteral("0")},
        {"select count(*) from menus where id>=1007", QStringLiteral("0")},
    };
    for (const auto& [sql, expected] : checks) {
        EXPECT_EQ(value(sql), expected) << sql;
    }
}

TEST_F(BackupTest, AnExtensionWithoutFormatFailsAndLeavesNothing) {
    // An existing "<base>.dat" beside the target is never touched.
    QFile existing(dir_.filePath(QStringLiteral("repo.dat")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
    existing.close();
    TBackupDM module(source_->connection);
    QStringList status;
    module.OnUpdateStatus = [&](const QString& text) { status << text; };
    EXPECT_FALSE(module.BackupRepository(dir_.filePath(QStringLiteral("repo.rar"))));
    ASSERT_EQ(status.size(), 1);
    EXPECT_TRUE(status[0].startsWith(QStringLiteral("No archive format is known")))
        << status[0].toStdString();
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("repo.dat")});
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("kept"));
}

TEST_F(BackupTest, EveryArchiveFormatRoundTrips) {
    const QString expected = source_->Fingerprint();
    for (const char* name : {"repo.tar", "repo.tgz", "repo.gz", "repo.bz2"}) {
        SCOPED_TRACE(name);
        const QString archive = dir_.filePath(QLatin1String(name));
        Backup(archive);
        Repo target;
        TBackupDM restore(target.connection);
        QStringList status;
        restore.OnUpdateStatus = [&](const QString& text) { status << text; };
        ASSERT_TRUE(restore.RestoreRepository(archive))
            << status.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(target.Fingerprint(), expected);
    }
}

// The indexes and keys of QUEUE_HISTORY with their definitions.
QString IndexesOf(const Repo& repo) {
    return repo.Psql(QStringLiteral(
        "select indexname || ': ' || indexdef from pg_indexes where tablename = 'queue_history' "
        "union all select conname || ': ' || pg_get_constraintdef(oid) from pg_constraint "
        "where conrelid = 'queue_history'::regclass order by 1"));
}

TEST(BackupLargeTableTest, RestoresKeepTheIndexesAsTheyWere) {
    // A table large enough to be filled before its indexes are built, with
    // an index of every kind beside the repository's own.
    Repo source;
    Fill(source, 12000);
    const QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("repo.zip"));
    {
        TBackupDM backup(source.connection);
        ASSERT_TRUE(backup.BackupRepository(good));
    }
    Repo target;
    target.Psql(QStringLiteral(
        "insert into queue_history (queue_id, object_name) values (77, 'kept');"
        "create index qh_partial_ix on queue_history (lower(object_name)) where status = 'F';"
        "alter table queue_history add constraint qh_name_uq unique (object_name, queue_id)"));
    const QString indexes = IndexesOf(target);
    ASSERT_TRUE(indexes.contains(QStringLiteral("qh_partial_ix"))) << indexes.toStdString();
    ASSERT_TRUE(indexes.contains(QStringLiteral("PRIMARY KEY"))) << indexes.toStdString();
    const QString before = target.Fingerprint();

    // Archives that fail late in QUEUE_HISTORY: a key that the rebuilt
    // primary key refuses, a value that the file's reader refuses after
    // 11,000 rows were inserted, and one that the server refuses.
    const struct {
        const char* name;
        const char* change;
        const char* message;
    } broken[] = {
        {"duplicate", "update QUEUE_HISTORY set QUEUE_ID=1 where rowid=11999",
         "could not create unique index"},
        {"unreadable", "update QUEUE_HISTORY set SUBMITED='not a time' where rowid=11001",
         "QUEUE_HISTORY.submited holds a time stamp that does not read: not a time"},
        // Refused by the server while it takes the rows.
        {"refused", "update QUEUE_HISTORY set STATUS='too long' where rowid=11500",
         "value too long for type character varying(1)"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        const QString archive = dir.filePath(QLatin1String(c.name) + QStringLiteral(".zip"));
        const QString output = Python(
            QStringLiteral("import zipfile,sys,sqlite3,tempfile,os\n"
                           "t=tempfile.mkdtemp(); p=os.path.join(t,'x.dat')\n"
                           "open(p,'wb').write(zipfile.ZipFile(sys.argv[1]).read('repo.dat'))\n"
                           "c=sqlite3.connect(p); c.execute(sys.argv[3]); c.commit(); c.close()\n"
                           "z=zipfile.ZipFile(sys.argv[2],'w'); z.write(p,'%1.dat'); z.close()\n")
                .arg(QLatin1String(c.name)),
            {good, archive, QLatin1String(c.change)});
        ASSERT_TRUE(QFile::exists(archive)) << output.toStdString();
        TBackupDM restore(target.connection);
        QStringList status;
        restore.OnUpdateStatus = [&](const QString& text) { status << text; };
        EXPECT_FALSE(restore.RestoreRepository(archive));
        EXPECT_TRUE(status.last().contains(QLatin1String(c.message)))
            << status.last().toStdString();
        EXPECT_EQ(IndexesOf(target), indexes);
        EXPECT_EQ(target.Fingerprint(), before);
    }

    TBackupDM restore(target.connection);
    QStringList status;
    restore.OnUpdateStatus = [&](const QString& text) { status << text; };
    ASSERT_TRUE(restore.RestoreRepository(good)) << status.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(IndexesOf(target), indexes);
    EXPECT_EQ(target.Fingerprint(), source.Fingerprint());

    // Again, over the rows now there, through ODBC (statements run at
    // connection keep libpq out): the definitions with their "::" casts
    // are made again as they stand.
    target.Psql(QStringLiteral("update queue_history set object_name = 'changed'"));
    DbConnection odbcOnly;
    target.OpenOdbcOnly(odbcOnly);
    TBackupDM again(odbcOnly);
    again.OnUpdateStatus = [&](const QString& text) { status << text; };
    ASSERT_TRUE(again.RestoreRepository(good)) << status.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(IndexesOf(target), indexes);
    EXPECT_EQ(target.Fingerprint(), source.Fingerprint());
}

// Values that COPY's text form must carry exactly, backed up and restored
// through libpq's COPY, and the same through ODBC where the connection's
// settings cannot be carried over (statements run at connection): texts with
// tabs, line ends, backslashes, "\N" and quotes, characters beyond the BMP,
// blobs with every byte value, empty ones, NULLs, 2^63-1, and microseconds in
// the hour the local clock skips (the process runs in Europe/Berlin).
TEST(BackupCopyTest, HostileValuesRoundTripExactly) {
    const tly::test::ScopedEnv zone("TZ", QStringLiteral("Europe/Berlin"));
    ::tzset();
    const QString text =
        QString::fromUtf8("tab\there\nnew line\r\\back\\\\slash \\N \\. 'q' \"d\" Ø 😀");
    // The rows, written by psql: the text and the blob from their bytes.
    const auto fill = [&](const Repo& repo) {
        repo.Psql(
            QStringLiteral("alter table objects alter column object_type type numeric(19,0)"));
        repo.Psql(QStringLiteral(
                      "insert into objects (object_id, object_type, object_name, object_data1, "
                      "object_data2, object_data3, created, changed, f1, changed_by) values "
                      "(1, 9223372036854775807, convert_from(decode('%1', 'hex'), 'UTF8'), "
                      "(select string_agg(set_byte('\\x00'::bytea, 0, g), '' order by g) "
                      "from generate_series(0, 255) g), '\\x'::bytea, null, "
                      "'2026-03-29 02:30:00.123456', '2026-03-29 02:59:59.999999', "
                      "convert_from(decode('%1', 'hex'), 'UTF8'), 'tester'), "
                      "(2, -999999999999999999, '\\N', null, null, null, '2026-10-25 02:30:00', "
                      "'2026-03-29 02:00:00.000001', '', 'x')")
                      .arg(QString::fromLatin1(text.toUtf8().toHex())));
        // Enough rows for a progress report while QUEUE_HISTORY is restored.
        repo.Psql(
            QStringLiteral("insert into queue_history (queue_id, object_name, log_data) "
                           "select g, 'row\t' || g, decode(md5(g::text), 'hex') "
                           "from generate_series(1, 1500) g"));
    };
    Repo source;
    fill(source);
    const QString expected = source.Fingerprint();
    // psql sees what was written.
    ASSERT_EQ(source
                  .Psql(QStringLiteral("select length(object_data1) from objects where "
                                       "object_id = 1"))
                  .trimmed(),
              QStringLiteral("256"));
    DbConnection odbcOnly;
    source.OpenOdbcOnly(odbcOnly);
    struct Case {
        const char* name;
        DbConnection& connection;
        bool copy;
    };
    for (const Case& c : {Case{"copy", source.connection, true}, Case{"odbc", odbcOnly, false}}) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("values.zip"));
        TBackupDM backup(c.connection);
        QStringList status;
        backup.OnUpdateStatus = [&](const QString& s) { status << s; };
        ASSERT_TRUE(backup.BackupRepository(archive))
            << status.join(QLatin1Char('\n')).toStdString();

        // The backup database holds the values as the repository does.
        const QString dat = dir.filePath(QStringLiteral("values.dat"));
        Python(
            QStringLiteral(
                "import zipfile,sys\n"
                "open(sys.argv[2],'wb').write(zipfile.ZipFile(sys.argv[1]).read('values.dat'))\n"),
            {archive, dat});
        QString every;
        for (int b = 0; b < 256; ++b)
            every += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        EXPECT_EQ(
            RunTool(QStringLiteral("sqlite3"),
                    {dat, QStringLiteral("select object_id, object_type, typeof(object_type), "
                                         "hex(object_name), hex(object_data1), "
                                         "quote(object_data2), quote(object_data3), created, "
                                         "changed, hex(f1) from objects order by 1")})
                .toStdString(),
            QStringLiteral("1|9223372036854775807|integer|%1|%2|X''|NULL|"
                           "2026-03-29 02:30:00.123456|2026-03-29 02:59:59.999999|%1\n"
                           "2|-999999999999999999|integer|5C4E||NULL|NULL|2026-10-25 "
                           "02:30:00.000|2026-03-29 02:00:00.000001|\n")
                .arg(QString::fromLatin1(text.toUtf8().toHex().toUpper()), every)
                .toStdString());

        Repo target;
        target.Psql(
            QStringLiteral("alter table objects alter column object_type type numeric(19,0)"));
        DbConnection targetOdbcOnly;
        target.OpenOdbcOnly(targetOdbcOnly);
        TBackupDM restore(c.copy ? target.connection : targetOdbcOnly);
        QString table;
        restore.OnUpdateStatus = [&](const QString& s) {
            status << s;
            table = s;
        };
        // The statement of the restore's session at its first progress
        // report in QUEUE_HISTORY.
        QString copies;
        restore.onProgress = [&](const TStatusInfo& info, bool&) {
            if (table == QLatin1String("QUEUE_HISTORY") && info.Position == 1000) {
                copies = target.SessionsRunning(QStringLiteral("copy QUEUE_HISTORY %"));
            }
        };
        ASSERT_TRUE(restore.RestoreRepository(archive))
            << status.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(copies, c.copy ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(target.Fingerprint(), expected);
        EXPECT_EQ(
            target.Psql(QStringLiteral("select object_type, md5(object_data1), "
                                       "object_data2 is null, object_data3 is null, "
                                       "object_name = convert_from(decode('%1', 'hex'), 'UTF8') "
                                       "from objects order by object_id")
                            .arg(QString::fromLatin1(text.toUtf8().toHex()))),
            source.Psql(QStringLiteral("select object_type, md5(object_data1), "
                                       "object_data2 is null, object_data3 is null, "
                                       "object_name = convert_from(decode('%1', 'hex'), 'UTF8') "
                                       "from objects order by object_id")
                            .arg(QString::fromLatin1(text.toUtf8().toHex()))));
    }
    ::tzset();
}

// Where the libpq connection fails although its settings were derived (here
// the user's password changed after the ODBC connection was made), the
// backup and the restore go through ODBC, without a word of it.
TEST(BackupCopyTest, AFailingLibpqConnectionFallsBackToOdbc) {
    Repo source;
    Fill(source, 1500);
    const QString expected = source.Fingerprint();
    const QString role = QStringLiteral("tly_odbc_only_%1").arg(::getpid());
    const auto asRole = [&](const Repo& repo) {
        repo.Psql(QStringLiteral("grant all on all tables in schema public to %1").arg(role));
        auto connection = std::make_unique<DbConnection>();
        connection->OpenOdbc(repo.repository->OdbcConnectionString().replace(
            QRegularExpression(QStringLiteral("UID=[^;]*;PWD=[^;]*")),
            QStringLiteral("UID=%1;PWD=first").arg(role)));
        return connection;
    };
    source.Psql(QStringLiteral("create role %1 login password 'first'").arg(role));
    Repo target;
    const std::unique_ptr<DbConnection> sourceConnection = asRole(source);
    const std::unique_ptr<DbConnection> targetConnection = asRole(target);
    source.Psql(QStringLiteral("alter role %1 password 'second'").arg(role));

    const QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("fallback.zip"));
    QStringList status;
    TBackupDM backup(*sourceConnection);
    backup.OnUpdateStatus = [&](const QString& s) { status << s; };
    EXPECT_TRUE(backup.BackupRepository(archive)) << status.join(QLatin1Char('\n')).toStdString();
    TBackupDM restore(*targetConnection);
    QString table, copies;
    restore.OnUpdateStatus = [&](const QString& s) {
        status << s;
        table = s;
    };
    restore.onProgress = [&](const TStatusInfo& info, bool&) {
        if (table == QLatin1String("QUEUE_HISTORY") && info.Position == 1000) {
            copies = target.SessionsRunning(QStringLiteral("copy QUEUE_HISTORY %"));
        }
    };
    EXPECT_TRUE(restore.RestoreRepository(archive)) << status.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(copies, QStringLiteral("0"));
    EXPECT_EQ(target.Fingerprint(), expected);
    EXPECT_FALSE(status.join(QLatin1Char('\n')).contains(QLatin1String("second")));
    EXPECT_FALSE(status.join(QLatin1Char('\n')).contains(QLatin1String("password")));
    for (const Repo* repo : {&source, &target}) {
        repo->Psql(QStringLiteral("revoke all on all tables in schema public from %1").arg(role));
    }
    source.Psql(QStringLiteral("drop role %1").arg(role));
}

// Backups of a large PostgreSQL table through more readers sharing the
// backup's snapshot: libpq connections reading by COPY where the ODBC
// connection's settings can be carried over, else ODBC connections from the
// factory. Every row once, nothing that another client commits during the
// backup, and a failure in any reader failing the backup with no archive;
// readers that cannot be opened are done without.
TEST(BackupLargeTableTest, MoreReadersCopyEveryRowOnceAsOfOneMoment) {
    Repo source;
    Fill(source, 30000);
    const QString expected = source.Fingerprint();
    const QTemporaryDir dir;
    // Statements run at the connection: COPY cannot take them over.
    DbConnection odbcOnly;
    source.OpenOdbcOnly(odbcOnly);
    struct Case {
        const char* name;
        DbConnection& connection;
        bool readersOpen;
        int opened;  // ODBC readers
        int copies;  // COPY statements reading the table at once
    };
    for (const Case& c :
         {Case{"copy readers", source.connection, true, 0, 3},
          Case{"odbc readers", odbcOnly, true, 2, 0}, Case{"no readers", odbcOnly, false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        const QString archive = dir.filePath(QStringLiteral("repo.zip"));
        TBackupDM backup(c.connection);
        int opened = 0;
        backup.SetMoreReaders([&] {
            if (!c.readersOpen)
                throw TlyError(QStringLiteral("no more connections"));
            auto reader = std::make_unique<DbConnection>();
            reader->OpenOdbc(source.repository->OdbcConnectionString());
            ++opened;
            return reader;
        });
        // A row committed while the backup runs, at the end of the table
        // that the last reader reads.
        QString table;
        backup.OnUpdateStatus = [&](const QString& text) {
            table = text;
            if (text == QLatin1String("QUEUE"))
                source.Psql(QStringLiteral(
                    "insert into queue_history (queue_id, object_name) values (99999, 'during')"));
        };
        // The copies under way once 1,000 rows of the table were written.
        QString copies;
        backup.onProgress = [&](const TStatusInfo& info, bool&) {
            if (table == QLatin1String("QUEUE_HISTORY") && info.Position == 1000) {
                copies =
                    source.SessionsRunning(QStringLiteral("copy (select * from QUEUE_HISTORY%"));
            }
        };
        ASSERT_TRUE(backup.BackupRepository(archive));
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(copies, QString::number(c.copies));
        source.Psql(QStringLiteral("delete from queue_history where queue_id = 99999"));
        Repo target;
        TBackupDM restore(target.connection);
        ASSERT_TRUE(restore.RestoreRepository(archive));
        EXPECT_EQ(target.Fingerprint(), expected);
    }

    // A value that cannot be written, at the end of the table.
    source.Psql(
        QStringLiteral("insert into queue_history (queue_id, submited) "
                       "values (99998, '12026-03-29 02:30:00')"));
    const QTemporaryDir failedDir;
    const QString archive = failedDir.filePath(QStringLiteral("failed.zip"));
    TBackupDM backup(source.connection);
    backup.SetMoreReaders([&] {
        auto reader = std::make_unique<DbConnection>();
        reader->OpenOdbc(source.repository->OdbcConnectionString());
        return reader;
    });
    QStringList status;
    backup.OnUpdateStatus = [&](const QString& text) { status << text; };
    EXPECT_FALSE(backup.BackupRepository(archive));
    EXPECT_TRUE(
        status.last().startsWith(QStringLiteral("QUEUE_HISTORY.SUBMITED holds a time stamp")))
        << status.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QDir(failedDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    // The readers' transactions are over.
    EXPECT_EQ(source
                  .Psql(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                       "current_database() and state like 'idle in%'"))
                  .trimmed(),
              QStringLiteral("0"));
}

}  // namespace
}  // namespace tly::console::test
