// The process-wide table of global variables. Names carry their angle
// brackets ("<computername>"), so a name is itself the token that
// ReplaceVariables looks for in a text.
//
// Programs that use the table (the options program and the monitor
// services) call StartupGlobalVariables() in main, before StartupTlyTools();
// nothing is created during static initialisation. The table is freed at
// exit. It has no lock: only the main (user-interface) thread uses it.
#pragma once

#include "qhHashStrings.h"

#include <QString>

namespace tly {

// Creates the empty table, once per process, and arranges for it to be
// freed at exit. Calling it again leaves the existing table as it is.
void StartupGlobalVariables();
// Frees the table; GlobalVariables() is null from then on.
void FreeGlobalVariables();

// The table; null before StartupGlobalVariables() and after the end.
TqhHashStrings* GlobalVariables();

// Overwrites the value of an existing variable or adds a new one. Throws
// std::logic_error when the table has not been created.
void SetGlobalVariable(const QString& name, const QString& value);
// Empties the table without freeing it (no effect when it does not exist).
void ClearGlobalVariables();

// The text with "<CommonDocumentsDir>" expanded and then every global
// variable replaced by its value.
QString ExpandVariables(const QString& text);

}  // namespace tly
