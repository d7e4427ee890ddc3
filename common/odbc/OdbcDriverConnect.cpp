/*
 * Connects an ODBC connection handle from a connection string, picking the narrow or the wide
 * driver manager call by the driver that the text names. Either branch passes an output buffer of
 * its own, whether or not the caller asked for the completed text, and returns the driver
 * manager's code unchanged. Testing that code and reading the diagnostics is left to the caller.
 */
#include "OdbcDriverConnect.h"

#include "ConnectionStringText.h"

#include <QByteArray>

#include <vector>

namespace tly {

SQLRETURN DriverConnectText(const TOdbcApi& api, SQLHDBC connection, const QString& text,
                            QString* completed) {
    // Some drivers insist on a buffer for the completed text.
    constexpr SQLSMALLINT kOutputLength = 4096;
    SQLSMALLINT length = 0;
    if (DriverTraits(DriverOfConnectionString(text)).narrowUtf8) {
        QByteArray narrow = text.toUtf8();
        // One zeroed element more than the length announced to the driver keeps the output
        // terminated even when the announced part is filled.
        std::vector<SQLCHAR> output(kOutputLength + 1, 0);
        const SQLRETURN rc = api.SQLDriverConnect(
            connection, nullptr, reinterpret_cast<SQLCHAR*>(narrow.data()), SQL_NTS,
            output.data(), kOutputLength, &length, SQL_DRIVER_NOPROMPT);
        if (completed && SQL_SUCCEEDED(rc) && length >= 0 && length <= kOutputLength)
            *completed = QString::fromUtf8(reinterpret_cast<const char*>(output.data()), length);
        return rc;
    }
    std::vector<SQLWCHAR> output(kOutputLength + 1, 0);
    const SQLRETURN rc = api.SQLDriverConnectW(
        connection, nullptr, reinterpret_cast<SQLWCHAR*>(const_cast<ushort*>(text.utf16())),
        SQL_NTS, output.data(), kOutputLength, &length, SQL_DRIVER_NOPROMPT);
    // `length` counts characters; a text cut to the buffer is not kept.
    if (completed && SQL_SUCCEEDED(rc) && length >= 0 && length < kOutputLength) {
        *completed = QString::fromUtf16(reinterpret_cast<const char16_t*>(output.data()), length);
    }
    return rc;
}

}  // namespace tly
