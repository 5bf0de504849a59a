#include "console/conversion_run.h"

// The tool takes no arguments; any it is given are ignored.
int main() {
    return console::conversion_run();
}
