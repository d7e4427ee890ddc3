/*
 * Passes the checks' statements to one DbConnection that is opened in the constructor and kept for
 * the life of the session. Execute and Select catch TlyError and turn it into a return value, so a
 * check can go on after a refused statement. The constructor has no such catch: an error thrown
 * while opening reaches whoever creates the session.
 */
#include "OdbcRepositorySession.h"

#include "DbQuery.h"
#include "TlyError.h"

#include <utility>

namespace tly::reposetup::test {

namespace {

// The list comes out in the map's key order, not in the order of use in the SQL; each value
// travels with its name.
DbParams ToParams(const QVariantMap& params) {
    DbParams list;
    for (auto it = params.begin(); it != params.end(); ++it) {
        list.emplace_back(it.key(), it.value());
    }
    return list;
}

}  // namespace

OdbcRepositorySession::OdbcRepositorySession(QString databaseType,
                                             const QString& odbcConnectionString)
    : databaseType_(std::move(databaseType)) {
    connection_.OpenOdbc(odbcConnectionString);
}

ExecOutcome OdbcRepositorySession::Execute(const QString& sql, const QVariantMap& params) {
    try {
        if (params.isEmpty()) {
            connection_.ExecuteDirect(sql);
        } else {
            connection_.Execute(sql, ToParams(params));
        }
        return {};
    } catch (const TlyError& error) {
        return ExecOutcome::Failed(error.message());
    }
}

QList<QStringList> OdbcRepositorySession::Select(const QString& sql, QString* error,
                                                 const QVariantMap& params) {
    QList<QStringList> rows;
    try {
        DbQuery query(connection_, sql);
        query.SetParams(ToParams(params));
        query.Execute();
        while (query.Next()) {
            QStringList row;
            for (int i = 0; i < query.FieldCount(); ++i) {
                const DbField& field = query.Field(i);
                // Null becomes a null QString, as in the isql session, so checks can compare rows
                // from either.
                row.append(field.IsNull() ? QString() : field.AsString());
            }
            rows.append(row);
        }
        // Closing inside the try block makes an error raised here count as a failed select.
        query.Close();
    } catch (const TlyError& e) {
        if (error) {
            *error = e.message();
        }
        // Rows read before the error are dropped, so a partial result is never returned.
        rows.clear();
    }
    return rows;
}

}  // namespace tly::reposetup::test
