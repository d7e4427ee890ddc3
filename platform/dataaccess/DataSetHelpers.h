// The shared library's routines over fields and datasets of the data-access
// layer: compressed blob text in blob columns, the audit stamps of repository
// rows, and the update options the data modules give their datasets.
#pragma once

#include "DbDataSet.h"
#include "DbField.h"

#include <QString>

namespace tly {

// The text of a compressed blob column: NULL and empty read as "", a column
// without the bzip2 signature reads as the text it holds, a stream as the
// text it decompresses to. Throws TlyError for a damaged stream or one that
// decompresses beyond the size limit (see BlobText.h).
QString GetCompressedBlobText(const DbField& field);
// Replaces the field's value with the compressed form of the text; the field
// is unchanged when compression fails.
void SetCompressedBlobText(const QString& text, DbField& field);

// CREATED_BY = the user of the process, CREATED = now (local time).
void SetCreatedFields(DbDataSet& dataSet);
// CHANGED_BY = the user of the process, CHANGED = now (local time).
void SetChangedFields(DbDataSet& dataSet);

// Rows are located by their key columns only ("Update Criteria" 0) and read
// again after every update and insert ("Update Resync" 15). Throws TlyError
// for a closed dataset.
void SetADOUpdateOptions(DbDataSet& dataSet);

}  // namespace tly
