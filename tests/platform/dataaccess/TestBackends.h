// The two real databases the data-access tests run against: a fresh
// PostgreSQL database and a fresh SQLite file, each with the same table.
#pragma once

#include "DbConnection.h"
#include "TestDatabases.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace tly {

enum class Backend { Postgres, Sqlite };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Postgres ? "Postgres" : "Sqlite";
}

class BackendTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            auto& server = test::PostgresTestServer::Shared();
            const QString database = server.CreateDatabase(QStringLiteral("layer"));
            connectionString_ = server.OdbcConnectionString(database);
        } else {
            sqlite_ = std::make_unique<test::SqliteTestFile>();
            // Tests need no durability: skipping the sync per commit keeps them quick.
            connectionString_ = sqlite_->OdbcConnectionString() + QStringLiteral(";SyncPragma=OFF");
        }
        connection_.OpenOdbc(connectionString_);
        connection_.ExecuteDirect(
            QStringLiteral("create table items (id integer primary key, name "
                           "varchar(100), amount %1, qty numeric(28), stamp %2, "
                           "data %3, note text)")
                .arg(Pg() ? "double precision" : "double", Pg() ? "timestamp(3)" : "timestamp",
                     Pg() ? "bytea" : "blob"));
    }

    bool Pg() const { return GetParam() == Backend::Postgres; }

    QString connectionString_;
    std::unique_ptr<test::SqliteTestFile> sqlite_;
    DbConnection connection_;
};

}  // namespace tly
