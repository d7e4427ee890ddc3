#include "OleDbConnectionString.h"

#include "DbError.h"
#include "odbc/ConnectionStringText.h"

#include <QStringList>

namespace tly {

namespace {

QString DriverClause(const QString& driver) {
    QString name = driver;
    name.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QStringLiteral("DRIVER={") + name + QLatin1Char('}');
}

// Appends ";KEY=value" in the syntax of the driver when the value is not
// empty: an empty user or password leaves the data source's own setting in
// force. `setting` names the value in the error of a value that the driver
// cannot take.
void AppendItem(QString& text, const QString& driver, const QString& key, const QString& value,
                const QString& setting) {
    if (value.isEmpty()) {
        return;
    }
    text +=
        QLatin1Char(';') + key + QLatin1Char('=') + QuoteConnectionValue(value, driver, setting);
}

// Properties that the OLE DB provider itself takes: they are not handed on
// to an ODBC driver.
bool IsOleDbProperty(const QString& key) {
    static const char* const kProperties[] = {
        "Provider",
        "Data Source",
        "User ID",
        "Password",
        "Persist Security Info",
        "Extended Properties",
        "Initial Catalog",
        "Integrated Security",
        "Mode",
        "Prompt",
        "Location",
        "Connect Timeout",
        "General Timeout",
        "Locale Identifier",
        "OLE DB Services",
    };
    for (const char* property : kProperties) {
        if (key.compare(QLatin1String(property), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool ProviderIs(const QString& provider, const QStringList& names) {
    for (const QString& name : names) {
        if (provider.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString Translate(const QString& connectionString, const DataAccessOptions& options) {
    const auto items = ParseConnectionString(connectionString);
    if (!HasConnectionStringKey(items, QStringLiteral("Provider"))) {
        return connectionString;
    }
    const QString provider = ConnectionStringValue(items, QStringLiteral("Provider")).trimmed();
    const QString dataSource = ConnectionStringValue(items, QStringLiteral("Data Source"));
    const QString user = ConnectionStringValue(items, QStringLiteral("User ID"));
    const QString password = ConnectionStringValue(items, QStringLiteral("Password"));

    if (ProviderIs(provider, {QStringLiteral("MSDASQL.1"), QStringLiteral("MSDASQL")})) {
        const QString extended =
            ConnectionStringValue(items, QStringLiteral("Extended Properties"));
        if (!extended.trimmed().isEmpty()) {
            QString text = extended;
            const auto inner = ParseConnectionString(extended);
            const QString driver = ConnectionStringValue(inner, QStringLiteral("DRIVER"));
            if (!HasConnectionStringKey(inner, QStringLiteral("UID"))) {
                AppendItem(text, driver, QStringLiteral("UID"), user, QStringLiteral("User ID"));
            }
            if (!HasConnectionStringKey(inner, QStringLiteral("PWD"))) {
                AppendItem(text, driver, QStringLiteral("PWD"), password,
                           QStringLiteral("Password"));
            }
            return text;
        }
        // The data source, the catalogue, and every item with a value that is
        // no OLE DB property of its own, handed on to the driver.
        // Values are written in the syntax of the driver that an item names
        // (the data source's driver is not known here: braces).
        const QString driver = ConnectionStringValue(items, QStringLiteral("DRIVER"));
        QStringList parts;
        if (!dataSource.isEmpty()) {
            parts.append(QStringLiteral("DSN=") +
                         QuoteConnectionValue(dataSource, driver, QStringLiteral("Data Source")));
        }
        const QString catalogue = ConnectionStringValue(items, QStringLiteral("Initial Catalog"));
        if (!catalogue.isEmpty()) {
            parts.append(
                QStringLiteral("DATABASE=") +
                QuoteConnectionValue(catalogue, driver, QStringLiteral("Initial Catalog")));
        }
        for (const ConnectionStringItem& item : items) {
            if (IsOleDbProperty(item.key) || item.value.isEmpty()) {
                continue;  // (a stray piece of an unquoted value has no value)
            }
            if (item.key.compare(QStringLiteral("DRIVER"), Qt::CaseInsensitive) == 0) {
                parts.append(DriverClause(item.value));
            } else {
                parts.append(item.key + QLatin1Char('=') +
                             QuoteConnectionValue(item.value, driver, item.key));
            }
        }
        QString text = parts.isEmpty() ? QStringLiteral("DSN=") : parts.join(QLatin1Char(';'));
        AppendItem(text, driver, QStringLiteral("UID"), user, QStringLiteral("User ID"));
        AppendItem(text, driver, QStringLiteral("PWD"), password, QStringLiteral("Password"));
        return text;
    }
    if (ProviderIs(provider, {QStringLiteral("SQLOLEDB.1"), QStringLiteral("SQLOLEDB")})) {
        const QString& driver = options.sqlServerDriver;
        QString text = DriverClause(driver);
        AppendItem(text, driver, QStringLiteral("Server"), dataSource,
                   QStringLiteral("Data Source"));
        AppendItem(text, driver, QStringLiteral("Database"),
                   ConnectionStringValue(items, QStringLiteral("Initial Catalog")),
                   QStringLiteral("Initial Catalog"));
        const QString integrated =
            ConnectionStringValue(items, QStringLiteral("Integrated Security")).trimmed();
        if (integrated.compare(QStringLiteral("SSPI"), Qt::CaseInsensitive) == 0) {
            text += QStringLiteral(";Trusted_Connection=Yes");
        } else {
            AppendItem(text, driver, QStringLiteral("UID"), user, QStringLiteral("User ID"));
            AppendItem(text, driver, QStringLiteral("PWD"), password, QStringLiteral("Password"));
        }
        return text;
    }
    if (ProviderIs(provider, {QStringLiteral("Microsoft.Jet.OLEDB.4.0")})) {
        // A path stored with "\" is opened with "/". The file must exist: a
        // repository is never created by opening it.
        QString file = dataSource;
        file.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return DriverClause(options.fileRepositoryDriver) + QStringLiteral(";Database=") +
               QuoteConnectionValue(file, options.fileRepositoryDriver,
                                    QStringLiteral("Data Source")) +
               QStringLiteral(";NoCreat=1;Timeout=") +
               QString::number(qMax(1, options.timeoutSeconds) * 1000);
    }
    if (ProviderIs(provider,
                   {QStringLiteral("OraOLEDB.Oracle.1"), QStringLiteral("OraOLEDB.Oracle"),
                    QStringLiteral("MSDAORA.1"), QStringLiteral("MSDAORA")})) {
        if (options.oracleDriver.trimmed().isEmpty()) {
            throw DbError(QStringLiteral("The Oracle provider \"%1\" is not available on this "
                                         "platform: no Oracle ODBC driver is named in the "
                                         "settings")
                              .arg(provider));
        }
        const QString& driver = options.oracleDriver;
        QString text = DriverClause(driver);
        AppendItem(text, driver, QStringLiteral("DBQ"), dataSource, QStringLiteral("Data Source"));
        AppendItem(text, driver, QStringLiteral("UID"), user, QStringLiteral("User ID"));
        AppendItem(text, driver, QStringLiteral("PWD"), password, QStringLiteral("Password"));
        return text;
    }
    throw DbError(QStringLiteral("The OLE DB provider \"%1\" is not available on this platform")
                      .arg(provider));
}

}  // namespace

QString TranslateConnectionString(const QString& connectionString,
                                  const DataAccessOptions& options) {
    try {
        return Translate(connectionString, options);
    } catch (const DbError&) {
        throw;
    } catch (const TlyError& error) {
        // A value that the driver cannot take: an error of the connection.
        throw DbError(error.message());
    }
}

}  // namespace tly
