// The utility's program entry on Windows.
#include "console/program.h"

int main(int argc, char** argv) { return tarvik::tarvik_main(argc, argv); }
