// Pieces that the console's benchmarks share: statements with their
// parameters written as literals (for psql and for the driver alone), and
// the least any reader through the ODBC driver can spend on a statement.
#pragma once

#include "DbConnection.h"
#include "DbQuery.h"

#include "odbc/OdbcHandle.h"

#include <QString>

#include <vector>

namespace tly::bench {

// A statement with its ":NAME" parameters written as literals.
QString WithLiterals(QString sql, const DbParams& params);

// Reads a statement through the driver alone, on a connection of its own
// caller's: columns bound to arrays of 512 rows in each column's own C type
// (whole numbers, time stamps, text), every row fetched, no value converted
// further. Throws std::runtime_error when the driver fails.
class TDriverOnlyReader {
  public:
    TDriverOnlyReader(DbConnection& connection, const QString& sqlWithLiterals);
    ~TDriverOnlyReader();
    TDriverOnlyReader(const TDriverOnlyReader&) = delete;
    TDriverOnlyReader& operator=(const TDriverOnlyReader&) = delete;

    // Runs the statement and fetches every row; returns the number of rows.
    long long ReadAll();

  private:
    struct Column {
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLLEN width = 0;
        std::vector<char> values;
        std::vector<SQLLEN> lengths;
    };
    void Describe();

    const TOdbcApi& api_;
    OdbcHandle statement_;
    std::vector<SQLWCHAR> text_;
    std::vector<Column> columns_;
    SQLULEN fetched_ = 0;
};

}  // namespace tly::bench
