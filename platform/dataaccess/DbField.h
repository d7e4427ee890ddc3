// One field of a row: its name and type as the driver reports them, and the
// value of the current row. A NULL value is a null QVariant (typed by the
// field's kind); text is QString, integers qint64, floating numbers double,
// time stamps QDateTime (local time, milliseconds kept) or, for a statement
// that asks for them, DbTimeStamp, blobs QByteArray.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace tly {

class DbDataSet;

enum class DbFieldType { Unknown, String, Integer, Float, DateTime, Blob };

// A typed NULL for binding: a NULL blob binds as binary, a NULL time stamp
// as a time stamp, and so on.
QVariant DbNull(DbFieldType type);

class DbField {
  public:
    DbField(const QString& name, DbFieldType type, int sqlType, DbDataSet* owner);

    const QString& FieldName() const { return name_; }
    DbFieldType DataType() const { return type_; }
    int SqlType() const { return sqlType_; }
    bool IsBlob() const { return type_ == DbFieldType::Blob; }

    // Kept with the value: QVariant::isNull is a call into Qt for every
    // value a list page reads.
    bool IsNull() const { return null_; }
    const QVariant& Value() const { return value_; }

    // Conversions; NULL gives "", 0, 0.0, an invalid date and no bytes. A
    // text that is no number throws "'%s' is not a valid integer value" or
    // "'%s' is not a valid floating point value"; AsInteger also throws for
    // a value outside 32 bits. A blob reads as text in the ANSI code page.
    QString AsString() const;
    qint64 AsLargeInt() const;
    std::int32_t AsInteger() const;
    double AsFloat() const;
    QDateTime AsDateTime() const;  // a DbTimeStamp as that local date and time
    QByteArray AsBytes() const;

    // Sets the value of the row being edited or inserted; throws TlyError
    // "Dataset not in edit or insert mode" otherwise. A null QVariant sets
    // NULL.
    void SetValue(const QVariant& value);
    void Clear();
    // Whether the value was set since the row was read (or the insert began).
    bool Modified() const { return modified_; }

    // The layer's own loading of a value read from the database.
    void Load(const QVariant& value);
    void Load(QVariant&& value);
    // The same, `value` left holding the field's value before (so that a
    // reader can write the next row's value in its place).
    void LoadSwapping(QVariant& value);

  private:
    QString name_;
    DbFieldType type_;
    int sqlType_;
    DbDataSet* owner_;
    QVariant value_;
    bool null_ = true;
    bool modified_ = false;
};

}  // namespace tly
