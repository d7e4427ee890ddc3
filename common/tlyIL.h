// The function catalogue: what a user may write in an expression or a
// transformation script (the script functions, the system variables, code
// templates and procedures), each with a usage example and a one-sentence
// help. The expression editor lists it by category; the tools data module
// adds its names to the script highlighter and to code completion.
// FindFunctionIndex and GetFunctionNames (tlytools.h) look names up in it.
//
// Programs that show it call StartupTlyFunctions() in main, before they
// create the tools data module; nothing is built during static
// initialisation. After start-up it does not change, so any thread may read
// it; only the start-up and FreeTlyFunctions() write it, on the main thread.
#pragma once

#include "TlyTypes.h"

#include <QString>

namespace tly {

// The process-wide catalogue in registration order; empty before
// StartupTlyFunctions() and after FreeTlyFunctions().
const TTlyFunctions& TlyFunctions();

// Appends one entry at the end of the catalogue.
void AddTlyFunction(TTlyFunctionType functionType, const QString& name, const QString& example,
                    const QString& description);

// Appends the first 58 entries of the string category.
void RegisterStringFunctions();

// Builds the catalogue (RegisterStringFunctions, then the other entries),
// once per process: calling it again while the catalogue is built leaves it
// as it is.
void StartupTlyFunctions();

// Empties the catalogue; a later StartupTlyFunctions() builds it anew.
void FreeTlyFunctions();

}  // namespace tly
