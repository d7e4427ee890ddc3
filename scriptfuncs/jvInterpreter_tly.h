// The suite's script functions as the interpreter sees them: the "TLY"
// unit's registrations and the start-up that registers the interpreter's
// own units first. Programs call StartupScriptFunctions once from main.
#pragma once

#include "JvInterpreterAdapter.h"

namespace tly {

// Registers every "TLY" function on `adapter`, in the catalogue's order,
// each with its exact argument count. Registers nothing else.
void RegisterScriptFunctions(TJvInterpreterAdapter& adapter);

// On the process's adapter: the units "System", "SysUtils" and "Math" (names
// only: this interpreter has no functions of its own), then
// RegisterScriptFunctions. Call once, before any script runs.
void StartupScriptFunctions();

}  // namespace tly
