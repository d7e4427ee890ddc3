#include "OdbcDriverConnect.h"

#include "ConnectionStringText.h"

#include <QByteArray>

#include <vector>

namespace tly {

SQLRETURN DriverConnectText(const TOdbcApi& api, SQLHDBC connection, const QString& text) {
    // The completed text is not used, but some drivers insist on a buffer.
    constexpr SQLSMALLINT kOutputLength = 4096;
    SQLSMALLINT length = 0;
    if (DriverTraits(DriverOfConnectionString(text)).narrowUtf8) {
        QByteArray narrow = text.toUtf8();
        std::vector<SQLCHAR> output(kOutputLength + 1, 0);
        return api.SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(narrow.data()),
                                    SQL_NTS, output.data(), kOutputLength, &length,
                                    SQL_DRIVER_NOPROMPT);
    }
    std::vector<SQLWCHAR> output(kOutputLength + 1, 0);
    return api.SQLDriverConnectW(
        connection, nullptr, reinterpret_cast<SQLWCHAR*>(const_cast<ushort*>(text.utf16())),
        SQL_NTS, output.data(), kOutputLength, &length, SQL_DRIVER_NOPROMPT);
}

}  // namespace tly
