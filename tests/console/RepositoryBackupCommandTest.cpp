// The tslyrepobackup program on a real PostgreSQL repository named by the
// settings as the options program stores them.
#include "ConsoleTestSupport.h"

#include "TestDatabases.h"
#include "TestRepository.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly::console::test {
namespace {

using tly::test::RepositoryKind;
using tly::test::TestRepository;

struct CommandCase {
    const char* name;
    const char* verb;      // backup and restore work on the same archive
    const char* password;  // the repository password in the settings; null: the right one
    int exitCode;
    const char* expectedText;  // in the program's output
};

const CommandCase kCases[] = {
    {"wrong password", "backup", "WrongSecret-4711", 1, "password authentication failed"},
    {"backup", "backup", nullptr, 0, "Wrote : "},
    {"restore", "restore", nullptr, 0, "Done!"},
    {"clear", "clear", nullptr, 0, "Done!"},
};

TEST(RepositoryBackupCommandTest, ExitCodeAndMessages) {
    auto repository = TestRepository::Create(RepositoryKind::PostgreSQL);
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("backup.zip"));
    for (const CommandCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TConsoleSite site;
        site.UseRepository(*repository);
        if (c.password) {
            site.WriteSettingString(QStringLiteral("\\Repository\\Test\\tdPasswordEdt_Text"),
                                    QLatin1String(c.password));
        }
        QProcess p;
        p.setProcessEnvironment(site.Environment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QLatin1String(c.verb)};
        if (args[0] != QLatin1String("clear"))
            args << archive;
        p.start(QStringLiteral(TESSALY_TSLYREPOBACKUP), args);
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString output = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), c.exitCode) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String(c.expectedText))) << output.toStdString();
        EXPECT_FALSE(output.contains(repository->Password())) << output.toStdString();
        if (c.password) {
            EXPECT_FALSE(output.contains(QLatin1String(c.password))) << output.toStdString();
        }
        EXPECT_TRUE(output.contains(QStringLiteral("Connected to the repository")) ==
                    (c.exitCode == 0))
            << output.toStdString();
        if (c.exitCode != 0) {
            EXPECT_FALSE(QFile::exists(archive));
        }
    }
}

}  // namespace
}  // namespace tly::console::test
