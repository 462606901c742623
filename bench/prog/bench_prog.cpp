// Programs and verifies a 128 KiB image with the demo mailbox algorithm (two 1 KiB slots) on the
// simulated FTDI pod, and reports per KiB programmed: pod exchanges, bytes on the wire (frame header,
// payload and reply) and host CPU time. Virtual time: the simulator never waits for real.
//
//   bench_prog [--kib N] [--algorithm FILE.12P] [--latency-us N]
// --latency-us makes the simulated algorithm take that long per command, so the second slot matters.
// BENCH_DEBUG=1 lists the pod commands of each phase by their first two bytes.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_link.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/module_order.h"
#include "engine/prog_block.h"
#include "engine/prog_init.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_module.h"
#include "engine/prog_verify.h"
#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "engine/startup.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/target_cache.h"
#include "link/transports/ftdi245.h"
#include "objfiles/objfiles.h"
#include "tests/support/podsim_link.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "podsim/podsim.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/timer.h"

namespace {

std::string g_script;

// The pod commands of the last phase by their first two bytes (BENCH_DEBUG=1).
void histogram(int pod, const char* phase) {
    if (!std::getenv("BENCH_DEBUG")) return;
    std::map<std::string, int> h;
    for (const auto& r : podsim::commands(pod))
        h[podsim::hex(std::vector<std::uint8_t>(
            r.payload.begin(), r.payload.begin() + std::min<std::size_t>(2, r.payload.size())))]++;
    std::printf("%s:\n", phase);
    for (auto& [k, v] : h)
        std::printf("  %s: %d\n", k.c_str(), v);
}

struct Phase {
    std::uint64_t exchanges = 0;
    std::uint64_t wire_bytes = 0;
    double cpu_s = 0;
};

Phase measure(int pod, void (*work)()) {
    podsim::clear_records(pod);
    std::clock_t c0 = std::clock();
    work();
    Phase p;
    p.cpu_s = double(std::clock() - c0) / CLOCKS_PER_SEC;
    for (const podsim::CommandRecord& r : podsim::commands(pod)) {
        ++p.exchanges;
        p.wire_bytes += 4 + r.payload.size() + r.reply.size();
    }
    return p;
}

void halt(std::int32_t code) {
    std::fprintf(stderr, "bench_prog: the run ended with code %d\n", code);
    std::exit(2);
}

void report(const char* name, const Phase& p, double kib) {
    std::printf("%-8s exchanges/KiB %8.2f   wire bytes/KiB %9.1f   host CPU ms/KiB %7.4f\n", name,
                p.exchanges / kib, p.wire_bytes / kib, p.cpu_s * 1000 / kib);
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t kib = 128;
    std::uint64_t latency_us = 0;
    std::string algorithm = std::string(HALBROOK_SOURCE_DIR) + "/data/DEMO_MB.12P";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--kib") kib = std::uint32_t(std::strtoul(argv[i + 1], nullptr, 0));
        if (a == "--algorithm") algorithm = argv[i + 1];
        if (a == "--latency-us") latency_us = std::strtoull(argv[i + 1], nullptr, 0);
    }
    if (kib == 0 || kib > 256) {
        std::fprintf(stderr, "bench_prog: --kib must be 1..256\n");
        return 1;
    }
    auto dir = std::filesystem::temp_directory_path() / ("bench_prog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    platform::set_program_folder(dir.string());
    platform::FakeClock clock;
    platform::set_clock(&clock);

    // The real start-up order around the link on the simulator; shut down in reverse at the end.
    engine::ModuleRun before_link, after_link;
    before_link.start(shell::ProgramKind::chalbrook, "program state", "text variables");
    engine::set_internal_prog_halt(&halt);
    if (!testsupport::podsim_link_up()) return 1;
    after_link.start(shell::ProgramKind::chalbrook, "programming commands", "dialogs");
    engine::prog_script_hooks.current_script_line = [] { return g_script; };

    int pod = podsim::add_pod(podsim::PodConfig{});
    targetlink::hub_state().port_table_valid = false;
    if (!targetlink::LOAD_PORT_DRIVER(21) || !targetlink::connect_target()) {
        std::fprintf(stderr, "bench_prog: no simulated pod\n");
        return 1;
    }
    g_script = "CM " + algorithm;
    engine::PICK_SETUP_FILE();
    if (!engine::eng.algorithm_loaded) {
        std::fprintf(stderr, "bench_prog: the algorithm did not load\n");
        return 1;
    }

    // The image: kib KiB of varied bytes at the module start, as S2 records of 32 bytes.
    std::string path = (dir / "image.s19").string();
    {
        std::ofstream f(path, std::ios::binary);
        std::uint32_t start = engine::eng.base_address;
        std::uint8_t d[32];
        for (std::uint32_t off = 0; off < kib * 1024; off += 32) {
            for (int i = 0; i < 32; ++i)
                d[i] = std::uint8_t((off + i) * 31 + ((off + i) >> 8));
            f << engine::format_upload_record(start + off, d, 32) << "\r\n";
        }
    }
    podsim::AlgorithmBehaviour behaviour;
    behaviour.latency_us = latency_us;
    podsim::set_algorithm_behaviour(pod, behaviour);
    engine::eng.object_file_name = path;
    engine::eng.object_file_selected = true;
    engine::eng.range_check_skip = true;
    shell::set_output_suppressed(true);

    std::uint64_t v0 = clock.time();
    Phase prog = measure(pod, [] { engine::command_pm(); });
    double prog_virtual_ms = double(clock.time() - v0) / 1000;
    bool programmed = !engine::eng.command_error && !engine::eng.command_cancelled;
    histogram(pod, "program");
    Phase ver = measure(pod, [] { engine::command_vm(); });
    histogram(pod, "verify");
    bool verified = engine::verifystate.verify_passed;

    std::printf("bench_prog: %u KiB with %s, mailbox %u bytes, %s slot(s), pod block chunk %u bytes\n", kib,
                std::filesystem::path(algorithm).filename().c_str(), engine::eng.algorithm_descriptor[2],
                engine::mailbox_slot2() ? "two" : "one", targetlink::bdm_state().block_write_chunk);
    report("program", prog, kib);
    report("verify", ver, kib);
    std::printf("program  simulated time %.1f ms (algorithm latency %llu us per command)\n", prog_virtual_ms,
                static_cast<unsigned long long>(latency_us));
    std::printf("result: %s, %s, %zu violation(s)\n", programmed ? "programmed" : "NOT programmed",
                verified ? "verified" : "NOT verified", podsim::violations(pod).size());

    after_link.stop();
    testsupport::podsim_link_down();
    before_link.stop();
    platform::set_clock(nullptr);
    std::filesystem::remove_all(dir);
    return programmed && verified ? 0 : 3;
}
