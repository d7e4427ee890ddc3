// Rows that the execution agent and the product's other programs would
// write into a test repository: runs and their steps (queue or history),
// objects, schedules and the agent's NODE_STATUS row. Every value is bound.
#pragma once

#include "DbConnection.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tly::test {
class TestRepository;
}

namespace tly::console::test {

struct TRunRow {
    qint64 queueId = 0;
    qint64 objectId = 0;
    qint64 objectType = 300;
    QString objectName;
    QString status = QStringLiteral("C");
    QDateTime submited;
    QDateTime started;
    QDateTime finished;
    QString logFile;
    int abortExecution = 0;
    int useAgent = 1;
    QString computerName = QStringLiteral("NODE1");
    QString osUser = QStringLiteral("etl");
    bool history = false;  // QUEUE_HISTORY instead of QUEUE
};

struct TStepRow {
    qint64 stepId = 0;
    qint64 queueId = 0;
    qint64 lineNo = 1;
    QString actionName;
    qint64 actionType = 300;
    QString status = QStringLiteral("C");
    QDateTime started;
    QDateTime finished;
    int errors = 0;
    QString logFile;
    bool history = false;  // QUEUE_ACTIONS_HISTORY instead of QUEUE_ACTIONS
};

struct TScheduleRow {
    qint64 scheduleId = 0;
    qint64 objectId = 0;
    int enabled = 1;
    int useAgent = 1;
    QDateTime startAt;
    QString howOften = QStringLiteral("Daily");
    QString computer = QStringLiteral("NODE1");
    qint64 executions = 0;
};

class TRepositoryRows {
  public:
    explicit TRepositoryRows(const tly::test::TestRepository& repository);

    void AddRun(const TRunRow& run);
    void AddStep(const TStepRow& step);
    // An OBJECTS row and its OBJECTS_TREE row.
    void AddObject(qint64 objectId, qint64 parentId, qint64 type, const QString& name);
    void AddSchedule(const TScheduleRow& schedule);
    // The agent's (or another program's) NODE_STATUS row.
    void AddNodeStatus(const QString& node, const QString& application, const QDateTime& started,
                       const QDateTime& shutDown, const QDateTime& lastBeat);
    void Execute(const QString& sql, const DbParams& params = {});

    DbConnection& Connection() { return connection_; }

  private:
    QString decColumn_;
    DbConnection connection_;
};

}  // namespace tly::console::test
