/*
 * Starts the program by handing the command line and editor::run_program to platform::run.
 */
#include "editor.h"
#include "run.h"

int main(int argc, char** argv) { return platform::run(argc, argv, &editor::run_program); }
