// 64 KiB block write and read through the simulated FTDI pod: pod exchanges per KiB and host time,
// with the pod's block commands and, for comparison, word by word (a pod without block commands).
// Then a simulated stand-alone programmer over loopback UDP and over a pseudo-terminal, on the real
// clock: pod exchanges per second, and the time of a 1 KiB block write.
#include "engine/module_order.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/transports/sap.h"
#include "link/transports/udp.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "podsim/podsim.h"
#include "podsim/sap_device.h"
#include "shell/status.h"
#include "tests/support/podsim_link.h"
#include "tests/support/sap_server.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kTotal = 64 * 1024;
constexpr std::uint32_t kPiece = 8 * 1024; // the target's RAM holds 8 KiB at 0x1000
constexpr std::uint32_t kBase = 0x1000;
constexpr int kRuns = 5;

struct Figures {
    double exchanges_per_kib = 0;
    double ms_per_64k = 0;
    bool data_ok = true;
};

// The real start-up order around the link on the simulator, shut down in reverse.
engine::ModuleRun g_before_link, g_after_link;

bool setup(bool block_commands) {
    g_before_link.start(shell::ProgramKind::chalbrook, "program state", "text variables");
    if (!testsupport::podsim_link_up()) return false;
    g_after_link.start(shell::ProgramKind::chalbrook, "programming commands", "dialogs");
    shell::set_output_suppressed(true);
    podsim::add_pod(podsim::PodConfig{});
    if (!targetlink::LOAD_PORT_DRIVER(21) || !targetlink::connect_target()) return false;
    targetlink::bdm_state().block_capable = block_commands;
    return true;
}

void teardown() {
    g_after_link.stop();
    testsupport::podsim_link_down();
    g_before_link.stop();
}

template <typename F> Figures measure(F transfer) {
    Figures f;
    double best = 1e300;
    std::uint64_t exchanges = 0;
    for (int run = 0; run < kRuns; ++run) {
        const std::uint64_t before = targetlink::bdm_state().exchange_count;
        const auto t0 = std::chrono::steady_clock::now();
        for (std::uint32_t done = 0; done < kTotal; done += kPiece)
            f.data_ok &= transfer(done);
        const auto t1 = std::chrono::steady_clock::now();
        exchanges = targetlink::bdm_state().exchange_count - before;
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    f.exchanges_per_kib = static_cast<double>(exchanges) / (kTotal / 1024.0);
    f.ms_per_64k = best;
    return f;
}

void report(const char* what, const Figures& f) {
    std::printf("%-34s %9.2f exchanges/KiB %9.2f ms per 64 KiB  %s\n", what, f.exchanges_per_kib,
                f.ms_per_64k, f.data_ok ? "data ok" : "DATA WRONG");
}

// The FTDI pod, with and without block commands.
int pod_rows() {
    std::vector<std::uint8_t> data(kPiece), back(kPiece);
    for (std::uint32_t i = 0; i < kPiece; ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    int failures = 0;
    for (bool block : {true, false}) {
        if (!setup(block)) {
            std::printf("could not connect to the simulated pod\n");
            return 1;
        }
        const Figures w = measure([&](std::uint32_t offset) {
            data[0] = static_cast<std::uint8_t>(offset >> 10);
            targetlink::bdm_write_block(kBase, kPiece, data.data());
            return podsim::read_cpu_block(0, kBase, kPiece) == data;
        });
        const Figures r = measure([&](std::uint32_t) {
            targetlink::bdm_read_block(kBase, kPiece, back.data());
            return back == podsim::read_cpu_block(0, kBase, kPiece);
        });
        report(block ? "write, block commands (1040 B)" : "write, word by word", w);
        report(block ? "read, block commands (528 B)" : "read, word by word", r);
        failures += !w.data_ok + !r.data_ok;
        teardown();
    }
    return failures;
}

// ---- a stand-alone programmer over UDP and over a pseudo-terminal, on the real clock ----

constexpr int kMediumExchanges = 2000;

// The link's stretch of the start-up order with the programmer's device added; `open` opens its port.
template <typename Open> bool setup_programmer(Open open) {
    g_before_link.start(shell::ProgramKind::chalbrook, "program state", "text variables");
    podsim::init();
    g_after_link.start(shell::ProgramKind::chalbrook, "target cache", "dialogs");
    shell::set_output_suppressed(true);
    podsim::SapDeviceConfig c;
    c.address = "127.0.0.30";
    podsim::sap_add_device(c);
    return open() && targetlink::connect_target();
}

// The device's server stops before the simulator it serves.
template <typename StopServer> void teardown_programmer(StopServer stop_server) {
    targetlink::sap_close();
    stop_server();
    g_after_link.stop();
    podsim::shutdown();
    g_before_link.stop();
}

// Pod exchanges per second (a word read each) and the milliseconds of one 1 KiB block write.
bool measure_medium(const char* what) {
    const std::uint64_t before = targetlink::bdm_state().exchange_count;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kMediumExchanges; ++i)
        targetlink::bdm_read_word(0x1000);
    const auto t1 = std::chrono::steady_clock::now();
    const double exchanges = static_cast<double>(targetlink::bdm_state().exchange_count - before);
    std::vector<std::uint8_t> kib(1024);
    for (std::size_t i = 0; i < kib.size(); ++i)
        kib[i] = static_cast<std::uint8_t>(i * 7);
    const auto t2 = std::chrono::steady_clock::now();
    targetlink::bdm_write_block(0x1000, static_cast<std::uint32_t>(kib.size()), kib.data());
    const auto t3 = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> back(kib.size());
    targetlink::bdm_read_block(0x1000, static_cast<std::uint32_t>(back.size()), back.data());
    const bool ok = back == kib && targetlink::bdm_state().HS_ERROR != 0;
    std::printf("%-34s %9.0f exchanges/s %9.2f ms per 1 KiB block write  %s\n", what,
                exchanges / std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t3 - t2).count(), ok ? "data ok" : "DATA WRONG");
    return ok;
}

int programmer_rows() {
    int failures = 0;
    const std::string folder = testsupport::make_temp_folder("halbrook-bench-link");
    if (folder.empty()) return 1;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    {
        testsupport::SapServer server; // serves from a thread of its own, on the real clock
        const bool up = setup_programmer([&] {
            if (!server.start()) return false;
            targetlink::udp_state().broadcast_port = server.port;
            targetlink::hub_state().port_table_valid = false;
            targetlink::refresh_port_table();
            return targetlink::LOAD_PORT_DRIVER(61);
        });
        failures += up ? !measure_medium("stand-alone programmer, UDP") : 1;
        if (!up) std::printf("could not connect over UDP\n");
        teardown_programmer([&] { server.stop(); });
    }
    {
        testsupport::SapPtyServer pty; // served whenever the host waits
        const bool up = setup_programmer([&] {
            if (!pty.start()) return false;
            platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM1", pty.paths.front());
            targetlink::hub_state().port_table_valid = false;
            return targetlink::LOAD_PORT_DRIVER(41);
        });
        failures += up ? !measure_medium("stand-alone programmer, serial pty") : 1;
        if (!up) std::printf("could not connect over the pseudo-terminal\n");
        teardown_programmer([&] { pty.stop(); });
    }
    std::filesystem::remove_all(folder);
    return failures;
}

} // namespace

int main() {
    int failures = 0;
    {
        platform::FakeClock clock; // the pod's waits cost no real time
        platform::ScopedClock scoped(clock);
        failures += pod_rows();
    }
    failures += programmer_rows();
    return failures == 0 ? 0 : 1;
}
