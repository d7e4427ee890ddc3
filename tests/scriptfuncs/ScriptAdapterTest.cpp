// The adapter's registrations, argument-count checks and name lookup, and
// the evaluator's literals and syntax errors.
#include "ScriptTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly {
namespace {

using test::Eval;

// Compares the started adapter with the golden table row by row, so a function that is added,
// dropped, moved or given another parameter count fails here. The order of the units matters too,
// since an unqualified name resolves to the unit registered last.
TEST(ScriptAdapter, StartupRegistersTheInterpreterUnitsThenTlyInCatalogueOrder) {
    const TJvInterpreterAdapter& adapter = test::StartedAdapter();
    EXPECT_EQ(adapter.Units(), (QStringList{"System", "SysUtils", "Math", "TLY"}));
    const auto functions = adapter.Functions(QStringLiteral("TLY"));
    const auto& golden = test::GoldenTlyFunctions();
    // The sizes have to agree before the loop, which indexes both lists with one counter; a
    // mismatch ends the test instead of reading past the shorter list.
    ASSERT_EQ(functions.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        EXPECT_EQ(functions[i].name, QString::fromLatin1(golden[i].first)) << "row " << i + 1;
        EXPECT_EQ(functions[i].paramCount, golden[i].second) << golden[i].first;
    }
}

// The argument list is sized from the registration itself, so each call passes the count check and
// reaches the callback. A call then ends in one of three ways: with a result, with an empty value
// for the names in noResult, or with a date encode error for the names in refused.
TEST(ScriptAdapter, EveryTlyFunctionIsReachedWithItsRegisteredCount) {
    // '1' reads as text, character, integer, integer text, number and truth;
    // as a file name it names a file "1" holding "1" in a folder of our own.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process and "1" is a relative name, so the switch
    // has to come before the first call for files to be read and written in the temporary folder.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    {
        // The inner scope closes the file, so its byte is written out before any function reads
        // it.
        QFile one(QStringLiteral("1"));
        ASSERT_TRUE(one.open(QIODevice::WriteOnly));
        one.write("1");
    }
    // Functions that write no result by design, and those for which '1' is
    // no valid input (a date of the current year without month or day).
    const QSet<QString> noResult = {QStringLiteral("DateDiffS"), QStringLiteral("StringToFile"),
                                    QStringLiteral("ReleaseMemory")};
    const QSet<QString> refused = {QStringLiteral("FormatStrToDate"),
                                   QStringLiteral("DateToEpoch")};
    for (const auto& function : test::StartedAdapter().Functions(QStringLiteral("TLY"))) {
        std::vector<ScriptValue> args(static_cast<size_t>(function.paramCount),
                                      ScriptValue::Text("1"));
        try {
            const ScriptValue result = test::StartedAdapter().Call(
                QStringLiteral("TLY.") + function.name, std::move(args));
            // Reached only when the call returned, so a name listed in refused fails at this
            // point.
            EXPECT_FALSE(refused.contains(function.name)) << function.name.toStdString();
            EXPECT_EQ(result.isEmpty(), noResult.contains(function.name))
                << function.name.toStdString();
        } catch (const TlyError& e) {
            EXPECT_TRUE(refused.contains(function.name))
                << function.name.toStdString() << ": " << e.what();
            // The prefix tells the expected refusal apart from a conversion or argument-count
            // error, which would also arrive as a TlyError.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Invalid argument to date encode")))
                << e.what();
        }
    }
    // Goes back before the temporary folder is removed at the end of the scope, and so that later
    // tests start from the usual directory.
    QDir::setCurrent(previous);
}

// Counts the runs of CountingCallback. It outlives a single test, so the test that reads it sets
// it to zero first.
int g_calls = 0;
// Answers with the number of arguments it received, so a result of 2 shows that both arrived.
void CountingCallback(ScriptValue& value, TJvInterpreterArgs& args) {
    ++g_calls;
    value = ScriptValue::Int32(args.Count());
}
// Answers a fixed text whatever the argument, so the result of a call tells which unit was
// reached.
void OtherCallback(ScriptValue& value, TJvInterpreterArgs&) {
    value = ScriptValue::Text(QStringLiteral("other"));
}

// A bare name without parentheses counts as a call with no arguments, so "U.Two" is refused like
// "U.Two(1)". A missing unit and a missing function give the same error, with the qualified name
// as written.
TEST(ScriptAdapter, WrongArgumentCountsAreRefusedBeforeTheCallbackRuns) {
    TJvInterpreterAdapter adapter;
    adapter.AddFunction(QStringLiteral("U"), QStringLiteral("Two"), CountingCallback, 2);
    g_calls = 0;
    const struct {
        const char* expression;
        const char* error;
    } cases[] = {
        {"U.Two(1,2,3)", "Too many actual parameters"},
        {"U.Two(1)", "Not enough parameters"},
        {"U.Two", "Not enough parameters"},
        {"U.Three(1)", "Unknown identifier: U.Three"},
        {"V.Two(1,2)", "Unknown identifier: V.Two"},
    };
    for (const auto& c : cases) {
        try {
            EvaluateScript(QString::fromLatin1(c.expression), adapter);
            // Records the failure and goes on, so one accepted expression does not hide the rows
            // after it.
            ADD_FAILURE() << c.expression << " was accepted";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.error)) << c.expression;
        }
    }
    EXPECT_EQ(g_calls, 0);
    // The counterpart to the refusals: with the right count the callback runs once, and both unit
    // and function are found although their case differs.
    EXPECT_EQ(EvaluateScript(QStringLiteral("u.TWO(1, 2)"), adapter), ScriptValue::Int32(2));
    EXPECT_EQ(g_calls, 1);
}

TEST(ScriptAdapter, TlyNamesArefoundIgnoringCaseAndShadowEarlierUnits) {
    // A SysUtils function of the same name registered first: unqualified
    // calls reach the unit registered last, qualified ones their unit.
    TJvInterpreterAdapter adapter;
    adapter.AddUnit(QStringLiteral("System"));
    adapter.AddFunction(QStringLiteral("SysUtils"), QStringLiteral("UpperCase"), OtherCallback, 1);
    RegisterScriptFunctions(adapter);
    EXPECT_EQ(EvaluateScript(QStringLiteral("UpperCase('ab')"), adapter), ScriptValue::Text("AB"));
    EXPECT_EQ(EvaluateScript(QStringLiteral("uppercase('ab')"), adapter), ScriptValue::Text("AB"));
    // The unit name gets past the shadowing; "other" can come only from OtherCallback.
    EXPECT_EQ(EvaluateScript(QStringLiteral("SysUtils.UpperCase('ab')"), adapter),
              ScriptValue::Text("other"));
    EXPECT_EQ(EvaluateScript(QStringLiteral("tly.upPERcase('ab')"), adapter),
              ScriptValue::Text("AB"));
    // Positions count from 1: three characters from position 2 take "bcd" out of "abcdef" and
    // leave "aef". The numbers are given as text and are still accepted.
    EXPECT_EQ(Eval(QStringLiteral("Delete('abcdef','2','3')")), ScriptValue::Text("aef"));
    EXPECT_EQ(Eval(QStringLiteral("LowerCase('AB')")), ScriptValue::Text("ab"));
}

// The adapter has no functions, so literals need no registration. An integer takes the smaller
// type that holds it: 2147483647 is the last Int32, so 2147483648 becomes an Int64. An exponent
// makes a Double even without a decimal point, a doubled quote stands for one quote, and spaces
// around a literal are ignored.
TEST(ScriptEvaluator, Literals) {
    TJvInterpreterAdapter adapter;
    const struct {
        const char* expression;
        ScriptValue expected;
    } cases[] = {
        {"'it''s'", ScriptValue::Text("it's")},
        {"''", ScriptValue::Text("")},
        {"42", ScriptValue::Int32(42)},
        {"-7", ScriptValue::Int32(-7)},
        {"2147483648", ScriptValue::Int64(2147483648LL)},
        {"1234567890123456789", ScriptValue::Int64(1234567890123456789LL)},
        {"3.25", ScriptValue::Double(3.25)},
        {"1E-6", ScriptValue::Double(1e-6)},
        {"True", ScriptValue::Boolean(true)},
        {" false ", ScriptValue::Boolean(false)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EvaluateScript(QString::fromLatin1(c.expression), adapter), c.expected)
            << c.expression;
    }
}

// Positions count from 1, and when the text ends too early the position is one past its end:
// "'open" has five characters and reports 6. The surplus parenthesis in "UpperCase('a'))" is
// itself the fifteenth character, so 15 is reported there.
TEST(ScriptEvaluator, SyntaxErrorsNameTheirPosition) {
    const struct {
        const char* expression;
        const char* error;
    } cases[] = {
        {"'open", "Syntax error at position 6: unterminated text"},
        {"UpperCase('a'", "Syntax error at position 14: ',' or ')' expected"},
        {"UpperCase('a'))", "Syntax error at position 15: unexpected ')'"},
        {"", "Syntax error at position 1: an expression is missing"},
        {"1.", "Syntax error at position 3: a digit is missing"},
        {"TLY.", "Syntax error at position 5: a name is missing after '.'"},
    };
    for (const auto& c : cases) {
        try {
            Eval(QString::fromLatin1(c.expression));
            ADD_FAILURE() << c.expression << " was accepted";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.error)) << c.expression;
        }
    }
    // Deep nesting is refused, not a stack overflow.
    QString deep;
    for (int i = 0; i < 10000; ++i) {
        deep += QStringLiteral("UpperCase(");
    }
    // As many parentheses close as open, so the refusal cannot come from a missing one.
    EXPECT_THROW(Eval(deep + QStringLiteral("'a'") + QString(10000, QLatin1Char(')'))),
                 ScriptError);
}

}  // namespace
}  // namespace tly
