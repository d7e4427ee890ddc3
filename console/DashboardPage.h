// The dashboard ("/index.html" and "/"): links to the run list of today,
// yesterday, this week and this month with the completed, failed and
// finished runs of each, the state of the execution agent, the running and
// pending runs, the enabled, disabled and due schedules, the parallel
// execution setting and the installed version.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace tly {
class DbConnection;
}

namespace tly::console {

class TMCDM;
class TPageRegistry;
class TPageTemplate;

class TDashboardPage {
  public:
    TDashboardPage(DbConnection& adc, QDateTime now);

    // Runs of a status that started from the first day's 00:00:00 up to,
    // not including, the 00:00:00 after the last day.
    qint64 GetStatistics(const QString& status, const QDate& firstDay, const QDate& lastDay);
    // Runs of a status over all dates.
    qint64 CountByStatus(const QString& status);
    qint64 GetSR() { return CountByStatus(QStringLiteral("R")); }
    qint64 GetSP() { return CountByStatus(QStringLiteral("P")); }
    qint64 GetScheduledTasks() { return CountSchedules(1); }
    qint64 GetDisabledTasks() { return CountSchedules(0); }
    // Enabled schedules whose START_AT is later than now.
    qint64 GetToBeExecuted();

    // Fills every token of the dashboard template (the agent's among them).
    void Fill(TPageTemplate& page, bool parallelExecution, const QString& installedVersion);

    static QString GetPE(bool parallelExecution) {
        return parallelExecution ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
    }

    static void Register(TPageRegistry& pages);

  private:
    qint64 CountSchedules(int enabled);
    // Fills the run, completed and failed tokens of one period.
    void FillPeriod(TPageTemplate& page, const QString& period, const QDate& first,
                    const QDate& last);

    DbConnection& adc_;
    QDateTime now_;
};

}  // namespace tly::console
