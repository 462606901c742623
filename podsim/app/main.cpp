// podsim: serves simulated stand-alone programmers over UDP on loopback addresses.
//   podsim SCENARIO [--port N] [--broadcast ADDRESS] [--pty]
// Prints one line per device ("programmer 127.0.0.2:8738 Velkor Vortan Pro"; with --pty also
// "pty /dev/pts/N" for the pseudo-terminal that serves the same device), then "ready", and serves until
// SIGTERM or SIGINT; then writes the flash files the scenario names.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "podsim/podsim.h"
#include "podsim/sap_device.h"
#include "podsim/sap_pty.h"
#include "podsim/sap_udp.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void stop(int) {
    g_stop = 1;
}

int usage() {
    std::fprintf(stderr, "usage: podsim SCENARIO [--port N] [--broadcast 127.x.x.x] [--pty]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string scenario, broadcast = "127.255.255.255";
    long port = 8738;
    bool pty = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end || port < 1 || port > 65535) return usage();
        } else if (a == "--pty") {
            pty = true;
        } else if (a == "--broadcast" && i + 1 < argc) {
            broadcast = argv[++i];
        } else if (scenario.empty() && !a.empty() && a[0] != '-') {
            scenario = a;
        } else {
            return usage();
        }
    }
    if (scenario.empty()) return usage();
    podsim::init();
    std::string error;
    if (!podsim::sap_load_scenario_file(scenario, &error)) {
        std::fprintf(stderr, "podsim: %s: %s\n", scenario.c_str(), error.c_str());
        return 1;
    }
    if (!podsim::sap_udp_open(static_cast<std::uint16_t>(port), broadcast, &error)) {
        std::fprintf(stderr, "podsim: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<podsim::SapPty>> ptys;
    for (int d = 0; pty && d < podsim::sap_device_count(); ++d) {
        ptys.push_back(std::make_unique<podsim::SapPty>([d](std::span<const std::uint8_t> p) {
            return podsim::sap_handle_command(d, {p.begin(), p.end()});
        }));
        if (!ptys.back()->open(error)) {
            std::fprintf(stderr, "podsim: %s\n", error.c_str());
            return 1;
        }
    }
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    for (int d = 0; d < podsim::sap_device_count(); ++d)
        std::printf("programmer %s:%ld %s\n", podsim::sap_device(d).address.c_str(), port,
                    podsim::sap_device(d).identification.c_str());
    for (const auto& p : ptys)
        std::printf("pty %s\n", p->slave_path().c_str());
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        podsim::sap_udp_serve(ptys.empty() ? 100 : 1);
        for (const auto& p : ptys)
            p->service();
    }
    podsim::sap_udp_close();
    podsim::shutdown();
    return 0;
}
