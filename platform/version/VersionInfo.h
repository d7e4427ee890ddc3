// Version strings of our program files. Each program carries the standard
// version values (FileVersion, ProductVersion, FileDescription, CompanyName,
// ProductName, InternalName, OriginalFilename, LegalCopyright) in a section
// of its own, compiled in from the project version (TessalyVersion.cmake).
#pragma once

#include <QString>

namespace tly {

// The named value of the program file, the name compared ignoring case;
// empty text for a missing file, a file that is not one of our programs and
// a name that the file lacks. Never throws.
QString GetFileVersionValue(const QString& fileName, const QString& valueName);

}  // namespace tly
