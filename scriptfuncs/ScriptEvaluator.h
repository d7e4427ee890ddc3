// A tiny evaluator of one expression: nested function calls and literals.
//   expression := literal | name [ "(" [ expression { "," expression } ] ")" ]
//   name       := identifier [ "." identifier ]
//   literal    := 'text' (a quote inside doubled) | [-]digits | [-]digits.digits[E[-]digits]
//                 | True | False
// Integers that fit 32 bits are Int32, larger ones Int64; decimals are
// Double. A name without parentheses calls the function with no arguments.
#pragma once

#include "JvInterpreterAdapter.h"
#include "ScriptValue.h"

#include <QString>

namespace tly {

// Evaluates `expression` with the functions of `adapter`. Throws ScriptError
// for a syntax error (with its position, from 1) or any error of a call.
ScriptValue EvaluateScript(const QString& expression, const TJvInterpreterAdapter& adapter);

}  // namespace tly
