// A statement with named ":PARAM" parameters on a DbConnection, prepared once
// and executed as often as needed; a statement that returns rows is read
// forward with Next(). Field names match ignoring letter case.
#pragma once

#include "DbConnection.h"
#include "DbField.h"
#include "DbValueRef.h"
#include "OdbcStatement.h"
#include "SqlParameterText.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <vector>

namespace tly {

class DbQuery {
  public:
    explicit DbQuery(DbConnection& connection, const QString& sql = {});

    void SetSQL(const QString& sql);
    const QString& SQL() const { return sql_; }
    // Each parameter name once, in order of first appearance.
    const QStringList& ParamNames() const { return parsed_.names; }

    // Sets a parameter's value (kept for later executions). Throws TlyError
    // "Parameter '%s' not found" for a name the statement does not hold.
    void SetParam(const QString& name, const QVariant& value);
    void SetParams(const DbParams& params);

    // Runs the statement. Throws DbError for the driver's errors and TlyError
    // "No value given for parameter '%s'" for a parameter never set.
    void Execute();
    // Moves to the next row of the result; false after the last one (and for
    // a statement without a result).
    bool Next();
    // Moves to the next row as Next does, its values read in place with
    // ValueRef (DbValueRef.h) until the next row: Field() is not updated for
    // the values seen in place. For pages that write thousands of rows.
    bool NextInPlace();
    const DbValueRef& ValueRef(int index) const { return refs_.at(index); }
    void Close();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const DbField& Field(int index) const { return fields_.at(index); }
    // Throws TlyError "Field '%s' not found".
    const DbField& FieldByName(const QString& name) const;
    const DbField* FindField(const QString& name) const;
    // Rows changed by the last execution; -1 when the driver cannot tell.
    qint64 RowsAffected() const { return statement_.RowsAffected(); }

    // The values of the parameter markers, in order (for the dataset).
    std::vector<QVariant> MarkerValues() const;
    const std::vector<DbColumn>& Columns() const { return statement_.Columns(); }
    OdbcStatement& Statement() { return statement_; }

  private:
    OdbcStatement statement_;
    QString sql_;
    SqlParameterText parsed_;
    std::map<QString, QVariant> values_;  // by upper-cased name
    std::vector<DbField> fields_;
    std::vector<QVariant> row_;     // the row being read, kept between rows
    std::vector<DbValueRef> refs_;  // the row read in place
};

// Index of a field by name ignoring letter case; -1 when there is none.
template <typename Fields>
int IndexOfField(const Fields& fields, const QString& name) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].FieldName().compare(name, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace tly
