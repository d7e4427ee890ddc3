#include "ConnectionStrings.h"
#include "TlyError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

TEST(ParseTnsNames, Table) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        // Two entries, comments on their own lines, nested parentheses, CR LF.
        {"# tnsnames.ora\r\nORCL =\r\n  (DESCRIPTION =\r\n    (ADDRESS = (PROTOCOL = TCP)(HOST = "
         "db1)(PORT = 1521))\r\n    (CONNECT_DATA = (SERVICE_NAME = orcl))\r\n  )\r\n\r\n# "
         "second\r\nTEST.WORLD = (DESCRIPTION = (ADDRESS = (HOST = db2)))\r\n",
         "ORCL=TEST.WORLD="},
        // LF-only file: a comment still ends at its line.
        {"# first (comment) = here\nA = (X = 1)\n# another comment\nB = (Y = (Z = 2))\n", "A=B="},
        // TABs separate like blanks.
        {"A\t=\t(X=1)\n\tB =\t(Y=2)", "A=B="},
        // A comment at the end without a line break.
        {"A=(X=1)\n# trailing", "A="},
        // Old Mac line ends.
        {"A=(X=1)\r# c\rB=(Y=2)", "A=B="},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseTnsNames(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << c.text;
    }
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(TnsNamesOfHome, FirstFolderThatHoldsTheFile) {
    QTemporaryDir home;
    EXPECT_EQ(GetTnsNamesAliasesOfHome(home.path()), QString());
    WriteFile(home.filePath("net8/admin/tnsnames.ora"), "EIGHT=(X=1)\r\n");
    EXPECT_EQ(GetTnsNamesAliasesOfHome(home.path()), "EIGHT=");
    WriteFile(home.filePath("network/admin/tnsnames.ora"), "NET=(X=1)\nOTHER=(Y=2)\n");
    EXPECT_EQ(GetTnsNamesAliasesOfHome(home.path()), "NET=OTHER=");
    EXPECT_EQ(GetTnsNamesAliasesOfHome(QString()), QString());
}

TEST(TnsNamesOfHome, UnreadableFileRaises) {
    QTemporaryDir home;
    // A folder in the file's place exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(home.filePath("network/admin/tnsnames.ora")));
    EXPECT_THROW(GetTnsNamesAliasesOfHome(home.path()), TlyError);
}

}  // namespace
}  // namespace tly
