// The code-editor widget kit, included through this one header: its headers
// use the bare words signals and slots, which QT_NO_KEYWORDS removes.
#pragma once

#ifdef QT_NO_KEYWORDS
#define signals Q_SIGNALS
#define slots Q_SLOTS
#define TLY_QSCI_DEFINED_KEYWORDS
#endif

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qsciprinter.h>
#include <Qsci/qsciscintilla.h>

#ifdef TLY_QSCI_DEFINED_KEYWORDS
#undef signals
#undef slots
#undef TLY_QSCI_DEFINED_KEYWORDS
#endif
