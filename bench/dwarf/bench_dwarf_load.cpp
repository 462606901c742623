// Mode-2 load time of ELF/DWARF programs per MB: N one-line functions, each with a parameter n and the
// locals acc and i (clang 14 for big-endian PowerPC, DWARF 4, -O0, 250 functions to a unit, linked by
// ld.lld). Such a program repeats the same few names thousands of times and names its functions in an
// order that is not byte order, which a list walk per record turns into quadratic time. The load of
// 16,000 functions must take at most 8 times as long as that of 4,000.
//
// The programs are built at run time (in parallel, one compiler per core) into BENCH_PROGRAM_DIR and
// kept there for the next run while their sources stay the same. Each size is loaded in turn, several
// rounds, and the best processor time of each counts, so that a loaded machine moves both alike.
//
//   bench_dwarf_load [rounds]      default 3 rounds
#include "objfiles/load_dispatcher.h"
#include "objfiles/objfiles.h"
#include "shell/status.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFunctionsPerUnit = 250;
constexpr double kMaxRatio = 8.0;

struct Program {
    int functions;
    std::string file;
    double megabytes = 0;
    double best_debug_ms = 1e30;  // mode 2
    double best_object_ms = 1e30; // mode 0
};

std::string unit_source(int unit, int functions) {
    std::ostringstream out;
    const int first = unit * kFunctionsPerUnit;
    const int last = std::min(functions, first + kFunctionsPerUnit);
    for (int k = first; k < last; ++k)
        out << "int f" << k << "(int n) { int acc = 0; for (int i = 0; i < n; i++) acc += i; return acc; }\n";
    if (unit == 0) out << "int main(void) { return f0(3); }\n";
    return out.str();
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Builds the program of `functions` functions unless the one there was built from the same sources.
bool build(Program& p) {
    const fs::path dir = fs::path(BENCH_PROGRAM_DIR) / ("f" + std::to_string(p.functions));
    p.file = (dir / "program.elf").string();
    const int units = (p.functions + kFunctionsPerUnit - 1) / kFunctionsPerUnit;
    std::error_code ec;
    fs::create_directories(dir, ec);
    bool same = fs::exists(p.file);
    std::string objects;
    for (int u = 0; u < units; ++u) {
        const fs::path source = dir / ("u" + std::to_string(u) + ".c");
        const std::string text = unit_source(u, p.functions);
        if (!fs::exists(source) || read_file(source) != text) {
            same = false;
            std::ofstream(source, std::ios::binary) << text;
        }
        objects += " u" + std::to_string(u) + ".o";
    }
    if (!same) {
        const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
        std::printf("building %d functions in %d units ...\n", p.functions, units);
        std::fflush(stdout);
        const std::string compiler = "clang-14 --target=powerpc-unknown-elf -ffreestanding "
                                     "-fno-asynchronous-unwind-tables -O0 -gdwarf-4";
        const std::string compile = "cd '" + dir.string() + "' && ls u*.c | xargs -P " +
                                    std::to_string(jobs) + " -I{} sh -c '" + compiler +
                                    " -c {} -o $(basename {} .c).o'";
        if (!run(compile + " && ld.lld -e main -o program.elf" + objects)) return false;
    }
    p.megabytes = static_cast<double>(fs::file_size(p.file)) / (1 << 20);
    return true;
}

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Processor time of one load in the given mode; negative when the load fails.
double load_ms(const std::string& file, std::uint8_t mode) {
    const double t0 = cpu_ms();
    const bool ok = objfiles::load_current_object_debug_file(file, mode);
    const double t = cpu_ms() - t0;
    return ok ? t : -1;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!run("command -v clang-14 >/dev/null 2>&1 && command -v ld.lld >/dev/null 2>&1")) {
        std::fprintf(stderr, "clang-14 and ld.lld are needed to build the programs\n");
        return 1;
    }
    std::vector<Program> programs = {{4000, {}}, {16000, {}}};
    for (Program& p : programs) {
        if (!build(p)) {
            std::fprintf(stderr, "could not build the program of %d functions\n", p.functions);
            return 1;
        }
    }
    shell::init_status();
    shell::set_output_suppressed(true);
    objfiles::init_object_files();
    for (int round = 0; round < rounds; ++round) {
        for (Program& p : programs) {
            const double debug = load_ms(p.file, objfiles::LOAD_OBJECT_AND_DEBUG);
            const double object = load_ms(p.file, objfiles::LOAD_OBJECT_ONLY);
            if (debug < 0 || object < 0) {
                std::fprintf(stderr, "the load of %s failed\n", p.file.c_str());
                return 1;
            }
            p.best_debug_ms = std::min(p.best_debug_ms, debug);
            p.best_object_ms = std::min(p.best_object_ms, object);
        }
    }
    objfiles::shutdown_object_files();
    shell::shutdown_status();

    std::printf("%9s %6s %8s %12s %10s %12s\n", "functions", "units", "file MB", "mode 2 ms", "ms per MB",
                "mode 0 ms");
    for (const Program& p : programs)
        std::printf("%9d %6d %8.2f %12.1f %10.1f %12.1f\n", p.functions,
                    (p.functions + kFunctionsPerUnit - 1) / kFunctionsPerUnit, p.megabytes, p.best_debug_ms,
                    p.best_debug_ms / p.megabytes, p.best_object_ms);
    const double ratio = programs[1].best_debug_ms / programs[0].best_debug_ms;
    std::printf("mode 2, 16000 against 4000 functions: %.2f times the time (at most %.0f)\n", ratio,
                kMaxRatio);
    if (ratio > kMaxRatio) {
        std::fprintf(stderr, "the mode-2 load grows faster than the program\n");
        return 1;
    }
    return 0;
}
