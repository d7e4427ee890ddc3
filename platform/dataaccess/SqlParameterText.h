// Statements with named parameters (":NAME") turned into ODBC statements with
// "?" markers. Quoted texts and names ('...', "..."), comments (-- and /* */)
// and "::" (a type cast) are left as they are.
#pragma once

#include <QString>
#include <QStringList>

namespace tly {

struct SqlParameterText {
    QString odbcSql;      // the statement with a "?" for each parameter
    QStringList markers;  // the parameter name of each "?", in order
    QStringList names;    // each name once, in order of first appearance

    static SqlParameterText Parse(const QString& sql);
};

}  // namespace tly
