// What the lister tests share: readable QString values in failures, a
// settings hive for the process (the JDBC bridge's class path, no Oracle
// driver), and a connection record of one kind.
#pragma once

#include "SettingsStore.h"
#include "TlyError.h"
#include "TlyTypes.h"
#include "impDMun.h"
#include "tlytools.h"

#include <QFile>

#include <QStringList>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tly::listers::testing {

// The process's settings hive: the bridge's jar and the H2 driver on the
// class path; nothing under \DataAccess.
inline void UseProcessHive() {
    static std::once_flag once;
    static std::unique_ptr<QTemporaryDir> dir;
    std::call_once(once, [] {
        dir = std::make_unique<QTemporaryDir>();
        const QString path = dir->filePath(QStringLiteral("hklm.reg"));
        SettingsStore store(path);
        store.WriteString(QStringLiteral("\\JDBC\\ClassPath"),
                          QStringLiteral(NORVALE_JDBC_JAR ":/usr/share/java/h2.jar"));
        qputenv("TESSALY_REGISTRY", path.toLocal8Bit());
    });
}

// The shared helpers' start-up, once: reserved words "SELECT", "ORDER" and
// "TABLE" beside a program path in a temporary folder, whose "docs" folder
// is <CommonDocumentsDir>.
inline QString StartTools() {
    static std::once_flag once;
    static std::unique_ptr<QTemporaryDir> dir;
    std::call_once(once, [] {
        dir = std::make_unique<QTemporaryDir>();
        QFile words(dir->filePath(QStringLiteral("sql_reserved_words.txt")));
        EXPECT_TRUE(words.open(QIODevice::WriteOnly));
        words.write("SELECT\r\nORDER\r\nTABLE\r\n");
        words.close();
        StartupOptions options;
        options.programPath = dir->filePath(QStringLiteral("tslyreposetup"));
        options.commonDocumentsDir = dir->filePath(QStringLiteral("docs"));
        StartupTlyTools(options);
    });
    return dir->filePath(QStringLiteral("docs"));
}

inline TReaderConnection Record(TDataSourceType kind) {
    TReaderConnection c;
    c.ConnectionType = kind;
    return c;
}

// Runs `call`, expects it to raise a TlyError, and returns the text.
inline QString RaisedText(const std::function<void()>& call) {
    try {
        call();
    } catch (const TlyError& e) {
        return e.message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a TlyError: " << e.what();
        return QString::fromUtf8(e.what());
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

inline QStringList Tables(TimpDM& dm, const TReaderConnection& c, bool showSystemTables = false,
                          bool showViews = false) {
    QStringList list;
    dm.GetTablesListR(c, list, showSystemTables, showViews);
    return list;
}

}  // namespace tly::listers::testing
