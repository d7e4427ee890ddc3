// Reading and writing the "key=value;..." text of ODBC and OLE DB connection
// strings: quoting of values, splitting into items, and removal of secrets
// from texts that may echo a connection string.
#pragma once

#include <QString>

#include <vector>

namespace tly {

// How a driver reads the values of its connection string.
enum class ConnectionValueSyntax {
    // A value may be enclosed in braces, "}}" standing for "}" (the driver
    // manager's rule, followed by most drivers).
    Braces,
    // No quoting: a value runs from its "=" up to the next ";" and is taken
    // as it stands (the SQLite ODBC drivers). A value holding ";" cannot be
    // given at all.
    Verbatim,
};

// What the suite knows of a driver, by its name as registered with the
// driver manager.
struct OdbcDriverTraits {
    ConnectionValueSyntax syntax = ConnectionValueSyntax::Braces;
    // The driver has no wide-character entry points, and the driver manager
    // hands it one byte per UTF-16 unit of a wide text: texts reach it
    // through the narrow calls, in UTF-8.
    bool narrowUtf8 = false;
};
OdbcDriverTraits DriverTraits(const QString& driver);

// The driver that the DRIVER item of an ODBC connection string names (its
// braces removed); empty when the text names none.
QString DriverOfConnectionString(const QString& text);

// A value as it is put into a connection string: enclosed in braces, with
// every "}" doubled, when it holds ";", "{", "}" or "=", has blanks at either
// end or begins with a quote character; otherwise unchanged.
QString QuoteConnectionValue(const QString& value);

// A value as it is put into the connection string of the named driver, in
// the driver's syntax. Throws TlyError naming the setting when the driver
// cannot take the value (the value itself, possibly a secret, is not
// repeated).
QString QuoteConnectionValue(const QString& value, const QString& driver, const QString& setting);

// A text enclosed in double quotes with every double quote doubled: the form
// of an OLE DB value that is itself a connection string.
QString DoubleQuoteConnectionValue(const QString& value);

struct ConnectionStringItem {
    QString key;    // trimmed, letter case kept
    QString value;  // unquoted; an unquoted value is trimmed
};

// Splits a connection string into its items. Values may be enclosed in braces
// ("}}" stands for "}"), double quotes or single quotes (the quote doubled
// stands for itself); empty items are skipped.
std::vector<ConnectionStringItem> ParseConnectionString(const QString& text);

// The value of the first item whose key equals `key` ignoring letter case,
// read the way a driver of the Verbatim syntax reads it: from the "=" up to
// the next ";", as it stands; empty when there is none.
QString VerbatimConnectionStringValue(const QString& text, const QString& key);

// The value of the first item whose key equals `key` ignoring letter case;
// empty when there is none.
QString ConnectionStringValue(const std::vector<ConnectionStringItem>& items, const QString& key);
bool HasConnectionStringKey(const std::vector<ConnectionStringItem>& items, const QString& key);

// The text with the value of every password item removed: any key that ends
// in "PWD" or "Password", in any letter case, whether its value is quoted
// with braces or quotes or not. The key and its "=" stay.
QString StripConnectionSecrets(const QString& text);

}  // namespace tly
