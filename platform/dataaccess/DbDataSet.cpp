/*
 * Keeps the result of one statement in memory and writes changes to single rows back as SQL. Open
 * copies the query's rows into rows_ and closes the query, so moving about touches only current_
 * and the eof_/bof_ flags, and LoadCurrent copies the row at current_ into fields_. Edits live in
 * fields_ until Post builds an INSERT or UPDATE from the modified ones; rows_ changes only after
 * the server has accepted the statement. state_ decides which calls are allowed, and a move or an
 * Insert during a pending edit posts that edit first.
 */
#include "DbDataSet.h"

#include "DbError.h"
#include "OdbcStatement.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QRegularExpression>

namespace tly {

namespace {

QString Quoted(const QString& name) {
    return QuoteIdentifier(name);
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

DbDataSet::DbDataSet(DbConnection& connection) : connection_(connection), query_(connection) {}

// Parameters and derived keys belong to the old statement and are dropped with it; a table name or
// key fields set by the caller stay in force.
void DbDataSet::SetSQL(const QString& sql) {
    if (Active()) {
        Close();
    }
    sql_ = sql;
    params_.clear();
    resolvedKeys_.clear();
}

// Replaces the value of a name already present, ignoring letter case, so params_ holds one entry
// per name. A new value reaches the query at the next Open.
void DbDataSet::SetParam(const QString& name, const QVariant& value) {
    for (auto& [known, known_value] : params_) {
        if (SameName(known, name)) {
            known_value = value;
            return;
        }
    }
    params_.emplace_back(name, value);
}

void DbDataSet::SetParams(const DbParams& params) {
    for (const auto& [name, value] : params) {
        SetParam(name, value);
    }
}

void DbDataSet::CheckActive() const {
    if (!Active()) {
        throw TlyError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

// Closes first, so a statement that fails leaves the dataset inactive and empty rather than
// showing old rows.
void DbDataSet::Open() {
    Close();
    if (query_.SQL() != sql_) {
        query_.SetSQL(sql_);
    }
    query_.SetParams(params_);
    query_.Execute();
    fields_.clear();
    rows_.clear();
    for (const DbColumn& column : query_.Columns()) {
        fields_.emplace_back(column.name, column.type, column.sqlType, this);
    }
    std::vector<QVariant> row;
    // The limit is tested before the next fetch: with maxRecords_ 2 the loop ends once two rows
    // are stored, without asking for a third.
    while (maxRecords_ <= 0 || static_cast<int>(rows_.size()) < maxRecords_) {
        if (!query_.Next()) {
            break;
        }
        row.clear();
        for (int i = 0; i < query_.FieldCount(); ++i) {
            row.push_back(query_.Field(i).Value());
        }
        rows_.push_back(row);
    }
    query_.Close();
    // Must precede First, which throws on an inactive dataset. AfterOpen comes last, so its
    // handler finds the first row loaded.
    state_ = State::Browse;
    First();
    if (AfterOpen) {
        AfterOpen(*this);
    }
}

// Clearing fields_ destroys the field objects: references and pointers from Field, FieldByName or
// FindField must not be kept across Close or Open.
void DbDataSet::Close() {
    query_.Close();
    state_ = State::Inactive;
    fields_.clear();
    rows_.clear();
    original_.clear();
    current_ = -1;
    eof_ = true;
    bof_ = true;
}

// With no current row (current_ is -1) the fields stay in place but are set to null.
void DbDataSet::LoadCurrent() {
    for (size_t i = 0; i < fields_.size(); ++i) {
        fields_[i].Load(current_ >= 0 ? rows_[current_][i] : QVariant());
    }
}

// Since this may post, a move can throw the errors of Post. The dataset then stays on its row,
// still in Edit or Insert.
void DbDataSet::CheckBrowseMode() {
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert) {
        Post();
    }
}

void DbDataSet::First() {
    CheckBrowseMode();
    current_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    LoadCurrent();
}

// Stepping past the end keeps the last row current and only sets eof_. With two rows, First gives
// index 0, the first Next index 1 with eof_ still false, and the second Next leaves index 1 and
// sets eof_, which ends a loop on Eof.
void DbDataSet::Next() {
    CheckBrowseMode();
    if (current_ + 1 < static_cast<int>(rows_.size())) {
        ++current_;
        eof_ = false;
        LoadCurrent();
    } else {
        eof_ = true;
    }
    bof_ = false;
}

void DbDataSet::Prior() {
    CheckBrowseMode();
    if (current_ > 0) {
        --current_;
        bof_ = false;
        LoadCurrent();
    } else {
        bof_ = true;
    }
    eof_ = false;
}

void DbDataSet::Last() {
    CheckBrowseMode();
    current_ = static_cast<int>(rows_.size()) - 1;
    eof_ = true;
    bof_ = rows_.empty();
    LoadCurrent();
}

DbField* DbDataSet::FindField(const QString& name) {
    const int index = IndexOfField(fields_, name);
    return index < 0 ? nullptr : &fields_[index];
}

DbField& DbDataSet::FieldByName(const QString& name) {
    DbField* field = FindField(name);
    if (!field) {
        throw TlyError(QStringLiteral("Field '%1' not found").arg(name));
    }
    return *field;
}

// A second call during an edit returns early, so original_ keeps the values from before the first
// change; Post needs them to locate the row.
void DbDataSet::Edit() {
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert) {
        return;
    }
    if (rows_.empty()) {
        Insert();
        return;
    }
    original_ = rows_[current_];
    LoadCurrent();
    state_ = State::Edit;
}

// rows_ and current_ stay untouched until Post, which lets Cancel return to the row that was
// current. OnNewRecord runs once the state is Insert, so values it sets belong to the new row.
void DbDataSet::Insert() {
    CheckBrowseMode();
    for (DbField& field : fields_) {
        field.Load(QVariant());
    }
    original_.clear();
    state_ = State::Insert;
    if (OnNewRecord) {
        OnNewRecord(*this);
    }
}

void DbDataSet::Cancel() {
    if (state_ == State::Edit || state_ == State::Insert) {
        state_ = State::Browse;
        LoadCurrent();
    }
}

std::vector<QVariant> DbDataSet::FieldValues() const {
    std::vector<QVariant> values;
    values.reserve(fields_.size());
    for (const DbField& field : fields_) {
        values.push_back(field.Value());
    }
    return values;
}

// Returns the name ready to be placed in SQL. The pattern needs WHERE, ORDER, GROUP or the end of
// the text right after the table: "select A from T where B = 1" gives T, while "select A from T,
// U" does not match and throws.
QString DbDataSet::ResolveTable() const {
    if (!tableName_.isEmpty()) {
        return Quoted(tableName_);
    }
    static const QRegularExpression single(
        QStringLiteral("^\\s*select\\s.+?\\sfrom\\s+([A-Za-z_][A-Za-z0-9_$#]*|\"[^\"]+\")\\s*"
                       "(?:where\\b|order\\b|group\\b|$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = single.match(sql_);
    if (!match.hasMatch()) {
        throw DbError(
            QStringLiteral("Insufficient base table information for updating or "
                           "refreshing."));
    }
    return match.captured(1);  // as written in the statement
}

// Keys set by the caller win; otherwise the primary key is looked up once and cached until SetSQL.
QStringList DbDataSet::ResolveKeys() {
    if (!keyFields_.isEmpty()) {
        return keyFields_;
    }
    if (resolvedKeys_.isEmpty()) {
        QString table = tableName_;
        if (table.isEmpty()) {
            table = ResolveTable();
            // The key lookup takes the bare name, so the quotes around a name taken from the
            // statement are removed.
            if (table.startsWith(QLatin1Char('"'))) {
                table = table.mid(1, table.size() - 2)
                            .replace(QStringLiteral("\"\""), QStringLiteral("\""));
            }
        }
        OdbcStatement statement(&connection_);
        resolvedKeys_ = statement.PrimaryKeys(table);
    }
    if (resolvedKeys_.isEmpty()) {
        throw DbError(
            QStringLiteral("Insufficient key column information for updating or refreshing."));
    }
    // Key values are taken from the rows read, so each key column must be among the selected ones:
    // "select NAME from T" with primary key ID throws here.
    for (const QString& key : resolvedKeys_) {
        if (IndexOfField(fields_, key) < 0) {
            throw DbError(
                QStringLiteral("Insufficient key column information for updating or refreshing."));
        }
    }
    return resolvedKeys_;
}

// An error before the row is stored leaves the state at Edit or Insert with the fields intact, so
// the caller can correct and post again or Cancel.
void DbDataSet::Post() {
    CheckActive();
    if (state_ != State::Edit && state_ != State::Insert) {
        return;
    }
    // Runs before any field is read, so values the handler changes are written too.
    if (BeforePost) {
        BeforePost(*this);
    }
    const QString table = ResolveTable();
    OdbcStatement statement(&connection_);
    std::vector<QVariant> values;
    if (state_ == State::Insert) {
        QStringList columns;
        QStringList markers;
        for (const DbField& field : fields_) {
            // Only fields that were set are named, which leaves the others to the column defaults
            // of the table.
            if (field.Modified()) {
                columns.append(Quoted(field.FieldName()));
                markers.append(QStringLiteral("?"));
                values.push_back(field.Value());
            }
        }
        const QString sql = columns.isEmpty()
                                ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
                                : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(table, columns.join(QStringLiteral(", ")),
                                           markers.join(QStringLiteral(", ")));
        statement.SetSql(sql);
        statement.Execute(values);
        // The new row goes right after the current one, whatever order the statement asks for; in
        // an empty dataset current_ is -1 and the position is 0.
        const int position = current_ + 1;
        rows_.insert(rows_.begin() + position, FieldValues());
        current_ = position;
        eof_ = false;
        bof_ = false;
        state_ = State::Browse;
        if (updateResync_ & 8) {
            Resync();
        }
        LoadCurrent();
        return;
    }

    QStringList assignments;
    for (const DbField& field : fields_) {
        if (field.Modified()) {
            assignments.append(Quoted(field.FieldName()) + QStringLiteral(" = ?"));
            values.push_back(field.Value());
        }
    }
    if (assignments.isEmpty()) {
        state_ = State::Browse;
        return;
    }
    const QStringList keys = ResolveKeys();
    QStringList conditions;
    // Compares with the value from before the edit, so a row whose key itself was changed is still
    // found. In SQL "= NULL" is never true, hence IS NULL, which takes no marker and no value.
    auto addCondition = [&](int index) {
        const DbField& field = fields_[index];
        const QString name = Quoted(field.FieldName());
        if (original_[index].isNull()) {
            conditions.append(name + QStringLiteral(" IS NULL"));
        } else {
            conditions.append(name + QStringLiteral(" = ?"));
            values.push_back(original_[index]);
        }
    };
    // Markers are positional: values holds the new values first, then those of the conditions.
    // With criteria 2, key ID 7 and NAME changed from A to B, the text ends in "SET NAME = ? WHERE
    // ID = ? AND NAME = ?" and the values are B, 7, A.
    for (const QString& key : keys) {
        addCondition(IndexOfField(fields_, key));
    }
    if (updateCriteria_ == 1 || updateCriteria_ == 2) {
        for (size_t i = 0; i < fields_.size(); ++i) {
            const DbField& field = fields_[i];
            if (field.IsBlob() || keys.contains(field.FieldName(), Qt::CaseInsensitive)) {
                continue;
            }
            if (updateCriteria_ == 1 || field.Modified()) {
                addCondition(static_cast<int>(i));
            }
        }
    }
    statement.SetSql(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                         .arg(table, assignments.join(QStringLiteral(", ")),
                              conditions.join(QStringLiteral(" AND "))));
    statement.Execute(values);
    // Zero rows means the row is gone or a compared value was changed by someone else.
    if (statement.RowsAffected() == 0) {
        throw DbError(
            QStringLiteral("Row cannot be located for updating. Some values may have "
                           "been changed since it was last read."));
    }
    // Stored before Resync, which searches by the key values in rows_ and so must see a changed
    // key.
    rows_[current_] = FieldValues();
    state_ = State::Browse;
    if (updateResync_ & 4) {
        Resync();
    }
    LoadCurrent();
}

// Picks up what the server made of the row, such as defaults or trigger results. The write has
// already succeeded, so a missing key or a row not found just keeps the posted values.
void DbDataSet::Resync() {
    QStringList keys;
    if (!keyFields_.isEmpty()) {
        keys = keyFields_;
    } else {
        try {
            keys = ResolveKeys();
        } catch (const DbError&) {
            return;  // without a key the row cannot be found again
        }
    }
    QStringList columns;
    for (const DbField& field : fields_) {
        columns.append(Quoted(field.FieldName()));
    }
    QStringList conditions;
    std::vector<QVariant> values;
    for (const QString& key : keys) {
        const QVariant& value = rows_[current_][IndexOfField(fields_, key)];
        if (value.isNull()) {
            conditions.append(Quoted(key) + QStringLiteral(" IS NULL"));
        } else {
            conditions.append(Quoted(key) + QStringLiteral(" = ?"));
            values.push_back(value);
        }
    }
    OdbcStatement statement(&connection_);
    statement.SetSql(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                         .arg(columns.join(QStringLiteral(", ")), ResolveTable(),
                              conditions.join(QStringLiteral(" AND "))));
    if (!statement.Execute(values)) {
        return;
    }
    std::vector<QVariant> row;
    if (statement.Fetch(row) && row.size() == fields_.size()) {
        rows_[current_] = row;
    }
    statement.CloseCursor();
}

// A row being inserted exists only in the fields, so Cancel is enough. Otherwise pending edits are
// discarded and the row is located by its key alone, whatever the update criteria.
void DbDataSet::Delete() {
    CheckActive();
    if (state_ == State::Insert) {
        Cancel();
        return;
    }
    if (state_ == State::Edit) {
        Cancel();
    }
    if (rows_.empty()) {
        throw TlyError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    const QStringList keys = ResolveKeys();
    QStringList conditions;
    std::vector<QVariant> values;
    for (const QString& key : keys) {
        const QVariant& value = rows_[current_][IndexOfField(fields_, key)];
        if (value.isNull()) {
            conditions.append(Quoted(key) + QStringLiteral(" IS NULL"));
        } else {
            conditions.append(Quoted(key) + QStringLiteral(" = ?"));
            values.push_back(value);
        }
    }
    OdbcStatement statement(&connection_);
    statement.SetSql(QStringLiteral("DELETE FROM %1 WHERE %2")
                         .arg(ResolveTable(), conditions.join(QStringLiteral(" AND "))));
    statement.Execute(values);
    if (statement.RowsAffected() == 0) {
        throw DbError(
            QStringLiteral("Row cannot be located for deletion. Some values may have "
                           "been changed since it was last read."));
    }
    rows_.erase(rows_.begin() + current_);
    // The following row moves into the freed index and becomes current. Deleting the last of three
    // rows moves current_ from 2 to 1; deleting the only row gives -1.
    if (current_ >= static_cast<int>(rows_.size())) {
        current_ = static_cast<int>(rows_.size()) - 1;
    }
    eof_ = rows_.empty();
    bof_ = rows_.empty();
    LoadCurrent();
}

}  // namespace tly
