// The interpreter's registry of units and native functions. A function is
// registered under a unit with an exact argument count; names compare
// without regard to letter case. A call is refused before its callback runs
// when the argument count differs from the registered one.
//
// Name lookup: "Unit.Name" reaches that unit's function only. An unqualified
// name reaches the function of the unit registered last that has it, so a
// later unit shadows an earlier one (the "TLY" functions `UpperCase`,
// `LowerCase` and `Delete` shadow the same names of "SysUtils" and "System").
#pragma once

#include "ScriptValue.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace tly {

// The arguments of one call, read by position from 0.
class TJvInterpreterArgs {
  public:
    TJvInterpreterArgs() = default;
    explicit TJvInterpreterArgs(std::vector<ScriptValue> values) : values_(std::move(values)) {}
    int Count() const { return static_cast<int>(values_.size()); }
    const ScriptValue& Values(int index) const { return values_.at(static_cast<size_t>(index)); }

  private:
    std::vector<ScriptValue> values_;
};

// A native function: writes its result into `value`, which starts Empty.
using TJvInterpreterAdapterGetValue = void (*)(ScriptValue& value, TJvInterpreterArgs& args);

class TJvInterpreterAdapter {
  public:
    struct Function {
        QString unitName;
        QString name;
        TJvInterpreterAdapterGetValue callback = nullptr;
        int paramCount = 0;
    };

    // Registers a unit by name (idempotent); AddFunction registers its unit too.
    void AddUnit(const QString& unitName);
    // A second registration of the same unit and name replaces the first.
    void AddFunction(const QString& unitName, const QString& name,
                     TJvInterpreterAdapterGetValue callback, int paramCount);

    QStringList Units() const { return units_; }
    // The functions of a unit in registration order.
    std::vector<Function> Functions(const QString& unitName) const;

    // The function a name reaches ("Name" or "Unit.Name"), or nullptr.
    const Function* Find(const QString& name) const;
    const Function* Find(const QString& unitName, const QString& name) const;

    // Calls a function found by name with the given arguments. Throws
    // ScriptError for an unknown name, a wrong argument count, or whatever
    // the function raises.
    ScriptValue Call(const QString& name, std::vector<ScriptValue> args) const;
    static ScriptValue Call(const Function& function, std::vector<ScriptValue> args);

  private:
    static QString Key(const QString& unitName, const QString& name);
    void Reindex();

    QStringList units_;                   // registration order
    std::vector<Function> functions_;     // registration order
    QHash<QString, size_t> qualified_;    // "unit.name" (lower case) -> index
    QHash<QString, size_t> unqualified_;  // "name" (lower case) -> index
};

// The process's one adapter.
TJvInterpreterAdapter& GlobalJvInterpreterAdapter();

}  // namespace tly
