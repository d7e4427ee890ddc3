// Workbook test fixtures, made once per test program with openpyxl and xlwt.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tly::workbook::testing {

// Runs a Python script of this folder; fails the test on a non-zero exit.
inline QString RunPython(const QString& script, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(WORKBOOK_PYTHON),
                  QStringList{QStringLiteral(WORKBOOK_SCRIPTS "/") + script} + arguments);
    process.waitForFinished(120000);
    const QString output = QString::fromUtf8(process.readAll());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    return output;
}

// The folder of fixtures, built on first use.
inline QString FixtureFolder() {
    static std::unique_ptr<QTemporaryDir> folder;
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        RunPython(QStringLiteral("make_workbook_fixtures.py"), {folder->path()});
    }
    return folder->path();
}

inline QString Fixture(const QString& name) {
    return FixtureFolder() + QLatin1Char('/') + name;
}

}  // namespace tly::workbook::testing
