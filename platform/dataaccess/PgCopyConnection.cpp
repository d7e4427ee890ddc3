/*
 * Opens a second session through libpq beside an ODBC session to PostgreSQL and moves rows with
 * COPY in text format. OpenBeside turns the driver's connection string into libpq settings and
 * hands the session out only when both sessions report the same identity. Copying out is
 * BeginCopyOut, then ReadCopyRow until it returns false, with CopyField or ByteaField decoding the
 * fields. Copying in is BeginCopyIn, WriteCopyData with fields escaped by the Append functions,
 * then EndCopyIn or AbortCopyIn. The flag copyingIn_ marks an open copy in, so that the destructor
 * can end it.
 */
#include "PgCopyConnection.h"

#include "DbConnection.h"
#include "DbQuery.h"

#include <libpq-fe.h>

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace tly {

namespace {

// One item of a connection string as the driver wrote it: the value
// unquoted, and whether it was enclosed in braces.
struct RawItem {
    QString key;
    QString value;
    // Decides whether a password is taken literally or goes through DecodedPassword.
    bool braced = false;
};

// Splits "KEY=value;KEY={value}" from left to right, keeping duplicates in their order. Items with
// an empty key are dropped, and trailing text without "=" ends the scan.
std::vector<RawItem> RawItems(const QString& text) {
    std::vector<RawItem> items;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype equals = text.indexOf(QLatin1Char('='), i);
        if (equals < 0)
            break;
        RawItem item;
        item.key = text.mid(i, equals - i).trimmed();
        i = equals + 1;
        if (i < text.size() && text[i] == QLatin1Char('{')) {
            item.braced = true;
            ++i;
            while (i < text.size()) {
                // Inside braces "}}" stands for one "}" and ";" is plain text: "{a}}b;c}" gives
                // "a}b;c". A missing closing brace makes the value run to the end of the text.
                if (text[i] == QLatin1Char('}')) {
                    if (i + 1 < text.size() && text[i + 1] == QLatin1Char('}')) {
                        item.value += QLatin1Char('}');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.value += text[i++];
            }
            // Whatever stands between the closing brace and the next ";" is dropped.
            while (i < text.size() && text[i] != QLatin1Char(';'))
                ++i;
        } else {
            qsizetype end = text.indexOf(QLatin1Char(';'), i);
            if (end < 0)
                end = text.size();
            // Only unbraced values lose their outer blanks; braced ones keep them.
            item.value = text.mid(i, end - i).trimmed();
            i = end;
        }
        ++i;  // the ";"
        if (!item.key.isEmpty())
            items.push_back(std::move(item));
    }
    return items;
}

// A password as the driver reads an unbraced one: "+" for a blank and
// "%XX" for any byte.
QString DecodedPassword(const QString& value) {
    // Decoding works on UTF-8 bytes, because one character may be written as several escapes:
    // "%C3%A9" becomes a single accented letter once all bytes are put together.
    const QByteArray bytes = value.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '+') {
            out += ' ';
        } else if (bytes[i] == '%' && i + 2 < bytes.size()) {
            // "p%40x" becomes "p@x". A "%" with fewer than two characters after it does not get
            // here and stays as it is.
            bool ok = false;
            const int byte = bytes.mid(i + 1, 2).toInt(&ok, 16);
            // An empty result for a value that is not empty is how ConnectionInfoOf recognises a
            // password that cannot be decoded.
            if (!ok)
                return {};
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return QString::fromUtf8(out);
}

// Appends keyword='value' in libpq's own quoting, where a backslash goes before each quote and
// backslash: the value a'b is written as 'a\'b'. The enclosing quotes let blanks and empty values
// through. The keyword is written as it is, so it must be a plain libpq keyword.
void AppendSetting(QByteArray& info, const char* keyword, const QString& value) {
    QByteArray quoted;
    for (const char c : value.toUtf8()) {
        if (c == '\\' || c == '\'')
            quoted += '\\';
        quoted += c;
    }
    if (!info.isEmpty())
        info += ' ';
    info += keyword;
    info += "='";
    info += quoted;
    info += '\'';
}

bool IsAnyOf(const QString& key, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// What tells two sessions apart when they reach different databases.
// It cannot fail (a failure would end an open transaction of the ODBC
// session): the server's system identifier only where the user may read it.
const QString kIdentity = QStringLiteral(
    "select current_database(), current_user, current_setting('port'), "
    "pg_postmaster_start_time()::text, current_setting('search_path'), "
    "case when has_function_privilege('pg_catalog.pg_control_system()', 'execute') "
    "then (select system_identifier::text from pg_catalog.pg_control_system()) end, "
    "current_setting('TimeZone')");
// Must equal the number of columns that kIdentity selects. TimeZone has to stay the last one:
// OpenBeside compares the columns before it and uses the last as a setting.
constexpr size_t kIdentityColumns = 7;

}  // namespace

PgCopyConnection::~PgCopyConnection() {
    // Has to come before PQfinish, since ending a copy still needs the connection.
    AbortCopyIn(QStringLiteral("closed"));
    PQfinish(connection_);
}

// Sorts every key into one of three groups: translated for libpq, ignored because it only shapes
// results, or refused with nullopt. For example "SERVER=db;PORT=5432;UID=app" becomes host='db'
// port='5432' user='app'. A key added to the ignored group must have no effect on which session is
// reached or how it behaves.
std::optional<QByteArray> PgCopyConnection::ConnectionInfoOf(const QString& odbcText) {
    QByteArray info;
    QString options;
    bool server = false;
    for (const RawItem& item : RawItems(odbcText)) {
        const QString& key = item.key;
        if (IsAnyOf(key, {"SERVER", "SERVERNAME"})) {
            AppendSetting(info, "host", item.value);
            server = true;
        } else if (IsAnyOf(key, {"PORT"})) {
            AppendSetting(info, "port", item.value);
        } else if (IsAnyOf(key, {"DATABASE"})) {
            AppendSetting(info, "dbname", item.value);
        } else if (IsAnyOf(key, {"UID", "USERNAME"})) {
            AppendSetting(info, "user", item.value);
        } else if (IsAnyOf(key, {"PWD", "PASSWORD"})) {
            // The braced value {a+b} stays "a+b", while the unbraced a+b is read as "a b".
            const QString password = item.braced ? item.value : DecodedPassword(item.value);
            if (password.isEmpty() && !item.value.isEmpty())
                return std::nullopt;
            AppendSetting(info, "password", password);
        } else if (IsAnyOf(key, {"SSLMODE"})) {
            AppendSetting(info, "sslmode", item.value);
        } else if (IsAnyOf(key, {"KEEPALIVETIME", "KEEPALIVEINTERVAL"})) {
            // TCP keep-alives as the driver sets them: a server host that is
            // gone is noticed; a negative time turns them off.
            bool ok = false;
            const int seconds = item.value.toInt(&ok);
            if (!ok)
                return std::nullopt;
            // A time of 0 adds no setting, so libpq keeps its own default.
            if (seconds < 0) {
                AppendSetting(info, "keepalives", QStringLiteral("0"));
            } else if (seconds > 0) {
                AppendSetting(
                    info,
                    IsAnyOf(key, {"KEEPALIVETIME"}) ? "keepalives_idle" : "keepalives_interval",
                    item.value);
            }
        } else if (IsAnyOf(key, {"PQOPT"})) {
            // Kept until the loop is done, because these settings must follow all the others
            // wherever PQOPT stands in the text.
            options = item.value;
        } else if (IsAnyOf(key, {"CONNSETTINGS", "A6", "GSSAUTHUSEGSS", "D11", "KRBSRVNAME"})) {
            // Session statements or another way to authenticate: not
            // carried over.
            if (!item.value.trimmed().isEmpty() && item.value.trimmed() != QLatin1String("0"))
                return std::nullopt;
        } else if (IsAnyOf(key, {"DRIVER",
                                 "DSN",
                                 "READONLY",
                                 "PROTOCOL",
                                 "FAKEOIDINDEX",
                                 "SHOWOIDCOLUMN",
                                 "ROWVERSIONING",
                                 "SHOWSYSTEMTABLES",
                                 "FETCH",
                                 "UNKNOWNSIZES",
                                 "MAXVARCHARSIZE",
                                 "MAXLONGVARCHARSIZE",
                                 "DEBUG",
                                 "COMMLOG",
                                 "USEDECLAREFETCH",
                                 "TEXTASLONGVARCHAR",
                                 "UNKNOWNSASLONGVARCHAR",
                                 "BOOLSASCHAR",
                                 "PARSE",
                                 "EXTRASYSTABLEPREFIXES",
                                 "LFCONVERSION",
                                 "UPDATABLECURSORS",
                                 "TRUEISMINUS1",
                                 "BI",
                                 "BYTEAASLONGVARBINARY",
                                 "USESERVERSIDEPREPARE",
                                 "LOWERCASEIDENTIFIER",
                                 "D6",
                                 "OPTIONALERRORS",
                                 "FETCHREFCURSORS",
                                 "XAOPT",
                                 "CX",
                                 "A7",
                                 "A8",
                                 "B0",
                                 "B1",
                                 "C2",
                                 "DISALLOWPREMATURE",
                                 "BATCHSIZE",
                                 "IGNORETIMEOUT",
                                 "DESCRIPTION",
                                 "CANCELASFREESTMT",
                                 "INT8AS",
                                 "NUMERICASDOUBLE"})) {
            // How the driver presents results: nothing of the connection.
        } else {
            // An unknown key might change the session in a way that libpq would not repeat, so the
            // whole string is refused instead of the key being skipped.
            return std::nullopt;
        }
    }
    // Without a host libpq would pick one from its environment or defaults, which need not be the
    // server of the ODBC session.
    if (!server)
        return std::nullopt;
    if (!options.isEmpty()) {
        // The driver hands these to libpq after its own settings.
        char* error = nullptr;
        PQconninfoOption* parsed = PQconninfoParse(options.toUtf8().constData(), &error);
        if (!parsed) {
            // On a parse failure libpq allocates the error text, and the caller has to free it.
            PQfreemem(error);
            return std::nullopt;
        }
        // The parsed array lists every option libpq knows, ended by a null keyword; those that
        // were not given have a null value. libpq takes the last of a repeated keyword, so the
        // ones appended here override the settings written above.
        for (PQconninfoOption* o = parsed; o->keyword; ++o) {
            if (o->val)
                AppendSetting(info, o->keyword, QString::fromUtf8(o->val));
        }
        PQconninfoFree(parsed);
    }
    return info;
}

// Returns null when the ODBC session is not connected to PostgreSQL, when its settings cannot be
// carried over, when libpq cannot connect, or when the two identities differ. The caller owns the
// returned session, which has its own transaction: uncommitted changes of the ODBC session are not
// visible in it.
std::unique_ptr<PgCopyConnection> PgCopyConnection::OpenBeside(DbConnection& odbc) {
    if (!odbc.Connected() ||
        odbc.DbmsName().compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) != 0) {
        return nullptr;
    }
    const std::optional<QByteArray> info = ConnectionInfoOf(odbc.CompletedConnectionText());
    if (!info)
        return nullptr;
    PGconn* raw = PQconnectdb(info->constData());
    if (!raw)
        return nullptr;
    // Takes ownership before the status is looked at: a failed connection is still an object that
    // needs PQfinish, and each early return below gets that by destroying this pointer.
    std::unique_ptr<PgCopyConnection> copy(new PgCopyConnection(raw));
    if (PQstatus(raw) != CONNECTION_OK)
        return nullptr;
    try {
        // Both sessions must be in the same database of the same server.
        const auto odbcRow = [&](const QString& sql) {
            // Builds the first row in the same form as Query does, with nullopt for null, so that
            // the two can be compared field by field. No row leaves it empty, which the size check
            // below rejects.
            DbQuery query(odbc, sql);
            query.Execute();
            Row row;
            if (query.Next()) {
                for (int f = 0; f < query.FieldCount(); ++f) {
                    row.push_back(query.Field(f).IsNull()
                                      ? std::nullopt
                                      : std::optional<QString>(query.Field(f).AsString()));
                }
            }
            return row;
        };
        const Row odbcIdentity = odbcRow(kIdentity);
        const std::vector<Row> copyIdentity = copy->Query(kIdentity);
        if (odbcIdentity.size() != kIdentityColumns || copyIdentity.size() != 1 ||
            copyIdentity[0].size() != kIdentityColumns) {
            return nullptr;
        }
        // Compares columns 0 to 5 and leaves out the time zone, which may differ because it is set
        // further down. A system identifier that neither user may read is null on both sides and
        // counts as equal.
        for (size_t k = 0; k + 1 < kIdentityColumns; ++k) {
            if (odbcIdentity[k] != copyIdentity[0][k])
                return nullptr;
        }
        // The methods here convert text with toUtf8 and fromUtf8, so the session has to use UTF-8.
        // PQsetClientEncoding returns 0 on success.
        if (PQsetClientEncoding(raw, "UTF8") != 0)
            return nullptr;
        // Values as the ODBC session reads and writes them: time stamps
        // in ISO form in its time zone, floating numbers exactly.
        copy->Query(QStringLiteral("select set_config('TimeZone', $1, false), "
                                   "set_config('DateStyle', 'ISO, YMD', false), "
                                   "set_config('bytea_output', 'hex', false), "
                                   "set_config('extra_float_digits', '3', false)"),
                    {odbcIdentity[kIdentityColumns - 1].value_or(QStringLiteral("UTC"))});
    } catch (const std::exception&) {
        return nullptr;
    }
    return copy;
}

namespace {

// The connection's own error; `what` when it has none.
DbError ConnectionError(const PGconn* connection, const QString& what) {
    QString message = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
    if (message.isEmpty())
        message = what;
    return DbError(message);
}

// A result freed when it goes.
struct Result {
    PGresult* r;
    explicit Result(PGresult* result) : r(result) {}
    // PQclear accepts null, so a call that gave no result can be held here as well.
    ~Result() { PQclear(r); }
    // A copy would free the same result twice.
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ExecStatusType status() const { return PQresultStatus(r); }
};

// Builds the error from the server's message without its leading "ERROR:" (6 characters) and
// passes the SQLSTATE on separately. Errors raised by libpq itself carry no state, which leaves
// that text empty.
DbError ResultError(PGresult* result, const QString& fallback) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    QString message = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    if (message.startsWith(QLatin1String("ERROR:")))
        message = message.mid(6).trimmed();
    return DbError(message.isEmpty() ? fallback : message,
                   state ? QString::fromLatin1(state) : QString());
}

// Throws when a statement gave no result (the connection's error) or a
// result whose status is none of `ok` (the result's error).
void Check(const PGconn* connection, const Result& result, std::initializer_list<ExecStatusType> ok,
           const QString& what) {
    // Without a result object only the connection can hold a message, for instance after a lost
    // connection.
    if (!result.r)
        throw ConnectionError(connection, what);
    if (std::find(ok.begin(), ok.end(), result.status()) == ok.end())
        throw ResultError(result.r, what);
}

}  // namespace

DbError PgCopyConnection::ErrorOf(const QString& what) const {
    return ConnectionError(connection_, what);
}

// PQexec takes several statements separated by semicolons and returns the result of the last one
// run. Rows are accepted but discarded. An empty statement has a status of its own and therefore
// throws.
void PgCopyConnection::Execute(const QString& sql) {
    const Result result(PQexec(connection_, sql.toUtf8().constData()));
    Check(connection_, result, {PGRES_COMMAND_OK, PGRES_TUPLES_OK},
          QStringLiteral("The statement failed"));
}

void PgCopyConnection::Commit() {
    const Result result(PQexec(connection_, "commit"));
    Check(connection_, result, {PGRES_COMMAND_OK}, QStringLiteral("The commit failed"));
    // The server answers a commit of a failed transaction with success but with the tag
    // "ROLLBACK". Without this test the loss of the changes would go unnoticed.
    if (qstrcmp(PQcmdStatus(result.r), "COMMIT") != 0)
        throw DbError(QStringLiteral("The transaction was rolled back"));
}

// Runs one statement with $1, $2 and so on bound to the parameters as text, leaving their types to
// the server. A parameter cannot be null here. Results are asked for in text format (the final 0).
std::vector<PgCopyConnection::Row> PgCopyConnection::Query(const QString& sql,
                                                           const std::vector<QString>& params) {
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    for (const QString& p : params)
        texts.push_back(p.toUtf8());
    // The pointers lead into the byte arrays in texts, which must therefore be complete before
    // this loop and live until the call returns.
    for (const QByteArray& t : texts)
        values.push_back(t.constData());
    const Result result(PQexecParams(connection_, sql.toUtf8().constData(),
                                     static_cast<int>(values.size()), nullptr, values.data(),
                                     nullptr, nullptr, 0));
    Check(connection_, result, {PGRES_TUPLES_OK, PGRES_COMMAND_OK},
          QStringLiteral("The query failed"));
    std::vector<Row> rows;
    for (int r = 0; r < PQntuples(result.r); ++r) {
        Row row;
        for (int f = 0; f < PQnfields(result.r); ++f) {
            // PQgetvalue gives an empty string for null too, so only this test keeps null and
            // empty text apart.
            if (PQgetisnull(result.r, r, f)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(
                    QString::fromUtf8(PQgetvalue(result.r, r, f), PQgetlength(result.r, r, f)));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Really runs the query and holds its full result just to read the column names and type OIDs. A
// query that returns no rows is enough and costs the least.
std::vector<PgCopyConnection::Column> PgCopyConnection::ColumnsOf(const QString& query) {
    const Result result(PQexec(connection_, query.toUtf8().constData()));
    Check(connection_, result, {PGRES_TUPLES_OK}, QStringLiteral("The query failed"));
    std::vector<Column> columns;
    for (int f = 0; f < PQnfields(result.r); ++f) {
        columns.push_back({QString::fromUtf8(PQfname(result.r, f)), PQftype(result.r, f)});
    }
    return columns;
}

// Expects a COPY ... TO STDOUT statement. The connection then takes no other statement until
// ReadCopyRow has returned false.
void PgCopyConnection::BeginCopyOut(const QString& copy) {
    const Result result(PQexec(connection_, copy.toUtf8().constData()));
    Check(connection_, result, {PGRES_COPY_OUT}, QStringLiteral("The copy failed"));
}

bool PgCopyConnection::ReadCopyRow(QByteArray& line) {
    char* buffer = nullptr;
    // The 0 makes the call wait for a whole row. It returns the row's length, -1 at the end of the
    // copy or -2 on an error, and the buffer is ours to free.
    const int length = PQgetCopyData(connection_, &buffer, 0);
    if (length > 0) {
        // Drops the line end so that the last field of the row decodes like the others.
        const int size = buffer[length - 1] == '\n' ? length - 1 : length;
        line = QByteArray(buffer, size);
        PQfreemem(buffer);
        return true;
    }
    if (length == -2)
        throw ErrorOf(QStringLiteral("The copy failed"));
    // The end: the copy's own result tells whether it went well.
    EndCopy();
    return false;
}

void PgCopyConnection::BeginCopyIn(const QString& copy) {
    const Result result(PQexec(connection_, copy.toUtf8().constData()));
    Check(connection_, result, {PGRES_COPY_IN}, QStringLiteral("The copy failed"));
    // Set only once the server has accepted the copy, so a refused one leaves nothing to abort.
    copyingIn_ = true;
}

// Pieces need not end at a row boundary, but the size of each must fit an int. libpq may only
// queue the data, so a row that the server rejects can surface as late as EndCopyIn.
void PgCopyConnection::WriteCopyData(const QByteArray& lines) {
    if (PQputCopyData(connection_, lines.constData(), static_cast<int>(lines.size())) != 1) {
        throw ErrorOf(QStringLiteral("The copy failed"));
    }
}

void PgCopyConnection::EndCopyIn() {
    // Cleared first: if ending the copy throws, the destructor must not try to end it again.
    copyingIn_ = false;
    // A null message ends the copy normally; AbortCopyIn passes a text to make it fail.
    if (PQputCopyEnd(connection_, nullptr) != 1)
        throw ErrorOf(QStringLiteral("The copy failed"));
    EndCopy();
}

void PgCopyConnection::EndCopy() {
    bool failed = false;
    DbError error(QString{});
    // Reads on until libpq returns null, even after a failure, because the connection takes no new
    // command before that. The first error is kept and thrown when the loop is done.
    while (PGresult* r = PQgetResult(connection_)) {
        const Result result(r);
        if (!failed && result.status() != PGRES_COMMAND_OK) {
            failed = true;
            error = ResultError(r, QStringLiteral("The copy failed"));
        }
    }
    if (failed)
        throw error;
}

// Does nothing unless a copy in is open, so it can be called repeatedly and from the destructor.
// It does not end a copy out.
void PgCopyConnection::AbortCopyIn(const QString& reason) noexcept {
    if (!copyingIn_)
        return;
    copyingIn_ = false;
    // A message that is not null makes the server fail the COPY with that text, so none of its
    // rows are stored. The error result this brings is expected, and the loop below discards it.
    PQputCopyEnd(connection_, reason.toUtf8().constData());
    while (PGresult* r = PQgetResult(connection_))
        PQclear(r);
}

// Escapes the characters that have a meaning in COPY text: the backslash, both line-end characters
// and the tab between fields. Separators, row ends and the null mark \N must be appended to the
// output directly, since they would be escaped here and become data.
void PgCopyConnection::AppendCopyText(QByteArray& out, const char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
}

void PgCopyConnection::AppendCopyBytea(QByteArray& out, const char* data, qsizetype size) {
    static const char kHex[] = "0123456789abcdef";
    // "\x" with its backslash escaped for COPY, then two digits a byte.
    const qsizetype start = out.size();
    // Grows the output once and fills it through a pointer. The bytes 01 and ff take 3 + 2 * 2 = 7
    // characters: \\x01ff. With a single backslash COPY would read \x01 as an escape for one byte.
    out.resize(start + 3 + 2 * size);
    char* p = out.data() + start;
    *p++ = '\\';
    *p++ = '\\';
    *p++ = 'x';
    for (qsizetype i = 0; i < size; ++i) {
        // Unsigned, so that a byte above 127 does not give a negative index into kHex.
        const auto byte = static_cast<unsigned char>(data[i]);
        *p++ = kHex[byte >> 4];
        *p++ = kHex[byte & 15];
    }
}

std::optional<QByteArray> PgCopyConnection::CopyField(const char* begin, const char* end) {
    // Tested on the raw field, before any unescaping: the text \N itself arrives as \\N and must
    // not turn into null.
    if (end - begin == 2 && begin[0] == '\\' && begin[1] == 'N')
        return std::nullopt;
    // A field without a backslash holds no escape and is copied as it is.
    if (!std::memchr(begin, '\\', end - begin))
        return QByteArray(begin, end - begin);
    QByteArray out;
    out.reserve(end - begin);
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (const char* p = begin; p < end; ++p) {
        // A backslash that ends the field has nothing to escape and is kept.
        if (*p != '\\' || p + 1 == end) {
            out += *p;
            continue;
        }
        const char c = *++p;
        switch (c) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            case 'x':
                if (p + 1 < end && hex(p[1])) {
                    int value = 0;
                    int digits = 0;
                    // Takes at most two hex digits, so \x41B gives "AB". Without any digit the
                    // escape stands for the letter x.
                    while (digits < 2 && p + 1 < end && hex(p[1])) {
                        value = value * 16 + QByteArray(1, *++p).toInt(nullptr, 16);
                        ++digits;
                    }
                    out += static_cast<char>(value);
                } else {
                    out += 'x';
                }
                break;
            default:
                if (octal(c)) {
                    int value = c - '0';
                    // Takes up to three octal digits: \101 is 1 * 64 + 0 * 8 + 1 = 65, the letter
                    // A. The cast keeps the low eight bits of a larger value.
                    for (int digits = 1; digits < 3 && p + 1 < end && octal(p[1]); ++digits)
                        value = value * 8 + (*++p - '0');
                    out += static_cast<char>(value);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Decodes a raw COPY field into bytes. Null and text that is not valid hex notation both give
// nullopt, so the caller cannot tell them apart by the result.
std::optional<QByteArray> PgCopyConnection::ByteaField(const char* begin, const char* end) {
    // "\\x" and hex digits, as the server writes it, read at once.
    const qsizetype size = end - begin;
    // Three characters of prefix and two for each byte make the length odd: \\x01ff has 7 and
    // gives (7 - 3) / 2 = 2 bytes.
    if (size >= 3 && size % 2 == 1 && begin[0] == '\\' && begin[1] == '\\' && begin[2] == 'x') {
        QByteArray out(static_cast<qsizetype>((size - 3) / 2), Qt::Uninitialized);
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        char* o = out.data();
        bool ok = true;
        for (const char* p = begin + 3; p < end; p += 2) {
            const int high = digit(p[0]);
            const int low = digit(p[1]);
            ok = ok && high >= 0 && low >= 0;
            *o++ = static_cast<char>((high << 4) | (low & 15));
        }
        if (ok)
            return out;
    }
    // Fields of another shape, and those with a character that is no hex digit, take the general
    // way: unescape first, then check and convert.
    const std::optional<QByteArray> text = CopyField(begin, end);
    return text ? ByteaOf(*text) : std::nullopt;
}

// Expects text that is already unescaped, with one backslash: \x01ff gives two bytes. The prefix
// alone gives an empty value, which is not the same as nullopt.
std::optional<QByteArray> PgCopyConnection::ByteaOf(const QByteArray& text) {
    if (!text.startsWith("\\x") || text.size() % 2 != 0)
        return std::nullopt;
    // Checked beforehand because fromHex skips characters that are not hex digits instead of
    // reporting them.
    for (qsizetype i = 2; i < text.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    }
    return QByteArray::fromHex(text.mid(2));
}

}  // namespace tly
