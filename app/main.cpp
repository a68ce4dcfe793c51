#include "qn_welcome.h"

int main(int argc, char** argv) { return undelix::app::RunProgram(argc, argv); }
