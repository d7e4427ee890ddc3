// tslyreg: reads and writes the settings hive from the command line.
#include "RegTool.h"
#include "TlyError.h"
#include "tlytools.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QTextStream err(stderr);
    try {
        tly::StartupTlyTools();
    } catch (const tly::TlyError& e) {
        err << "tslyreg: " << e.message() << '\n';
        return 1;
    }
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    return tly::RunRegTool(app.arguments().mid(1), out, err);
}
