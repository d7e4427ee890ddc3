// The libpq settings derived from an ODBC driver's completed connection
// string, and COPY's text format written and read back.
#include "PgCopyConnection.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace tly {
namespace {

// One driver connection string and the libpq text expected for it. The whole text is compared, so
// the order of the settings counts as well.
struct InfoCase {
    const char* name;
    const char* odbc;
    const char* info;  // null: nothing is derived
};

// Settings with a libpq counterpart are renamed (UID to user, KeepaliveTime to keepalives_idle),
// and known ones that concern only the driver, such as Fetch, are dropped. A setting that cannot
// be carried over gives no result at all, not a partial one. A braced password loses its braces
// and "}}" becomes "}", while %41 and + stay. Without braces, a+b%3Bc is decoded to "a b;c".
const InfoCase kInfoCases[] = {
    {"as the driver completes it",
     "DRIVER={PostgreSQL Unicode};DATABASE=repo;SERVER=127.0.0.1;PORT=5433;UID=tessaly;"
     "PWD=s3cret;SSLmode=disable;ReadOnly=0;Protocol=7.4-0;FakeOidIndex=0;ShowOidColumn=0;"
     "RowVersioning=0;ShowSystemTables=0;Fetch=100;UnknownSizes=0;MaxVarcharSize=255;"
     "MaxLongVarcharSize=8190;Debug=0;CommLog=0;UseDeclareFetch=0;TextAsLongVarchar=1;"
     "UnknownsAsLongVarchar=0;BoolsAsChar=1;Parse=0;ExtraSysTablePrefixes=;LFConversion=0;"
     "UpdatableCursors=1;TrueIsMinus1=0;BI=0;ByteaAsLongVarBinary=1;UseServerSidePrepare=1;"
     "LowerCaseIdentifier=0;KeepaliveTime=30;KeepaliveInterval=10;D6=-101;OptionalErrors=0;"
     "FetchRefcursors=0;",
     "dbname='repo' host='127.0.0.1' port='5433' user='tessaly' password='s3cret' "
     "sslmode='disable' keepalives_idle='30' keepalives_interval='10'"},
    {"SSL settings are carried over",
     "DSN=repo;DATABASE=r;SERVER=db.example;PORT=5432;UID=u;PWD=p;SSLmode=verify-full;"
     "pqopt={sslrootcert=/etc/ca.pem sslcrl='/etc/c rl.pem'}",
     "dbname='r' host='db.example' port='5432' user='u' password='p' sslmode='verify-full' "
     "sslrootcert='/etc/ca.pem' sslcrl='/etc/c rl.pem'"},
    {"a braced password stays as it is, quotes escaped", "SERVER=h;UID=u;PWD={a;b}}c'd\\e%41+}",
     "host='h' user='u' password='a;b}c\\'d\\\\e%41+'"},
    {"an unbraced password as the driver decodes it", "SERVER=h;PWD=a+b%3Bc",
     "host='h' password='a b;c'"},
    {"statements run at connection", "SERVER=h;ConnSettings={set search_path = x}", nullptr},
    {"another way to authenticate", "SERVER=h;GssAuthUseGSS=1", nullptr},
    {"keep-alives turned off", "SERVER=h;KeepaliveTime=-1", "host='h' keepalives='0'"},
    {"a setting not known", "SERVER=h;SSLRootCert=/x", nullptr},
    {"no server", "DATABASE=r;UID=u", nullptr},
    {"extra libpq settings that do not read", "SERVER=h;pqopt={sslmode='x}", nullptr},
};

TEST(PgCopyConnectionTest, SettingsAreDerivedFromTheDriversConnectionString) {
    for (const InfoCase& c : kInfoCases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> info =
            PgCopyConnection::ConnectionInfoOf(QString::fromUtf8(c.odbc));
        if (!c.info) {
            // The streamed text is evaluated only when the expectation fails, so info is not
            // dereferenced while empty.
            EXPECT_FALSE(info.has_value()) << info->toStdString();
        } else {
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(*info, QByteArray(c.info));
        }
    }
}

TEST(PgCopyConnectionTest, TextsAndByteaRoundTripThroughCopyText) {
    // Holds each byte value from 0 to 255 once, so zero bytes and sequences that are not UTF-8 are
    // covered. Lengths are passed along explicitly because a zero byte would otherwise end the
    // text.
    QByteArray every;
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    const QByteArray texts[] = {
        QByteArray("plain"),
        QByteArray("tab\there, new\nline, return\r, back\\slash, \\N, \\."),
        QByteArray("\\"),
        QByteArray(""),
        QString::fromUtf8("Ø Ù 付 😀").toUtf8(),
        every,
    };
    for (const QByteArray& text : texts) {
        QByteArray line;
        PgCopyConnection::AppendCopyText(line, text.constData(), text.size());
        // A raw tab would end the field and a raw newline the row, so both must come out escaped.
        EXPECT_FALSE(line.contains('\t'));
        EXPECT_FALSE(line.contains('\n'));
        // A field of exactly \N means null, so no text may be written that way.
        EXPECT_NE(line, QByteArray("\\N"));
        const std::optional<QByteArray> back =
            PgCopyConnection::CopyField(line.constData(), line.constData() + line.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, text);

        QByteArray bytea;
        // Bytea has its own writer and reader, and must bring back the same bytes, the empty value
        // included.
        PgCopyConnection::AppendCopyBytea(bytea, text.constData(), text.size());
        EXPECT_EQ(PgCopyConnection::ByteaField(bytea.constData(), bytea.constData() + bytea.size()),
                  std::optional<QByteArray>(text));
    }
    // Null comes back as no value, which keeps it apart from the empty text in the loop above.
    const QByteArray null("\\N");
    EXPECT_FALSE(PgCopyConnection::CopyField(null.constData(), null.constData() + 2).has_value());
    // Escapes the server may write: octal and hex bytes, \b \f \v.
    const QByteArray escaped("\\101\\x42\\b\\f\\v\\q");
    // \101 is octal for A and \x42 is hex for B. A backslash before a letter without a meaning of
    // its own, as in \q, yields the letter.
    EXPECT_EQ(
        PgCopyConnection::CopyField(escaped.constData(), escaped.constData() + escaped.size()),
        std::optional<QByteArray>(QByteArray("AB\b\f\vq")));
    // A bytea field is two backslashes, an x and pairs of hex digits. These fail in turn on an odd
    // digit, a digit that is not hex, no backslash and a single backslash.
    for (const char* bad : {"\\\\x4", "\\\\x4g", "x41", "\\x41"}) {
        const QByteArray field(bad);
        EXPECT_FALSE(
            PgCopyConnection::ByteaField(field.constData(), field.constData() + field.size()))
            << bad;
    }
}

}  // namespace
}  // namespace tly
