/*
 * Fills a test repository with rows through an ODBC connection of its own, opened in the
 * constructor. The Add methods turn a row struct or plain arguments into an insert with named
 * placeholders and send it through Execute, which hands it to that connection. Invalid times, and
 * some of the texts, are first turned into typed nulls by two small helpers. Ids come from the
 * caller: nothing here generates them, checks that they are unique or checks that a step's run or
 * a schedule's object exists.
 */
#include "RepositoryRows.h"

#include "DbField.h"
#include "PlatformTexts.h"
#include "TestRepository.h"

namespace tly::console::test {
namespace {

// A default-constructed QDateTime is invalid, so a time that a caller leaves unset is stored as a
// null of the DateTime type and not as some made-up moment.
QVariant TimeOrNull(const QDateTime& value) {
    return value.isValid() ? QVariant(value) : DbNull(DbFieldType::DateTime);
}

// The test is isNull, not isEmpty: a default-constructed QString becomes a database null, while
// QString("") is empty but not null and is bound as an empty text.
QVariant TextOrNull(const QString& value) {
    return value.isNull() ? DbNull(DbFieldType::String) : QVariant(value);
}

}  // namespace

// DEC is a reserved word in MariaDB, so the column name needs backticks there, while the other
// kinds get it bare. The choice is made once here and used by AddSchedule. The repository itself
// is not kept; its kind and connection string are read during construction.
TRepositoryRows::TRepositoryRows(const tly::test::TestRepository& repository)
    : decColumn_(repository.Kind() == tly::test::RepositoryKind::MariaDB ? QStringLiteral("`DEC`")
                                                                         : QStringLiteral("DEC")) {
    connection_.OpenOdbc(repository.OdbcConnectionString());
}

// The placeholders carry a colon in the SQL (:ID) but not in the parameter names (ID). A new
// parameter has to follow the same pattern.
void TRepositoryRows::Execute(const QString& sql, const DbParams& params) {
    connection_.Execute(sql, params);
}

// The history flag picks the table. A table name cannot be a bound parameter, so it is put into
// the SQL text with arg, and both tables must therefore accept the same column list.
void TRepositoryRows::AddRun(const TRunRow& run) {
    // SUBMITED falls back to the start time: a run with started 08:00 and no submited gets 08:00
    // in both columns, and a run with neither gets null in both. The object name and log file may
    // become null, whereas status, computer name and user are bound just as the struct holds them.
    Execute(QStringLiteral("insert into %1 (QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, "
                           "SUBMITED, STARTED, FINISHED, STATUS, LOG_FILE, ABORT_EXECUTION, "
                           "USE_AGENT, COMPUTER_NAME, OSUSER, APPLICATION_SUBMITTED, "
                           "APPLICATION_EXECUTED, APPLICATION_EXECUTED_PLATFORM) values (:ID, "
                           ":OBJECT_ID, :OBJECT_TYPE, :NAME, :SUBMITED, :STARTED, :FINISHED, "
                           ":STATUS, :LOG_FILE, :ABORT, :USE_AGENT, :COMPUTER, :OSUSER, "
                           "'TslyFtpWatch32', 'TslyAgent32', :PLATFORM)")
                .arg(run.history ? QStringLiteral("QUEUE_HISTORY") : QStringLiteral("QUEUE")),
            {{QStringLiteral("ID"), run.queueId},
             {QStringLiteral("OBJECT_ID"), run.objectId},
             {QStringLiteral("OBJECT_TYPE"), run.objectType},
             {QStringLiteral("NAME"), TextOrNull(run.objectName)},
             {QStringLiteral("SUBMITED"),
              TimeOrNull(run.submited.isValid() ? run.submited : run.started)},
             {QStringLiteral("STARTED"), TimeOrNull(run.started)},
             {QStringLiteral("FINISHED"), TimeOrNull(run.finished)},
             {QStringLiteral("STATUS"), run.status},
             {QStringLiteral("LOG_FILE"), TextOrNull(run.logFile)},
             {QStringLiteral("ABORT"), run.abortExecution},
             {QStringLiteral("USE_AGENT"), run.useAgent},
             {QStringLiteral("COMPUTER"), run.computerName},
             {QStringLiteral("OSUSER"), run.osUser},
             {QStringLiteral("PLATFORM"), kApplicationPlatform}});
}

// A step belongs to a run through queueId, and its history flag is separate from the run's flag.
// To place a run and its steps in history, set the flag on the run and on each step. PARENT_ID is
// written as 0, and a step without a log file gets a null there.
void TRepositoryRows::AddStep(const TStepRow& step) {
    Execute(QStringLiteral("insert into %1 (QUEUE_ACTIONS_ID, QUEUE_ID, PARENT_ID, ACTION_NAME, "
                           "ACTION_TYPE, LINE_NO, STARTED, FINISHED, STATUS, ERRORS, LOG_FILE) "
                           "values (:ID, :QUEUE_ID, 0, :NAME, :TYPE, :LINE_NO, :STARTED, "
                           ":FINISHED, :STATUS, :ERRORS, :LOG_FILE)")
                .arg(step.history ? QStringLiteral("QUEUE_ACTIONS_HISTORY")
                                  : QStringLiteral("QUEUE_ACTIONS")),
            {{QStringLiteral("ID"), step.stepId},
             {QStringLiteral("QUEUE_ID"), step.queueId},
             {QStringLiteral("NAME"), step.actionName},
             {QStringLiteral("TYPE"), step.actionType},
             {QStringLiteral("LINE_NO"), step.lineNo},
             {QStringLiteral("STARTED"), TimeOrNull(step.started)},
             {QStringLiteral("FINISHED"), TimeOrNull(step.finished)},
             {QStringLiteral("STATUS"), step.status},
             {QStringLiteral("ERRORS"), step.errors},
             {QStringLiteral("LOG_FILE"), TextOrNull(step.logFile)}});
}

// Both rows get the same id, parent, name and type, so the two tables agree about the object. A
// change to one insert usually needs the matching change in the other.
void TRepositoryRows::AddObject(qint64 objectId, qint64 parentId, qint64 type,
                                const QString& name) {
    // A fixed time keeps CREATED and CHANGED the same from one test run to the next, independent
    // of the clock.
    const QDateTime stamp(QDate(2024, 1, 1), QTime(8, 0));
    Execute(QStringLiteral("insert into OBJECTS (OBJECT_ID, OBJECT_TYPE, PARENT_ID, OBJECT_NAME, "
                           "CREATED, CHANGED, CHANGED_BY) values (:ID, :TYPE, :PARENT, :NAME, "
                           ":STAMP1, :STAMP2, 'tester')"),
            {{QStringLiteral("ID"), objectId},
             {QStringLiteral("TYPE"), type},
             {QStringLiteral("PARENT"), parentId},
             {QStringLiteral("NAME"), name},
             {QStringLiteral("STAMP1"), stamp},
             {QStringLiteral("STAMP2"), stamp}});
    // The group equals the type except for type 1, which gets group 0: type 300 gives 300, type 1
    // gives 0.
    Execute(QStringLiteral("insert into OBJECTS_TREE (OBJECT_ID, PARENT_ID, NAME, OBJECT_TYPE, "
                           "READ_ONLY, OBJECT_TYPE_GROUP) values (:ID, :PARENT, :NAME, :TYPE, 0, "
                           ":GROUP_ID)"),
            {{QStringLiteral("ID"), objectId},
             {QStringLiteral("PARENT"), parentId},
             {QStringLiteral("NAME"), name},
             {QStringLiteral("TYPE"), type},
             {QStringLiteral("GROUP_ID"), type == 1 ? 0 : type}});
}

// The columns without a struct field are literals matched by position, so a new column must be
// added at the same place in both lists. The seven day values are 1, 1, 1, 1, 1, 0, 0, which means
// Monday to Friday are set and the weekend is not; the twelve month values are all 1. After them
// come MONTHLY_TYPE 0, WEEK_DAY 0 and DAY_NO 1. The %1 among the months takes the column name
// chosen in the constructor.
void TRepositoryRows::AddSchedule(const TScheduleRow& s) {
    const QDateTime stamp(QDate(2024, 1, 1), QTime(8, 0));
    Execute(QStringLiteral("insert into SCHEDULE (SCHEDULE_ID, OBJECT_ID, START_AT, HOW_OFTEN, "
                           "USE_END_DATE, EVERY, REPEAT_TASK, REPEAT_EVERY, REPEAT_TYPE, MON, TUE, "
                           "WED, THU, FRI, SAT, SUN, JAN, FEB, MAR, APR, MAY, JUN, JUL, AUG, SEP, "
                           "OCT, NOV, %1, MONTHLY_TYPE, WEEK_DAY, DAY_NO, ENABLE_EXECUTION, "
                           "NUMBER_OF_EXECUTIONS, USE_AGENT, COMPUTER_TO_EXECUTE_ON, "
                           "APPLICATION_PLATFORM, CREATED, CHANGED, CHANGED_BY) values (:ID, "
                           ":OBJECT_ID, :START_AT, :HOW_OFTEN, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, "
                           "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, :ENABLED, :EXECUTIONS, "
                           ":USE_AGENT, :COMPUTER, :PLATFORM, :STAMP1, :STAMP2, 'tester')")
                .arg(decColumn_),
            {{QStringLiteral("ID"), s.scheduleId},
             {QStringLiteral("OBJECT_ID"), s.objectId},
             {QStringLiteral("START_AT"), TimeOrNull(s.startAt)},
             {QStringLiteral("HOW_OFTEN"), s.howOften},
             {QStringLiteral("ENABLED"), s.enabled},
             {QStringLiteral("EXECUTIONS"), s.executions},
             {QStringLiteral("USE_AGENT"), s.useAgent},
             {QStringLiteral("COMPUTER"), s.computer},
             {QStringLiteral("PLATFORM"), kApplicationPlatform},
             {QStringLiteral("STAMP1"), stamp},
             {QStringLiteral("STAMP2"), stamp}});
}

// Any of the three times may be passed as QDateTime() to store null, for instance shutDown for a
// program that has not stopped. ENABLE_EXECUTION is fixed at 1.
void TRepositoryRows::AddNodeStatus(const QString& node, const QString& application,
                                    const QDateTime& started, const QDateTime& shutDown,
                                    const QDateTime& lastBeat) {
    const QDateTime stamp(QDate(2024, 1, 1), QTime(8, 0));
    Execute(QStringLiteral("insert into NODE_STATUS (NODE_NAME, APPLICATION_NAME, "
                           "APPLICATION_PLATFORM, ENABLE_EXECUTION, STARTED, SHUT_DOWN, "
                           "LAST_HART_BEAT, CREATED, CHANGED, CHANGED_BY) values (:NODE, :APP, "
                           ":PLATFORM, 1, :STARTED, :SHUT_DOWN, :BEAT, :STAMP1, :STAMP2, "
                           "'tester')"),
            {{QStringLiteral("NODE"), node},
             {QStringLiteral("APP"), application},
             {QStringLiteral("PLATFORM"), kApplicationPlatform},
             {QStringLiteral("STARTED"), TimeOrNull(started)},
             {QStringLiteral("SHUT_DOWN"), TimeOrNull(shutDown)},
             {QStringLiteral("BEAT"), TimeOrNull(lastBeat)},
             {QStringLiteral("STAMP1"), stamp},
             {QStringLiteral("STAMP2"), stamp}});
}

}  // namespace tly::console::test
