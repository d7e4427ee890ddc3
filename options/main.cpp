// tslyoptions: edits the suite's settings.
#include "OptionsProgram.h"

int main(int argc, char** argv) {
    return tly::options::RunOptionsProgram(argc, argv);
}
