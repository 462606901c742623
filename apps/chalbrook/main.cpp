/*
 * Passes the command line to program_main and returns its result as the exit code.
 */
#include "apps/chalbrook/chalbrook_app.h"

int main(int argc, char** argv) {
    return chalbrook::program_main(argc, argv);
}
