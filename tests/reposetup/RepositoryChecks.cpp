/*
 * Runs SQL through a RepositorySession on a live repository and checks each outcome with
 * GoogleTest expectations. The small helpers turn one statement into one value or one pass, and
 * the check functions string them together. What the checks share is the database itself.
 * CheckFirstRows wants both counters at 1007, CheckIdentifierDrawing moves them to 1010 and 1009,
 * and CheckSuiteStatements draws on from there, adds rows that later statements read, and ends by
 * deleting most of them and setting the counters back to 1007. That is why CheckCreatedRepository
 * calls them in this order.
 */
#include "RepositoryChecks.h"

#include "QtPrinters.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace tly::reposetup::test {

namespace {

// Select's row list is checked with EXPECT, because the fatal ASSERT macros do not compile in a
// function that returns a value. The run therefore goes on after a failure, and value(0).value(0)
// then yields a null string for an empty result instead of indexing past the end.
QString One(RepositorySession& session, const QString& sql, const QVariantMap& params = {}) {
    QString error;
    const QList<QStringList> rows = session.Select(sql, &error, params);
    EXPECT_TRUE(error.isEmpty()) << sql.toStdString() << "\n" << error.toStdString();
    EXPECT_EQ(rows.size(), 1) << sql.toStdString();
    return rows.value(0).value(0);
}

// Goes through double because an integer parse would reject "1008.0". Whole numbers stay exact up
// to 2^53, far above the identifiers used here, and the cast drops any fraction. Text that is not
// a number, including a NULL column, fails the expectation and gives 0.
qint64 Number(RepositorySession& session, const QString& sql, const QVariantMap& params = {}) {
    bool ok = false;
    const QString text = One(session, sql, params);
    // Decimal columns may come back as "1008" or "1008.0".
    const double value = text.toDouble(&ok);
    EXPECT_TRUE(ok) << sql.toStdString() << " gave \"" << text.toStdString() << "\"";
    return static_cast<qint64>(value);
}

// For statements that must succeed. A failure is recorded and the caller carries on. An update
// that matches no row still counts as success, so callers that care about the effect read it back.
// A statement that is meant to fail calls session.Execute directly.
void Exec(RepositorySession& session, const QString& sql, const QVariantMap& params = {}) {
    const ExecOutcome outcome = session.Execute(sql, params);
    EXPECT_TRUE(outcome.ok) << sql.toStdString() << "\n" << outcome.error.toStdString();
}

// Gives a piece of SQL for a select list, not a value. MySQL's LENGTH counts bytes, which is what
// a blob check needs. The column name is joined in as it stands, and the type text must match
// exactly, capitals included.
QString BlobLength(const QString& type, const QString& column) {
    if (type == "MySql" || type == "MS Access") {
        return "LENGTH(" + column + ")";
    }
    return "OCTET_LENGTH(" + column + ")";
}

// The draw of one identifier: one update, then the value read back.
qint64 DrawId(RepositorySession& session, int idType) {
    // The update comes first, so the value read back is the one just drawn: a row at 1007 becomes
    // 1008 and 1008 is returned. For a type without a row the update succeeds and changes nothing,
    // and the select in Number then fails for want of a row.
    Exec(session, "update ID_GENERATOR set ID=ID+1 where ID_TYPE=:ID_TYPE", {{"ID_TYPE", idType}});
    return Number(session, "select ID from ID_GENERATOR where ID_TYPE=:ID_TYPE",
                  {{"ID_TYPE", idType}});
}

// The text must carry all parts, milliseconds included, such as "2024-05-06 07:08:09.123".
// Anything else gives an invalid QDateTime without an error. The result is in local time.
QDateTime At(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss.zzz");
}

// Gives 300 bytes that test a blob column. As 37 is odd, the first 256 steps reach each byte value
// once: 0, 37, 74, and at i = 7 the sum 259 wraps to 3. The very first byte is zero, so storage
// that stops at a zero byte would keep nothing, and the length check on QUEUE would show it.
QByteArray SomeBytes() {
    QByteArray bytes;
    for (int i = 0; i < 300; ++i) {
        bytes.append(static_cast<char>((i * 37) % 256));
    }
    return bytes;
}

// Part of the NODE_STATUS key, so the insert and the later look-ups must use the same text. It has
// 16 characters, within the 30 of APPLICATION_PLATFORM.
const QString kPlatform = "Windows (32-bit)";
// Joined straight into a quoted SQL literal in the monitor list query, so it must not contain an
// apostrophe.
const QString kComputer = "BUILDHOST";

}  // namespace

void CheckFirstRows(RepositorySession& session) {
    // Adds the database type to each failure message below, since the same check runs on several
    // types.
    SCOPED_TRACE(session.DatabaseType().toStdString());
    QString error;
    const QList<QStringList> ids = session.Select(
        "select ID_TYPE, GENERATOR_NAME, ID from ID_GENERATOR order by ID_TYPE", &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // Stops the function here when the count is wrong, because ids[0] and ids[1] below need both
    // rows. The order by fixes which is which. Numbers are compared as doubles, so "2" and "2.0"
    // both pass.
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0].value(0).toDouble(), 2);
    EXPECT_EQ(ids[0].value(1), "QUEUE");
    EXPECT_EQ(ids[0].value(2).toDouble(), 1007);
    EXPECT_EQ(ids[1].value(0).toDouble(), 10);
    EXPECT_EQ(ids[1].value(1), "SQL_EXECUTION_HISTORY");
    EXPECT_EQ(ids[1].value(2).toDouble(), 1007);

    EXPECT_EQ(Number(session, "select count(*) as rec_count from OBJECT_TYPES"), 3);
    EXPECT_EQ(One(session, "select OBJECT_TYPE_NAME from OBJECT_TYPES where OBJECT_TYPE=300"),
              "Package");
    const QList<QStringList> roots = session.Select(
        "select OBJECT_ID, NAME, OBJECT_TYPE from OBJECTS_TREE where PARENT_ID=-1 order by "
        "OBJECT_ID",
        &error);
    ASSERT_EQ(roots.size(), 2) << error.toStdString();
    EXPECT_EQ(roots[0].value(1), "Packages");
    EXPECT_EQ(roots[1].value(1), "Connections");
    // With the two roots already counted, a total of 2 shows that no child row exists yet.
    EXPECT_EQ(Number(session, "select count(*) as rec_count from OBJECTS_TREE"), 2);
}

// The draws alternate between the two types to show that each counter moves alone. If the update
// touched both rows, the first history draw would give 1009 instead of 1008. The fixed 1008 values
// need counters that still stand at 1007.
void CheckIdentifierDrawing(RepositorySession& session) {
    SCOPED_TRACE(session.DatabaseType().toStdString());
    const qint64 queue1 = DrawId(session, 2);
    const qint64 history1 = DrawId(session, 10);
    const qint64 queue2 = DrawId(session, 2);
    const qint64 history2 = DrawId(session, 10);
    const qint64 queue3 = DrawId(session, 2);
    EXPECT_EQ(queue1, 1008);
    EXPECT_EQ(queue2, queue1 + 1);
    EXPECT_EQ(queue3, queue2 + 1);
    EXPECT_EQ(history1, 1008);
    EXPECT_EQ(history2, history1 + 1);
    // The row of ID_TYPE 10 ends at the second value drawn.
    EXPECT_EQ(Number(session, "select ID from ID_GENERATOR where ID_TYPE=10"), history2);
    // A type without a row updates nothing: the data modules report that.
    Exec(session, "update ID_GENERATOR set ID=ID+1 where ID_TYPE=:ID_TYPE", {{"ID_TYPE", 77}});
    // Shows that the update for type 77 did not add a row either: it ran without error on zero
    // rows.
    EXPECT_EQ(Number(session, "select count(*) as rec_count from ID_GENERATOR"), 2);
}

// The steps build on each other: the package 1010 is joined by the monitor 1011 and the schedule
// 1012, and the last block deletes what was added. A failed ASSERT leaves the function early, so
// those rows then stay in the database. The NODES and NODE_STATUS rows are not deleted even on
// success, so a second run on the same repository fails on their primary keys.
void CheckSuiteStatements(RepositorySession& session) {
    const QString type = session.DatabaseType();
    SCOPED_TRACE(type.toStdString());
    const QDateTime now = At("2024-05-06 07:08:09.123");

    // Node and program registration, as the data modules insert them: the
    // stop flag's column is left to its default.
    Exec(session,
         "insert into NODES (NODE_NAME, OPERATING_SYSTEM, IP_ADDRESS, CREATED, CREATED_BY, "
         "CHANGED, CHANGED_BY) values (:NODE_NAME, :OPERATING_SYSTEM, :IP_ADDRESS, :CREATED, "
         ":CREATED_BY, :CHANGED, :CHANGED_BY)",
         {{"NODE_NAME", kComputer},
          {"OPERATING_SYSTEM", "Debian GNU/Linux 12 Build: 6"},
          {"IP_ADDRESS", "127.0.0.1"},
          {"CREATED", now},
          {"CREATED_BY", "tessaly"},
          {"CHANGED", now},
          {"CHANGED_BY", "tessaly"}});
    // ENABLE_EXECUTION is left out on purpose of the insert that uses this map, so the flag read
    // back later can only come from the column's default of 1.
    const QVariantMap program = {{"NODE_NAME", kComputer},
                                 {"APPLICATION_NAME", "TSLYFTPWATCH32"},
                                 {"APPLICATION_PLATFORM", kPlatform},
                                 {"USER_NAME", "tessaly"},
                                 {"STARTED", now},
                                 {"LAST_HART_BEAT", now},
                                 {"CREATED", now},
                                 {"CREATED_BY", "tessaly"},
                                 {"CHANGED", now},
                                 {"CHANGED_BY", "tessaly"}};
    const QString insertProgram =
        "insert into NODE_STATUS (NODE_NAME, APPLICATION_NAME, APPLICATION_PLATFORM, USER_NAME, "
        "STARTED, LAST_HART_BEAT, CREATED, CREATED_BY, CHANGED, CHANGED_BY) values (:NODE_NAME, "
        ":APPLICATION_NAME, :APPLICATION_PLATFORM, :USER_NAME, :STARTED, :LAST_HART_BEAT, "
        ":CREATED, :CREATED_BY, :CHANGED, :CHANGED_BY)";
    Exec(session, insertProgram, program);
    // The unique key: a second row of the same program is refused.
    EXPECT_FALSE(session.Execute(insertProgram, program).ok);
    // Holds just the three columns of the primary key, which are the placeholders of the look-ups
    // below.
    const QVariantMap key = {{"NODE_NAME", kComputer},
                             {"APPLICATION_NAME", "TSLYFTPWATCH32"},
                             {"APPLICATION_PLATFORM", kPlatform}};
    // The stop flag of a new row lets the watchers run.
    EXPECT_EQ(Number(session,
                     "SELECT ENABLE_EXECUTION \nFROM NODE_STATUS \n"
                     "where NODE_NAME                    = :NODE_NAME     and\n"
                     "          APPLICATION_NAME        = :APPLICATION_NAME  and\n"
                     "          APPLICATION_PLATFORM = :APPLICATION_PLATFORM  ",
                     key),
              1);
    // A copy, so adding the new time leaves key unchanged for the select that follows.
    QVariantMap beat = key;
    beat["LAST_HART_BEAT"] = At("2024-05-06 07:09:10.456");
    Exec(session,
         "update NODE_STATUS \nset  LAST_HART_BEAT        = :LAST_HART_BEAT\n"
         "where NODE_NAME            = :NODE_NAME     and\n"
         "      APPLICATION_NAME     = :APPLICATION_NAME  and\n"
         "      APPLICATION_PLATFORM = :APPLICATION_PLATFORM  ",
         beat);
    // Compares the date part only, so the check does not depend on how a database writes the time
    // and its fractions.
    EXPECT_TRUE(One(session,
                    "select LAST_HART_BEAT from NODE_STATUS where NODE_NAME=:NODE_NAME and "
                    "APPLICATION_NAME=:APPLICATION_NAME and "
                    "APPLICATION_PLATFORM=:APPLICATION_PLATFORM",
                    key)
                    .startsWith("2024-05-06"));

    // The connection check's probe.
    QString error;
    // The condition is never true, so an empty list is the right answer and the error text alone
    // tells whether the table can be read.
    session.Select("select * from  ID_GENERATOR WHERE 1=2", &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // A package in the tree, found by the object look-up of the monitors.
    Exec(session,
         "insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, PARENT_ID, OBJECT_NAME, OBJECT_DATA1, "
         "CREATED, CHANGED, CHANGED_BY) values (1010, 300, 1, :OBJECT_NAME, :OBJECT_DATA1, "
         ":CREATED, :CHANGED, :CHANGED_BY)",
         {{"OBJECT_NAME", "Nightly load"},
          {"OBJECT_DATA1", SomeBytes()},
          {"CREATED", now},
          {"CHANGED", now},
          {"CHANGED_BY", "tessaly"}});
    // Uses the same identifier as the OBJECTS row, which the look-up joins on. Its parent is 1,
    // not -1, so the closing delete on OBJECTS_TREE removes it and keeps the roots.
    Exec(session,
         "insert into OBJECTS_TREE (OBJECT_ID, PARENT_ID, NAME, OBJECT_TYPE, READ_ONLY, "
         "OBJECT_TYPE_GROUP) values (1010, 1, :NAME, 300, 0, 300)",
         {{"NAME", "Nightly load"}});
    // An inner join over three tables: the row appears only if the tree, OBJECTS and OBJECT_TYPES
    // all have a match. Type 300 is there from the first rows.
    const QList<QStringList> found = session.Select(
        "SELECT NAME,OBJECTS_TREE.OBJECT_TYPE FROM OBJECTS_TREE,OBJECTS,OBJECT_TYPES WHERE "
        "OBJECTS_TREE.OBJECT_TYPE=OBJECT_TYPES.OBJECT_TYPE AND "
        "OBJECTS_TREE.OBJECT_ID=OBJECTS.OBJECT_ID AND OBJECTS_TREE.OBJECT_ID=1010",
        &error);
    ASSERT_EQ(found.size(), 1) << error.toStdString();
    EXPECT_EQ(found[0].value(0), "Nightly load");
    EXPECT_EQ(found[0].value(1).toDouble(), 300);

    // An event monitor of this computer, listed, checked and counted.
    Exec(session,
         "insert into EVENT_MONITORS (EVENT_MONITOR_ID, EVENT_MONITOR_DESCRIPTION, "
         "EVENT_MONITOR_TYPE, ENABLE_EXECUTION, COMPUTER_TO_MONITOR, EVENT_MONITOR_PARAMETERS, "
         "OBJECT_ID, COMPUTER_TO_EXECUTE_ON, APPLICATION_PLATFORM, CREATED, CHANGED, CHANGED_BY) "
         "values (1011, 'Incoming files', 351, 1, :COMPUTER, :PARAMETERS, 1010, :COMPUTER, "
         ":PLATFORM, :CREATED, :CHANGED, 'tessaly')",
         {{"COMPUTER", kComputer},
          {"PARAMETERS", SomeBytes()},
          {"PLATFORM", kPlatform},
          {"CREATED", now},
          {"CHANGED", now}});
    // There is no space between the closing apostrophe and "order by". The apostrophe ends the
    // literal, so the databases must accept the statement in this form.
    const QList<QStringList> monitors = session.Select(
        "select * from EVENT_MONITORS where EVENT_MONITOR_TYPE=351 and ENABLE_EXECUTION=1 AND "
        "COMPUTER_TO_MONITOR = '" +
            kComputer + "'order by EVENT_MONITOR_ID",
        &error);
    EXPECT_EQ(monitors.size(), 1) << error.toStdString();
    EXPECT_EQ(
        Number(session,
               "select count(*) as rec_count from EVENT_MONITORS where "
               "EVENT_MONITOR_ID=:EVENT_MONITOR_ID and COMPUTER_TO_MONITOR=:COMPUTER and "
               "APPLICATION_PLATFORM=:PLATFORM and ENABLE_EXECUTION=1",
               {{"EVENT_MONITOR_ID", 1011}, {"COMPUTER", kComputer}, {"PLATFORM", kPlatform}}),
        1);
    // The insert gave no NUMBER_OF_EXECUTIONS, so this relies on the default: 0 + 1 gives 1. From
    // NULL the sum would stay NULL, and Number would fail below.
    Exec(session,
         "update EVENT_MONITORS set  NUMBER_OF_EXECUTIONS = NUMBER_OF_EXECUTIONS+1 where "
         "EVENT_MONITOR_ID=:EVENT_MONITOR_ID",
         {{"EVENT_MONITOR_ID", 1011}});
    EXPECT_EQ(Number(session,
                     "select NUMBER_OF_EXECUTIONS from EVENT_MONITORS where EVENT_MONITOR_ID=1011"),
              1);
    EXPECT_EQ(Number(session, "select EVERY from EVENT_MONITORS where EVENT_MONITOR_ID=1011"), 0);

    // The queued execution, written column by column as the monitors write it.
    const qint64 queueId = DrawId(session, 2);
    // Each accented letter is two UTF-8 bytes but one character, so this prefix has 17 characters.
    // The next line adds 63 more to reach 80, the full width of OBJECT_NAME. In UTF-8 the name
    // takes 82 bytes, so a column measured in bytes would be too narrow.
    const QString namePrefix = QString::fromUtf8("Nightly load \xC3\xA9t\xC3\xA9 ");
    const QString objectName = namePrefix + QString(80 - namePrefix.size(), u'x');
    ASSERT_EQ(objectName.size(), 80);
    const QString logFile = "/var/log/tessaly/Package_" + QString::number(queueId) + ".log";
    // OSUSER with 30 characters and COMPUTER_NAME with 64 also fill their columns. STARTED and
    // ABORT_EXECUTION are left out, so the read-back can check for NULL and for the default 0.
    Exec(session,
         "insert into QUEUE (SUBMITED, QUEUE_ID, STATUS, LOG_FILE, OSUSER, OBJECT_ID, "
         "OBJECT_NAME, OBJECT_PARAMETERS, OBJECT_TYPE, EXPECTED_EXECUTION_TIME, "
         "APPLICATION_SUBMITTED, APPLICATION_EXECUTED_PLATFORM, USE_AGENT, COMPUTER_NAME) values "
         "(:SUBMITED, :QUEUE_ID, :STATUS, :LOG_FILE, :OSUSER, :OBJECT_ID, :OBJECT_NAME, "
         ":OBJECT_PARAMETERS, :OBJECT_TYPE, :EXPECTED_EXECUTION_TIME, :APPLICATION_SUBMITTED, "
         ":APPLICATION_EXECUTED_PLATFORM, :USE_AGENT, :COMPUTER_NAME)",
         {{"SUBMITED", now},
          {"QUEUE_ID", static_cast<int>(queueId)},
          {"STATUS", "P"},
          {"LOG_FILE", logFile},
          {"OSUSER", QString(30, u'u')},
          {"OBJECT_ID", 1010},
          {"OBJECT_NAME", objectName},
          {"OBJECT_PARAMETERS", SomeBytes()},
          {"OBJECT_TYPE", 300},
          {"EXPECTED_EXECUTION_TIME", At("2024-05-06 08:00:00.000")},
          {"APPLICATION_SUBMITTED", "tslyftpwatch32"},
          {"APPLICATION_EXECUTED_PLATFORM", kPlatform},
          {"USE_AGENT", 1},
          {"COMPUTER_NAME", QString(64, u'c')}});
    // The checks below go by position: 5 is the blob's length, 6 is STARTED.
    const QList<QStringList> queued = session.Select(
        "select STATUS, USE_AGENT, ABORT_EXECUTION, OBJECT_NAME, LOG_FILE, " +
            BlobLength(type, "OBJECT_PARAMETERS") + ", STARTED from QUEUE where QUEUE_ID=:QUEUE_ID",
        &error, {{"QUEUE_ID", static_cast<int>(queueId)}});
    ASSERT_EQ(queued.size(), 1) << error.toStdString();
    EXPECT_EQ(queued[0].value(0), "P");
    EXPECT_EQ(queued[0].value(1).toDouble(), 1);
    EXPECT_EQ(queued[0].value(2).toDouble(), 0);  // the default
    EXPECT_EQ(queued[0].value(3), objectName);
    EXPECT_EQ(queued[0].value(4), logFile);
    EXPECT_EQ(queued[0].value(5).toDouble(), 300);
    EXPECT_TRUE(queued[0].value(6).isNull());

    // A finished run in the archive and its steps, read by the console.
    Exec(session,
         "insert into QUEUE_HISTORY (QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, SUBMITED, "
         "STARTED, FINISHED, STATUS, USE_AGENT) values (1001, 1010, 300, 'Nightly load', "
         ":SUBMITED, :STARTED, :FINISHED, 'C', 1)",
         {{"SUBMITED", At("2024-05-05 23:00:00.000")},
          {"STARTED", At("2024-05-05 23:59:59.000")},
          {"FINISHED", At("2024-05-06 00:03:19.000")}});
    // The table name cannot be a bound value, so arg() puts it in. The first pass writes step 2001
    // with line number 2 to the history table, the second writes step 2002 with line number 1 to
    // the live table. Line order is thus the reverse of identifier order.
    for (int line = 1; line <= 2; ++line) {
        Exec(session,
             QString("insert into %1 (QUEUE_ACTIONS_ID, QUEUE_ID, PARENT_ID, ACTION_NAME, "
                     "ACTION_TYPE, LINE_NO, STARTED, FINISHED, STATUS, ERRORS) values (:ID, 1001, "
                     "0, 'Step', 12, :LINE_NO, :STARTED, :FINISHED, 'C', 0)")
                 .arg(line == 1 ? "QUEUE_ACTIONS_HISTORY" : "QUEUE_ACTIONS"),
             {{"ID", 2000 + line},
              {"LINE_NO", 3 - line},
              {"STARTED", At("2024-05-05 23:59:59.000")},
              {"FINISHED", At("2024-05-06 00:00:49.000")}});
    }
    // One list serves all the selects, since UNION ALL matches columns by position and both halves
    // must name them in the same order. UNION ALL also spares the database from comparing blobs to
    // remove duplicates.
    const QString runColumns =
        "QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, OBJECT_DATA, OBJECT_PARAMETERS, LOG_FILE, "
        "LOG_DATA, SUBMITED, STARTED, FINISHED, STATUS, ABORT_EXECUTION, USE_AGENT, "
        "COMPUTER_NAME, OSUSER, EXPECTED_EXECUTION_TIME, APPLICATION_SUBMITTED, "
        "APPLICATION_EXECUTED, APPLICATION_EXECUTED_PLATFORM";
    const QString runs = "select " + runColumns + " from (select " + runColumns +
                         " from QUEUE union all select " + runColumns + " from QUEUE_HISTORY) A ";
    // Status "A" and object -1000 make the second half of each OR true, so neither filters. Only
    // the dates decide: run 1001 started at 23:59:59.000, exactly the end date, and BETWEEN
    // includes its ends. The queued row has no STARTED, so it drops out.
    const QList<QStringList> runList = session.Select(
        runs +
            "where STARTED between :StartDate and :EndDate\n"
            "and (STATUS=:STATUS1 OR 'A' =:STATUS2)  and (OBJECT_ID=:OBJECT_ID1 OR -1000 "
            "=:OBJECT_ID2)\norder by QUEUE_ID desc",
        &error,
        {{"StartDate", At("2024-05-05 00:00:00.000")},
         {"EndDate", At("2024-05-05 23:59:59.000")},
         {"STATUS1", "A"},
         {"STATUS2", "A"},
         {"OBJECT_ID1", -1000},
         {"OBJECT_ID2", -1000}});
    ASSERT_EQ(runList.size(), 1) << error.toStdString();
    EXPECT_EQ(runList[0].value(0).toDouble(), 1001);
    EXPECT_EQ(Number(session,
                     "select count(*) as RC from (select " + runColumns +
                         " from QUEUE union all select " + runColumns +
                         " from QUEUE_HISTORY) A where STATUS=:STATUS",
                     {{"STATUS", "P"}}),
              1);
    const QString stepColumns =
        "queue_actions_id, queue_id, parent_id, action_name, action_type, line_no, started, "
        "finished, status, errors, object_id, object_data, log_file, log_data, bad_records_file, "
        "bad_records_data";
    const QList<QStringList> steps =
        session.Select("select " + stepColumns + " from (select " + stepColumns +
                           " from QUEUE_ACTIONS union all select " + stepColumns +
                           " from QUEUE_ACTIONS_HISTORY) A where QUEUE_ID=:QUEUE_ID  order by "
                           "line_no",
                       &error, {{"QUEUE_ID", 1001}});
    ASSERT_EQ(steps.size(), 2) << error.toStdString();
    // Step 2002 has line number 1 and comes first, which proves that the sort spans both tables.
    EXPECT_EQ(steps[0].value(0).toDouble(), 2002);
    EXPECT_EQ(steps[1].value(0).toDouble(), 2001);

    // A schedule of the package, listed with its tree row, and counted.
    QString flags;
    QString flagValues;
    // Column names and values grow in the same loop, so 19 names always meet 19 ones in the
    // insert.
    for (const char* day : {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN", "JAN", "FEB", "MAR",
                            "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"}) {
        // DEC is a keyword in some dialects and has to be quoted there: backticks for MySQL,
        // double quotes for Interbase. A name in double quotes is case-sensitive, so it stays in
        // capitals. The QString wrapper makes == compare text, not addresses.
        flags += QString(", ") + (QString(day) == "DEC" && type == "MySql"       ? "`DEC`"
                                  : QString(day) == "DEC" && type == "Interbase" ? "\"DEC\""
                                                                                 : day);
        flagValues += ", 1";
    }
    Exec(session,
         "insert into SCHEDULE (SCHEDULE_ID, OBJECT_ID, START_AT, HOW_OFTEN, USE_END_DATE, EVERY, "
         "REPEAT_TASK, REPEAT_EVERY, REPEAT_TYPE" +
             flags +
             ", MONTHLY_TYPE, WEEK_DAY, DAY_NO, ENABLE_EXECUTION, CREATED, CHANGED, CHANGED_BY) "
             "values (1012, 1010, :START_AT, 'Daily', 0, 1, 0, 0, 0" +
             flagValues + ", 1, 7, 31, 1, :CREATED, :CHANGED, 'tessaly')",
         {{"START_AT", At("2030-01-01 06:00:00.000")}, {"CREATED", now}, {"CHANGED", now}});
    // DEC is not in this list, so no quoting is needed, and that is why DAY_NO sits at position
    // 46. OBJECT_ID exists in both tables and must carry its table name.
    const QList<QStringList> schedules = session.Select(
        "select SCHEDULE.SCHEDULE_ID, SCHEDULE.OBJECT_ID, OBJECTS_TREE.NAME, "
        "OBJECTS_TREE.OBJECT_TYPE, SCHEDULE_COMMENTS, START_AT, ENABLE_EXECUTION, USE_AGENT, "
        "COMPUTER_TO_EXECUTE_ON, NUMBER_OF_EXECUTIONS, EXPECTED_EXECUTION_TIME, "
        "APPLICATION_PLATFORM, CREATED, CREATED_BY, CHANGED, CHANGED_BY, HOW_OFTEN, START_DATE, "
        "END_DATE, USE_END_DATE, EVERY, REPEAT_TASK, REPEAT_EVERY, REPEAT_TYPE, REPEAT_START, "
        "REPEAT_UNTIL, MON, TUE, WED, THU, FRI, SAT, SUN, JAN, FEB, MAR, APR, MAY, JUN, JUL, AUG, "
        "SEP, OCT, NOV, MONTHLY_TYPE, WEEK_DAY, DAY_NO from SCHEDULE, OBJECTS_TREE where "
        "SCHEDULE.OBJECT_ID = OBJECTS_TREE.OBJECT_ID",
        &error);
    ASSERT_EQ(schedules.size(), 1) << error.toStdString();
    EXPECT_EQ(schedules[0].value(2), "Nightly load");
    EXPECT_EQ(schedules[0].value(7).toDouble(), 0);  // USE_AGENT's default
    EXPECT_EQ(schedules[0].value(46).toDouble(), 31);
    EXPECT_EQ(
        Number(session,
               "select count(*) as RC  from SCHEDULE where ENABLE_EXECUTION=:ENABLE_EXECUTION",
               {{"ENABLE_EXECUTION", 1}}),
        1);
    EXPECT_EQ(Number(session,
                     "select count(*) as RC  from SCHEDULE where ENABLE_EXECUTION=1 and "
                     "START_AT>:START_AT",
                     {{"START_AT", now}}),
              1);

    // The console's SQL history draws its identifiers from type 10.
    Exec(session,
         "insert into SQL_EXECUTION_HISTORY (SQL_EXECUTION_HISTORY_ID, EXECUTED_SQL, CREATED, "
         "CHANGED, CHANGED_BY) values (:ID, :SQL, :CREATED, :CHANGED, 'tessaly')",
         {{"ID", static_cast<int>(DrawId(session, 10))},
          {"SQL", QByteArray("select 1")},
          {"CREATED", now},
          {"CHANGED", now}});

    // Emptying a repository partially, with the statements written as the
    // backup module writes them (table names in lower case included).
    Exec(session, "insert into USERS (USER_ID, USER_NAME) values (1003, 'someone')");
    // The identifiers lie one above the limits of the deletes below: group 1004 over 1003, user
    // 1003 over 1002, menu item 3 over 2.
    Exec(session, "insert into GROUPS (GROUP_ID, GROUP_NAME) values (1004, 'some group')");
    Exec(session, "insert into GROUP_MEMBERS (GROUP_ID, USER_ID) values (1004, 1003)");
    Exec(session, "insert into MENUS (MENU_ID, ID, ITEM_POSITION_NUMBER) values (1, 3, 0)");
    for (const char* statement :
         {"delete from OBJECTS_HISTORY", "delete from APPLICATION_SETTINGS",
          "delete from ACCESS_RIGHTS", "delete from EVENT_MONITORS", "delete from CONNECTIONS",
          "delete from OBJECTS", "delete from group_members where user_id>1002 or group_id>1003",
          "delete from users  where user_id>1002", "delete from groups where group_id>1003",
          "delete from menus where id>2", "Update ID_GENERATOR SET id=1007",
          "delete from QUEUE_ACTIONS", "delete from QUEUE", "delete from QUEUE_ACTIONS_HISTORY",
          "delete from QUEUE_HISTORY", "delete from SCHEDULE", "delete from SQL_EXECUTION_HISTORY",
          "delete from TEMPLATES", "delete from OBJECTS_TREE where PARENT_ID<>-1"}) {
        // Each statement is checked on its own, so one failure does not hide the others. The order
        // removes group members before their users and groups.
        Exec(session, statement);
    }
    EXPECT_EQ(Number(session, "select count(*) as rec_count from USERS"), 0);
    EXPECT_EQ(Number(session, "select count(*) as rec_count from MENUS"), 0);
    // Only the two roots remain, as the delete spares parent -1.
    EXPECT_EQ(Number(session, "select count(*) as rec_count from OBJECTS_TREE"), 2);
    EXPECT_EQ(Number(session, "select count(*) as rec_count from NODE_STATUS"), 1);
    // Equal minimum and maximum show that the update without a where clause reset both counters.
    EXPECT_EQ(Number(session, "select min(ID) from ID_GENERATOR"), 1007);
    EXPECT_EQ(Number(session, "select max(ID) from ID_GENERATOR"), 1007);
}

// A failed ASSERT ends only the function it is in, so the later checks still run after an earlier
// one has stopped, and may then report follow-on failures.
void CheckCreatedRepository(RepositorySession& session) {
    CheckFirstRows(session);
    CheckIdentifierDrawing(session);
    CheckSuiteStatements(session);
}

}  // namespace tly::reposetup::test
