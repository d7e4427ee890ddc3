// tslyoptions: edits the suite's settings.
#include "OptionsProgram.h"
#include "WebModules.h"

int main(int argc, char** argv) {
    // The process-wide web modules live until the program ends.
    const auto webModules = tly::StartWebModules();
    return tly::options::RunOptionsProgram(argc, argv);
}
