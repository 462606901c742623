// Runs the real chalbrook binary as a separate process in a temporary program folder: the program, the
// default desktop files and (for runs with a pod) the simulated pod library beside it.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline std::string bin_dir() {
    return HALBROOK_BIN_DIR;
}
inline std::string source_dir() {
    return HALBROOK_SOURCE_DIR;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct RunResult {
    int exit_code = -1;
    std::string output;
    std::vector<std::string> lines;
    bool has_line(const std::string& l) const {
        for (const auto& x : lines)
            if (x == l) return true;
        return false;
    }
    bool has_text(const std::string& t) const { return output.find(t) != std::string::npos; }
};

// A program folder of its own, with a runtime folder for the instance marker.
class ProgramFolder {
public:
    fs::path path;
    fs::path runtime;

    ProgramFolder() {
        char tmpl[] = "/tmp/chalbrook_e2e_XXXXXX";
        path = mkdtemp(tmpl);
        runtime = path / ".run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::copy_file(fs::path(bin_dir()) / "chalbrook", path / "chalbrook");
        for (const char* f : {"CHLBVIDM.DEF", "CHLB1280.DSK", "CHLB1024.DSK", "CHLB800.DSK"})
            copy_from_bin(f);
    }
    ~ProgramFolder() {
        if (!std::getenv("E2E_KEEP")) fs::remove_all(path);
    }

    void copy_from_bin(const std::string& name) const {
        fs::copy_file(fs::path(bin_dir()) / name, path / name, fs::copy_options::overwrite_existing);
    }
    void copy_in(const fs::path& from, const std::string& name) const {
        fs::copy_file(from, path / name, fs::copy_options::overwrite_existing);
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
    std::string read(const std::string& name) const {
        std::ifstream f(path / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const { return fs::exists(path / name); }

    // Runs chalbrook without a display; a run that does not end within the limit is killed and reported
    // with exit code 124.
    // With `display` the run gets a virtual X display of its own (xvfb-run) and shows its window.
    RunResult run(const std::vector<std::string>& args, const std::string& env = "", int limit_s = 120,
                  bool display = false) const {
        std::string cmd = "cd " + quote(path.string()) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=" +
                          quote(runtime.string()) + " " + env + " timeout -s KILL " +
                          std::to_string(limit_s) + (display ? " xvfb-run -a" : "") + " ./chalbrook";
        for (const auto& a : args)
            cmd += " " + quote(a);
        cmd += " 2>&1";
        RunResult r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            r.output.append(buf.data(), n);
        const int status = pclose(p);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream in(r.output);
        for (std::string l; std::getline(in, l);)
            r.lines.push_back(l);
        return r;
    }
};

} // namespace e2e
