// The execution log pages: the runs of a period (optionally of one status
// and one object), the steps of one run, and the log file of a run or of a
// step. Runs are the rows of QUEUE and QUEUE_HISTORY read together, steps
// those of QUEUE_ACTIONS and QUEUE_ACTIONS_HISTORY; every value reaches the
// statements as a bound parameter.
//
//   "/showexecutionlog.html"            from, to, status, object_id
//   "/showexecutionlogdetails.html"     id (the run's QUEUE_ID)
//   "/showexecutionlogfile.html"        id (the run's QUEUE_ID)
//   "/showexecutionlogdetailsfile.html" id (the step's QUEUE_ACTIONS_ID)
//
// Log files are shown only from inside the configured log folder
// (LogFolder.h); any other path reads as "not found".
//
// One page holds at most so many rows, and a log page at most so many
// lines and characters: the rest is left out, and a last row says so and
// how to see it, so that a huge list or log file never makes a huge page.
// The pages are written to the client while their rows are read.
#pragma once

#include "LogFolder.h"
#include "ResultTable.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace tly {
class DbConnection;
}

namespace tly::console {

class TConsoleRequest;
class TPageRegistry;

// The request values of the run list, with their defaults applied.
struct TRunListRequest {
    static constexpr qint64 kAnyObject = -1000;

    QString status;  // one letter, "A" for any
    qint64 objectId = kAnyObject;
    QDateTime startDate;  // first instant of the period
    QDateTime endDate;    // first instant after the period

    // "from" and "to" ("YYYY-MM-DD"; empty or not a date: today) give the
    // whole days from the first to the last; "status" empty is "A";
    // "object_id" empty or not an integer is any object.
    static TRunListRequest Parse(const TConsoleRequest& request, const QDate& today);
};

// What one page of the execution log holds at most.
struct TExecutionLogLimits {
    int rows = 5000;                            // runs of a run list, steps of a run
    int logLines = 20000;                       // lines of a log file
    qsizetype logCharacters = 4 * 1024 * 1024;  // text of those lines
    qsizetype logLineBytes = 64 * 1024;         // bytes of one line; the rest is cut
};

class TExecutionLogPages {
  public:
    using Limits = TExecutionLogLimits;

    TExecutionLogPages(DbConnection& adc, QDateTime now, TLogFolder logFolder,
                       Limits limits = Limits{});

    // The result tables below, UTF-8: with a sink, rows go to it as they are
    // produced and the HTML returned is what is left.

    // The result table of the runs.
    QByteArray GetExecutionLog(const TRunListRequest& request, const TResultTable::Sink& sink = {});
    // "<b>Object Name: </b>" and the escaped OBJECT_NAME of the OBJECTS row
    // (empty name when there is none).
    QString GetObjectName(qint64 objectId);
    // The result table of the steps of a run.
    QByteArray GetExecutionLogDetails(qint64 runId, const TResultTable::Sink& sink = {});
    // LOG_FILE of a run; empty when there is no such run.
    QString GetLogFile(qint64 runId);
    // LOG_FILE of a step when it names a log file that can be shown, else
    // the log file of the step's run.
    QString GetLogDetFile(qint64 stepId);
    // The result table of the lines of a log file.
    QByteArray GetLogFile(const QString& path, const TResultTable::Sink& sink);
    QByteArray GetLogFile(const QString& path) { return GetLogFile(path, {}); }

    // "0" + the value read as an integer (an empty value is 0). Throws
    // TlyError "'<text>' is not a valid integer value".
    static qint64 ZeroPrefixedId(const QString& value);
    // The value as an integer. Throws TlyError as above.
    static qint64 RequiredId(const QString& value);

    // Registers the four pages.
    static void Register(TPageRegistry& pages);

    // The read buffer of the log file reader.
    static constexpr int kLogReadBuffer = 1048576;
    // What ends a line cut at the limit of its bytes.
    static inline const QString kCutLineMark = QStringLiteral(" [...]");

  private:
    DbConnection& adc_;
    QDateTime now_;
    TLogFolder logFolder_;
    Limits limits_;
};

}  // namespace tly::console
