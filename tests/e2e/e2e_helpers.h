// Runs the real chalbrook binary as a separate process in a temporary program folder: the program, the
// default desktop files and (for runs with a pod) the simulated pod library beside it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline std::string bin_dir() {
    return HALBROOK_BIN_DIR;
}
inline std::string source_dir() {
    return HALBROOK_SOURCE_DIR;
}

// Bytes as hexadecimal text, two digits a byte ("0A1B").
inline std::string hex_text(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t v : bytes) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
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
    // The run ended with `code` and wrote `line`, then its last line: "ERROR <code> during script!", or
    // for 0 that every step was done.
    bool ended_with(int code, const std::string& line) const {
        return exit_code == code && has_line(line) &&
               has_line(code != 0 ? "ERROR " + std::to_string(code) + " during script!"
                                  : "All programming steps completed.");
    }
};

// A virtual X server of the test's own; the server picks a free display number itself (-displayfd),
// so tests running side by side never meet.
struct VirtualDisplay {
    pid_t pid = -1;
    int number = -1;
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 3);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string text;
        char buf[32];
        for (pollfd p{fds[0], POLLIN, 0}; text.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (text.find('\n') != std::string::npos) number = std::stoi(text);
    }
    ~VirtualDisplay() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid, &status, WNOHANG) != 0) return; // ended (or already reaped)
            usleep(100000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
};

// A program folder of its own, with a runtime folder for the instance marker.
class ProgramFolder {
public:
    fs::path path;
    fs::path runtime;
    fs::path config; // XDG_CONFIG_HOME of the runs (the per-user store)
    fs::path state;  // XDG_STATE_HOME of the runs (EM's preserved data)
    // A command line put before the program's (run and run_in), as "sh -c '...' " to record its process id.
    std::string launcher;

    ProgramFolder() {
        char tmpl[] = "/tmp/chalbrook_e2e_XXXXXX";
        path = mkdtemp(tmpl);
        runtime = path / ".run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        config = path / ".config";
        fs::create_directories(config);
        state = path / ".state";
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
               quote(runtime.string()) + " XDG_CONFIG_HOME=" + quote(config.string()) +
               " XDG_STATE_HOME=" + quote(state.string());
    }

    // Runs chalbrook without a display; a run that does not end within the limit is killed and reported
    // with exit code 137.
    // With `display` the run gets a virtual X display of its own and shows its window.
    RunResult run(const std::vector<std::string>& args, const std::string& env = "", int limit_s = 120,
                  bool display = false) const {
        std::unique_ptr<VirtualDisplay> x;
        std::string display_env;
        if (display) {
            x = std::make_unique<VirtualDisplay>();
            if (x->number < 0) return RunResult{-1, "Xvfb did not start", {}};
            display_env = " DISPLAY=:" + std::to_string(x->number);
        }
        return run_command(command(path, args, display_env + " " + env, limit_s));
    }

    // The same run without a display, started in another folder than the program's.
    RunResult run_in(const fs::path& folder, const std::vector<std::string>& args,
                     const std::string& env = "", int limit_s = 120) const {
        return run_command(command(folder, args, " " + env, limit_s));
    }

private:
    // A folder whose path is longer than the system takes in one call is entered a part at a time.
    static std::string enter(const fs::path& folder) {
        if (folder.string().size() < 4000) return "cd " + quote(folder.string());
        std::string cmd = "cd /";
        for (const auto& part : folder.relative_path())
            cmd += " && cd -P " + quote(part.string());
        return cmd;
    }

    std::string command(const fs::path& folder, const std::vector<std::string>& args, const std::string& env,
                        int limit_s) const {
        const std::string program = folder == path ? "./chalbrook" : quote((path / "chalbrook").string());
        std::string cmd = enter(folder) + " && " + private_env() + env + " timeout -s KILL " +
                          std::to_string(limit_s) + " " + launcher + program;
        for (const auto& a : args)
            cmd += " " + quote(a);
        return cmd + " 2>&1";
    }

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

// A chalbrook run of its own, its output read as it comes (for signals sent at a point of the run).
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string output;
};

// Starts chalbrook in the folder with its output on a pipe; without a display unless one is given.
inline Child start_chalbrook(const ProgramFolder& dir, const std::vector<std::string>& args,
                             int display = -1) {
    int fds[2];
    Child c;
    if (pipe(fds) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        if (display >= 0) setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.runtime.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.config.c_str(), 1);
        setenv("XDG_STATE_HOME", dir.state.c_str(), 1);
        setenv("HALBROOK_PODSIM", (dir.path / "scenario.ini").c_str(), 1);
        std::vector<char*> argv;
        std::string prog = (dir.path / "chalbrook").string();
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads until the text has been seen or the pipe ends; a child that stays silent that long is killed.
inline bool read_until(Child& c, const std::string& text, int silent_ms = 60000) {
    char buf[4096];
    while (c.output.find(text) == std::string::npos) {
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, silent_ms) <= 0) {
            kill(c.pid, SIGKILL);
            return false;
        }
        const ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) return false;
        c.output.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the rest of the output and waits for the end; a child still there half a minute after its output
// ended is killed (and the run reported as not ended, -1).
inline int finish(Child& c, int silent_ms = 60000) {
    read_until(c, "\x01never\x01", silent_ms);
    close(c.out);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(100000);
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    return -1;
}

// The most a run may take to end once a signal came that must cut a wait short, where only time tells
// whether it did: the cancel's 2-s grace and the way out of a sanitized program (under a second of
// processor time) on two cores that four times as many runs share, with as much again to spare. Every
// wait such a test stops runs a minute or more when nothing cuts it.
constexpr int kStopEndsWithinS = 30;

// A signal sent to a run, `delay_ms` after the one before it (the first: after the text was seen).
struct TimedSignal {
    int delay_ms;
    int signal;
};

// Reads until the text has been seen, then sends the signals; false when the text never came.
inline bool signal_after(Child& c, const std::string& after, const std::vector<TimedSignal>& signals) {
    if (!read_until(c, after)) return false;
    for (const TimedSignal& s : signals) {
        usleep(static_cast<useconds_t>(s.delay_ms) * 1000);
        kill(c.pid, s.signal);
    }
    return true;
}

// Sends the signal again and again, every half millisecond for at most 5 s, until the child has ended;
// the child is left for finish() to reap.
inline void signal_until_ended(const Child& c, int signal) {
    for (int i = 0; i < 10000; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == c.pid)
            return;
        kill(c.pid, signal);
        usleep(500);
    }
}

// Runs a helper tool (srec_cmp, the assembler) in a folder; it is killed after a minute.
inline int run_tool(const fs::path& folder, const std::string& command) {
    const std::string cmd = "cd " + quote(folder.string()) + " && timeout -s KILL 60 sh -c " +
                            quote(command) + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The demo's whole run: load, erase, blank check, program, verify and read back.
inline const std::string full_script = "CM DEMO_MB.12P\n"
                                       "SS demo.s19\n"
                                       "EM\n"
                                       "BM\n"
                                       "PM\n"
                                       "VM\n"
                                       "UR FC000 FFFFF readback.s19\n";

} // namespace e2e
