/*
 * Turns named parameters into the positional ones ODBC knows and serves the result through one
 * reused set of fields. SetSQL parses the text, SetParam stores values by upper-cased name,
 * Execute lines them up with the markers and builds the fields, and Next or NextInPlace refills
 * those fields row by row. A new SetSQL drops both values and fields, so parameters must be set
 * again after it.
 */
#include "DbQuery.h"

#include "TlyError.h"

namespace tly {

DbQuery::DbQuery(DbConnection& connection, const QString& sql) : statement_(&connection) {
    if (!sql.isEmpty()) {
        SetSQL(sql);
    }
}

void DbQuery::SetSQL(const QString& sql) {
    // Closed first, since an open cursor belongs to the text being replaced.
    Close();
    sql_ = sql;
    parsed_ = SqlParameterText::Parse(sql);
    statement_.SetSql(parsed_.odbcSql);
    values_.clear();
    fields_.clear();
}

void DbQuery::SetParam(const QString& name, const QVariant& value) {
    for (const QString& known : parsed_.names) {
        if (known.compare(name, Qt::CaseInsensitive) == 0) {
            values_[known.toUpper()] = value;
            return;
        }
    }
    throw TlyError(QStringLiteral("Parameter '%1' not found").arg(name));
}

void DbQuery::SetParams(const DbParams& params) {
    for (const auto& [name, value] : params) {
        SetParam(name, value);
    }
}

// One value for each marker, so a name that stands in markers twice is sent twice.
std::vector<QVariant> DbQuery::MarkerValues() const {
    std::vector<QVariant> values;
    values.reserve(parsed_.markers.size());
    for (const QString& marker : parsed_.markers) {
        const auto found = values_.find(marker.toUpper());
        if (found == values_.end()) {
            throw TlyError(QStringLiteral("No value given for parameter '%1'").arg(marker));
        }
        values.push_back(found->second);
    }
    return values;
}

void DbQuery::Execute() {
    fields_.clear();
    // A missing value throws here, before the driver is called.
    const std::vector<QVariant> values = MarkerValues();
    if (statement_.Execute(values)) {
        for (const DbColumn& column : statement_.Columns()) {
            // Without an owner, SetValue on these fields throws.
            fields_.emplace_back(column.name, column.type, column.sqlType, nullptr);
        }
    }
}

bool DbQuery::Next() {
    if (!statement_.Fetch(row_)) {
        return false;
    }
    for (size_t i = 0; i < fields_.size() && i < row_.size(); ++i) {
        // The field takes the value; row_ keeps the one before, whose room
        // the next row's value of the same type reuses.
        fields_[i].LoadSwapping(row_[i]);
    }
    return true;
}

bool DbQuery::NextInPlace() {
    if (!statement_.FetchInPlace(row_, refs_)) {
        return false;
    }
    for (size_t i = 0; i < fields_.size() && i < row_.size(); ++i) {
        // Only values not seen in place are loaded. The pointer holds until Execute or SetSQL
        // rebuilds fields_.
        if (refs_[i].kind == DbValueRef::Kind::Field) {
            fields_[i].LoadSwapping(row_[i]);
            refs_[i].field = &fields_[i];
        }
    }
    return true;
}

void DbQuery::Close() {
    statement_.CloseCursor();
}

const DbField* DbQuery::FindField(const QString& name) const {
    const int index = IndexOfField(fields_, name);
    return index < 0 ? nullptr : &fields_[index];
}

const DbField& DbQuery::FieldByName(const QString& name) const {
    const DbField* field = FindField(name);
    if (!field) {
        throw TlyError(QStringLiteral("Field '%1' not found").arg(name));
    }
    return *field;
}

}  // namespace tly
