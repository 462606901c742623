// The programming path on the simulated FTDI pod, measured and held to its limits:
//
//   program, verify  a 128 KiB image with the demo mailbox algorithm (two 1 KiB slots): pod exchanges,
//                    bytes on the wire (frame header, payload and reply) and host CPU time per KiB;
//                    verify at most 528 exchanges per KiB
//   8-byte units     PM of images with gaps under BLOCKING_MASK=00000007/ against the same PM without
//                    the mask: at most 2x the modelled time
//   pads             PM of a 2.6 KB image under BLOCKING_MASK=00007FFF/ or 000003FF/, or NO_BUFFERING, with
//                    the table-function and the mailbox demo, against the plain PM of the same demo: at
//                    most 3x the modelled time each
//   NO_BUFFERING     UR FE000 FE0FF under NO_BUFFERING against the same UR with buffering: at most 2x;
//                    VM of 16 KiB across a page edge, table-function and mailbox demo, the same: at most 2x;
//                    EM of a module whose preserved range is a whole 32 KiB unit, both demos, the same
//   TEST_VALUE=      PB F2559 12 under BLOCKING_MASK=00007FFF/ (table-function demo) with a TEST_VALUE= row
//                    against the same PB without it: at most 2x
//   events           VM and UR of the image's range with chalbrook's event pump (the activation socket):
//                    the upload's host CPU time at most 2x the verify's
//   waiting          a 3 s DE and a 3 s module erase in real time: the processor time the host spends,
//                    below 5% of the wall time
//
// All but the last run on virtual time (the simulator never waits for real). Their modelled time is the
// virtual time the host waited plus 1 ms per pod exchange, about what a USB pod's round trip costs.
//
//   bench_prog [--kib N] [--algorithm FILE.12P] [--latency-us N] [--no-waiting]
// --latency-us makes the simulated algorithm take that long per command, so the second slot matters.
// --no-waiting leaves out the real-time measurement (6 s). BENCH_DEBUG=1 lists the pod commands of each
// phase by their first two bytes. Exit code 0 within every limit, 4 above one, 2 or 3 when a run failed.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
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
#include "engine/prog_erase.h"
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
#include "shell/instance_guard.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/timer.h"

namespace {

constexpr double kVerifyExchangesPerKiBLimit = 528;
constexpr double kSlowdownLimit = 2.0;
constexpr double kLargeUnitLimit = 3.0;
constexpr double kWaitingShareLimit = 0.05;
constexpr std::uint64_t kExchangeCostUs = 1000;

std::string g_script;
std::deque<std::string> g_words; // the script words the next command reads
platform::FakeClock g_clock;
int g_pod = 0;
std::filesystem::path g_dir;
bool g_over_limit = false;
std::vector<std::string> g_violations; // of every phase: the records are cleared between phases

// The pod commands of the last phase by their first two bytes (BENCH_DEBUG=1).
void histogram(const char* phase) {
    if (!std::getenv("BENCH_DEBUG")) return;
    std::map<std::string, int> h;
    for (const auto& r : podsim::commands(g_pod))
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
    std::uint64_t waited_us = 0; // virtual time
    double modelled_ms() const { return double(waited_us + exchanges * kExchangeCostUs) / 1000; }
};

void keep_violations() {
    for (const std::string& v : podsim::violations(g_pod))
        g_violations.push_back(v);
    podsim::clear_records(g_pod);
}

Phase measure(const char* name, void (*work)()) {
    keep_violations();
    std::clock_t c0 = std::clock();
    std::uint64_t v0 = g_clock.time();
    work();
    Phase p;
    p.cpu_s = double(std::clock() - c0) / CLOCKS_PER_SEC;
    p.waited_us = g_clock.time() - v0;
    for (const podsim::CommandRecord& r : podsim::commands(g_pod)) {
        ++p.exchanges;
        p.wire_bytes += 4 + r.payload.size() + r.reply.size();
    }
    histogram(name);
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

void check(const char* what, double value, double limit, bool below) {
    const bool ok = below ? value < limit : value <= limit;
    if (!ok) g_over_limit = true;
    std::printf("%-4s %s: %.3f (limit %s %.3f)\n", ok ? "ok" : "FAIL", what, value,
                below ? "<" : "<=", limit);
}

bool load(const std::string& algorithm) {
    g_script = "CM " + algorithm;
    engine::PICK_SETUP_FILE();
    if (!engine::eng.algorithm_loaded)
        std::fprintf(stderr, "bench_prog: %s did not load\n", algorithm.c_str());
    return engine::eng.algorithm_loaded;
}

// A demo algorithm (the mailbox one unless said) with keyword lines added, its CRC made good again.
std::string demo_variant(const std::string& name, const std::string& lines,
                         const std::string& demo = "DEMO_MB.12P") {
    std::ifstream in(std::string(HALBROOK_SOURCE_DIR) + "/data/" + demo, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = text.substr(0, text.find('\x1A'));
    text.insert(text.find("USER="), lines);
    const std::uint16_t crc = engine::crc16_of(text);
    const std::string path = (g_dir / name).string();
    std::ofstream(path, std::ios::binary) << text << '\x1A' << char(crc & 0xFF) << char(crc >> 8);
    return path;
}

// Data sections at the given offsets from `start`, as S2 records of up to 32 bytes.
std::string write_image(const std::string& name, std::uint32_t start,
                        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sections) {
    const std::string path = (g_dir / name).string();
    std::ofstream f(path, std::ios::binary);
    for (const auto& [offset, length] : sections)
        for (std::uint32_t off = 0; off < length; off += 32) {
            const std::uint32_t n = std::min<std::uint32_t>(32, length - off);
            std::uint8_t d[32];
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t a = offset + off + i;
                d[i] = std::uint8_t(a * 31 + (a >> 8));
            }
            f << engine::format_upload_record(start + offset + off, d, std::uint8_t(n)) << "\r\n";
        }
    return path;
}

void choose_object(const std::string& path) {
    engine::eng.object_file_name = path;
    engine::eng.object_file_selected = true;
}

// The flash erased behind the programmer's back, between runs: its record of programmed flash, which lasts
// the whole run of chalbrook and is cleared only by an erase, is cleared with it.
void erase_flash() {
    podsim::erase_flash(g_pod);
    engine::forget_programmed(0, 0xFFFFFFFF);
}

bool succeeded() {
    return !engine::eng.command_error && !engine::eng.command_cancelled;
}

// PM of images with gaps, each with and without 8-byte blocking units, the flash erased before each
// run: the demo image (a short program, a table and the vectors) and 128 KiB of data with a gap of odd
// length at an odd place in every 8 KiB, so that sections begin and end inside units.
bool blocking_units() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sections;
    for (std::uint32_t k = 0, at = 0; k < 16; ++k) {
        const std::uint32_t end = (k + 1) * 0x2000 - 0x55 - 6 * k;
        sections.push_back({at, end - at});
        at = end + 0x33 + 2 * k;
    }
    const struct {
        const char* name;
        std::string image;
    } images[] = {{"demo image", std::string(HALBROOK_SOURCE_DIR) + "/data/demo.s19"},
                  {"128 KiB, 16 gaps", write_image("gaps.s19", 0xC0000, sections)}};
    const std::string algorithms[2] = {std::string(HALBROOK_SOURCE_DIR) + "/data/DEMO_MB.12P",
                                       demo_variant("UNITS8.12P", "BLOCKING_MASK=00000007/\r\n")};
    for (const auto& im : images) {
        Phase runs[2];
        for (int i = 0; i < 2; ++i) {
            if (!load(algorithms[i])) return false;
            erase_flash();
            choose_object(im.image);
            runs[i] = measure(i ? "8-byte units" : "no units", [] { engine::command_pm(); });
            if (!succeeded()) {
                std::fprintf(stderr, "bench_prog: PM of the %s failed\n", im.name);
                return false;
            }
        }
        std::printf(
            "PM %-17s without units %7.1f ms (%5llu exchanges)   8-byte units %7.1f ms (%5llu exchanges)\n",
            im.name, runs[0].modelled_ms(), static_cast<unsigned long long>(runs[0].exchanges),
            runs[1].modelled_ms(), static_cast<unsigned long long>(runs[1].exchanges));
        check((std::string("8-byte units against none, ") + im.name + ", modelled time").c_str(),
              runs[1].modelled_ms() / runs[0].modelled_ms(), kSlowdownLimit, false);
    }
    return true;
}

// PM of a 2.6 KB image with large blocking units, or without caching (NO_BUFFERING), against the plain
// PM of the same demo algorithm without the mask, each run on erased flash: the pads (the flash's own
// bytes in a unit) are read by block and only where they are, on every path: through the target memory
// cache, without it, and with a running algorithm (stopped for the reads: the pod reads blocks only
// while the target is halted). The table-function runs' image has code and a table in two 16 KiB pages;
// the mailbox runs' image has them in one page: each page costs the running algorithm a page select, a
// stop and a start (about 14 exchanges), which the plain run of 18 exchanges does not pay.
bool pads_by_block() {
    const std::string two_pages = write_image("small.s19", 0xE8000, {{0x123, 2560}, {0xC010, 0x80}});
    const std::string one_page = write_image("small1.s19", 0xE8000, {{0x123, 2560}, {0x2010, 0x80}});
    const struct {
        const char* name;
        const char* demo;
        std::string lines;
    } cases[] = {
        {"table, 32 KiB units", "DEMO_TF.12P", "BLOCKING_MASK=00007FFF/\r\n"},
        {"table, NO_BUFFERING", "DEMO_TF.12P", "NO_BUFFERING\r\n"},
        {"table, NO_BUFFERING, 32 KiB units", "DEMO_TF.12P", "NO_BUFFERING\r\nBLOCKING_MASK=00007FFF/\r\n"},
        {"mailbox, 1 KiB units", "DEMO_MB.12P", "BLOCKING_MASK=000003FF/\r\n"},
        {"mailbox, 32 KiB units", "DEMO_MB.12P", "BLOCKING_MASK=00007FFF/\r\n"},
        {"mailbox, NO_BUFFERING, 1 KiB units", "DEMO_MB.12P", "NO_BUFFERING\r\nBLOCKING_MASK=000003FF/\r\n"}};
    std::map<std::string, Phase> plain; // the run without the mask, per demo algorithm
    int n = 0;
    for (const auto& c : cases) {
        const std::string image = std::string(c.demo) == "DEMO_TF.12P" ? two_pages : one_page;
        auto run = [&](const std::string& algorithm, const char* phase, Phase& p) {
            if (!load(algorithm)) return false;
            erase_flash();
            choose_object(image);
            p = measure(phase, [] { engine::command_pm(); });
            if (succeeded()) return true;
            std::fprintf(stderr, "bench_prog: PM of the 2.6 KB image failed (%s)\n", phase);
            return false;
        };
        if (!plain.count(c.demo) &&
            !run(std::string(HALBROOK_SOURCE_DIR) + "/data/" + c.demo, "without the mask", plain[c.demo]))
            return false;
        Phase with;
        if (!run(demo_variant("PADS" + std::to_string(++n) + ".12P", c.lines, c.demo), c.name, with))
            return false;
        const Phase& base = plain[c.demo];
        std::printf(
            "PM 2.6 KB, %-34s %7.1f ms (%5llu exchanges), without the mask %6.1f ms (%4llu exchanges)\n",
            c.name, with.modelled_ms(), static_cast<unsigned long long>(with.exchanges), base.modelled_ms(),
            static_cast<unsigned long long>(base.exchanges));
        check((std::string(c.name) + " against the plain run, modelled time").c_str(),
              with.modelled_ms() / base.modelled_ms(), kLargeUnitLimit, false);
    }
    return true;
}

// UR FE000 FE0FF with and without buffering.
bool unbuffered_upload() {
    const std::string algorithms[2] = {std::string(HALBROOK_SOURCE_DIR) + "/data/DEMO_MB.12P",
                                       demo_variant("NOBUF.12P", "NO_BUFFERING\r\n")};
    Phase runs[2];
    for (int i = 0; i < 2; ++i) {
        if (!load(algorithms[i])) return false;
        // UR writes the file its script line names after the addresses (the words already read).
        g_script = "UR " + (g_dir / ("up" + std::to_string(i) + ".s19")).string();
        runs[i] =
            measure(i ? "UR NO_BUFFERING" : "UR buffered", [] { engine::upload_module(0xFE000, 0xFE0FF); });
        if (!succeeded()) {
            std::fprintf(stderr, "bench_prog: UR FE000 FE0FF failed\n");
            return false;
        }
    }
    std::printf(
        "UR FE000 FE0FF   buffered %7.1f ms (%llu exchanges)   NO_BUFFERING %7.1f ms (%llu exchanges)\n",
        runs[0].modelled_ms(), static_cast<unsigned long long>(runs[0].exchanges), runs[1].modelled_ms(),
        static_cast<unsigned long long>(runs[1].exchanges));
    check("NO_BUFFERING against buffered, modelled time", runs[1].modelled_ms() / runs[0].modelled_ms(),
          kSlowdownLimit, false);
    return true;
}

// A run under NO_BUFFERING (runs[1]) against the same run with buffering (runs[0]): at most 2x.
void check_unbuffered(const std::string& what, const char* demo, const Phase (&runs)[2]) {
    std::printf("%s, %-12s buffered %7.1f ms (%5llu exchanges)   NO_BUFFERING %9.1f ms (%7llu exchanges)\n",
                what.c_str(), demo, runs[0].modelled_ms(), static_cast<unsigned long long>(runs[0].exchanges),
                runs[1].modelled_ms(), static_cast<unsigned long long>(runs[1].exchanges));
    check((what + ", NO_BUFFERING against buffered, " + demo + ", modelled time").c_str(),
          runs[1].modelled_ms() / runs[0].modelled_ms(), kSlowdownLimit, false);
}

// VM of a 16 KiB image across a page edge under NO_BUFFERING against the same VM with buffering, with the
// table-function and the mailbox demo: the compared bytes are read by block on both paths.
bool unbuffered_verify() {
    const std::string image = write_image("verify.s19", 0xD6000, {{0, 0x4000}});
    for (const char* demo : {"DEMO_TF.12P", "DEMO_MB.12P"}) {
        const std::string algorithms[2] = {
            std::string(HALBROOK_SOURCE_DIR) + "/data/" + demo,
            demo_variant(std::string("NOBUF_") + demo, "NO_BUFFERING\r\n", demo)};
        if (!load(algorithms[0])) return false;
        erase_flash();
        choose_object(image);
        engine::command_pm();
        if (!succeeded()) {
            std::fprintf(stderr, "bench_prog: PM of the 16 KiB image failed (%s)\n", demo);
            return false;
        }
        Phase runs[2];
        for (int i = 0; i < 2; ++i) {
            if (!load(algorithms[i])) return false;
            choose_object(image);
            runs[i] = measure(i ? "VM NO_BUFFERING" : "VM buffered", [] { engine::command_vm(); });
            if (!engine::verifystate.verify_passed) {
                std::fprintf(stderr, "bench_prog: VM of the 16 KiB image failed (%s)\n", demo);
                return false;
            }
        }
        check_unbuffered("VM 16 KiB", demo, runs);
    }
    return true;
}

// EM of a module whose preserved range is one whole 32 KiB unit under NO_BUFFERING against the same EM with
// buffering, table-function and mailbox demo: the preserved data is read by block on both paths.
bool unbuffered_preserve() {
    const std::string lines = "BLOCKING_MASK=00007FFF/\r\nPRESERVE_RANGE=00038000/0003FFFF/\r\n";
    std::vector<std::uint8_t> kept(0x8000);
    for (std::size_t i = 0; i < kept.size(); ++i)
        kept[i] = std::uint8_t(i * 13 + (i >> 8));
    for (const char* demo : {"DEMO_TF.12P", "DEMO_MB.12P"}) {
        const std::string algorithms[2] = {
            demo_variant(std::string("KEEP_") + demo, lines, demo),
            demo_variant(std::string("KEEP_NOBUF_") + demo, "NO_BUFFERING\r\n" + lines, demo)};
        Phase runs[2];
        for (int i = 0; i < 2; ++i) {
            if (!load(algorithms[i])) return false;
            erase_flash();
            podsim::set_flash(g_pod, 0xF8000, kept);
            runs[i] = measure(i ? "EM NO_BUFFERING" : "EM buffered", [] {
                engine::erase_module(engine::descriptor(engine::desc_erase_module),
                                     engine::descriptor(engine::desc_module_start),
                                     engine::descriptor(engine::desc_module_size));
            });
            if (!succeeded() || podsim::flash_block(g_pod, 0xF8000, kept.size()) != kept) {
                std::fprintf(stderr, "bench_prog: EM of the preserved 32 KiB unit failed (%s)\n", demo);
                return false;
            }
        }
        check_unbuffered("EM, 32 KiB preserved", demo, runs);
    }
    return true;
}

// PB F2559 12 on erased flash with 32 KiB units (the table-function demo), with and without a TEST_VALUE=
// row (an HCS12's security byte): the unit's own bytes around the one written are read by block either way.
bool test_value_row() {
    const std::string units = "BLOCKING_MASK=00007FFF/\r\n";
    const std::string algorithms[2] = {
        demo_variant("PB_UNITS.12P", units, "DEMO_TF.12P"),
        demo_variant("PB_ROW.12P",
                     units + "TEST_VALUE=00/000FFF0F/00000080/00000000/02/004/002/Flash would be secured - "
                             "program anyway?/\r\n",
                     "DEMO_TF.12P")};
    Phase runs[2];
    for (int i = 0; i < 2; ++i) {
        if (!load(algorithms[i])) return false;
        erase_flash();
        g_words = {"F2559", "12"};
        runs[i] = measure(i ? "PB with a TEST_VALUE= row" : "PB without", [] { engine::program_bytes(); });
        if (!succeeded()) {
            std::fprintf(stderr, "bench_prog: PB F2559 12 failed\n");
            return false;
        }
    }
    std::printf(
        "PB F2559 12, 32 KiB units   without a row %7.1f ms (%llu exchanges)   TEST_VALUE= row %7.1f ms "
        "(%llu exchanges)\n",
        runs[0].modelled_ms(), static_cast<unsigned long long>(runs[0].exchanges), runs[1].modelled_ms(),
        static_cast<unsigned long long>(runs[1].exchanges));
    check("PB with a TEST_VALUE= row against without, modelled time",
          runs[1].modelled_ms() / runs[0].modelled_ms(), kSlowdownLimit, false);
    return true;
}

// chalbrook's event pump without a window: the activation socket that a second start writes to (one
// accept4 call a look), as the signals cost nothing until one comes.
struct ActivationPump : shell::ApplicationHooks {
    void process_messages() override { (void)shell::poll_activate_request(); }
};

// VM and UR of the image's range with the event pump of chalbrook: the upload asks for the key at every
// address and the verify at every record, and both look for events by time.
bool upload_events(const std::string& image, std::uint32_t first, std::uint32_t last) {
    if (!load(std::string(HALBROOK_SOURCE_DIR) + "/data/DEMO_MB.12P")) return false;
    erase_flash();
    choose_object(image);
    engine::command_pm();
    if (!succeeded()) {
        std::fprintf(stderr, "bench_prog: PM of the image failed\n");
        return false;
    }
    if (shell::OtherInstanceRunning((g_dir / "chalbrook").string())) {
        std::fprintf(stderr, "bench_prog: no activation socket\n");
        return false;
    }
    ActivationPump pump;
    shell::ApplicationHooks& before = shell::application_hooks();
    shell::set_application_hooks(&pump);
    static std::uint32_t s_first, s_last;
    s_first = first;
    s_last = last;
    const Phase vm = measure("VM with events", [] { engine::command_vm(); });
    const bool verified = engine::verifystate.verify_passed;
    g_script = "UR " + (g_dir / "events.s19").string();
    const Phase ur = measure("UR with events", [] { engine::upload_module(s_first, s_last); });
    const bool uploaded = succeeded();
    shell::set_application_hooks(&before);
    shell::CloseInstanceMarker();
    if (!verified || !uploaded) {
        std::fprintf(stderr, "bench_prog: VM or UR of the image's range failed\n");
        return false;
    }
    std::printf("image's range with events   VM host CPU %7.1f ms   UR host CPU %7.1f ms\n", vm.cpu_s * 1000,
                ur.cpu_s * 1000);
    check("UR host CPU against VM of the same range", ur.cpu_s / vm.cpu_s, kSlowdownLimit, false);
    return true;
}

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double wall_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Processor time of the whole process against the wall time of one wait.
double share_of(void (*work)()) {
    const double c0 = process_cpu_s(), w0 = wall_s();
    work();
    return (process_cpu_s() - c0) / (wall_s() - w0);
}

// A 3 s DE and a 3 s module erase on the real clock: the host waits, it does not spin.
bool waiting() {
    if (!load(std::string(HALBROOK_SOURCE_DIR) + "/data/DEMO_MB.12P")) return false;
    platform::set_clock(nullptr);
    const double de = share_of([] {
        g_words = {"3000"};
        engine::delay_command();
    });
    podsim::AlgorithmBehaviour slow;
    slow.latency_us = 3'000'000;
    podsim::set_algorithm_behaviour(g_pod, slow);
    const double erase = share_of([] {
        engine::erase_module(engine::descriptor(engine::desc_erase_module),
                             engine::descriptor(engine::desc_module_start),
                             engine::descriptor(engine::desc_module_size));
    });
    const bool erased = podsim::flash_blank(g_pod) && succeeded();
    podsim::set_algorithm_behaviour(g_pod, podsim::AlgorithmBehaviour{});
    platform::set_clock(&g_clock);
    if (!erased) {
        std::fprintf(stderr, "bench_prog: the 3 s erase failed\n");
        return false;
    }
    check("processor share while DE 3000 waits", de, kWaitingShareLimit, true);
    check("processor share while a 3 s erase runs", erase, kWaitingShareLimit, true);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t kib = 128;
    std::uint64_t latency_us = 0;
    bool with_waiting = true;
    std::string algorithm = std::string(HALBROOK_SOURCE_DIR) + "/data/DEMO_MB.12P";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-waiting") with_waiting = false;
        if (i + 1 >= argc) continue;
        if (a == "--kib") kib = std::uint32_t(std::strtoul(argv[i + 1], nullptr, 0));
        if (a == "--algorithm") algorithm = argv[i + 1];
        if (a == "--latency-us") latency_us = std::strtoull(argv[i + 1], nullptr, 0);
    }
    if (kib == 0 || kib > 256) {
        std::fprintf(stderr, "bench_prog: --kib must be 1..256\n");
        return 1;
    }
    g_dir = std::filesystem::temp_directory_path() / ("bench_prog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_dir);
    ::setenv("XDG_CONFIG_HOME", g_dir.c_str(), 1);
    platform::set_program_folder(g_dir.string());
    platform::set_clock(&g_clock);

    // The real start-up order around the link on the simulator; shut down in reverse at the end.
    engine::ModuleRun before_link, after_link;
    before_link.start(shell::ProgramKind::chalbrook, "program state", "text variables");
    engine::set_internal_prog_halt(&halt);
    if (!testsupport::podsim_link_up()) return 1;
    after_link.start(shell::ProgramKind::chalbrook, "programming commands", "dialogs");
    engine::prog_script_hooks.current_script_line = [] { return g_script; };
    engine::hooks.next_script_word = [] {
        if (g_words.empty()) return std::string();
        std::string w = g_words.front();
        g_words.pop_front();
        return w;
    };

    g_pod = podsim::add_pod(podsim::PodConfig{});
    targetlink::hub_state().port_table_valid = false;
    if (!targetlink::LOAD_PORT_DRIVER(21) || !targetlink::connect_target()) {
        std::fprintf(stderr, "bench_prog: no simulated pod\n");
        return 1;
    }
    if (!load(algorithm)) return 1;

    // The image: kib KiB of varied bytes at the module start, no gaps.
    const std::uint32_t image_first = engine::eng.base_address;
    const std::string path = write_image("image.s19", image_first, {{0, kib * 1024}});
    podsim::AlgorithmBehaviour behaviour;
    behaviour.latency_us = latency_us;
    podsim::set_algorithm_behaviour(g_pod, behaviour);
    choose_object(path);
    engine::eng.range_check_skip = true;
    shell::set_output_suppressed(true);

    Phase prog = measure("program", [] { engine::command_pm(); });
    bool programmed = succeeded();
    Phase ver = measure("verify", [] { engine::command_vm(); });
    bool verified = engine::verifystate.verify_passed;
    podsim::set_algorithm_behaviour(g_pod, podsim::AlgorithmBehaviour{});

    std::printf("bench_prog: %u KiB with %s, mailbox %u bytes, %s slot(s), pod block chunk %u bytes\n", kib,
                std::filesystem::path(algorithm).filename().c_str(), engine::eng.algorithm_descriptor[2],
                engine::mailbox_slot2() ? "two" : "one", targetlink::bdm_state().block_write_chunk);
    report("program", prog, kib);
    report("verify", ver, kib);
    std::printf("program  simulated time %.1f ms (algorithm latency %llu us per command)\n",
                double(prog.waited_us) / 1000, static_cast<unsigned long long>(latency_us));
    std::printf("result: %s, %s, %zu violation(s)\n", programmed ? "programmed" : "NOT programmed",
                verified ? "verified" : "NOT verified", podsim::violations(g_pod).size());
    check("verify exchanges per KiB", double(ver.exchanges) / kib, kVerifyExchangesPerKiBLimit, false);

    bool ran = programmed && verified && blocking_units() && pads_by_block() && unbuffered_upload() &&
               unbuffered_verify() && unbuffered_preserve() && test_value_row() &&
               upload_events(path, image_first, image_first + kib * 1024 - 1);
    if (ran && with_waiting) ran = waiting();
    keep_violations();
    if (!g_violations.empty()) {
        std::printf("FAIL the simulator saw %zu violation(s), the first: %s\n", g_violations.size(),
                    g_violations.front().c_str());
        ran = false;
    }

    after_link.stop();
    testsupport::podsim_link_down();
    before_link.stop();
    platform::set_clock(nullptr);
    std::filesystem::remove_all(g_dir);
    if (!ran) return 3;
    return g_over_limit ? 4 : 0;
}
