// The schedule and statistics pages: the schedules with their objects, the
// execution statistics per object (the statement of the repository type's
// "11_sql.txt"), and the repository statistics and objects pages, which
// fetch their data themselves (ChartData.h). Each row of the first two leads
// to the run list of its object for the current month.
//
//   "/showschedule.html", "/showexecutionstatistics.html",
//   "/showrepositorystatistics.html", "/showrepositoryobjects.html"
#pragma once

#include <QDate>
#include <QString>

namespace tly {
class DbConnection;
}

namespace tly::console {

class TPageRegistry;

class TSchedulePages {
  public:
    // `today` gives the month of the rows' links.
    TSchedulePages(DbConnection& adc, const QDate& today);

    // The result table of the schedules.
    QString GetSchedule();
    // The result table of the statement in the file (read as ANSI text and
    // run unchanged). Throws TlyError when the file cannot be read.
    QString GetExecutionStatistics(const QString& sqlFileName);

    // A duration column of the statistics: rounded to hundredths (a half to
    // the even neighbour) and written in the shortest form with the system's
    // decimal separator: 3, 2.5, 12.35.
    static QString FormatStatisticsValue(double value);
    // The target of a row: the run list of the object, any status, this
    // month (from the first of the month to today).
    static QString RowTarget(const QString& objectId, const QDate& today);

    static void Register(TPageRegistry& pages);

  private:
    DbConnection& adc_;
    QDate today_;
};

// The whole text of a file as ANSI text. Throws TlyError "Cannot open file
// "<path>". <reason>" when it cannot be read.
QString ReadAnsiFile(const QString& fileName);

}  // namespace tly::console
