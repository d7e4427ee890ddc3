/*
 * Reads version texts out of built programs by name and compares them with the build's own values,
 * then checks that files without such texts give an empty result.
 */
#include "PlatformTestSupport.h"
#include "VersionInfo.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly {
namespace {

TEST(VersionInfo, OurProgramCarriesTheProjectVersion) {
    const QString probe = QStringLiteral(SERVICE_PROBE);
    EXPECT_EQ(GetFileVersionValue(probe, "FileVersion"), QStringLiteral(PROJECT_VERSION_TEXT));
    // Names match whatever their case.
    EXPECT_EQ(GetFileVersionValue(probe, "fileversion"), QStringLiteral(PROJECT_VERSION_TEXT));
    EXPECT_EQ(GetFileVersionValue(probe, "ProductVersion"), QStringLiteral(PROJECT_VERSION_TEXT));
    EXPECT_EQ(GetFileVersionValue(probe, "FileDescription"), "Service host test program");
    EXPECT_EQ(GetFileVersionValue(probe, "CompanyName"), "Norvale Systems");
    EXPECT_EQ(GetFileVersionValue(probe, "ProductName"), "Tessaly Pro");
    EXPECT_EQ(GetFileVersionValue(probe, "InternalName"), "tessaly_service_probe");
    EXPECT_EQ(GetFileVersionValue(probe, "NoSuchValue"), "");
    EXPECT_EQ(GetFileVersionValue(QStringLiteral(TSLYREG), "FileDescription"),
              "Tessaly settings hive tool");
}

TEST(VersionInfo, OtherFilesGiveEmptyText) {
    QTemporaryDir dir;
    // The length of 16 is 12 bytes for the name and 4 for "9.9", zeros included; without it the
    // array would end at the first zero.
    test::WriteBytes(dir.filePath("text"), QByteArray("FileVersion\0"
                                                      "9.9\0",
                                                      16));
    // Seven bytes, less than a whole ELF header. The literal is split because the E would
    // otherwise be read as part of the hex escape.
    test::WriteBytes(dir.filePath("truncated-elf"), QByteArray("\x7f"
                                                               "ELF\x02\x01\x01",
                                                               7));
    for (const QString& file : {QStringLiteral("/bin/sh"), dir.filePath("missing"),
                                dir.filePath("text"), dir.filePath("truncated-elf"), dir.path()}) {
        EXPECT_EQ(GetFileVersionValue(file, "FileVersion"), "") << file.toStdString();
    }
}

}  // namespace
}  // namespace tly
