/*
 * Tests the console's stored login: a user name in user.ini and a password record in password.ini,
 * both in a Settings folder under a temporary folder. The fixture plants and reads these files
 * directly, without TConsoleCredentials, so a test can start from arbitrary bytes and compare
 * exactly what the class left on disk. Several tests construct TConsoleCredentials before the
 * files exist or change, and so require it to read them at the time of the call. Together they
 * cover checking a login, replacing a legacy record during a login, and writing both files.
 */
#include "ConsoleCredentials.h"

#include "PasswordRecord.h"
#include "TlyError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tly::console {
namespace {

class CredentialsTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body. Without it, an invalid folder would
    // have an empty path and Settings() would point at the root of the file system.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Only builds the path. The folder appears with the first Write or with the first write of the
    // class under test.
    QString Settings() const { return dir_.path() + QStringLiteral("/Settings"); }

    // Creates the folder if needed and replaces the whole file, so a shorter second text leaves no
    // tail of the first. The ASSERT ends only this helper: after a failed open the test is marked
    // as failed but runs on.
    void Write(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(Settings());
        QFile file(Settings() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A missing file reads as empty, so a comparison with expected bytes fails instead of stopping
    // the test.
    QByteArray Read(const QString& name) {
        QFile file(Settings() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The mask drops the file type, so a regular file of mode 0100600 gives 0600. If stat fails,
    // the zeroed struct gives 0 and the expectation reports it.
    static unsigned Mode(const QString& path) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        return info.st_mode & 0777;
    }

    // A fast record (few iterations) of a password.
    static QByteArray Record(const QString& password) {
        return TPasswordRecord::Create(password, 5).Text().toLatin1();
    }

    QTemporaryDir dir_;
};

TEST_F(CredentialsTest, AcceptsOnlyTheUserOfUserIniWithTheRightPassword) {
    // The blanks and the line end around the name must not count: ReadUserName returns "admin".
    Write(QStringLiteral("user.ini"), "  admin\r\n");
    Write(QStringLiteral("password.ini"), Record(QStringLiteral("s3cret")));
    TConsoleCredentials credentials(Settings());
    EXPECT_EQ(credentials.ReadUserName(), QStringLiteral("admin"));

    // Each refused case differs from the accepted one in a single value. The entered name is
    // compared as typed: "admin " fails although the blanks in user.ini were dropped.
    struct Case {
        QString user;
        QString password;
        bool accepted;
    };
    const std::vector<Case> cases{
        {QStringLiteral("admin"), QStringLiteral("s3cret"), true},
        {QStringLiteral("Admin"), QStringLiteral("s3cret"), false},  // letter case counts
        {QStringLiteral("admin "), QStringLiteral("s3cret"), false},
        {QStringLiteral("admin"), QStringLiteral("S3cret"), false},
        {QStringLiteral("admin"), QString(), false},
        {QString(), QStringLiteral("s3cret"), false},
    };
    for (const Case& c : cases) {
        const auto result = credentials.Check(c.user, c.password);
        EXPECT_EQ(result.accepted, c.accepted)
            << c.user.toStdString() << '/' << c.password.toStdString();
        // A record of the current form stays as it is, even with its low iteration count.
        EXPECT_FALSE(result.migrated);
    }
}

TEST_F(CredentialsTest, AMissingOrEmptyUserIniLetsNoLoginSucceed) {
    Write(QStringLiteral("password.ini"), Record(QStringLiteral("s3cret")));
    TConsoleCredentials credentials(Settings());
    // The password is right, so only the name can refuse the login. An empty name must not match
    // the empty name that a missing file yields.
    EXPECT_FALSE(credentials.Check(QString(), QStringLiteral("s3cret")).accepted);
    // This file is not empty, but nothing remains of it after trimming.
    Write(QStringLiteral("user.ini"), " \r\n");
    EXPECT_FALSE(credentials.Check(QString(), QStringLiteral("s3cret")).accepted);
}

TEST_F(CredentialsTest, AMissingOrDamagedPasswordFileIsAnErrorThatChangesNothing) {
    Write(QStringLiteral("user.ini"), "admin");
    TConsoleCredentials credentials(Settings());
    // Caught by hand rather than with EXPECT_THROW, because the message has to name the file.
    try {
        credentials.Check(QStringLiteral("admin"), QStringLiteral("x"));
        FAIL() << "no error for a missing password file";
    } catch (const TlyError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("password.ini"))) << e.what();
    }
    Write(QStringLiteral("password.ini"), "not a record");
    EXPECT_THROW(credentials.Check(QStringLiteral("admin"), QStringLiteral("x")), TlyError);
    EXPECT_EQ(Read(QStringLiteral("password.ini")), QByteArray("not a record"));
}

TEST_F(CredentialsTest, LegacyRecordIsReplacedAtItsFirstSuccessfulLogin) {
    Write(QStringLiteral("user.ini"), "admin");
    Write(QStringLiteral("password.ini"), "5eb65d433a752f20d1da4eb86c784c8a");  // MD5 of "secret"
    TConsoleCredentials credentials(Settings());

    // A wrong password leaves the earlier record in place.
    EXPECT_FALSE(credentials.Check(QStringLiteral("admin"), QStringLiteral("Secret")).accepted);
    // The two attempts differ only in the case of one letter, "Secret" against "secret".
    EXPECT_EQ(Read(QStringLiteral("password.ini")), QByteArray("5eb65d433a752f20d1da4eb86c784c8a"));

    const auto first = credentials.Check(QStringLiteral("admin"), QStringLiteral("secret"));
    EXPECT_TRUE(first.accepted);
    EXPECT_TRUE(first.migrated);
    const QByteArray stored = Read(QStringLiteral("password.ini"));
    EXPECT_TRUE(stored.startsWith("pbkdf2-sha256:600000:")) << stored.constData();
    EXPECT_FALSE(stored.contains('\n'));
    // Write created the earlier file with the default mode, so the replacement has to set the
    // restricted mode itself.
    EXPECT_EQ(Mode(credentials.PasswordFile()), 0600u);

    // This login is checked against the new record, which shows that the replacement accepts the
    // same password and happens once.
    const auto second = credentials.Check(QStringLiteral("admin"), QStringLiteral("secret"));
    EXPECT_TRUE(second.accepted);
    EXPECT_FALSE(second.migrated);
    EXPECT_FALSE(credentials.Check(QStringLiteral("admin"), QStringLiteral("secreT")).accepted);
}

TEST_F(CredentialsTest, WritesBothFilesWholeWithMode0600AndNoLeftovers) {
    TConsoleCredentials credentials(Settings());  // the folder does not exist yet
    credentials.WriteUserName(QStringLiteral(" operator "));
    credentials.WritePassword(QStringLiteral("first"));
    credentials.WritePassword(QStringLiteral("second"));
    EXPECT_EQ(Read(QStringLiteral("user.ini")), QByteArray("operator"));
    EXPECT_EQ(Mode(credentials.UserFile()), 0600u);
    EXPECT_EQ(Mode(credentials.PasswordFile()), 0600u);
    // Hidden files are listed too, so that a temporary file left by a write would show up. The
    // expected order is the listing's default, by name.
    EXPECT_EQ(QDir(Settings()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({QStringLiteral("password.ini"), QStringLiteral("user.ini")}));
    EXPECT_TRUE(credentials.Check(QStringLiteral("operator"), QStringLiteral("second")).accepted);
    EXPECT_FALSE(credentials.Check(QStringLiteral("operator"), QStringLiteral("first")).accepted);
}

TEST_F(CredentialsTest, RefusesUserNamesThatCannotBeStoredAndKeepsTheOldOne) {
    TConsoleCredentials credentials(Settings());
    credentials.WriteUserName(QStringLiteral("admin"));
    for (const QString& bad : {QString(), QStringLiteral("   "), QStringLiteral("a\nb"),
                               QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87")}) {
        EXPECT_THROW(credentials.WriteUserName(bad), TlyError) << bad.toStdString();
    }
    EXPECT_EQ(credentials.ReadUserName(), QStringLiteral("admin"));
}

TEST_F(CredentialsTest, AFailedWriteLeavesTheOldFileAndReportsTheFile) {
    TConsoleCredentials credentials(Settings());
    credentials.WritePassword(QStringLiteral("old"));
    const QByteArray before = Read(QStringLiteral("password.ini"));
    // A folder in place of the file: the rename fails.
    TConsoleCredentials blocked(dir_.path() + QStringLiteral("/Other"));
    // One mkpath creates both the Other folder and a directory named password.ini inside it.
    QDir().mkpath(dir_.path() + QStringLiteral("/Other/password.ini"));
    try {
        blocked.WritePassword(QStringLiteral("new"));
        FAIL() << "no error";
    } catch (const TlyError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("password.ini"))) << e.what();
    }
    // The blocking directory is no file and is not listed, so an empty list means that the failed
    // write removed its temporary file.
    EXPECT_EQ(QDir(dir_.path() + QStringLiteral("/Other")).entryList(QDir::Files | QDir::Hidden),
              QStringList());
    EXPECT_EQ(Read(QStringLiteral("password.ini")), before);
}

}  // namespace
}  // namespace tly::console
