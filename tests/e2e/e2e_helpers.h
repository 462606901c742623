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
    fs::path config; // XDG_CONFIG_HOME of the runs (the per-user store)

    ProgramFolder() {
        char tmpl[] = "/tmp/chalbrook_e2e_XXXXXX";
        path = mkdtemp(tmpl);
        runtime = path / ".run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        config = path / ".config";
        fs::create_directories(config);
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

    // Environment of every run: no display, and the instance marker and the per-user store inside
    // this folder, so that runs in parallel (and the user's own settings) never meet.
    std::string private_env() const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=" +
               quote(runtime.string()) + " XDG_CONFIG_HOME=" + quote(config.string());
    }

    // Runs chalbrook without a display; a run that does not end within the limit is killed and reported
    // with exit code 124 (137 for the kill).
    // With `display` the run gets a virtual X display of its own (xvfb-run) and shows its window.
    RunResult run(const std::vector<std::string>& args, const std::string& env = "", int limit_s = 120,
                  bool display = false) const {
        std::string cmd = "cd " + quote(path.string()) + " && " + private_env() + " " + env +
                          " timeout -s KILL " + std::to_string(limit_s) + (display ? " xvfb-run -a" : "") +
                          " ./chalbrook";
        for (const auto& a : args)
            cmd += " " + quote(a);
        cmd += " 2>&1";
        RunResult r = run_command(cmd);
        // xvfb-run -a picks a free display number by looking for lock files; a test starting a server
        // at the same moment can take the same number. That is no fault of the program: try again.
        for (int attempt = 0; display && attempt < 4 && r.has_text("Xvfb failed to start"); ++attempt)
            r = run_command(cmd);
        return r;
    }

private:
    static RunResult run_command(const std::string& cmd) {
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

// Runs a helper tool (srec_cmp, the assembler) in a folder; it is killed after a minute.
inline int run_tool(const fs::path& folder, const std::string& command) {
    const std::string cmd = "cd " + quote(folder.string()) + " && timeout -s KILL 60 sh -c " +
                            quote(command) + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace e2e
