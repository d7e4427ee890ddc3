/*
 * Serves four console pages: the run list, the steps of one run, and the log file of a run or of a
 * step. Register ties each path to a function that reads the request values and returns a table
 * writer. The handler loads the template first, then StreamTablePage sends the text before the
 * table, the rows as they are produced and the text after it. The queries and the log file reading
 * happen inside the writer, while the request values are checked before it exists. Row, line and
 * character limits bound what one page can write, and a foot note says when something was left
 * out.
 */
#include "ExecutionLogPages.h"

#include "Clock.h"
#include "ConsoleRequest.h"
#include "ConsoleResponse.h"
#include "ConsoleStatements.h"
#include "DateLinks.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "DisplayText.h"
#include "HtmlText.h"
#include "MCDMUn.h"
#include "PageRegistry.h"
#include "ResultTable.h"
#include "RowValues.h"
#include "RunDuration.h"
#include "TlyError.h"

#include <QFile>

#include <algorithm>
#include <functional>
#include <optional>

namespace tly::console {
namespace {

// The fields of kRunFields, in order.
enum RunField {
    // These are column positions, used as indexes into the results of both kExecutionLogSql and
    // kLogSql. A field added to or moved in kRunFields has to change here at the same place, or
    // every later column shows its neighbour's value.
    rQueueId,
    rObjectId,
    rObjectType,
    rObjectName,
    rSubmited,
    rStarted,
    rFinished,
    rStatus,
    rAbortExecution,
    rUseAgent,
    rComputerName,
    rOsUser,
    rApplicationSubmitted,
    rApplicationExecuted,
    rApplicationExecutedPlatform,
};

// adsLog: one run.
const QString kLogSql = QStringLiteral("select ") + kRunFields + QStringLiteral(" from ") + kRuns +
                        QStringLiteral(" where QUEUE_ID=:QUEUE_ID");

// adsLogDet: the steps of one run.
const QString kStepColumns = QStringLiteral(
    "queue_actions_id, queue_id, parent_id, action_name, action_type, line_no, started, "
    "finished, status, errors, object_id, object_data, log_file, log_data, bad_records_file, "
    "bad_records_data");
// Both halves of the union use kStepColumns, since a union pairs columns by position. UNION ALL
// keeps duplicates, so a step present in both tables would be listed twice. The order by line_no
// also decides which steps remain when the row limit cuts the list.
const QString kLogDetSql =
    QStringLiteral(
        "select LINE_NO, ACTION_NAME, ACTION_TYPE, STARTED, FINISHED, STATUS, ERRORS, "
        "BAD_RECORDS_FILE, LOG_FILE, PARENT_ID, QUEUE_ID, QUEUE_ACTIONS_ID from (select ") +
    kStepColumns + QStringLiteral(" from QUEUE_ACTIONS union all select ") + kStepColumns +
    QStringLiteral(" from QUEUE_ACTIONS_HISTORY) A where QUEUE_ID=:QUEUE_ID  order by line_no");
// The positions follow the outer select of kLogDetSql, whose order differs from that of
// kStepColumns.
enum StepField {
    sLineNo,
    sActionName,
    sActionType,
    sStarted,
    sFinished,
    sStatus,
    sErrors,
    sBadRecordsFile,
    sLogFile,
    sParentId,
    sQueueId,
    sQueueActionsId,
};

const QString kObjectNameSql =
    QStringLiteral("select OBJECT_NAME from OBJECTS where OBJECT_ID=:OBJECT_ID");

// Looks in the current and the history table, so the caller need not know which of them holds the
// run.
const QString kRunLogFileSql = QStringLiteral(
    "select LOG_FILE from (select QUEUE_ID, LOG_FILE from QUEUE union all select QUEUE_ID, "
    "LOG_FILE from QUEUE_HISTORY) A where QUEUE_ID=:QUEUE_ID");

// QUEUE_ID comes first and LOG_FILE second, which GetLogDetFile relies on: it needs the run's id
// to fall back to the run's own log.
const QString kStepLogFileSql = QStringLiteral(
    "select QUEUE_ID, LOG_FILE from (select QUEUE_ACTIONS_ID, QUEUE_ID, LOG_FILE from "
    "QUEUE_ACTIONS union all select QUEUE_ACTIONS_ID, QUEUE_ID, LOG_FILE from "
    "QUEUE_ACTIONS_HISTORY) A where QUEUE_ACTIONS_ID=:QUEUE_ACTIONS_ID");

// The lists read their times as the dates and times of day they are, and
// convert them only to count durations (LocalWallClock.h): a local QDateTime
// for each value would make pages written side by side wait for each other.
void ReadWallClockTimes(DbQuery& q) {
    // Both callers switch this on before Execute, so that it already holds when the first row is
    // read.
    q.Statement().SetWallClockTimeStamps(true);
}

// The column positions are parameters because the same reading serves a run row (RunField) and a
// step row (StepField).
TRunTimes TimesOf(const DbQuery& q, int status, int started, int finished) {
    return {q.Field(status).AsString(), DateTimeOf(q.Field(started)),
            DateTimeOf(q.Field(finished))};
}

// The whole text has to be one decimal number that fits 64 bits. Empty text, "12a" and
// 9223372036854775808 all end in TBadRequest.
qint64 ParseInteger(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) {
        throw TBadRequest(QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
    return value;
}

// The lines of a log file as UTF-8 text: a line ends at LF, a CR before it
// is dropped (so CR LF and LF both end lines) and the end of the file ends
// the last one. A line longer than `maxLineBytes` keeps its first bytes and
// the rest is skipped as it is read, so that no line, however long, is held
// whole in memory.
class TLogLineReader {
  public:
    // A limit below 1 is raised to 1, so the room computed in Next can't become negative. A file
    // that can't be opened throws here, so a constructed reader has an open file.
    TLogLineReader(const QString& path, qsizetype maxLineBytes, qsizetype bufferSize)
        : file_(path),
          maxLineBytes_(std::max<qsizetype>(maxLineBytes, 1)),
          bufferSize_(bufferSize) {
        if (!file_.open(QIODevice::ReadOnly)) {
            throw TlyError(QStringLiteral("File open error"));
        }
    }

    // The next line; nullopt at the end of the file. `cut` says whether the
    // line was longer than the limit.
    std::optional<QString> Next(bool& cut) {
        // Collects one line over as many buffer refills as it takes. `any` tells a last line
        // without LF from the end of the file: "a\nb" gives "a", "b" and then nullopt, while "a\n"
        // gives "a" and then nullopt. An empty line is returned as empty text, not as the end.
        QByteArray line;
        cut = false;
        bool any = false;
        for (;;) {
            if (position_ == buffer_.size()) {
                buffer_ = file_.read(bufferSize_);
                position_ = 0;
                if (buffer_.isEmpty()) {
                    if (!any) {
                        return std::nullopt;
                    }
                    break;
                }
                // A UTF-8 byte order mark is skipped only at the very start of the file; otherwise
                // it would become part of the first line's type. The same bytes further on are
                // kept.
                if (first_) {
                    first_ = false;
                    if (buffer_.startsWith("\xEF\xBB\xBF")) {
                        position_ = 3;
                    }
                }
            }
            any = true;
            const qsizetype end = buffer_.indexOf('\n', position_);
            const qsizetype stop = end < 0 ? buffer_.size() : end;
            // With a limit of 5, the line "abcdefgh" has room for 5 of its 8 bytes, so "abcde" is
            // kept and `cut` is set. If the line goes on in the next buffer, the room is 0 and
            // nothing more is added, but the search for its LF continues.
            const qsizetype room = maxLineBytes_ - line.size();
            const qsizetype take = std::min(stop - position_, room);
            line.append(buffer_.constData() + position_, take);
            cut = cut || take < stop - position_;
            // Without an LF the buffer is used up and the loop refills it. With one, the next call
            // starts just after the LF.
            position_ = end < 0 ? buffer_.size() : end + 1;
            if (end >= 0) {
                break;
            }
        }
        // In a cut line a final CR is a byte from its middle, not part of the line end, so it
        // stays.
        if (line.endsWith('\r') && !cut) {
            line.chop(1);
        }
        // Decoding waits until the line is complete, because a multi-byte character may lie across
        // two buffers. A cut inside such a character leaves a replacement character before the
        // mark.
        QString text = QString::fromUtf8(line);
        if (cut) {
            text += TExecutionLogPages::kCutLineMark;
        }
        return text;
    }

  private:
    QFile file_;
    qsizetype maxLineBytes_;
    qsizetype bufferSize_;
    QByteArray buffer_;
    qsizetype position_ = 0;
    bool first_ = true;
};

// A log line: type TAB time TAB description.
struct LogLine {
    QString type;
    QString time;
    QString description;
};

// Only the first two tabs separate; later ones stay in the description. "E\t10:00\tdisk\tfull"
// gives "E", "10:00" and "disk\tfull". With a single tab the time is empty, and with no tab the
// whole line is the description, so no text is lost.
LogLine SplitLogLine(const QString& line) {
    const qsizetype first = line.indexOf(QLatin1Char('\t'));
    if (first < 0) {
        return {QString(), QString(), line};
    }
    const qsizetype second = line.indexOf(QLatin1Char('\t'), first + 1);
    if (second < 0) {
        return {line.left(first), QString(), line.mid(first + 1)};
    }
    return {line.left(first), line.mid(first + 1, second - first - 1), line.mid(second + 1)};
}

// A line without a type gets the Information image, which is also how GetLogFile marks its own
// first row.
void LogTypeCell(TResultTable& table, const QString& type) {
    if (type.isEmpty()) {
        table.ImageCell(QStringLiteral("Information"), QString());
    } else {
        table.ImageCell(type, type);
    }
}

// The time is taken once for each page object, so everything on a page that is still running is
// measured up to the same moment.
TExecutionLogPages PagesOf(TMCDM& dm) {
    return TExecutionLogPages(dm.adc(), Now(), TLogFolder::FromSettings());
}

// Writes a page's table, row by row through the sink; returns what is left.
using TTableWriter = std::function<QByteArray(const TResultTable::Sink& sink)>;

// Sends the page with the table that `table` writes in place of "#table",
// while the table is produced.
void StreamTablePage(const TPageTemplate& page, TConsoleResponse& response, TTableWriter table) {
    // The template and the table writer are captured by value, as the handler's own `page` is a
    // local variable that the response must not depend on.
    response.StreamPage([page, table = std::move(table)](const TConsoleResponse::Writer& write) {
        // A template without a place for the table is sent as it is, and the table writer isn't
        // called, so its queries don't run.
        const auto around = page.TextAroundTable();
        if (!around) {
            write(page.Text().toUtf8());
            return;
        }
        write(around->first.toUtf8());
        // The inner call sends rows through `write` as they come and returns the bytes still
        // unsent. These have to go out before the text after the table.
        write(table(write));
        write(around->second.toUtf8());
    });
}

// Registers the page of the template at `path`, its table streamed by the
// writer that `tableFor` makes from the request (after the template is
// loaded, as each page reads its own values).
void RegisterTablePage(
    TPageRegistry& pages, const QString& path,
    std::function<TTableWriter(TMCDM& dm, const TConsoleRequest& request)> tableFor) {
    pages.Register(path, [path, tableFor](TMCDM& dm, const TConsoleRequest& request,
                                          TConsoleResponse& response) {
        const TPageTemplate page = dm.LoadTemplate(path, request);
        // tableFor runs as an argument, before StreamTablePage is entered. An id that fails to
        // parse therefore throws while no part of the page has been handed to the response.
        StreamTablePage(page, response, tableFor(dm, request));
    });
}

}  // namespace

// Each day defaults to today on its own when it is missing or not a date. With from=2024-03-01 and
// to=2024-03-03 the period runs from 1 March 00:00 to 4 March 00:00, the end excluded. The two
// days are not put in order.
TRunListRequest TRunListRequest::Parse(const TConsoleRequest& request, const QDate& today) {
    TRunListRequest r;
    const QDate first = ParseRequestDay(request.Value(QStringLiteral("from"))).value_or(today);
    const QDate last = ParseRequestDay(request.Value(QStringLiteral("to"))).value_or(today);
    r.startDate = GetSD(first);
    r.endDate = DayEnd(last);
    r.status = request.Value(QStringLiteral("status"));
    if (r.status.isEmpty()) {
        r.status = QStringLiteral("A");
    }
    // Unlike the ids of the other pages, a missing or malformed object_id is no error here: it
    // means the runs of all objects.
    bool ok = false;
    const qint64 objectId = request.Value(QStringLiteral("object_id")).toLongLong(&ok, 10);
    r.objectId = ok ? objectId : kAnyObject;
    return r;
}

TExecutionLogPages::TExecutionLogPages(DbConnection& adc, QDateTime now, TLogFolder logFolder,
                                       Limits limits)
    : adc_(adc), now_(std::move(now)), logFolder_(std::move(logFolder)), limits_(limits) {}

QByteArray TExecutionLogPages::GetExecutionLog(const TRunListRequest& request,
                                               const TResultTable::Sink& sink) {
    // This flag governs the Type and Name headers here and their two cells in the row loop. Both
    // places must agree: a row has 16 cells for all objects and 14 for one, in the order of the
    // headers.
    const bool allObjects = request.objectId == TRunListRequest::kAnyObject;
    std::vector<TResultTable::Header> headers{{QStringLiteral("Queue ID"), true}};
    if (allObjects) {
        headers.push_back({QStringLiteral("Type"), true});
        headers.push_back({QStringLiteral("Name"), false});
    }
    for (const TResultTable::Header& header : std::initializer_list<TResultTable::Header>{
             {QStringLiteral("Submited"), true},
             {QStringLiteral("Started"), true},
             {QStringLiteral("Finished"), true},
             {QStringLiteral("Duration"), true},
             {QStringLiteral("Status"), true},
             {QStringLiteral("Abort Execution"), true},
             {QStringLiteral("Use Agent"), true},
             {QStringLiteral("Computer"), false},
             {QStringLiteral("User"), false},
             {QStringLiteral("Application Submitted"), true},
             {QStringLiteral("Application Executed"), true},
             {QStringLiteral("Platform"), false},
             {QStringLiteral("View Log"), true}}) {
        headers.push_back(header);
    }
    TResultTable table(headers);
    table.StreamTo(sink);

    DbQuery q(adc_, kExecutionLogSql);
    ReadWallClockTimes(q);
    // Status and object id are each bound under two parameter names. kAnyObject is passed on like
    // a real id, so leaving the object filter out is up to the statement.
    q.SetParams({{QStringLiteral("StartDate"), request.startDate},
                 {QStringLiteral("EndDate"), request.endDate},
                 {QStringLiteral("STATUS1"), request.status},
                 {QStringLiteral("STATUS2"), request.status},
                 {QStringLiteral("OBJECT_ID1"), request.objectId},
                 {QStringLiteral("OBJECT_ID2"), request.objectId}});
    q.Execute();
    int rows = 0;
    // The values are read where the driver wrote them (NextInPlace), and
    // numbers and times are written into one UTF-8 buffer: no QVariant or
    // text is made for each value of the thousands of rows.
    QByteArray id;
    // The two ids have buffers of their own because both are needed at once for the row's target,
    // and `id` again for the link in the last cell, after `text` has been overwritten many times.
    QByteArray objectId;
    QByteArray text;
    QString status;
    // Converted once before the loop, so the rows share one end for unfinished runs and no zone
    // conversion is repeated for it.
    const qint64 nowMs = now_.toMSecsSinceEpoch();
    // The returned view points into `text` and holds only until `text` is next changed, so each
    // value has to go into its cell before the next is fetched. resize(0) keeps the allocated
    // memory for the next value, which clear() would release.
    const auto valueOf = [&text](const DbValueRef& value) -> QByteArrayView {
        text.resize(0);
        AppendDisplayText(text, value);
        return text;
    };
    const auto plainCell = [&table, &valueOf](const DbValueRef& value) {
        if (value.kind == DbValueRef::Kind::Text) {
            table.PlainCell(value.text);
        } else {
            table.PlainCell(valueOf(value));
        }
    };
    const auto timeCell = [&table, &text](const DbValueRef& value) {
        text.resize(0);
        AppendDateTimeText(text, value);
        table.CentredCell(QByteArrayView(text));
    };
    while (q.NextInPlace()) {
        // The row over the limit is read but not written. With a limit of 100, the 101st row sets
        // the foot note, while a list of exactly 100 runs gets none.
        if (++rows > limits_.rows) {
            table.SetFootNote(
                QStringLiteral("Only the first %1 runs are shown; the later ones were left out. "
                               "Choose a shorter period, one status or one object to see them.")
                    .arg(limits_.rows));
            break;
        }
        id.resize(0);
        AppendDisplayText(id, q.ValueRef(rQueueId));
        objectId.resize(0);
        AppendDisplayText(objectId, q.ValueRef(rObjectId));
        table.BeginClickableRow({"showexecutionlogdetails.html?id=", id, "&object_id=", objectId});
        table.RightCell(QByteArrayView(id));
        if (allObjects) {
            table.ImageCell(valueOf(q.ValueRef(rObjectType)));
            plainCell(q.ValueRef(rObjectName));
        }
        timeCell(q.ValueRef(rSubmited));
        timeCell(q.ValueRef(rStarted));
        timeCell(q.ValueRef(rFinished));
        const DbValueRef& runStatus = q.ValueRef(rStatus);
        // `text` still holds the finish time here. Emptying it first leaves the duration cell
        // blank when RunDurationMs gives no value.
        text.resize(0);
        if (const std::optional<qint64> duration =
                RunDurationMs(TextOf(runStatus, status), InstantMsOf(q.ValueRef(rStarted)),
                              InstantMsOf(q.ValueRef(rFinished)), nowMs)) {
            AppendDuration(text, *duration);
        }
        table.CentredCell(QByteArrayView(text));
        table.ImageCell(valueOf(runStatus));
        table.FlagCell(FlagOf(q.ValueRef(rAbortExecution)));
        table.FlagCell(FlagOf(q.ValueRef(rUseAgent)));
        plainCell(q.ValueRef(rComputerName));
        plainCell(q.ValueRef(rOsUser));
        plainCell(q.ValueRef(rApplicationSubmitted));
        plainCell(q.ValueRef(rApplicationExecuted));
        plainCell(q.ValueRef(rApplicationExecutedPlatform));
        table.LinkCell({"showexecutionlogfile.html?id=", id});
        table.EndRow();
    }
    q.Close();
    return table.FinishUtf8();
}

// An unknown object still gets the heading, with an empty name. The name is escaped because it is
// placed directly into the page's markup.
QString TExecutionLogPages::GetObjectName(qint64 objectId) {
    DbQuery q(adc_, kObjectNameSql);
    q.SetParam(QStringLiteral("OBJECT_ID"), objectId);
    q.Execute();
    const QString name = q.Next() ? q.Field(0).AsString() : QString();
    q.Close();
    return QStringLiteral("<b>Object Name: </b>") + HtmlEscape(name);
}

QByteArray TExecutionLogPages::GetExecutionLogDetails(qint64 runId,
                                                      const TResultTable::Sink& sink) {
    // The run's own times are read first because CalcStepFields needs them for every step. If no
    // run has this id, `run` keeps its default values and the step query is still made. The block
    // ends the first query before the second starts.
    TRunTimes run;
    {
        DbQuery adsLog(adc_, kLogSql);
        ReadWallClockTimes(adsLog);
        adsLog.SetParam(QStringLiteral("QUEUE_ID"), runId);
        adsLog.Execute();
        if (adsLog.Next()) {
            run = TimesOf(adsLog, rStatus, rStarted, rFinished);
        }
        adsLog.Close();
    }

    TResultTable table({{QStringLiteral("Line No"), true},
                        {QStringLiteral("Action Name"), false},
                        {QStringLiteral("Action Type"), true},
                        {QStringLiteral("Submited"), true},
                        {QStringLiteral("Finished"), true},
                        {QStringLiteral("Status"), true},
                        {QStringLiteral("Errors"), true},
                        {QStringLiteral("Duration"), true},
                        {QStringLiteral("Percentage"), true},
                        {QStringLiteral("View Log"), true}});
    table.StreamTo(sink);
    DbQuery q(adc_, kLogDetSql);
    ReadWallClockTimes(q);
    q.SetParam(QStringLiteral("QUEUE_ID"), runId);
    q.Execute();
    int rows = 0;
    while (q.Next()) {
        // Counts as the run list does: one row beyond the limit is fetched, only to learn that
        // something is left out.
        if (++rows > limits_.rows) {
            table.SetFootNote(QStringLiteral("Only the first %1 steps are shown; the later ones "
                                             "were left out.")
                                  .arg(limits_.rows));
            break;
        }
        const QString stepId = DisplayText(q.Field(sQueueActionsId));
        const QString target = QStringLiteral("showexecutionlogdetailsfile.html?id=") + stepId;
        const TCalcFields calc =
            CalcStepFields(TimesOf(q, sStatus, sStarted, sFinished), run, now_);
        table.BeginClickableRow(target);
        table.RightCell(DisplayText(q.Field(sLineNo)));
        table.PlainCell(DisplayText(q.Field(sActionName)));
        table.ImageCell(DisplayText(q.Field(sActionType)));
        table.CentredCell(DateTimeText(q.Field(sStarted)));
        table.CentredCell(DateTimeText(q.Field(sFinished)));
        table.ImageCell(DisplayText(q.Field(sStatus)));
        table.CentredCell(DisplayText(q.Field(sErrors)));
        table.CentredCell(calc.duration);
        table.CentredCell(FormatPercentage(calc.percentage));
        table.LinkCell(target);
        table.EndRow();
    }
    q.Close();
    return table.FinishUtf8();
}

// A run without a row gives an empty path, which the overload that writes the table then has to
// resolve like any other.
QString TExecutionLogPages::GetLogFile(qint64 runId) {
    DbQuery q(adc_, kRunLogFileSql);
    q.SetParam(QStringLiteral("QUEUE_ID"), runId);
    q.Execute();
    const QString path = q.Next() ? q.Field(0).AsString() : QString();
    q.Close();
    return path;
}

// Prefers the step's own log and takes the run's log when the log folder doesn't resolve the
// step's path. An unknown step leaves the run id at 0 and the path empty. The path is returned as
// stored, since the table writer resolves it again itself.
QString TExecutionLogPages::GetLogDetFile(qint64 stepId) {
    DbQuery q(adc_, kStepLogFileSql);
    q.SetParam(QStringLiteral("QUEUE_ACTIONS_ID"), stepId);
    q.Execute();
    qint64 runId = 0;
    QString path;
    if (q.Next()) {
        runId = IntegerOf(q.Field(0), 0);
        path = q.Field(1).AsString();
    }
    q.Close();
    if (logFolder_.Resolve(path)) {
        return path;
    }
    return GetLogFile(runId);
}

QByteArray TExecutionLogPages::GetLogFile(const QString& path, const TResultTable::Sink& sink) {
    TResultTable table({{QStringLiteral("Line No"), true},
                        {QStringLiteral("Type"), true},
                        {QStringLiteral("Time"), true},
                        {QStringLiteral("Description"), false}});
    table.StreamTo(sink);
    const QString nowText = DisplayDateTime(now_);
    const std::optional<QString> file = logFolder_.Resolve(path);
    // Row 1 belongs to the page, not to the file: it shows the path as stored and the current
    // time, and says when the path was not resolved. It is written in either case, so the table is
    // never empty.
    table.BeginRow();
    table.RightCell(QStringLiteral("1"));
    LogTypeCell(table, QString());
    table.CentredCell(nowText);
    table.PlainCell(QStringLiteral("Log: ") + path +
                    (file ? QString() : QStringLiteral(" not found")));
    table.EndRow();
    if (!file) {
        return table.FinishUtf8();
    }
    // An exception in here keeps the rows already written, and the table is still finished below.
    // If the file can't be opened, only the first row remains.
    try {
        TLogLineReader reader(*file, limits_.logLineBytes, kLogReadBuffer);
        int number = 1;
        qsizetype characters = 0;
        bool cut = false;
        while (const std::optional<QString> read = reader.Next(cut)) {
            const QString& text = *read;
            characters += text.size();
            // `number` starts at 1 for the page's own row, so number - 1 is the count of file
            // lines already written. With a limit of 3, the first three get the numbers 2 to 4,
            // and a fourth is read but replaced by the foot note. The character count already
            // includes the line at hand, so a line that would pass the limit is left out whole.
            if (number - 1 >= limits_.logLines || characters > limits_.logCharacters) {
                table.SetFootNote(
                    QStringLiteral("Only the first %1 lines of the log file are shown (at most "
                                   "%2 lines and %3 characters); the rest was left out. Read "
                                   "the file itself on the server to see it all.")
                        .arg(number - 1)
                        .arg(limits_.logLines)
                        .arg(limits_.logCharacters));
                break;
            }
            const LogLine line = SplitLogLine(text);
            table.BeginRow();
            table.RightCell(QString::number(++number));
            LogTypeCell(table, line.type);
            table.CentredCell(line.time);
            table.PlainCell(line.description);
            table.EndRow();
        }
    } catch (const std::exception&) {
        // A read error ends the lines at the last complete one.
    }
    return table.FinishUtf8();
}

// The leading zero turns a missing id into 0 instead of an error: "" becomes "0" and "12" becomes
// "012", which is 12. A sign no longer parses, so "-5" becomes "0-5" and is rejected.
qint64 TExecutionLogPages::ZeroPrefixedId(const QString& value) {
    return ParseInteger(QLatin1Char('0') + value);
}

// Here an empty value is rejected, and a negative number is accepted.
qint64 TExecutionLogPages::RequiredId(const QString& value) {
    return ParseInteger(value);
}

void TExecutionLogPages::Register(TPageRegistry& pages) {
    RegisterTablePage(pages, QStringLiteral("/showexecutionlog.html"),
                      [](TMCDM& dm, const TConsoleRequest& request) -> TTableWriter {
                          const TRunListRequest r = TRunListRequest::Parse(request, Now().date());
                          // The writer owns its page object, and std::function requires it to be
                          // copyable. `mutable` is needed because the page methods are not const.
                          return [pages = PagesOf(dm), r](const TResultTable::Sink& sink) mutable {
                              // A list for one object has no Name column, so its name goes out as
                              // a heading, which must be sent before the table.
                              if (r.objectId != TRunListRequest::kAnyObject) {
                                  sink(pages.GetObjectName(r.objectId).toUtf8());
                              }
                              return pages.GetExecutionLog(r, sink);
                          };
                      });
    RegisterTablePage(pages, QStringLiteral("/showexecutionlogdetails.html"),
                      [](TMCDM& dm, const TConsoleRequest& request) -> TTableWriter {
                          const qint64 id = ZeroPrefixedId(request.Value(QStringLiteral("id")));
                          return [pages = PagesOf(dm), id](const TResultTable::Sink& sink) mutable {
                              return pages.GetExecutionLogDetails(id, sink);
                          };
                      });
    RegisterTablePage(pages, QStringLiteral("/showexecutionlogfile.html"),
                      [](TMCDM& dm, const TConsoleRequest& request) -> TTableWriter {
                          const qint64 id = ZeroPrefixedId(request.Value(QStringLiteral("id")));
                          return [pages = PagesOf(dm), id](const TResultTable::Sink& sink) mutable {
                              // The argument type picks the overload: the inner call looks up the
                              // path for the run id, the outer one writes that file's table.
                              return pages.GetLogFile(pages.GetLogFile(id), sink);
                          };
                      });
    RegisterTablePage(pages, QStringLiteral("/showexecutionlogdetailsfile.html"),
                      [](TMCDM& dm, const TConsoleRequest& request) -> TTableWriter {
                          // A missing id is a bad request on this page, whereas the two pages
                          // above read it as 0.
                          const qint64 id = RequiredId(request.Value(QStringLiteral("id")));
                          return [pages = PagesOf(dm), id](const TResultTable::Sink& sink) mutable {
                              return pages.GetLogFile(pages.GetLogDetFile(id), sink);
                          };
                      });
}

}  // namespace tly::console
