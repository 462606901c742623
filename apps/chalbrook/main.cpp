#include <string>
#include <vector>

#include "apps/chalbrook/chalbrook_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return chalbrook::program_main(args);
}
