/*
 * Builds the QApplication that program_main needs, then returns program_main's exit code.
 */
#include <QApplication>
#include <string>
#include <vector>

#include "apps/halbrook/halbrook_app.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> args(argv, argv + argc);
    return halbrook::program_main(args);
}
