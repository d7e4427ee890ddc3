// The connection parameter text of a repository connection ("OP=" and 99
// comma-separated fields in a fixed order) and its reading into a
// TReaderConnection.
#pragma once

#include "TlyTypes.h"

#include <QString>

namespace tly {

// Number of positions the parameter text carries (0 to 98).
inline constexpr int kConnectionParameterCount = 99;

// Parses `text` into `connection` (changed in place). An empty text changes
// nothing. Throws TlyError "'%s' is not a valid integer value" or "'%s' is
// not a valid boolean value" for a malformed field, and the integer error for
// an ordinal outside its enumeration; the fields before it stay set.
void ParseConnectionParameters(const QString& text, TReaderConnection& connection);

// A copy of the connection in which every path-like text field has
// "<CommonDocumentsDir>" expanded. Description, SSLPublicKey, SOAPInterface,
// SOAPUrl and RootNode stay as they are, and so do the secrets (Password,
// ProxyPassword, Client_Secret, Security_Token): a password is not a path.
TReaderConnection ExpandConnectionPaths(const TReaderConnection& connection);

// The platform's conversions used by the parser: decimal integers (leading
// blanks and a sign allowed) and Booleans ("True"/"False" in any letter case,
// or an integer where non-zero is true). Both throw the errors above.
std::int32_t StrToIntValue(const QString& text);
// The same reading for the whole 64-bit range.
std::int64_t StrToInt64Value(const QString& text);
bool StrToBoolValue(const QString& text);

}  // namespace tly
