// Reading and writing the "key=value;..." text of ODBC and OLE DB connection
// strings: quoting of values, splitting into items, and removal of secrets
// from texts that may echo a connection string.
#pragma once

#include <QString>

#include <vector>

namespace tly {

// A value as it is put into a connection string: enclosed in braces, with
// every "}" doubled, when it holds ";", "{", "}" or "=", has blanks at either
// end or begins with a quote character; otherwise unchanged.
QString QuoteConnectionValue(const QString& value);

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

// The value of the first item whose key equals `key` ignoring letter case;
// empty when there is none.
QString ConnectionStringValue(const std::vector<ConnectionStringItem>& items, const QString& key);
bool HasConnectionStringKey(const std::vector<ConnectionStringItem>& items, const QString& key);

// The text with the value of every password item removed: any key that ends
// in "PWD" or "Password", in any letter case, whether its value is quoted
// with braces or quotes or not. The key and its "=" stay.
QString StripConnectionSecrets(const QString& text);

}  // namespace tly
