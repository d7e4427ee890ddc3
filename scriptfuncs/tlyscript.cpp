// tlyscript: evaluates one script expression with the suite's functions and
// prints its result, or lists the functions of a unit.
//   tlyscript "TLY.SubString('abcdef',2,3)"
//   tlyscript --list TLY
#include "FormatSettings.h"
#include "ScriptEvaluator.h"
#include "jvInterpreter_tly.h"
#include "tlytools.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// Exit code 2 marks a wrong command line, apart from the 1 that main returns for an unknown unit
// or a failed script.
int Usage() {
    QTextStream(stderr) << "usage: tlyscript EXPRESSION\n       tlyscript --list UNIT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        // Both start-ups stand inside the try, so a TlyError thrown while they run is reported
        // like one from the script itself.
        tly::StartupTlyTools();
        tly::StartupScriptFunctions();
        const tly::TJvInterpreterAdapter& adapter = tly::GlobalJvInterpreterAdapter();
        if (args.size() == 2 && args[0] == QStringLiteral("--list")) {
            if (!adapter.Units().contains(args[1], Qt::CaseInsensitive)) {
                err << "tlyscript: no unit named " << args[1] << "\n";
                return 1;
            }
            for (const auto& function : adapter.Functions(args[1])) {
                out << function.name << ' ' << function.paramCount << '\n';
            }
            return 0;
        }
        // `--list` without a unit ends here as well, and so does an expression that begins with
        // two minus signs: `--1` gets the usage text, not a result.
        if (args.size() != 1 || args[0].startsWith(QStringLiteral("--"))) {
            return Usage();
        }
        const tly::ScriptValue value = tly::EvaluateScript(args[0], adapter);
        if (value.kind() == tly::ScriptValue::Kind::Ansi) {
            // The bytes go out through stdio unconverted, since QTextStream would re-encode them.
            // The stream is flushed first because it buffers apart from stdio; fwrite takes the
            // length, so a zero byte inside the value does not end the output.
            out.flush();
            std::fwrite(value.asAnsi().constData(), 1, static_cast<size_t>(value.asAnsi().size()),
                        stdout);
            std::fputc('\n', stdout);
        } else {
            out << value.toText() << '\n';
        }
        return 0;
    } catch (const tly::TlyError& error) {
        err << "tlyscript: " << error.message() << '\n';
        return 1;
    }
}
