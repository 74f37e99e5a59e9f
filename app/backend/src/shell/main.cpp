/*
 * Hands the command line to the desktop program and makes its result the process exit code.
 */
#include "gtk_shell.hpp"

int main(int argc, char** argv) { return kova::app::run(argc, argv); }
