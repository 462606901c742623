// The podsim program for whole-program runs: simulated stand-alone programmers served over UDP on a
// loopback address and, with --pty, over a pseudo-terminal; and a program folder that runs chalbrook
// against it.
#pragma once

#include "e2e_helpers.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

// The podsim program on a port of its own, started with a scenario; stopped (and its flash files
// written) when the object goes.
class Podsim {
public:
    pid_t pid = -1;
    int port = 0;
    std::string output;

    explicit Podsim(const std::string& scenario_path, bool pty = false) : pty_(pty) {
        for (int i = 0; i < 50 && pid < 0; ++i)
            start(scenario_path, 20000 + (::getpid() * 13 + i * 577) % 40000);
    }
    // The pseudo-terminal of the first device (with pty).
    std::string pty_path() const {
        const auto at = output.find("pty ");
        return at == std::string::npos ? std::string()
                                       : output.substr(at + 4, output.find('\n', at) - at - 4);
    }
    ~Podsim() { stop(SIGTERM); }
    bool ready() const { return pid > 0; }
    void stop(int signal) {
        if (pid <= 0) return;
        kill(pid, signal);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            usleep(50000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
    }
    // Whether the program ended by itself (a kill fault).
    bool ended() {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) pid = -1;
        return pid < 0;
    }

private:
    bool pty_ = false;
    void start(const std::string& scenario, int p) {
        int out[2];
        if (pipe(out) != 0) return;
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            const std::string program = e2e::bin_dir() + "/podsim", port_text = std::to_string(p);
            execl(program.c_str(), "podsim", scenario.c_str(), "--port", port_text.c_str(),
                  pty_ ? "--pty" : nullptr, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string text;
        char buf[256];
        // "ready" within 20 s, or the program ended (its port was taken).
        for (pollfd f{out[0], POLLIN, 0};
             text.find("ready\n") == std::string::npos && poll(&f, 1, 20000) > 0;) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        output = text;
        if (text.find("ready\n") == std::string::npos) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        pid = child;
        port = p;
    }
};

struct SapFolder : ProgramFolder {
    SapFolder() {
        copy_from_bin("DEMO_MB.12P");
        copy_from_bin("demo.s19");
    }
    // chalbrook with its discovery on the loopback broadcast address and the podsim program's port.
    e2e::RunResult run_on(const Podsim& sim, const std::vector<std::string>& args, int limit_s = 120) const {
        return run(args, "HALBROOK_UDP_BROADCAST=127.255.255.255:" + std::to_string(sim.port), limit_s);
    }
    e2e::RunResult program(const Podsim& sim, const std::string& ip, int limit_s = 120) const {
        write("s.cfg", full_script);
        return run_on(sim, {"s.cfg", "PORT=" + ip, "INTERFACE=VORTAN", "HIDEAPP"}, limit_s);
    }
    // chalbrook on COM1, which the store names as the podsim program's pseudo-terminal.
    e2e::RunResult run_on_pty(const Podsim& sim, const std::string& script, int limit_s = 120) const {
        fs::create_directories(config / "halbrook");
        std::ofstream(config / "halbrook" / "registry.ini")
            << "[Software\\Velkor Labs\\Serial Ports]\nCOM1=" << sim.pty_path() << "\n";
        write("s.cfg", script);
        return run_on(sim, {"s.cfg", "PORT=COM1", "INTERFACE=VORTAN", "HIDEAPP"}, limit_s);
    }
    bool same_as_image(const std::string& file_args) const {
        return e2e::run_tool(path, "srec_cmp demo.s19 " + file_args + " -crop -within demo.s19") == 0;
    }
};

} // namespace e2e
