// The lister data module: what a connection described by a connection record
// can reach (the databases of a server, the mailboxes of an IMAP4 account,
// the tables, views or procedures of a source) and a one-time connection test.
//
// Errors of the sources are raised as TlyError with their own text; the
// password of the record never appears in a raised text. Names taken from a
// catalogue reach this module's SQL only as bound parameters, and come out
// quoted for the source kind (QuoteTableName).
#pragma once

#include "TlyToolsUNI.h"
#include "TlyTypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace tly {

// How a name is written in a table list: for MySQL always in back-quotes;
// otherwise with a blank, a character outside [A-Za-z0-9_] or when a
// reserved word, in "[...]" for Jet/ACE providers and double quotes
// otherwise; any other name in double quotes for SQLite and unchanged for the
// other kinds. The closing quote character inside a name is doubled.
QString QuoteTableName(const QString& name, TDataSourceType kind, bool jetOrAce);

// A ";"-separated list split strictly at ";": names keep their blanks; empty
// items (an empty text, a trailing ";") give no name.
QStringList SplitDelimitedList(const QString& text);

class TimpDM {
  public:
    // A connector that lists the tables of its kind of source; raises on
    // failure.
    using TableLister = std::function<QStringList(const TReaderConnection&)>;

    TimpDM();
    TimpDM(const TimpDM&) = delete;
    TimpDM& operator=(const TimpDM&) = delete;

    // Puts the lister of a connector kind in place (or replaces it). dsJDBC,
    // dsSalesForce, dsODATA, dsGoogleSpreadsheet and dsSlemma have one from
    // the start (the last two use the process-wide web modules, and raise
    // while those are not started).
    void SetTableLister(TDataSourceType kind, TableLister lister);

    // The databases of a MySQL or PostgreSQL server, of a SQL Server, the
    // fixed resource names of dsBrightPearl, the mailboxes of an IMAP4
    // account. False with Error set when SQL Server's listing failed; the
    // other failures raise. Other kinds leave the list unchanged.
    bool GetListOfDataBasesR(const TReaderConnection& C, QStringList& aList, QString& Error);

    // The servers or data sources of one kind (compared exactly): "ODBC" the
    // ODBC data source names, "SQL SERVER" the process-wide SqlServerList
    // (filled by the first call that finds it empty), "ORACLE" the TNS
    // aliases in file order, "BDE" nothing (no such engine here); any other
    // kind nothing. The list is cleared first; an unreadable alias file
    // raises.
    void GetServersList(const QString& TargetType, QStringList& ServersList);

    // BDE is not available on this platform: always raises.
    void GetBDEParameters(const TReaderConnection& C, QStringList& Parameters);

    // The tables (procedures when C.TableType is ttStoredProcedure) of a
    // connection, one name per item.
    void GetTablesListR(const TReaderConnection& C, QStringList& TablesList, bool ShowSystemTables,
                        bool ShowViews);

    // Opens the source once and closes it again; raises when it cannot.
    void TestRConnection(const TReaderConnection& C);

    // The Oracle query of the user's tables and, when showViews, views
    // (lines 1 and 4 comment the views part out otherwise), and the query
    // of the user's procedures.
    static QString OracleTablesQuery(bool showViews);
    static QString OracleProceduresQuery();

    TUniConnection uc;

  private:
    void ListUniSource(const TReaderConnection& c, QStringList& list, bool procedures);
    static void ListOracle(const TReaderConnection& c, QStringList& list, bool procedures,
                           bool showViews);
    static void ListOleDb(const TReaderConnection& c, QStringList& list, bool procedures,
                          bool showSystemTables, bool showViews);
    static void ListImapMailboxes(const TReaderConnection& c, QStringList& list);

    std::map<TDataSourceType, TableLister> listers_;
};

}  // namespace tly
