/*
 * Owns one heap-allocated table behind a file-scope pointer, and the other routines reach it
 * through that pointer. StartupGlobalVariables must come first: before it, setting a variable
 * throws, while clearing does nothing and expanding handles only the common documents folder.
 */
#include "tlyGV.h"

#include "tlytools.h"

#include <cstdlib>
#include <stdexcept>

namespace tly {
namespace {

// Constant-initialised: no code runs for it before main.
TqhHashStrings* globalVariables = nullptr;
bool freeAtExitRegistered = false;

}  // namespace

void StartupGlobalVariables() {
    if (globalVariables == nullptr) {
        globalVariables = new TqhHashStrings();
    }
    if (!freeAtExitRegistered) {
        // The flag is set only when registration succeeds, so a failed one is tried again at the
        // next call, and a table created anew after FreeGlobalVariables does not register twice.
        freeAtExitRegistered = std::atexit(FreeGlobalVariables) == 0;
    }
}

void FreeGlobalVariables() {
    // The reference is cleared before the table is freed.
    TqhHashStrings* table = globalVariables;
    globalVariables = nullptr;
    delete table;
}

TqhHashStrings* GlobalVariables() {
    return globalVariables;
}

void SetGlobalVariable(const QString& name, const QString& value) {
    if (globalVariables == nullptr) {
        throw std::logic_error("SetGlobalVariable before StartupGlobalVariables");
    }
    globalVariables->SetValueOf(name, value);
}

void ClearGlobalVariables() {
    if (globalVariables != nullptr) {
        globalVariables->Clear();
    }
}

QString ExpandVariables(const QString& text) {
    const QString expanded = ExpandCommonDocumentsDir(text);
    if (globalVariables == nullptr) {
        return expanded;
    }
    return globalVariables->ReplaceVariables(expanded);
}

}  // namespace tly
