// Statements of the console's pages that read the runs, the schedules and
// the agent's row. Runs are the twenty run columns of QUEUE and of its
// archive QUEUE_HISTORY joined by UNION ALL into the derived table A. Every
// value is a ":NAME" parameter.
#pragma once

#include <QString>

namespace tly::console {

inline const QString kRunColumns = QStringLiteral(
    "QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, OBJECT_DATA, OBJECT_PARAMETERS, LOG_FILE, "
    "LOG_DATA, SUBMITED, STARTED, FINISHED, STATUS, ABORT_EXECUTION, USE_AGENT, COMPUTER_NAME, "
    "OSUSER, EXPECTED_EXECUTION_TIME, APPLICATION_SUBMITTED, APPLICATION_EXECUTED, "
    "APPLICATION_EXECUTED_PLATFORM");

inline const QString kRuns = QStringLiteral("(select ") + kRunColumns +
                             QStringLiteral(" from QUEUE union all select ") + kRunColumns +
                             QStringLiteral(" from QUEUE_HISTORY) A");

// The fields of a run that the pages read, in this order.
inline const QString kRunFields = QStringLiteral(
    "QUEUE_ID, OBJECT_ID, OBJECT_TYPE, OBJECT_NAME, SUBMITED, STARTED, FINISHED, STATUS, "
    "ABORT_EXECUTION, USE_AGENT, COMPUTER_NAME, OSUSER, APPLICATION_SUBMITTED, "
    "APPLICATION_EXECUTED, APPLICATION_EXECUTED_PLATFORM");

// adsExecutionLog: the day bounds are half-open, so that no run of the last
// second of a day is lost.
inline const QString kExecutionLogSql =
    QStringLiteral("select ") + kRunFields + QStringLiteral(" from ") + kRuns +
    QStringLiteral(
        " where STARTED >= :StartDate and STARTED < :EndDate"
        " and (STATUS=:STATUS1 OR 'A' =:STATUS2)  and (OBJECT_ID=:OBJECT_ID1 OR -1000 =:OBJECT_ID2)"
        " order by QUEUE_ID desc");

// adsQStatistics, with half-open day bounds.
inline const QString kQStatisticsSql =
    QStringLiteral("select count(*) as RC from ") + kRuns +
    QStringLiteral(" where STARTED >= :StartDate and STARTED < :EndDate and STATUS=:STATUS");
// adsQAS.
inline const QString kQASSql =
    QStringLiteral("select count(*) as RC from ") + kRuns + QStringLiteral(" where STATUS=:STATUS");
// adsS.
inline const QString kSSql =
    QStringLiteral("select count(*) as RC  from SCHEDULE where ENABLE_EXECUTION=:ENABLE_EXECUTION");
// adsToBeExecuted.
inline const QString kToBeExecutedSql = QStringLiteral(
    "select count(*) as RC  from SCHEDULE where ENABLE_EXECUTION=1 and START_AT>:START_AT");

// adsAgentStatus.
inline const QString kAgentStatusSql = QStringLiteral(
    "select * from NODE_STATUS where APPLICATION_NAME=:APPLICATION_NAME and "
    "NODE_NAME=:COMPUTER_NAME and APPLICATION_PLATFORM=:APPLICATION_PLATFORM");

}  // namespace tly::console
