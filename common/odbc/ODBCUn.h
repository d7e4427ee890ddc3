// Run-time binding of the ODBC driver manager and the catalogue routines over
// it: installed drivers and data sources, SQL Server instances, databases,
// tables and procedures of any ODBC source, and the start-up choice of the
// SQL Server driver.
//
// Every routine but the binding returns true on success; on failure it
// returns false and replaces `error` with the failing call as written,
// " Failed:" and the diagnostic records of the handle concerned. Error texts
// never carry the value of a password item. The binding raises TlyError.
#pragma once

#include "ODBCHUn.h"

#include <QString>
#include <QStringList>

namespace tly {

// Loads the driver manager and binds its entry points, unless loaded.
void LoadODBC();
// Drops the process-wide binding; the library is freed once no handle that
// was allocated through it is alive.
void UnloadODBC();

// Loads the library, allocates an environment with ODBC 3 behaviour and a
// connection handle. The caller frees both with FreeODBCHandles.
bool AllocODBCHandles(SQLHENV& environment, SQLHDBC& connection, QString& error);
// Disconnects the connection and frees the connection and environment handles.
void FreeODBCHandles(SQLHENV environment, SQLHDBC connection);
// Allocates the handles and connects: through SQLDriverConnect when the text
// holds "DRIVER=" (a user and a password that are given are added to it as
// UID and PWD, unless it names its own), else SQLConnectW with the data
// source name. On failure nothing stays allocated.
bool ConnectODBCDsn(SQLHENV& environment, SQLHDBC& connection, const QString& dataSource,
                    QString& error, const QString& password, const QString& user);
// Allocates handles and connects to SQL Server with bulk copy enabled.
bool ConnectSqlServerBCP(const QString& user, const QString& password, const QString& database,
                         QString& error, SQLHDBC& connection, SQLHENV& environment,
                         const QString& server);

// Appends " <state> <message>" for each diagnostic record of the handle.
void GetODBCErrorText(SQLHANDLE handle, SQLSMALLINT handleType, QString& text);
// One information value of a connection as text.
QString GetODBCInfoString(SQLHDBC connection, SQLUSMALLINT infoType, QString& error);

bool GetODBCDrivers(QStringList& list, QString& error);
// Lists user and system data sources, then unloads the binding.
bool GetODBCDataSources(QStringList& list, QString& error);
bool GetSqlServerList(QStringList& list, QString& error);
bool GetSqlServerDatabases(const QString& server, const QString& user, const QString& password,
                           QString& error, QStringList& list);
// Appends (does not clear) the tables of a SQL Server database.
bool GetSqlServerTables(const QString& server, const QString& database, const QString& user,
                        bool includeViews, QString& error, QStringList& list,
                        const QString& password);
bool GetODBCTables(const QString& dataSource, const QString& user, const QString& password,
                   bool showSystemTables, QString& error, QStringList& list);
bool GetODBCTablesAnsi(const QString& dataSource, const QString& user, const QString& password,
                       bool showSystemTables, QString& error, QStringList& list);
bool GetODBCProcedures(const QString& dataSource, const QString& user, const QString& password,
                       QString& error, QStringList& list);

// Chooses the newest SQL Server ODBC driver installed ("DRIVER={...}",
// "DRIVER={SQL Server}" when none) and sets the OLE DB provider text. Raises
// when the driver manager cannot be loaded.
void DetectSqlServerDriver();
// The start-up of this unit: clears both texts and detects the driver. Every
// program that uses the ODBC routines calls it once at start.
void StartupODBC();

// The chosen driver clause and "Provider=SQLOLEDB.1"; empty before start-up.
QString SqlServerDriver();
QString SqlServerProvider();

// The server names of an SQLBrowseConnect result: the text between the first
// "{" and the next "}", read as a comma-separated list where blanks also
// separate items and double quotes group them.
QStringList ParseSqlServerBrowseResult(const QString& browseResult);

}  // namespace tly
