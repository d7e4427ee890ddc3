/*
 * Serves the schedule and statistics pages. Register ties four paths to handlers that load a
 * template and send it; the handlers of the first two also create a TSchedulePages for the
 * request, with the connection and today's date, and put its table into the template. GetSchedule
 * and GetExecutionStatistics each run a statement and turn its rows into a TResultTable, every row
 * linked through RowTarget. The other two handlers run no query.
 */
#include "SchedulePages.h"

#include "AnsiCodePage.h"
#include "Clock.h"
#include "ConsoleRequest.h"
#include "ConsoleResponse.h"
#include "DateLinks.h"
#include "DbConnection.h"
#include "DbQuery.h"
#include "DisplayText.h"
#include "MCDMUn.h"
#include "PageRegistry.h"
#include "PageTemplate.h"
#include "ResultTable.h"
#include "RowValues.h"
#include "TlyError.h"

#include <QFile>
#include <QLocale>

#include <cfenv>
#include <cmath>

namespace tly::console {
namespace {

// adsSchedule: the schedules whose object is in OBJECTS_TREE, with the
// fields that the page reads first, in the order it reads them.
const QString kScheduleSql = QStringLiteral(
    "select SCHEDULE.SCHEDULE_ID, OBJECTS_TREE.OBJECT_TYPE, OBJECTS_TREE.NAME, HOW_OFTEN, "
    "ENABLE_EXECUTION, USE_AGENT, COMPUTER_TO_EXECUTE_ON, APPLICATION_PLATFORM, "
    "NUMBER_OF_EXECUTIONS, START_AT, SCHEDULE.OBJECT_ID, SCHEDULE_COMMENTS, "
    "EXPECTED_EXECUTION_TIME, CREATED, CREATED_BY, CHANGED, CHANGED_BY, START_DATE, END_DATE, "
    "USE_END_DATE, EVERY, REPEAT_TASK, REPEAT_EVERY, REPEAT_TYPE, REPEAT_START, REPEAT_UNTIL, "
    "MON, TUE, WED, THU, FRI, SAT, SUN, JAN, FEB, MAR, APR, MAY, JUN, JUL, AUG, SEP, OCT, NOV, "
    "MONTHLY_TYPE, WEEK_DAY, DAY_NO from SCHEDULE, OBJECTS_TREE "
    "where SCHEDULE.OBJECT_ID = OBJECTS_TREE.OBJECT_ID");
// Positions in the select list of kScheduleSql, counted from 0: START_AT is 9 and
// SCHEDULE.OBJECT_ID is 10. A column inserted or moved among the first eleven must be changed here
// as well, or cells show the wrong field. The columns after them have no name here.
enum ScheduleField {
    fScheduleId,
    fObjectType,
    fName,
    fHowOften,
    fEnableExecution,
    fUseAgent,
    fComputerToExecuteOn,
    fApplicationPlatform,
    fNumberOfExecutions,
    fStartAt,
    fObjectId,
};

}  // namespace

QString ReadAnsiFile(const QString& fileName) {
    QFile file(fileName);
    // A file that cannot be opened ends in an exception, so the caller never runs an empty
    // statement in its place.
    if (!file.open(QIODevice::ReadOnly)) {
        throw TlyError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    }
    return FromAnsi(file.readAll());
}

TSchedulePages::TSchedulePages(DbConnection& adc, const QDate& today)
    : adc_(adc), today_(today) {}

QString TSchedulePages::RowTarget(const QString& objectId, const QDate& today) {
    // The text of GetML stands between the status and the object, and must therefore be parameters
    // without a leading or trailing "&". For object 42 the target ends in "&object_id=42".
    return QStringLiteral("showexecutionlog.html?status=A&") + GetML(today) +
           QStringLiteral("&object_id=") + objectId;
}

QString TSchedulePages::GetSchedule() {
    // Ten headings, in the order in which the loop adds its cells. A new column needs both a
    // heading and a cell at the same place.
    TResultTable table({{QStringLiteral("ID"), false},
                        {QStringLiteral("Type"), true},
                        {QStringLiteral("Name"), true},
                        {QStringLiteral("How Often"), true},
                        {QStringLiteral("Enabled"), true},
                        {QStringLiteral("Use Agent"), true},
                        {QStringLiteral("Computer to execute on"), true},
                        {QStringLiteral("Application Platform"), true},
                        {QStringLiteral("Number of executions"), true},
                        {QStringLiteral("Start At"), true}});
    DbQuery q(adc_, kScheduleSql);
    q.Execute();
    while (q.Next()) {
        // The object's ID serves only the link; the first cell shows the schedule's own ID, which
        // is a different number.
        table.BeginClickableRow(RowTarget(DisplayText(q.Field(fObjectId)), today_));
        table.PlainCell(DisplayText(q.Field(fScheduleId)));
        table.ImageCell(DisplayText(q.Field(fObjectType)));
        table.PlainCell(DisplayText(q.Field(fName)));
        table.PlainCell(DisplayText(q.Field(fHowOften)));
        // FlagOf turns an empty field into 0, so a missing flag is shown like one that is off.
        table.FlagCell(FlagOf(q.Field(fEnableExecution)));
        table.FlagCell(FlagOf(q.Field(fUseAgent)));
        table.PlainCell(DisplayText(q.Field(fComputerToExecuteOn)));
        table.PlainCell(DisplayText(q.Field(fApplicationPlatform)));
        table.RightCell(DisplayText(q.Field(fNumberOfExecutions)));
        // DateTimeText also reads a start time that the driver delivers as text, and shows the
        // text itself when it is no time.
        table.CentredCell(DateTimeText(q.Field(fStartAt)));
        table.EndRow();
    }
    q.Close();
    return table.Finish();
}

QString TSchedulePages::FormatStatisticsValue(double value) {
    // Hundredths, a half to the even neighbour (the default rounding mode).
    const int mode = std::fegetround();
    // The rounding mode belongs to the whole thread and nearbyint obeys it, so it is set for this
    // one step and then put back for other code.
    std::fesetround(FE_TONEAREST);
    // 2.125 becomes 212.5, rounds to the even 212 and gives 2.12; 2.375 becomes 237.5, rounds to
    // 238 and gives 2.38.
    const double rounded = std::nearbyint(value * 100.0) / 100.0;
    std::fesetround(mode);
    // The 'g' form drops trailing zeros, so 3.00 is written "3". From 1e15 on it switches to an
    // exponent.
    QString text = QString::number(rounded, 'g', 15);
    // QString::number writes a point whatever the locale, so the system's separator is put in
    // afterwards.
    return text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
}

QString TSchedulePages::GetExecutionStatistics(const QString& sqlFileName) {
    // Read first, so a file that cannot be read throws before any query is made.
    const QString sql = ReadAnsiFile(sqlFileName);
    // The headings are fixed while the columns come from the file, so its statement must select
    // eight columns in this order.
    TResultTable table({{QStringLiteral("Object ID"), true},
                        {QStringLiteral("Type"), true},
                        {QStringLiteral("Name"), true},
                        {QStringLiteral("Executution Duration Sec"), true},
                        {QStringLiteral("Average"), true},
                        {QStringLiteral("Minimum"), true},
                        {QStringLiteral("Maximum"), true},
                        {QStringLiteral("Number of executions"), true}});
    DbQuery q(adc_);
    q.SetSQL(sql);
    q.Execute();
    while (q.Next()) {
        // A result without columns gives an empty ID instead of a read past the end.
        const QString objectId = q.FieldCount() > 0 ? DisplayText(q.Field(0)) : QString();
        table.BeginClickableRow(RowTarget(objectId, today_));
        for (int column = 0; column < q.FieldCount(); ++column) {
            const DbField& field = q.Field(column);
            // Cells are chosen by position, not by column name: 0 is the ID, 1 the type's image, 3
            // to 7 are numbers, and 2 and anything from 8 on is plain text. The count in column 7
            // takes the same formatting, which leaves a whole number such as 12 unchanged.
            if (column == 0) {
                table.CentredCell(objectId);
            } else if (column == 1) {
                table.ImageCell(DisplayText(field));
            } else if (column >= 3 && column <= 7) {
                table.CentredCell(FormatStatisticsValue(field.AsFloat()));
            } else {
                table.PlainCell(DisplayText(field));
            }
        }
        table.EndRow();
    }
    q.Close();
    return table.Finish();
}

void TSchedulePages::Register(TPageRegistry& pages) {
    pages.Register(QStringLiteral("/showschedule.html"),
                   [](TMCDM& dm, const TConsoleRequest& request, TConsoleResponse& response) {
                       TPageTemplate page = dm.LoadTemplate(QStringLiteral("/showschedule.html"), request);
                       // The date is taken anew for each request, so the links move to the new
                       // month while the service keeps running.
                       page.ReplaceTable(TSchedulePages(dm.adc(), Now().date()).GetSchedule());
                       response.SendPage(page.Text());
                   });
    pages.Register(QStringLiteral("/showexecutionstatistics.html"),
                   [](TMCDM& dm, const TConsoleRequest& request, TConsoleResponse& response) {
                       TPageTemplate page =
                           dm.LoadTemplate(QStringLiteral("/showexecutionstatistics.html"), request);
                       // A TlyError from reading the file is not caught here; it leaves the
                       // handler before anything is sent.
                       page.ReplaceTable(
                           TSchedulePages(dm.adc(), Now().date())
                               .GetExecutionStatistics(dm.SqlFileName(QStringLiteral("11_sql.txt"))));
                       response.SendPage(page.Text());
                   });
    pages.Register(QStringLiteral("/showrepositorystatistics.html"),
                   [](TMCDM& dm, const TConsoleRequest& request, TConsoleResponse& response) {
                       TPageTemplate page =
                           dm.LoadTemplate(QStringLiteral("/showrepositorystatistics.html"), request);
                       page.ReplaceTable(QString());  // GetRepositiryStatistics builds no text
                       response.SendPage(page.Text());
                   });
    // The template is sent as loaded, with no ReplaceTable call.
    pages.Register(QStringLiteral("/showrepositoryobjects.html"),
                   [](TMCDM& dm, const TConsoleRequest& request, TConsoleResponse& response) {
                       response.SendPage(
                           dm.LoadTemplate(QStringLiteral("/showrepositoryobjects.html"), request).Text());
                   });
}

}  // namespace tly::console
