/*
 * Finds the folder the program's files are read from, in a fixed order: a folder set through
 * set_program_folder, then a non-empty HALBROOK_HOME with trailing '/' removed, then the folder of
 * the executable that /proc/self/exe links to.
 */
#include "platform/program_folder.h"
#include "platform/paths.h"

#include <cstdlib>
#include <unistd.h>
#include <climits>

namespace platform {
namespace {
struct State {
    std::string override_folder;
} g;
} // namespace

std::string program_file() {
    char buf[PATH_MAX + 1];
    // readlink writes no terminating NUL, so the string is built from the returned length. On
    // failure the empty path goes to dir_name, which gives ".".
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string program_folder() {
    if (!g.override_folder.empty()) return g.override_folder;
    if (const char* home = std::getenv("HALBROOK_HOME"); home && *home) {
        std::string h = home;
        while (h.size() > 1 && h.back() == '/')
            h.pop_back();
        return h;
    }
    return dir_name(program_file());
}

std::string in_program_folder(const std::string& name) {
    return join(program_folder(), name);
}

void set_program_folder(const std::string& folder) {
    g.override_folder = folder;
    while (g.override_folder.size() > 1 && g.override_folder.back() == '/')
        g.override_folder.pop_back();
}

} // namespace platform
