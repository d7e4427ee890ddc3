// A program that drives the JDBC bridge in a process of its own, for the
// checks that need a fresh JVM (its options come from the settings hive
// named by TESSALY_REGISTRY) or its output:
//   jdbc_probe rows <count>       reads <count> rows x 5 columns from H2 and
//                                 prints "rss <rows> <kB>" after 10,000 rows
//                                 and at the end, then "ok"
//   jdbc_probe tables <url>...    prints "[<GetListOfTables>]" per URL
//   jdbc_probe connect <url>      runs the connection test, prints "ok"
//   jdbc_probe row                prints the first row "[a|b|...]"
// A failure prints "error: <text>" on stderr and exits with 2.
#include "JDBCApi.h"
#include "TlyError.h"

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

using tly::jdbc::TJDBCApi;

namespace {

long ResidentKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : -1;
}

void Print(const QString& line) { std::printf("%s\n", line.toUtf8().constData()); }

int Rows(long count) {
    TJDBCApi api;
    api.Url = QStringLiteral("jdbc:h2:mem:rows;DB_CLOSE_DELAY=-1");
    const QString create = QStringLiteral(
        "CREATE TABLE R AS SELECT X AS ID, CONCAT('name', X) AS NAME, X * 2 AS TWICE, "
        "CONCAT('é', MOD(X, 7)) AS TAG, CAST(X AS VARCHAR) || '.5' AS AMOUNT FROM SYSTEM_RANGE(1, %1)")
                               .arg(count);
    if (!api.prepareSql(create)) {
        throw tly::TlyError(api.GetLastError());
    }
    api.finishFetch();
    if (!api.prepareSql(QStringLiteral("SELECT ID, NAME, TWICE, TAG, AMOUNT FROM R ORDER BY ID"))) {
        throw tly::TlyError(api.GetLastError());
    }
    if (api.getFieldCount() != 5 || api.getFieldMetaData().size() != 5) {
        throw tly::TlyError(QStringLiteral("wrong field count"));
    }
    long row = 0;
    while (api.fetchData()) {
        ++row;
        const tly::StringArray values = api.getData();
        const QString n = QString::number(row);
        const tly::StringArray expected{n, QStringLiteral("name") + n, QString::number(row * 2),
                                        QStringLiteral("é") + QString::number(row % 7), n + QStringLiteral(".5")};
        if (values != expected) {
            throw tly::TlyError(QStringLiteral("row %1 reads %2").arg(n, QStringList(values.begin(), values.end()).join('|')));
        }
        if (row == 10000) {
            Print(QStringLiteral("rss %1 %2").arg(row).arg(ResidentKb()));
        }
    }
    api.finishFetch();
    if (row != count) {
        throw tly::TlyError(QStringLiteral("read %1 rows of %2: %3").arg(row).arg(count).arg(api.GetLastError()));
    }
    Print(QStringLiteral("rss %1 %2").arg(row).arg(ResidentKb()));
    return 0;
}

int Run(const QStringList& args) {
    if (args.size() >= 2 && args[0] == QLatin1String("rows")) {
        return Rows(args[1].toLong());
    }
    if (args.size() >= 2 && args[0] == QLatin1String("tables")) {
        TJDBCApi api;
        for (qsizetype i = 1; i < args.size(); ++i) {
            api.Url = args[i];
            Print(QLatin1Char('[') + api.GetListOfTables() + QLatin1Char(']'));
        }
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("connect")) {
        tly::jdbc::TestJdbcConnection(args[1], {}, {});
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("row")) {
        TJDBCApi api;
        if (!api.prepareSql(QStringLiteral("SELECT 1")) || !api.fetchData()) {
            throw tly::TlyError(api.GetLastError());
        }
        const tly::StringArray values = api.getData();
        Print(QLatin1Char('[') + QStringList(values.begin(), values.end()).join('|') + QLatin1Char(']'));
        return 0;
    }
    throw tly::TlyError(QStringLiteral("usage: jdbc_probe rows <count> | tables <url>... | connect <url> | row"));
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    try {
        const int code = Run(args);
        if (code == 0) {
            Print(QStringLiteral("ok"));
        }
        std::fflush(stdout);
        // The JVM is never destroyed: leave without running exit handlers
        // under its live threads.
        std::_Exit(code);
    } catch (const tly::TlyError& error) {
        std::fprintf(stderr, "error: %s\n", error.what());
        std::fflush(stderr);
        std::_Exit(2);
    }
}
