// TMDMParent: the console's repository base data module. It owns the
// repository connection `adc`, the registration of this computer in NODES
// and of the console in NODE_STATUS (shared with the services,
// RepositoryRegistration.h), the identifier generator, the reading of saved
// connections from CONNECTIONS, and the generic datasets that statement
// routines open for calling code.
//
// Every method runs on the calling thread; the console calls them under its
// data module's lock. Database errors propagate unchanged.
#pragma once

#include "DataAccessOptions.h"
#include "DbConnection.h"
#include "DbDataSet.h"
#include "RepositoryRegistration.h"
#include "TlyTypes.h"

#include <QString>

#include <cstdint>

namespace tly::console {

class TMDMParent {
  public:
    // ID_TYPE of SQL_EXECUTION_HISTORY rows.
    static constexpr std::int32_t kSqlExecutionHistoryIdType = 10;

    // The registration of the running program: this computer, its
    // application name, platform text, version texts and user.
    static TApplicationRegistration ThisProgram();

    explicit TMDMParent(TApplicationRegistration application);
    virtual ~TMDMParent();
    TMDMParent(const TMDMParent&) = delete;
    TMDMParent& operator=(const TMDMParent&) = delete;

    DbConnection& adc() { return adc_; }
    const TApplicationRegistration& Application() const { return registration_.Application(); }

    // Registration (the console calls them in this order after connecting).
    void UpdateNode();
    void UpdateApplication();
    void UpdateApplicationDisconnect();
    // The next identifier of one ID_TYPE (RepositoryRegistration.h).
    std::int32_t GetID(std::int32_t idType);

    // Saved connections: `adsGetDB` on the CONNECTIONS rows of an OBJECT_ID;
    // the first of them as a connection record (RDelimiter a line feed,
    // RQuote empty, ConnectionID its OBJECT_ID or 0) and as a connection
    // string.
    void GetDatabase(std::int32_t databaseId);
    TReaderConnection GetConnection(std::int32_t databaseId);
    QString GetConnectionString(std::int32_t databaseId);

    // Statement routines: open `adsBuffer` or `adsSave` on a statement of the
    // calling code and move to its first row; DeleteData deletes every row
    // that the statement returns.
    void SetAdsBufferSQL(const QString& sql);
    void SetAdsSaveSQL(const QString& sql);
    void DeleteData(const QString& sql);

    // Connects `adc` and keeps the connection string and options for the
    // reconnect after a restore.
    void ConnectRepository(const QString& connectionString, const DataAccessOptions& options);

    // Whole-repository operations on the connected repository (TBackupDM):
    // backup into an archive, restore from one (then this computer's and
    // program's registration again and a reconnect), partial clearing. Each
    // returns whether it succeeded; its texts go to BackupStatus, its
    // progress to BackupProgress.
    bool ExportRepositoryToFile(const QString& fileName);
    bool ImportRepository(const QString& fileName);
    bool ClearRepository();
    // Receive the backup module's status texts and progress reports and pass
    // them to the handlers below when a caller set them (the console does
    // not: it shows none of them).
    void BackupStatus(const QString& text);
    void BackupProgress(const TStatusInfo& value, bool& stopLoad);
    TWriteData OnBackupStatus;
    TProgresEvent OnBackupProgress;

    DbDataSet& adsGetDB() { return adsGetDB_; }
    DbDataSet& adsBuffer() { return adsBuffer_; }
    DbDataSet& adsSave() { return adsSave_; }

    // Dataset handlers of the repository rows: change stamps before a post,
    // creation stamps on a new row, and for SQL_EXECUTION_HISTORY also a new
    // SQL_EXECUTION_HISTORY_ID.
    static void adsConnectionsBeforePost(DbDataSet& dataSet);
    static void adsConnectionsNewRecord(DbDataSet& dataSet);
    void adsSqlBufferNewRecord(DbDataSet& dataSet);

  protected:
    TRepositoryRegistration& Registration() { return registration_; }

    DbConnection adc_;

  private:
    TRepositoryRegistration registration_;
    DbDataSet adsGetDB_;
    DbDataSet adsBuffer_;
    DbDataSet adsSave_;
    QString repositoryConnectionString_;  // a secret: never log it
    DataAccessOptions repositoryOptions_;
};

}  // namespace tly::console
