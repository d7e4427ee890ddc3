// A dataset over the rows of one statement, read whole when opened (a static
// cursor), with row updates: Edit or Insert, set fields, Post. A posted row
// is written with an UPDATE located by the row's key columns (an INSERT for a
// new row), a deleted row with a DELETE located the same way.
//
// The table is the one the statement selects from ("select ... from T
// [where|order|group ...]") unless SetTableName names it; the key columns are
// the table's primary key unless SetKeyFields names them. "Update Criteria"
// and "Update Resync" follow the provider properties of the same names:
// criteria 0 locates a row by its key only; 1 also by the old values of all
// columns, 2 (the default) by those of the changed columns (blobs are never
// compared); resync flag 4 re-reads a row after an update, 8 after an insert.
#pragma once

#include "DbConnection.h"
#include "DbField.h"
#include "DbQuery.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace tly {

class DbDataSet {
  public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit DbDataSet(DbConnection& connection);
    DbDataSet(const DbDataSet&) = delete;
    DbDataSet& operator=(const DbDataSet&) = delete;

    void SetSQL(const QString& sql);
    const QString& SQL() const { return sql_; }
    void SetParam(const QString& name, const QVariant& value);
    void SetParams(const DbParams& params);
    void SetTableName(const QString& table) { tableName_ = table; }
    void SetKeyFields(const QStringList& keys) { keyFields_ = keys; }
    // At most this many rows are read (0: all).
    void SetMaxRecords(int count) { maxRecords_ = count; }

    // Runs the statement and reads its rows; the fields are created anew.
    void Open();
    void Close();
    bool Active() const { return state_ != State::Inactive; }
    State GetState() const { return state_; }

    int RecordCount() const { return static_cast<int>(rows_.size()); }
    bool IsEmpty() const { return rows_.empty(); }
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    // 1-based number of the current row; 0 when there is none.
    int RecNo() const { return current_ + 1; }
    void First();
    void Next();
    void Prior();
    void Last();

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    DbField& Field(int index) { return fields_.at(index); }
    // Throws TlyError "Field '%s' not found".
    DbField& FieldByName(const QString& name);
    DbField* FindField(const QString& name);

    // Edit on an empty dataset inserts a row instead.
    void Edit();
    void Insert();
    void Append() { Insert(); }
    void Post();
    void Cancel();
    void Delete();

    void SetUpdateCriteria(int criteria) { updateCriteria_ = criteria; }
    int UpdateCriteria() const { return updateCriteria_; }
    void SetUpdateResync(int flags) { updateResync_ = flags; }
    int UpdateResync() const { return updateResync_; }

    // Event handlers: a new row was started (after its fields were cleared),
    // a row is about to be posted, the dataset was opened.
    std::function<void(DbDataSet&)> OnNewRecord;
    std::function<void(DbDataSet&)> BeforePost;
    std::function<void(DbDataSet&)> AfterOpen;

  private:
    void CheckActive() const;
    void CheckBrowseMode();
    void LoadCurrent();
    std::vector<QVariant> FieldValues() const;
    QString ResolveTable() const;
    QStringList ResolveKeys();
    void Resync();

    DbConnection& connection_;
    DbQuery query_;
    QString sql_;
    DbParams params_;
    QString tableName_;
    QStringList keyFields_;
    QStringList resolvedKeys_;
    int maxRecords_ = 0;
    std::vector<DbField> fields_;
    std::vector<std::vector<QVariant>> rows_;
    int current_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    State state_ = State::Inactive;
    std::vector<QVariant> original_;  // the row's values when Edit began
    int updateCriteria_ = 2;
    int updateResync_ = 1;
};

}  // namespace tly
