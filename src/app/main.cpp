/*
 * Hands the arguments unchanged to PlateconfMain and returns its exit code.
 */
#include "app/program.h"

int main(int argc, char** argv) { return app::PlateconfMain(argc, argv); }
