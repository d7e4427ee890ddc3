// tslysvc: starts, stops, pauses and queries installed services.
#include "ServiceCommand.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// Prepares the tools, then hands the arguments without the program name to RunServiceCommand,
// whose result is the exit code; a TlyError during preparation gives 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        tly::StartupTlyTools();
    } catch (const tly::TlyError& error) {
        err << error.message() << "\n";
        return 1;
    }
    QStringList args = app.arguments();
    args.removeFirst();
    return tly::RunServiceCommand(args, out, err);
}
