/*
 * Checks that named markers in SQL, such as :A, are replaced by the ? of ODBC while their names
 * are kept in order. Colons in literals, quoted names, comments, :: casts and before a digit must
 * stay as they are.
 */
#include "SqlParameterText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

// markers has one entry for each ?, in its original spelling, because ? is bound by position: :id
// and :ID give two entries. A quote left open hides the rest of the text.
TEST(SqlParameterText, Table) {
    const struct {
        const char* sql;
        const char* odbc;
        QStringList markers;
    } cases[] = {
        {"select * from t where a=:A and b = :b_2",
         "select * from t where a=? and b = ?",
         {"A", "b_2"}},
        {"select ':X', \"co:l\" from t where x=:X",
         "select ':X', \"co:l\" from t where x=?",
         {"X"}},
        {"select a::text from t where b=:B", "select a::text from t where b=?", {"B"}},
        {"select :P::integer", "select ?::integer", {"P"}},
        {"-- note :C\nselect :D", "-- note :C\nselect ?", {"D"}},
        {"/* :E */ select :F", "/* :E */ select ?", {"F"}},
        {"select 'it''s :G', :H", "select 'it''s :G', ?", {"H"}},
        {"select \"a\"\":b\", :I", "select \"a\"\":b\", ?", {"I"}},
        {"x = :1 and y = 10:30", "x = :1 and y = 10:30", {}},
        {"update t set a = :id where b = :ID", "update t set a = ? where b = ?", {"id", "ID"}},
        {"select ':open", "select ':open", {}},
        {"where a=:a,:b", "where a=?,?", {"a", "b"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        const SqlParameterText parsed = SqlParameterText::Parse(QString::fromUtf8(c.sql));
        EXPECT_EQ(parsed.odbcSql, QString::fromUtf8(c.odbc)) << c.sql;
        EXPECT_EQ(parsed.markers, c.markers) << c.sql;
    }
}

TEST(SqlParameterText, NamesOnceIgnoringCase) {
    const SqlParameterText parsed =
        SqlParameterText::Parse(QStringLiteral("select :id, :Name, :ID, :name, :other"));
    // Five markers give three names, each in the spelling met first.
    EXPECT_EQ(parsed.names, (QStringList{"id", "Name", "other"}));
    EXPECT_EQ(parsed.markers.size(), 5);
}

}  // namespace
}  // namespace tly
