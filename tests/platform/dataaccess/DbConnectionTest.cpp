/*
 * Checks the data access layer against live databases. The parameterised suite runs on PostgreSQL
 * and SQLite through the fixture's open connection_, while the plain tests below it open their own
 * connections from OLE DB or ODBC strings. Rows go in through DbConnection and come back through a
 * DbQuery, in the order Execute, Next, then field access. The suite counts on the items table
 * being empty when a test starts, because several tests compare whole-table counts or read without
 * a filter. Tests that name a data source register it in a shared ini object and clear it when
 * they finish.
 */
#include "DbQuery.h"
#include "OdbcStatement.h"
#include "TestBackends.h"
#include "TlyError.h"

#include "odbc/ConnectionStringText.h"

#include <QDir>
#include <QRecursiveMutex>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace tly {
namespace {

using DbConnectionTest = BackendTest;

// The where text is appended as it is after "from items ", so it has to be empty or a whole clause
// with its own "where" keyword. The checks here and in the lambdas below are EXPECT rather than
// ASSERT because a fatal assertion can only be used in a function returning void.
qint64 Count(DbConnection& connection, const QString& where = QString()) {
    DbQuery query(connection, QStringLiteral("select count(*) as rec_count from items ") + where);
    query.Execute();
    EXPECT_TRUE(query.Next());
    return query.FieldByName(QStringLiteral("REC_COUNT")).AsLargeInt();
}

TEST_P(DbConnectionTest, TypedValuesRoundTrip) {
    QByteArray bytes;
    // 300 bytes cover each byte value once and then 0 to 43 again. The zero byte at index 256 lies
    // in the middle of the data, so a reader that stops at a zero would return a short blob.
    for (int i = 0; i < 300; ++i) {
        bytes.append(static_cast<char>(i % 256));
    }
    // A leap day with 123 milliseconds: rounding to whole seconds or a shift from local time to
    // UTC would make the comparison below fail.
    const QDateTime stamp(QDate(2024, 2, 29), QTime(13, 45, 59, 123), Qt::LocalTime);
    // The values are matched to the placeholders by name. The name holds an apostrophe, which
    // would end a quoted literal if it were pasted in unescaped, and an emoji that takes two
    // UTF-16 units in a QString.
    const qint64 rows = connection_.Execute(
        QStringLiteral("insert into items (id, name, amount, qty, stamp, data, note) values "
                       "(:ID, :NAME, :AMOUNT, :QTY, :STAMP, :DATA, :NOTE)"),
        {{"ID", 1},
         {"NAME", QStringLiteral("o'brien Ж€😀")},
         {"AMOUNT", 1234.5625},
         {"QTY", qlonglong(12345678901)},
         {"STAMP", stamp},
         {"DATA", bytes},
         {"NOTE", DbNull(DbFieldType::String)}});
    EXPECT_EQ(rows, 1);

    DbQuery query(connection_, QStringLiteral("select * from items where name = :NAME"));
    // The parameter is set as "name" although the statement says :NAME, and the fields below are
    // fetched in mixed case, so both lookups have to ignore case.
    query.SetParam(QStringLiteral("name"), QStringLiteral("o'brien Ж€😀"));
    query.Execute();
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.FieldByName(QStringLiteral("ID")).AsInteger(), 1);
    EXPECT_EQ(query.FieldByName(QStringLiteral("Name")).AsString(), QStringLiteral("o'brien Ж€😀"));
    // The fraction .5625 is 9/16, which a binary double holds exactly, so plain equality is sound
    // here; a value such as 0.1 would need a tolerance.
    EXPECT_EQ(query.FieldByName(QStringLiteral("amount")).AsFloat(), 1234.5625);
    // 12345678901 does not fit in 32 bits, so a read that passes through a 32-bit integer would
    // show.
    EXPECT_EQ(query.FieldByName(QStringLiteral("QTY")).AsLargeInt(), 12345678901);
    const DbField& stampField = query.FieldByName(QStringLiteral("STAMP"));
    EXPECT_EQ(stampField.DataType(), DbFieldType::DateTime);
    EXPECT_EQ(stampField.AsDateTime(), stamp);
    const DbField& data = query.FieldByName(QStringLiteral("DATA"));
    EXPECT_TRUE(data.IsBlob());
    EXPECT_EQ(data.AsBytes(), bytes);
    EXPECT_TRUE(query.FieldByName(QStringLiteral("NOTE")).IsNull());
    EXPECT_FALSE(query.Next());
}

TEST_P(DbConnectionTest, NullsInEveryColumn) {
    // Two kinds of null are bound: a plain QVariant() that carries no type, and DbNull, which
    // names the type of the column it goes to. Both have to arrive as SQL null.
    connection_.Execute(QStringLiteral("insert into items (id, name, amount, qty, stamp, data, "
                                       "note) values (:ID, :A, :B, :C, :D, :E, :F)"),
                        {{"ID", 2},
                         {"A", QVariant()},
                         {"B", DbNull(DbFieldType::Float)},
                         {"C", DbNull(DbFieldType::Integer)},
                         {"D", DbNull(DbFieldType::DateTime)},
                         {"E", DbNull(DbFieldType::Blob)},
                         {"F", QVariant()}});
    DbQuery query(connection_, QStringLiteral("select name, amount, qty, stamp, data, note from "
                                              "items where id = 2"));
    query.Execute();
    ASSERT_TRUE(query.Next());
    // The field name goes into the failure message, since the index alone would not tell which
    // column came back with a value.
    for (int i = 0; i < query.FieldCount(); ++i) {
        EXPECT_TRUE(query.Field(i).IsNull()) << query.Field(i).FieldName().toStdString();
    }
}

TEST_P(DbConnectionTest, LongValuesAreReadWhole) {
    QString text;
    // The text comes to 128,890 characters: 20,000 letters, 20,000 commas and 88,890 digits. The
    // running number makes each piece different, so a lost or repeated chunk changes the result,
    // and the Cyrillic letter takes two bytes in UTF-8, so byte and character counts differ.
    for (int i = 0; i < 20000; ++i) {
        text += QStringLiteral("Ж%1,").arg(i);
    }
    // The odd 7 bytes keep the size from being a multiple of a round buffer size, so the last
    // piece read is a partial one.
    QByteArray blob(3 * 1024 * 1024 + 7, '\0');
    for (int i = 0; i < blob.size(); ++i) {
        // The pattern repeats every 251 bytes. As 251 is a prime and no power of two is a multiple
        // of it, chunks of such a size that were swapped or read twice would not match.
        blob[i] = static_cast<char>((i * 7) % 251);
    }
    connection_.Execute(
        QStringLiteral("insert into items (id, note, data) values (:ID, :NOTE, :DATA)"),
        {{"ID", 3}, {"NOTE", text}, {"DATA", blob}});
    DbQuery query(connection_, QStringLiteral("select note, data from items where id = :ID"));
    query.SetParam(QStringLiteral("ID"), 3);
    query.Execute();
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.Field(0).AsString(), text);
    EXPECT_EQ(query.Field(1).AsBytes(), blob);
}

TEST_P(DbConnectionTest, TextIsReadAsItStands) {
    // A leading byte-order mark is part of the value, not a hint to the reader.
    const QString texts[] = {QString(QChar(0xFEFF)) + QStringLiteral("marked"),
                             QStringLiteral("plain"), QString(QChar(0xFEFF))};
    // The ids 20, 21 and 22 follow the array order, so "order by id" returns the texts in the
    // order in which the second loop compares them. The last text is the mark alone, which would
    // come back empty if it were stripped.
    for (int i = 0; i < 3; ++i) {
        connection_.Execute(QStringLiteral("insert into items (id, name) values (:ID, :NAME)"),
                            {{"ID", 20 + i}, {"NAME", texts[i]}});
    }
    DbQuery query(connection_, QStringLiteral("select name from items where id >= 20 order by id"));
    query.Execute();
    for (const QString& text : texts) {
        ASSERT_TRUE(query.Next());
        EXPECT_EQ(query.Field(0).AsString(), text);
    }
    EXPECT_FALSE(query.Next());
}

TEST_P(DbConnectionTest, WholeNumbersOfEveryLengthAreReadExactly) {
    if (!Pg()) {
        GTEST_SKIP() << "the SQLite driver reports numeric(28) as a floating column";
    }
    struct Case {
        const char* literal;
        qint64 value;
    };
    // The literals run from one digit to the lowest 64-bit value. Doubles hold whole numbers
    // exactly only up to 2^53, about 9.0e15, so the 18 and 19 digit cases would come back changed
    // if they were read through a floating type.
    const Case cases[] = {{"0", 0},
                          {"-7", -7},
                          {"123456789012345678", 123456789012345678},
                          {"-999999999999999999", -999999999999999999},
                          {"1234567890123456789", 1234567890123456789},
                          {"-9223372036854775808", std::numeric_limits<qint64>::min()}};
    int id = 30;
    for (const Case& c : cases) {
        // The number is written into the statement rather than bound, so the test covers reading
        // alone and does not depend on how parameters are sent.
        connection_.ExecuteDirect(QStringLiteral("insert into items (id, qty) values (%1, %2)")
                                      .arg(id++)
                                      .arg(QLatin1String(c.literal)));
    }
    // After the six cases id stands at 36, so this row sorts last and is read after them.
    connection_.ExecuteDirect(
        QStringLiteral("insert into items (id, qty) values (%1, 9999999999999999999999)").arg(id));
    DbQuery query(connection_, QStringLiteral("select qty from items where id >= 30 order by id"));
    query.Execute();
    for (const Case& c : cases) {
        ASSERT_TRUE(query.Next());
        EXPECT_EQ(query.Field(0).AsLargeInt(), c.value) << c.literal;
    }
    // Beyond 64 bits the value is read as a floating number.
    ASSERT_TRUE(query.Next());
    // The stored value is 1e22 - 1. Neighbouring doubles are 2,097,152 apart at this size, so the
    // nearest one is 1e22 itself and the equality is exact.
    EXPECT_EQ(query.Field(0).AsFloat(), 1e22);
    EXPECT_FALSE(query.Next());
}

TEST_P(DbConnectionTest, EmptyTextAndEmptyBlobAreNotNull) {
    // In Qt, QString("") and QByteArray("") are empty but not null, unlike QString() and
    // QByteArray(). That difference has to survive binding, or the columns would be stored as
    // null.
    connection_.Execute(QStringLiteral("insert into items (id, note, data) values (4, :N, :D)"),
                        {{"N", QString("")}, {"D", QByteArray("")}});
    DbQuery query(connection_, QStringLiteral("select note, data from items where id = 4"));
    query.Execute();
    ASSERT_TRUE(query.Next());
    EXPECT_FALSE(query.Field(0).IsNull());
    // This comparison holds for a null and for an empty string alike, since Qt treats them as
    // equal. The IsNull check before it is what tells the two apart.
    EXPECT_EQ(query.Field(0).AsString(), QString());
    EXPECT_FALSE(query.Field(1).IsNull());
    EXPECT_TRUE(query.Field(1).AsBytes().isEmpty());
}

TEST_P(DbConnectionTest, ParametersRepeatAndQuotedTextStaysText) {
    // ":ID" stands twice in the statement, but the one inside the quotes is text. Replacing it
    // would change the stored name, which the first row below checks.
    connection_.Execute(QStringLiteral("insert into items (id, name) values (:ID, ':ID is text')"),
                        {{"ID", 5}});
    // One value for NAME fills both :NAME and :name, and the key "id" matches :ID. The new row
    // gets id 5 + 1 = 6, so it is read second.
    connection_.Execute(
        QStringLiteral("insert into items (id, name) values (:ID + 1, :NAME || ' & ' || :name)"),
        {{"id", 5}, {"NAME", QStringLiteral("twice")}});
    DbQuery query(connection_, QStringLiteral("select id, name from items order by id"));
    query.Execute();
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.Field(1).AsString(), ":ID is text");
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.Field(0).AsInteger(), 6);
    EXPECT_EQ(query.Field(1).AsString(), "twice & twice");
}

TEST_P(DbConnectionTest, ParameterMistakesAreReported) {
    DbQuery query(connection_, QStringLiteral("select * from items where id = :ID"));
    try {
        // An unknown name is refused at once by SetParam, while a parameter left without a value
        // is noticed only by Execute. The failed call leaves the query usable, as the second block
        // goes on with it.
        query.SetParam(QStringLiteral("IDX"), 1);
        FAIL();
    } catch (const TlyError& e) {
        EXPECT_EQ(e.message(), "Parameter 'IDX' not found");
    }
    try {
        query.Execute();
        FAIL();
    } catch (const TlyError& e) {
        EXPECT_EQ(e.message(), "No value given for parameter 'ID'");
    }
}

TEST_P(DbConnectionTest, StatementErrorsAreRaisedAndTheConnectionGoesOn) {
    try {
        connection_.ExecuteDirect(QStringLiteral("select * from no_such_table"));
        FAIL();
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no_such_table")))
            << e.message().toStdString();
        // The SQLSTATE has only to be present; its value is not compared, because the two drivers
        // need not report the same one.
        EXPECT_FALSE(e.sqlState().isEmpty());
    }
    // Running another statement on the same connection shows that the error did not leave it
    // unusable. The count is 0 because nothing was inserted.
    EXPECT_EQ(Count(connection_), 0);
}

TEST_P(DbConnectionTest, DirectStatementsLeaveColonsAlone) {
    // ExecuteDirect takes no parameter values, so the colons have to reach the database untouched.
    connection_.ExecuteDirect(QStringLiteral("insert into items (id, name) values (7, 'a:b :c')"));
    DbQuery query(connection_, QStringLiteral("select name from items where id = 7"));
    query.Execute();
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.Field(0).AsString(), "a:b :c");
}

TEST_P(DbConnectionTest, RolledBackTransactionLeavesNothing) {
    connection_.BeginTrans();
    EXPECT_TRUE(connection_.InTransaction());
    connection_.Execute(QStringLiteral("insert into items (id) values (:ID)"), {{"ID", 10}});
    EXPECT_EQ(Count(connection_), 1);  // visible inside the transaction
    connection_.RollbackTrans();
    EXPECT_FALSE(connection_.InTransaction());
    EXPECT_EQ(Count(connection_), 0);

    connection_.BeginTrans();
    connection_.Execute(QStringLiteral("insert into items (id) values (:ID)"), {{"ID", 11}});
    connection_.CommitTrans();
    EXPECT_EQ(Count(connection_), 1);

    // Back in autocommit mode: a new connection sees each statement at once.
    connection_.Execute(QStringLiteral("insert into items (id) values (12)"));
    // A second connection sees only committed work. It finds row 11 from the commit and row 12
    // from autocommit, which makes 2; row 10 went with the rollback.
    DbConnection other;
    other.OpenOdbc(connectionString_);
    EXPECT_EQ(Count(other), 2);
}

TEST_P(DbConnectionTest, FailedStatementInsideATransactionRollsBack) {
    connection_.BeginTrans();
    connection_.Execute(QStringLiteral("insert into items (id) values (20)"));
    // The second insert repeats id 20 and has to fail on the key. The first one succeeded, so a
    // count of 0 after the rollback shows that the whole transaction was undone and not just the
    // failed statement.
    EXPECT_THROW(connection_.Execute(QStringLiteral("insert into items (id) values (20)")),
                 DbError);
    connection_.RollbackTrans();
    EXPECT_EQ(Count(connection_), 0);
    // RollbackTrans has already ended the transaction, and a commit without an open one is an
    // error rather than a silent success.
    EXPECT_THROW(connection_.CommitTrans(), DbError);
}

// A commit after a failed statement would keep part of the work on some
// drivers and on others none of it while saying it committed: it is refused,
// nothing is kept, and the connection goes on in autocommit mode.
TEST_P(DbConnectionTest, ACommitAfterAFailedStatementIsRefusedAndKeepsNothing) {
    connection_.BeginTrans();
    connection_.Execute(QStringLiteral("insert into items (id) values (21)"));
    EXPECT_THROW(connection_.Execute(QStringLiteral("insert into no_such_table (id) values (1)")),
                 DbError);
    try {
        connection_.CommitTrans();
        // ADD_FAILURE records the failure without leaving the test, so the state of the connection
        // is still checked below.
        ADD_FAILURE() << "the commit was taken";
    } catch (const DbError& error) {
        EXPECT_EQ(error.message(),
                  "The transaction was rolled back: a statement in it had failed");
    }
    // The refused commit ends the transaction by itself; no RollbackTrans is called before the
    // next BeginTrans.
    EXPECT_FALSE(connection_.InTransaction());
    EXPECT_EQ(Count(connection_), 0);

    // The next transaction commits as usual.
    connection_.BeginTrans();
    connection_.Execute(QStringLiteral("insert into items (id) values (22)"));
    connection_.CommitTrans();
    DbConnection other;
    other.OpenOdbc(connectionString_);
    // Counted from a second connection, so the row must really be committed. Only row 22 is there,
    // as row 21 was dropped with the refused commit.
    EXPECT_EQ(Count(other), 1);
}

// On PostgreSQL the console's connections plan each execution for its values;
// the others leave the server's plan cache as it is.
TEST_P(DbConnectionTest, OnlyConnectionsThatAskPlanEachExecution) {
    if (!Pg()) {
        GTEST_SKIP() << "a PostgreSQL setting";
    }
    // The setting belongs to the server session, so it has to be asked through the connection
    // being examined.
    const auto planMode = [](DbConnection& connection) {
        DbQuery query(connection, QStringLiteral("show plan_cache_mode"));
        query.Execute();
        EXPECT_TRUE(query.Next());
        return query.Field(0).AsString();
    };
    EXPECT_EQ(planMode(connection_), "auto");
    DataAccessOptions options;
    // The options are handed over when a connection is opened, so the test needs a second
    // connection beside the fixture's.
    options.planEachExecution = true;
    DbConnection console;
    console.OpenOdbc(connectionString_, options);
    EXPECT_EQ(planMode(console), "force_custom_plan");
}

// The console's connections send each statement with its values written in
// (one round trip, no statement kept on the server, planned for the values);
// the values come through as they are. The others prepare on the server.
TEST_P(DbConnectionTest, ConsoleConnectionsSendStatementsWithTheirValues) {
    if (!Pg()) {
        GTEST_SKIP() << "a PostgreSQL driver setting";
    }
    // Checks that the values come back unchanged and then returns how many prepared statements the
    // server holds. pg_prepared_statements lists those of the current session only, so the count
    // has to run on the same connection as the statement it asks about.
    const auto serverStatements = [](DbConnection& connection) {
        DbQuery query(connection,
                      QStringLiteral("select :TEXT as t, :NUMBER as n, :STAMP as s, :NONE as z"));
        // The text has an apostrophe and a backslash, the characters that come out wrong if a
        // value is written into the statement with faulty escaping. The null has to stay a null
        // and not turn into empty text.
        query.SetParams({{"TEXT", QStringLiteral("it's \\ Ж")},
                         {"NUMBER", 1234567},
                         {"STAMP", QDateTime(QDate(2024, 5, 14), QTime(13, 14, 15, 160))},
                         {"NONE", DbNull(DbFieldType::String)}});
        query.Execute();
        EXPECT_TRUE(query.Next());
        EXPECT_EQ(query.Field(0).AsString(), QStringLiteral("it's \\ Ж"));
        EXPECT_EQ(query.Field(1).AsLargeInt(), 1234567);
        EXPECT_EQ(query.Field(2).AsDateTime(),
                  QDateTime(QDate(2024, 5, 14), QTime(13, 14, 15, 160)));
        EXPECT_TRUE(query.Field(3).IsNull());
        // Asked while the statement is still open.
        DbQuery prepared(connection, QStringLiteral("select count(*) from pg_prepared_statements"));
        prepared.Execute();
        EXPECT_TRUE(prepared.Next());
        return prepared.Field(0).AsLargeInt();
    };
    // The same lambda runs for both kinds of connection, so the values are checked on both paths
    // and only the count differs: above 0 when the server prepares, 0 when the values are written
    // in.
    EXPECT_GT(serverStatements(connection_), 0);
    DataAccessOptions options;
    options.planEachExecution = true;
    DbConnection console;
    console.OpenOdbc(connectionString_, options);
    EXPECT_EQ(serverStatements(console), 0);
}

TEST_P(DbConnectionTest, CounterDrawnInATransaction) {
    connection_.ExecuteDirect(QStringLiteral("insert into items (id, qty) values (100, 41)"));
    // Draws the next number by raising it first and reading it afterwards in the same transaction.
    // The update locks the row until the commit, so on PostgreSQL another session drawing from it
    // has to wait and cannot get the same number. Starting from 41 the draws give 42 and 43.
    auto draw = [&]() {
        connection_.BeginTrans();
        const qint64 changed = connection_.Execute(
            QStringLiteral("update items set qty = qty + 1 where id = :ID"), {{"ID", 100}});
        EXPECT_EQ(changed, 1);
        DbQuery query(connection_, QStringLiteral("select qty from items where id = :ID"));
        query.SetParam(QStringLiteral("ID"), 100);
        query.Execute();
        EXPECT_TRUE(query.Next());
        const int value = query.FieldByName(QStringLiteral("QTY")).AsInteger();
        // The result is closed first, so no open cursor spans the end of the transaction.
        query.Close();
        connection_.CommitTrans();
        return value;
    };
    EXPECT_EQ(draw(), 42);
    EXPECT_EQ(draw(), 43);
    // An update that matches no row is not an error; it reports 0 changed rows.
    EXPECT_EQ(connection_.Execute(QStringLiteral("update items set qty = 0 where id = -1")), 0);
}

TEST_P(DbConnectionTest, QueriesSurviveACloseAndReopen) {
    // The query object outlives the close of its connection. Execute throws while the connection
    // is closed and works again after the reopening, without a new DbQuery being made.
    DbQuery insert(connection_, QStringLiteral("insert into items (id) values (:ID)"));
    insert.SetParam(QStringLiteral("ID"), 30);
    insert.Execute();
    connection_.Close();
    EXPECT_THROW(insert.Execute(), DbError);
    connection_.OpenOdbc(connectionString_);
    insert.SetParam(QStringLiteral("ID"), 31);
    insert.Execute();
    // Rows 30 and 31 are there; the attempt on the closed connection added none.
    EXPECT_EQ(Count(connection_), 2);
}

TEST_P(DbConnectionTest, EightThreadsShareOneConnectionUnderALock) {
    QRecursiveMutex dataModuleLock;
    constexpr int kThreads = 8;
    constexpr int kStatementsPerThread = 1250;  // 10,000 in all
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number t is captured by value because the loop changes it while earlier
        // threads are running. The rest is captured by reference, which holds because the threads
        // are joined before those variables go out of scope.
        threads.emplace_back([&, t]() {
            try {
                std::unique_ptr<DbQuery> insert;
                std::unique_ptr<DbQuery> update;
                {
                    // Making a query already involves the shared connection, so it happens under
                    // the same lock as the statements.
                    QMutexLocker lock(&dataModuleLock);
                    insert = std::make_unique<DbQuery>(
                        connection_,
                        QStringLiteral("insert into items (id, name, qty) values (:ID, :NAME, 0)"));
                    update = std::make_unique<DbQuery>(
                        connection_,
                        QStringLiteral("update items set qty = qty + 1 where id = :ID"));
                }
                for (int i = 0; i < kStatementsPerThread; ++i) {
                    // The lock is taken anew for each statement, so other threads can run theirs
                    // between this thread's insert and its update. RowsAffected is read before the
                    // lock is released and so belongs to this update.
                    QMutexLocker lock(&dataModuleLock);
                    // i / 2 * 2 rounds down to an even number, so steps 6 and 7 of thread 0 both
                    // use id 1006: the even step inserts the row and the odd one updates it.
                    // Thread 0 ends at id 2248 and thread 1 starts at 2250, so the threads never
                    // share a row.
                    const int id = 1000 + t * kStatementsPerThread + i / 2 * 2;
                    if (i % 2 == 0) {
                        insert->SetParams(
                            {{"ID", id}, {"NAME", QStringLiteral("thread %1").arg(t)}});
                        insert->Execute();
                    } else {
                        update->SetParam(QStringLiteral("ID"), id);
                        update->Execute();
                        if (update->RowsAffected() != 1) {
                            ++failures;
                        }
                    }
                }
                // The queries are destroyed by hand while the lock is held. Left to the end of the
                // scope, they would go after the lock, which is declared later and so released
                // first, and would touch the shared connection unguarded.
                QMutexLocker lock(&dataModuleLock);
                insert.reset();
                update.reset();
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the whole process, so it is
                // turned into a test failure here.
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Half of the 10,000 statements are inserts, which gives 5,000 rows. Each row is updated
    // exactly once, so the count with qty = 1 has to be 5,000 as well; a lost or doubled update
    // would lower it.
    EXPECT_EQ(Count(connection_), kThreads * kStatementsPerThread / 2);
    EXPECT_EQ(Count(connection_, QStringLiteral("where qty = 1")),
              kThreads * kStatementsPerThread / 2);
}

// Each TEST_P above runs once for either backend, and BackendName supplies the part of the test
// name that tells the two runs apart.
INSTANTIATE_TEST_SUITE_P(Databases, DbConnectionTest,
                         ::testing::Values(Backend::Postgres, Backend::Sqlite), BackendName);

// ---------------------------------------------------------------------------
// Opening from the suite's connection strings.
// ---------------------------------------------------------------------------

QString OpenError(const QString& connectionString, const DataAccessOptions& options = {}) {
    DbConnection connection;
    try {
        connection.Open(connectionString, options);
    } catch (const DbError& e) {
        return e.message();
    }
    // A marker instead of an empty string, so that an error without a message is not taken for
    // success. Callers compare with "<opened>" to see whether the opening failed.
    return QStringLiteral("<opened>");
}

TEST(DbConnectionOpen, FileRepositoryThroughTheJetProvider) {
    test::SqliteTestFile file;
    // The table is filled through the helper, not the connection under test, so the 42 read below
    // shows that the Jet string led to this very file.
    file.Sql(QStringLiteral("create table t (i integer); insert into t values (42);"));
    DbConnection connection;
    connection.Open(file.OleDbConnectionString());
    EXPECT_TRUE(connection.Connected());
    EXPECT_TRUE(connection.DbmsName().contains(QStringLiteral("SQLite"), Qt::CaseInsensitive))
        << connection.DbmsName().toStdString();
    DbQuery query(connection, QStringLiteral("select i from t"));
    query.Execute();
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.Field(0).AsInteger(), 42);

    // A repository file is never created by opening it.
    const QString missing = file.Path() + QStringLiteral(".missing");
    EXPECT_NE(OpenError(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + missing),
              "<opened>");
    // SQLite by default creates a database file that does not exist, so an error alone is not
    // enough: the file must not have been left behind either.
    EXPECT_FALSE(QFile::exists(missing));
}

TEST(DbConnectionOpen, AMissingRepositoryFileIsNamed) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("gone.db"));
    EXPECT_TRUE(
        OpenError(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + missing)
            .startsWith(QStringLiteral("The database file \"%1\" does not exist").arg(missing)));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// Paths with characters that mean something in connection strings or lie
// beyond ASCII: the file is made and opened under exactly that name, or the
// path is refused before anything is created.
TEST(DbConnectionOpen, FileRepositoryPaths) {
    // Entries with works set to false name paths that have to be refused.
    const struct {
        const char* name;
        bool works;
    } cases[] = {
        {"br{ace}.db", true},
        {"eq=ual.db", true},
        {"Ж€ü.db", true},
        {"semi;colon.db", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so that the listing below can hold nothing but the file
        // of this case.
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        const QString odbc = QStringLiteral("DRIVER={SQLite3};Database=") + path;
        // Quoting lets the path pass through the OLE DB string whole, even with a semicolon in it.
        // The refusal expected below therefore concerns handing the value on to the ODBC driver,
        // as its message says.
        const QString oleDb = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                              QuoteConnectionValue(path);
        if (!c.works) {
            EXPECT_EQ(OpenError(oleDb),
                      "The setting \"Data Source\" holds \";\", which the ODBC driver "
                      "\"SQLite3\" cannot take in a value");
            EXPECT_TRUE(QDir(dir.path()).isEmpty());
            continue;
        }
        {
            // Opened through OpenOdbc because that way creates the file, which opening by the Jet
            // provider does not. The block closes this connection before the file is opened again.
            DbConnection creating;
            creating.OpenOdbc(odbc);
            creating.ExecuteDirect(QStringLiteral("create table t (i integer)"));
            creating.ExecuteDirect(QStringLiteral("insert into t values (7)"));
        }
        // The directory must hold exactly one file with the full name. A path cut or altered at a
        // brace or an equals sign would show up here under another name.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QString::fromUtf8(c.name)});
        DbConnection connection;
        connection.Open(oleDb);
        DbQuery query(connection, QStringLiteral("select i from t"));
        query.Execute();
        ASSERT_TRUE(query.Next());
        EXPECT_EQ(query.Field(0).AsInteger(), 7);
    }
}

TEST(DbConnectionOpen, DataSourceThroughTheOdbcProvider) {
    auto& server = test::PostgresTestServer::Shared();
    const QString database = server.CreateDatabase(QStringLiteral("open"));
    // Registers the name that the connection strings below use as their Data Source. Host, port
    // and database come from this entry, while user and password come from the string.
    test::OdbcTestIni::Instance().AddDataSource(test::OdbcTestIni::Scope::System,
                                                QStringLiteral("RepositorySource"),
                                                test::OdbcTestIni::PostgresDriver(),
                                                {{"Servername", server.Host()},
                                                 {"Port", QString::number(server.Port())},
                                                 {"Database", database}});
    DbConnection connection;
    connection.Open(QStringLiteral("Provider=MSDASQL.1;User ID=%1;Data Source=RepositorySource;"
                                   "Password=%2")
                        .arg(server.User(), server.Password()));
    EXPECT_EQ(connection.DbmsName(), "PostgreSQL");

    const QString error =
        OpenError(QStringLiteral("Provider=MSDASQL.1;User ID=%1;Data Source=RepositorySource;"
                                 "Password={s;ecret}")
                      .arg(server.User()));
    EXPECT_NE(error, "<opened>");
    // The braces keep the semicolon inside the password. Looking for "ecret" finds the whole
    // password in the message and also the remainder left if it were split at the semicolon.
    EXPECT_FALSE(error.contains(QStringLiteral("ecret"))) << error.toStdString();
    // The ini object is shared by the tests in the process, so an entry left in it would still be
    // there for later ones.
    test::OdbcTestIni::Instance().ClearDataSources();
}

// ---------------------------------------------------------------------------
// Bounded waits on a repository server.
// ---------------------------------------------------------------------------

// A statement that would run past the time-out fails with an error, and the
// connection goes on.
TEST(DbConnectionWaits, StatementsEndAtTheQueryTimeout) {
    auto& server = test::PostgresTestServer::Shared();
    const QString database = server.CreateDatabase(QStringLiteral("timeout"));
    DataAccessOptions options;
    options.queryTimeoutSeconds = 1;
    DbConnection connection;
    connection.OpenOdbc(server.OdbcConnectionString(database), options);
    // The sleep of 20 seconds is far beyond the limit of 1 second, so the statement can end early
    // only by being cut off.
    EXPECT_THROW(connection.ExecuteDirect(QStringLiteral("select pg_sleep(20)")), DbError);
    DbQuery probe(connection, QStringLiteral("select 7 as seven"));
    probe.Execute();
    ASSERT_TRUE(probe.Next());
    EXPECT_EQ(probe.Field(0).AsInteger(), 7);
}

// The TCP keep-alive idle time of this process's sockets to `port`.
std::vector<int> KeepaliveIdleOfSocketsTo(int port) {
    std::vector<int> idle;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries of /proc/self/fd are links named after the descriptor numbers. Those of sockets
    // point to no real path, and QDir lists such broken links only with the System filter; without
    // it no socket would be found.
    for (const QString& name :
         fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        // getpeername fails for descriptors that are not connected sockets, including the one used
        // to read the directory, and these are skipped. The port is kept in network byte order and
        // has to be converted before the comparison.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
            continue;
        }
        int on = 0;
        int seconds = 0;
        socklen_t size = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
        // getsockopt writes the length it used back into size, so it is set again before the
        // second call.
        size = sizeof(int);
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, &size);
        // The system reports an idle time even when keep-alive is off, so 0 is stored for such a
        // socket to keep the two cases apart.
        idle.push_back(on ? seconds : 0);
    }
    return idle;
}

// A connection to PostgreSQL, named by driver or through a data source,
// probes an idle server within a minute rather than the system's hours.
TEST(DbConnectionWaits, PostgresConnectionsKeepAlive) {
    auto& server = test::PostgresTestServer::Shared();
    const QString database = server.CreateDatabase(QStringLiteral("alive"));
    test::OdbcTestIni::Instance().AddDataSource(test::OdbcTestIni::Scope::System,
                                                QStringLiteral("AliveSource"),
                                                test::OdbcTestIni::PostgresDriver(),
                                                {{"Servername", server.Host()},
                                                 {"Port", QString::number(server.Port())},
                                                 {"Database", database}});
    const QString cases[] = {
        server.OdbcConnectionString(database),
        QStringLiteral("DSN=AliveSource;UID=%1;PWD=%2").arg(server.User(), server.Password()),
    };
    for (const QString& text : cases) {
        // Other sockets to the same server may already be open in this process, so the new one is
        // found by comparing the state before and after the opening.
        const std::vector<int> before = KeepaliveIdleOfSocketsTo(server.Port());
        DbConnection connection;
        connection.OpenOdbc(text);
        std::vector<int> after = KeepaliveIdleOfSocketsTo(server.Port());
        // Fatal on purpose, because after[0] is read below. The connection string is shown without
        // its secrets, as it holds the password.
        ASSERT_EQ(after.size(), before.size() + 1) << StripConnectionSecrets(text).toStdString();
        for (const int idle : before) {
            // Takes out one entry for each earlier socket, so equal values are removed only as
            // often as they occurred: before {0} and after {0, 30} leaves {30}, the value of the
            // new connection.
            after.erase(std::find(after.begin(), after.end(), idle));
        }
        // A value of 0 would mean that keep-alive is off, so the lower bound checks that it is on
        // and the upper one that probing starts within a minute.
        EXPECT_GT(after[0], 0) << StripConnectionSecrets(text).toStdString();
        EXPECT_LE(after[0], 60) << StripConnectionSecrets(text).toStdString();
    }
    test::OdbcTestIni::Instance().ClearDataSources();
}

TEST(DbConnectionOpen, OracleNeedsADriverFromTheSettings) {
    EXPECT_EQ(OpenError(QStringLiteral("Provider=OraOLEDB.Oracle.1;Password=tiger;User "
                                       "ID=scott;Data Source=ORCL;Persist Security Info=True")),
              "The Oracle provider \"OraOLEDB.Oracle.1\" is not available on this platform: no "
              "Oracle ODBC driver is named in the settings");
    DataAccessOptions options;
    // With a driver named, the opening gets past the check above and fails on the driver itself.
    // The message has to name that driver and must not show the password from the connection
    // string.
    options.oracleDriver = QStringLiteral("Oracle Not Installed");
    const QString error = OpenError(
        QStringLiteral("Provider=OraOLEDB.Oracle.1;Password=tiger;User ID=scott;Data Source=ORCL"),
        options);
    EXPECT_TRUE(error.contains(QStringLiteral("Oracle Not Installed"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("tiger"))) << error.toStdString();
}

}  // namespace
}  // namespace tly
