/*
 * Passes argc and argv to RunProgram and returns its result.
 */
#include "startup.h"

int main(int argc, char** argv) { return undelix::app::RunProgram(argc, argv); }
