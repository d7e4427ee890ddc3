// A value of the row being read, seen where the driver wrote it: texts as
// UTF-16 in the driver's row buffer, numbers and time stamps as read. A list
// page that writes thousands of rows reads them this way, without a QVariant
// or a text made for each value. A value that cannot be seen in place (read
// column by column, longer than its buffer, or of a kind read otherwise) is
// its field's, loaded as DbQuery::Next loads it.
//
// A reference holds until the next row is read.
#pragma once

#include "DbField.h"
#include "DbTimeStamp.h"

#include <QStringView>

namespace tly {

struct DbValueRef {
    enum class Kind : unsigned char {
        Field,      // the field's loaded value: `field`
        Null,       // NULL
        Text,       // `text`
        Integer,    // `integer`
        Float,      // `number`
        TimeStamp,  // `stamp`: a valid date and time of day, as a wall clock reads it
    };
    Kind kind = Kind::Null;
    const DbField* field = nullptr;
    QStringView text;
    qint64 integer = 0;
    double number = 0;
    DbTimeStamp stamp;
};

}  // namespace tly
