// 64 KiB block write and read through the simulated FTDI pod: pod exchanges per KiB and host time,
// with the pod's block commands and, for comparison, word by word (a pod without block commands).
#include "engine/module_order.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "platform/clock.h"
#include "podsim/podsim.h"
#include "shell/status.h"
#include "tests/support/podsim_link.h"

#include <chrono>
#include <cstdio>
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

} // namespace

int main() {
    platform::FakeClock clock; // the pod's waits cost no real time
    platform::ScopedClock scoped(clock);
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
    return failures == 0 ? 0 : 1;
}
