// Result sets are read in blocks of rows: every value of every row must come
// back as when rows were read one at a time, across block boundaries, with
// NULLs, blobs, long texts, milliseconds, text beyond the basic plane and
// values longer than the size the driver reports for their column.
#include "DbQuery.h"
#include "DbTimeStamp.h"
#include "DbValueRef.h"
#include "TestBackends.h"

#include <QTimeZone>

#include <iterator>
#include <vector>

namespace tly {
namespace {

using DbBlockReadTest = BackendTest;

// More rows than one block holds, so several blocks and a partial last one.
constexpr int kRows = 1300;

struct Row {
    QVariant name, amount, qty, stamp, data, note;
};

Row Expected(int id) {
    Row r;
    // Some names fill the column with characters outside the basic plane,
    // which take two UTF-16 units each.
    if (id % 7 == 3) {
        r.name = DbNull(DbFieldType::String);
    } else if (id % 11 == 5) {
        r.name = QString(100, QChar(0x20AC)).replace(0, 50, QString()) +
                 QString::fromUtf8("😀").repeated(50);
    } else {
        r.name = QStringLiteral("name Ж %1 '\"").arg(id);
    }
    r.amount = id % 5 == 1 ? DbNull(DbFieldType::Float) : QVariant(id * 0.25);
    r.qty = id % 6 == 2 ? DbNull(DbFieldType::Integer) : QVariant(qlonglong(id) * 1000000007LL);
    r.stamp = id % 9 == 4
                  ? DbNull(DbFieldType::DateTime)
                  : QVariant(QDateTime(QDate(2024, 1, 1).addDays(id % 300),
                                       QTime(id % 24, id % 60, id % 60, id % 1000), Qt::LocalTime));
    if (id % 8 == 0) {
        r.data = DbNull(DbFieldType::Blob);
    } else {
        QByteArray bytes(id % 50, '\0');
        for (int i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 31 + id) % 256);
        }
        r.data = bytes;
    }
    r.note = id % 4 == 0 ? DbNull(DbFieldType::String)
                         : QVariant(QStringLiteral("note %1 ").arg(id).repeated(1 + id % 13));
    return r;
}

void InsertRows(DbConnection& connection) {
    connection.BeginTrans();
    for (int id = 1; id <= kRows; ++id) {
        const Row r = Expected(id);
        connection.Execute(
            QStringLiteral("insert into items (id, name, amount, qty, stamp, data, note) values "
                           "(:ID, :NAME, :AMOUNT, :QTY, :STAMP, :DATA, :NOTE)"),
            {{"ID", id},
             {"NAME", r.name},
             {"AMOUNT", r.amount},
             {"QTY", r.qty},
             {"STAMP", r.stamp},
             {"DATA", r.data},
             {"NOTE", r.note}});
    }
    connection.CommitTrans();
}

void ExpectField(const DbField& field, const QVariant& expected, int id) {
    SCOPED_TRACE(field.FieldName().toStdString() + " of row " + std::to_string(id));
    if (expected.isNull()) {
        EXPECT_TRUE(field.IsNull());
        return;
    }
    ASSERT_FALSE(field.IsNull());
    switch (expected.typeId()) {
        case QMetaType::Double:
            EXPECT_EQ(field.AsFloat(), expected.toDouble());
            break;
        case QMetaType::LongLong:
            EXPECT_EQ(field.AsLargeInt(), expected.toLongLong());
            break;
        case QMetaType::QDateTime:
            EXPECT_EQ(field.AsDateTime(), expected.toDateTime());
            break;
        case QMetaType::QByteArray:
            EXPECT_EQ(field.AsBytes(), expected.toByteArray());
            break;
        default:
            EXPECT_EQ(field.AsString(), expected.toString());
            break;
    }
}

TEST_P(DbBlockReadTest, EveryValueOfManyRowsComesBackAsWritten) {
    InsertRows(connection_);
    // Columns in different orders: unbound long values before, between and
    // after bound ones.
    const QString selects[] = {
        QStringLiteral("select id, name, amount, qty, stamp, data, note from items order by id"),
        QStringLiteral("select data, note, id, stamp, name, qty, amount from items order by id"),
        QStringLiteral("select id, stamp, qty, name from items order by id"),
    };
    for (const QString& sql : selects) {
        SCOPED_TRACE(sql.toStdString());
        DbQuery query(connection_, sql);
        query.Execute();
        int id = 0;
        while (query.Next()) {
            ++id;
            ASSERT_EQ(query.FieldByName(QStringLiteral("ID")).AsInteger(), id);
            const Row r = Expected(id);
            const std::pair<const char*, const QVariant*> fields[] = {
                {"NAME", &r.name},   {"AMOUNT", &r.amount}, {"QTY", &r.qty},
                {"STAMP", &r.stamp}, {"DATA", &r.data},     {"NOTE", &r.note}};
            for (const auto& [name, value] : fields) {
                if (const DbField* field = query.FindField(QString::fromLatin1(name))) {
                    ExpectField(*field, *value, id);
                }
            }
        }
        EXPECT_EQ(id, kRows);
    }
}

// A row's values taken from its fields stay as they were while later rows
// are read (the reader writes a value of the same type in the room of the
// one before it), with NULLs before, between and after values.
TEST_P(DbBlockReadTest, ValuesKeptFromEarlierRowsStayAsRead) {
    InsertRows(connection_);
    for (const bool wallClock : {false, true}) {
        SCOPED_TRACE(wallClock ? "wall-clock time stamps" : "local time stamps");
        DbQuery query(connection_, QStringLiteral("select id, name, amount, qty, stamp, note "
                                                  "from items order by id"));
        query.Statement().SetWallClockTimeStamps(wallClock);
        query.Execute();
        std::vector<std::vector<QVariant>> kept;
        while (query.Next()) {
            std::vector<QVariant> values;
            for (int i = 0; i < query.FieldCount(); ++i) {
                values.push_back(query.Field(i).Value());
            }
            kept.push_back(std::move(values));
        }
        ASSERT_EQ(kept.size(), size_t(kRows));
        for (int id = 1; id <= kRows; ++id) {
            SCOPED_TRACE("row " + std::to_string(id));
            const std::vector<QVariant>& values = kept[size_t(id - 1)];
            const Row r = Expected(id);
            EXPECT_EQ(values[0].toLongLong(), id);
            const std::pair<const QVariant*, const QVariant*> pairs[] = {{&values[1], &r.name},
                                                                         {&values[2], &r.amount},
                                                                         {&values[3], &r.qty},
                                                                         {&values[5], &r.note}};
            for (const auto& [value, expected] : pairs) {
                ASSERT_EQ(value->isNull(), expected->isNull());
                if (!expected->isNull()) {
                    EXPECT_EQ(value->toString().toUtf8(), expected->toString().toUtf8());
                }
            }
            ASSERT_EQ(values[4].isNull(), r.stamp.isNull());
            if (!r.stamp.isNull()) {
                const QDateTime stamp =
                    wallClock ? QDateTime(values[4].value<DbTimeStamp>().Date(),
                                          values[4].value<DbTimeStamp>().Time(), Qt::LocalTime)
                              : values[4].toDateTime();
                EXPECT_EQ(stamp, r.stamp.toDateTime());
            }
        }
    }
}

// Texts that repeat the one before them, differ from it by a letter, its
// case, its length or emptiness, or are NULL between repeats.
TEST_P(DbBlockReadTest, RepeatedAndNearlyRepeatedTextsComeBackAsWritten) {
    const QVariant cycle[] = {QStringLiteral("C"),
                              QStringLiteral("C"),
                              QStringLiteral("CE"),
                              QStringLiteral("C"),
                              QString(""),
                              QString(""),
                              DbNull(DbFieldType::String),
                              QStringLiteral("c"),
                              QStringLiteral("Ж"),
                              QStringLiteral("Ж"),
                              QStringLiteral("<&>\"'"),
                              DbNull(DbFieldType::String),
                              QStringLiteral("<&>\"'")};
    const auto expected = [&cycle](int id) { return cycle[(id * id / 3) % std::size(cycle)]; };
    connection_.BeginTrans();
    for (int id = 1; id <= kRows; ++id) {
        connection_.Execute(QStringLiteral("insert into items (id, name) values (:ID, :NAME)"),
                            {{"ID", id}, {"NAME", expected(id)}});
    }
    connection_.CommitTrans();
    for (int pass = 0; pass < 2; ++pass) {
        DbQuery query(connection_, QStringLiteral("select id, name from items order by id"));
        query.Execute();
        int id = 0;
        while (query.Next()) {
            ++id;
            ASSERT_EQ(query.Field(0).AsInteger(), id);
            const QVariant value = expected(id);
            SCOPED_TRACE("row " + std::to_string(id));
            if (value.isNull()) {
                EXPECT_TRUE(query.Field(1).IsNull());
            } else {
                ASSERT_FALSE(query.Field(1).IsNull());
                EXPECT_EQ(query.Field(1).AsString().toUtf8(), value.toString().toUtf8());
            }
        }
        EXPECT_EQ(id, kRows);
    }
}

TEST_P(DbBlockReadTest, ValuesLongerThanTheirReportedSizeAreReadWhole) {
    // PostgreSQL reports a varchar without length with a default size;
    // SQLite keeps whatever is written, whatever the declared length.
    const QString longText = QStringLiteral("Ж0123456789").repeated(300);
    if (Pg()) {
        connection_.ExecuteDirect(QStringLiteral("alter table items alter column name type text"));
    }
    for (int id = 1; id <= 700; ++id) {
        connection_.Execute(
            QStringLiteral("insert into items (id, name) values (:ID, :NAME)"),
            {{"ID", id}, {"NAME", id % 3 == 0 ? longText : QStringLiteral("short")}});
    }
    DbQuery query(connection_,
                  Pg() ? QStringLiteral("select id, cast(name as varchar) as name from items "
                                        "order by id")
                       : QStringLiteral("select id, name from items order by id"));
    query.Execute();
    int id = 0;
    while (query.Next()) {
        ++id;
        ASSERT_EQ(query.Field(0).AsInteger(), id);
        EXPECT_EQ(query.Field(1).AsString(), id % 3 == 0 ? longText : QStringLiteral("short"))
            << "row " << id;
    }
    EXPECT_EQ(id, 700);
}

TEST_P(DbBlockReadTest, AStatementReadInPartIsRunAgainWithOtherRows) {
    InsertRows(connection_);
    DbQuery query(connection_,
                  QStringLiteral("select id, name, stamp from items where id > :FROM order by id"));
    for (const int from : {0, 1000, 5, 1299, kRows}) {
        query.SetParam(QStringLiteral("FROM"), from);
        query.Execute();
        // Read three rows of the first block only, then start again.
        for (int id = from + 1; id <= std::min(from + 3, kRows); ++id) {
            ASSERT_TRUE(query.Next());
            EXPECT_EQ(query.Field(0).AsInteger(), id);
            ExpectField(query.Field(1), Expected(id).name, id);
            ExpectField(query.Field(2), Expected(id).stamp, id);
        }
        if (from + 3 >= kRows) {
            EXPECT_FALSE(query.Next());
        }
        query.Close();
    }
    // Another statement on the same connection in between reads its own rows.
    DbQuery count(connection_, QStringLiteral("select count(*) as n from items"));
    count.Execute();
    ASSERT_TRUE(count.Next());
    EXPECT_EQ(count.Field(0).AsLargeInt(), kRows);
}

// Time stamps read as dates and times of day (no local zone) are the dates
// and times that the local values hold, in blocks and row by row alike.
TEST_P(DbBlockReadTest, WallClockTimeStampsHoldTheDatesAndTimesOfTheLocalValues) {
    InsertRows(connection_);
    const QString sql = QStringLiteral("select id, stamp, name from items order by id");
    DbQuery local(connection_, sql);
    DbQuery wallClock(connection_, sql);
    wallClock.Statement().SetWallClockTimeStamps(true);
    local.Execute();
    wallClock.Execute();
    int id = 0;
    while (local.Next()) {
        ++id;
        SCOPED_TRACE("row " + std::to_string(id));
        ASSERT_TRUE(wallClock.Next());
        const DbField& expected = local.FieldByName(QStringLiteral("STAMP"));
        const DbField& field = wallClock.FieldByName(QStringLiteral("STAMP"));
        ASSERT_EQ(field.IsNull(), expected.IsNull());
        if (expected.IsNull()) {
            continue;
        }
        ASSERT_EQ(field.Value().typeId(), qMetaTypeId<DbTimeStamp>());
        const DbTimeStamp stamp = field.Value().value<DbTimeStamp>();
        EXPECT_EQ(stamp.Date(), expected.AsDateTime().date());
        EXPECT_EQ(stamp.Time(), expected.AsDateTime().time());
        EXPECT_EQ(field.AsDateTime(), expected.AsDateTime());
        EXPECT_EQ(field.AsString(), expected.AsString());
        EXPECT_EQ(wallClock.FieldByName(QStringLiteral("NAME")).Value(),
                  local.FieldByName(QStringLiteral("NAME")).Value());
    }
    EXPECT_FALSE(wallClock.Next());
    EXPECT_EQ(id, kRows);
}

// The value a reference read in place stands for, as a field would hold it.
QVariant ValueOfRef(const DbValueRef& ref) {
    switch (ref.kind) {
        case DbValueRef::Kind::Field:
            return ref.field->IsNull() ? QVariant() : ref.field->Value();
        case DbValueRef::Kind::Null:
            return QVariant();
        case DbValueRef::Kind::Text:
            return ref.text.toString();
        case DbValueRef::Kind::Integer:
            return QVariant(static_cast<qlonglong>(ref.integer));
        case DbValueRef::Kind::Float:
            return QVariant(ref.number);
        case DbValueRef::Kind::TimeStamp:
            return QVariant::fromValue(ref.stamp);
    }
    return QVariant();
}

// Rows read in place give the values that the same rows give read into
// fields: every kind, NULLs, long values read whole, across blocks, with
// time stamps read either way; and a value read in place is the current
// row's, not the one before.
TEST_P(DbBlockReadTest, ValuesReadInPlaceAreTheValuesOfTheFields) {
    InsertRows(connection_);
    if (Pg()) {
        connection_.ExecuteDirect(QStringLiteral("alter table items alter column note type text"));
    }
    connection_.ExecuteDirect(QStringLiteral("update items set note = '%1' where id % 97 = 0")
                                  .arg(QStringLiteral("long Ж ").repeated(1000)));
    const QString sql = QStringLiteral(
        "select id, name, amount, qty, stamp, data, cast(note as varchar) as note, "
        "cast(id as numeric(18, 0)) as whole from items order by id");
    for (const bool wallClock : {false, true}) {
        SCOPED_TRACE(wallClock ? "wall-clock time stamps" : "local time stamps");
        DbQuery fields(connection_, sql);
        DbQuery inPlace(connection_, sql);
        fields.Statement().SetWallClockTimeStamps(wallClock);
        inPlace.Statement().SetWallClockTimeStamps(wallClock);
        fields.Execute();
        inPlace.Execute();
        int rows = 0;
        int seenInPlace = 0;
        while (fields.Next()) {
            ++rows;
            SCOPED_TRACE("row " + std::to_string(rows));
            ASSERT_TRUE(inPlace.NextInPlace());
            // The fields hold what was written (they share the reading of
            // the row buffers with the values read in place).
            Row r = Expected(rows);
            if (rows % 97 == 0) {
                r.note = QStringLiteral("long Ж ").repeated(1000);
            }
            ExpectField(fields.FieldByName(QStringLiteral("NAME")), r.name, rows);
            ExpectField(fields.FieldByName(QStringLiteral("QTY")), r.qty, rows);
            ExpectField(fields.FieldByName(QStringLiteral("AMOUNT")), r.amount, rows);
            ExpectField(fields.FieldByName(QStringLiteral("DATA")), r.data, rows);
            ExpectField(fields.FieldByName(QStringLiteral("NOTE")), r.note, rows);
            ExpectField(fields.FieldByName(QStringLiteral("WHOLE")), qlonglong(rows), rows);
            if (!wallClock) {
                ExpectField(fields.FieldByName(QStringLiteral("STAMP")), r.stamp, rows);
            }
            for (int i = 0; i < fields.FieldCount(); ++i) {
                SCOPED_TRACE(fields.Field(i).FieldName().toStdString());
                const DbValueRef& ref = inPlace.ValueRef(i);
                seenInPlace += ref.kind != DbValueRef::Kind::Field ? 1 : 0;
                const QVariant expected =
                    fields.Field(i).IsNull() ? QVariant() : fields.Field(i).Value();
                const QVariant actual = ValueOfRef(ref);
                ASSERT_EQ(actual.isValid(), expected.isValid());
                if (expected.isValid()) {
                    ASSERT_EQ(actual.typeId(), expected.typeId());
                    EXPECT_EQ(actual, expected);
                }
            }
        }
        EXPECT_FALSE(inPlace.NextInPlace());
        EXPECT_EQ(rows, kRows);
        // PostgreSQL's driver reads in blocks, whose values are seen in
        // place; SQLite's reads row by row, into fields.
        if (Pg()) {
            EXPECT_GT(seenInPlace, kRows * 4);
        } else {
            EXPECT_EQ(seenInPlace, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, DbBlockReadTest,
                         ::testing::Values(Backend::Postgres, Backend::Sqlite), BackendName);

}  // namespace
}  // namespace tly
