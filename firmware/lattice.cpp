/*
 * Binds and drives a plug-in library that programs a logic device through five C callbacks; by
 * default the pod is reached over the link. run_pld_programming_step loads the library from the
 * program folder, opens the scrambled data file, calls the library's entry point and maps the
 * result to status text. While that call runs, the callbacks read and write the port, wait, pulse
 * the clock and feed descrambled data bytes. All state lives in the single LatticeState g: the
 * binding, the open file, the scrambler, the progress, the installed port and the first exception
 * a callback caught, which is rethrown only after the library returns.
 */
#include "firmware/lattice.h"

#include "firmware/procedures.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/program_folder.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace firmware {

namespace {

constexpr const char* kLatticeDll = "latticeprogdll.dll";
constexpr const char* kDataFile = "corvex.env";
// Each 4000 counted units move the displayed figure by one.
constexpr std::int32_t kProgressStep = 4000;
// 256 lies outside 0..255, so the library can tell the end of data from any byte.
constexpr std::uint16_t kNoData = 256;

// The pod commands, over the link.
class LinkPldPort : public PldPort {
public:
    void write_port(std::uint8_t value) override { pod_command(0x11, value); }
    void clock_pulses(std::uint8_t count) override { pod_command(0x12, count); }
    // Reads the pod word at address 8 with POD_READ_MEMORY and returns the low 16 bits that the
    // reply left in the BDM state.
    std::uint16_t read_port_word() override {
        targetlink::bdm_put_byte(targetlink::POD_READ_MEMORY);
        targetlink::bdm_put_byte(0x00);
        targetlink::bdm_put_byte(0x08);
        targetlink::bdm_send_and_execute(0x02);
        targetlink::bdm_read_reply_word();
        return static_cast<std::uint16_t>(targetlink::bdm_state().bdm_result & 0xFFFF);
    }
    void delay_ms(std::uint16_t milliseconds) override {
        // Milliseconds become microseconds, widened to 64 bits before the multiply.
        platform::delay_us(static_cast<std::uint64_t>(milliseconds) * 1000);
    }

private:
    // The subcommand is an offset from the base that firmware_handoff reports, sent with POD_CMD;
    // the value travels with the execute.
    static void pod_command(std::uint8_t sub, std::uint8_t value) {
        targetlink::bdm_put_byte(targetlink::POD_CMD);
        targetlink::bdm_put_byte(
            static_cast<std::uint8_t>(targetlink::firmware_handoff().pod_subcommand_base + sub));
        targetlink::bdm_send_and_execute(value);
    }
};

struct LatticeState {
    platform::DynLib library;
    // Null whenever no library is bound; lattice_prog_main then calls nothing and returns 0.
    lattice_prog_main_fn entry = nullptr;
    std::FILE* data_file = nullptr;
    PldScrambler scrambler;
    PldProgress progress;
    // Null means the link port g_link_port.
    PldPort* port = nullptr;
    // The first exception raised inside a callback; rethrown once the library has returned.
    std::exception_ptr callback_error;
};
LatticeState g;
LinkPldPort g_link_port;

// Runs a callback body; an exception is kept for after the library returns, never thrown through it.
template <typename Body, typename Result> Result contained(Body body, Result on_error) noexcept {
    // Once an error is held, every later callback returns its fallback without running its body,
    // so the library runs on against neutral values until it returns. Only the first error
    // survives, and none unwinds through the library's C frames.
    if (g.callback_error) return on_error;
    try {
        return body();
    } catch (...) {
        g.callback_error = std::current_exception();
        return on_error;
    }
}

// Example: when counter goes from 3999 to 4000, q becomes 1, differs from the recorded 0, and the
// text shows "0%" before quotient becomes 1.
void note_progress() {
    const std::int32_t q = g.progress.counter / kProgressStep;
    if (q == g.progress.quotient) return;
    // The text shows the quotient recorded before this change.
    show_update_status("Programming PLD ... " + std::to_string(g.progress.quotient) + "%");
    g.progress.quotient = q;
}

std::string in_program_folder_absolute(const std::string& name) {
    return platform::absolute_path(platform::join(platform::program_folder(), name));
}

} // namespace

bool pld_programming_enabled() {
    return false;
}

bool load_lattice_library(const std::string& dll_name) {
    // Unloading first means a failed load never leaves the previous binding in place.
    unload_lattice_library();
    // Only the file in the program folder, by its absolute path: never a library found elsewhere.
    const std::string path = in_program_folder_absolute(platform::shared_library_name(dll_name));
    return g.library.load_path(path, {{LATTICE_PROG_MAIN_EXPORT, reinterpret_cast<void**>(&g.entry)}});
}

void unload_lattice_library() {
    g.library.unload();
    g.entry = nullptr;
}

bool lattice_library_loaded() {
    // A library counts as loaded only with its entry point bound.
    return g.library.loaded() && g.entry != nullptr;
}

std::uint16_t lattice_prog_main(pld_read_port_fn a1, pld_write_port_fn a2, pld_delay_fn a3,
                                pld_clock_pulses_fn a4, pld_get_byte_fn a5) {
    if (!g.entry) return 0;
    return g.entry(a1, a2, a3, a4, a5);
}

void set_pld_port(PldPort* port) {
    g.port = port;
}
PldPort& pld_port() {
    // With no port installed, the callbacks go to the link.
    return g.port ? *g.port : g_link_port;
}

PldProgress& pld_progress() {
    return g.progress;
}

// Both directions feed the stored (scrambled) byte into the next key, so a scrambler and a
// descrambler given the same stream stay in step. From the initial state, stored 0x00 gives data
// 0x5A; the key becomes 0x5A*5+0x3B = 509, kept as 0xFD, and step becomes 0x4C.
std::uint8_t PldScrambler::descramble(std::uint8_t stored) {
    const std::uint8_t data = static_cast<std::uint8_t>(stored ^ key);
    key = static_cast<std::uint8_t>(key * 5 + step + stored);
    step = static_cast<std::uint8_t>(step + 0x11);
    return data;
}

std::uint8_t PldScrambler::scramble(std::uint8_t data) {
    const std::uint8_t stored = static_cast<std::uint8_t>(data ^ key);
    key = static_cast<std::uint8_t>(key * 5 + step + stored);
    step = static_cast<std::uint8_t>(step + 0x11);
    return stored;
}

extern "C" {

std::uint8_t pld_read_port() noexcept {
    // Bit 11 of the pod word, as 0 or 1; 0 while an error is held.
    return contained([] { return static_cast<std::uint8_t>((pld_port().read_port_word() >> 11) & 1); },
                     std::uint8_t{0});
}

// The first argument is ignored, and each write counts 1 toward progress.
void pld_write_port(std::uint32_t, std::uint32_t value) noexcept {
    contained(
        [value] {
            pld_port().write_port(static_cast<std::uint8_t>(value & 0xFF));
            ++g.progress.counter;
            note_progress();
            return 0;
        },
        0);
}

void pld_delay(std::uint16_t milliseconds) noexcept {
    contained(
        [milliseconds] {
            pld_port().delay_ms(milliseconds);
            return 0;
        },
        0);
}

void pld_clock_pulses(std::uint16_t count) noexcept {
    contained(
        [count] {
            // Each pulse counts 2. Pulses go out in chunks of at most 255: a count of 600 is sent
            // as 255, 255 and 90, and 510 as 255 and 255.
            g.progress.counter += 2 * static_cast<std::int32_t>(count);
            std::uint16_t n = count;
            for (; n > 255; n = static_cast<std::uint16_t>(n - 255))
                pld_port().clock_pulses(255);
            pld_port().clock_pulses(static_cast<std::uint8_t>(n)); // also when n is 0
            return 0;
        },
        0);
}

std::uint16_t pld_get_byte() noexcept {
    return contained(
        []() -> std::uint16_t {
            // Both no open file and a clean end of file give kNoData. A read error is thrown
            // inside contained, so it is held rather than crossing the library.
            if (!g.data_file) return kNoData;
            const int c = std::fgetc(g.data_file);
            if (c == EOF) {
                if (std::ferror(g.data_file))
                    throw std::runtime_error("Error reading " + std::string(kDataFile));
                return kNoData;
            }
            return g.scrambler.descramble(static_cast<std::uint8_t>(c));
        },
        kNoData);
}

} // extern "C"

bool pld_open_data_file(const std::string& name) {
    pld_close_data_file();
    std::string path = name;
    // The given name is tried first, then the same base name in the program folder; false when
    // neither exists, while fopen failing on an existing file throws.
    if (!platform::file_exists(path))
        path = platform::join(platform::program_folder(), platform::base_name(name));
    if (!platform::file_exists(path)) return false;
    g.data_file = std::fopen(path.c_str(), "rb");
    if (!g.data_file) throw std::runtime_error("Error opening " + path);
    // The header is read through pld_get_byte and discarded, so a read error there is only held in
    // g.callback_error. The scrambler is then reset, so the data proper starts from the initial
    // key.
    for (std::size_t i = 0; i < PLD_HEADER_BYTES; ++i)
        pld_get_byte();
    g.scrambler = PldScrambler{};
    return true;
}

void pld_close_data_file() {
    // With no file open nothing is closed; the pointer is nulled either way.
    if (g.data_file) std::fclose(g.data_file);
    g.data_file = nullptr;
}

namespace {
// The library and the data file are released on every way out of the step.
struct StepResources {
    StepResources() = default;
    // Not copyable, so the release runs once per step.
    StepResources(const StepResources&) = delete;
    StepResources& operator=(const StepResources&) = delete;
    ~StepResources() {
        pld_close_data_file();
        unload_lattice_library();
        g.callback_error = nullptr;
    }
};
void rethrow_callback_error() {
    if (!g.callback_error) return;
    const std::exception_ptr e = g.callback_error;
    // Cleared before the rethrow, so the next step starts without it.
    g.callback_error = nullptr;
    std::rethrow_exception(e);
}
} // namespace

bool run_pld_programming_step() {
    StepResources resources;
    // Drops any error left from before this step.
    g.callback_error = nullptr;
    show_update_status("Loading PLD programming data ... ");
    if (!load_lattice_library(kLatticeDll)) {
        show_update_status("Error while loading LATTICEPROGDLL.DLL.");
        return false;
    }
    if (!pld_open_data_file(platform::join(platform::program_folder(), kDataFile))) {
        show_update_status("Error opening CORVEX.ENV file.");
        return false;
    }
    // Raises a read error that was held while the header was skipped.
    rethrow_callback_error();
    show_update_status("Success. ");
    // Progress is reset right before the call, so the percentages start from zero.
    g.progress = PldProgress{};
    show_update_status("Programming PLD ... 0%");
    const std::uint16_t r =
        lattice_prog_main(&pld_read_port, &pld_write_port, &pld_delay, &pld_clock_pulses, &pld_get_byte);
    // The library and file are released before a held callback error propagates; the destructor
    // repeats the release on the way out.
    pld_close_data_file();
    unload_lattice_library();
    rethrow_callback_error();
    switch (r) {
    case 0:
        show_update_status("Programming PLD ... 100% ... Success! ");
        show_update_status(" ");
        show_update_status(" ");
        return true;
    case 1:
        show_update_status(" Error - Verification Failure");
        return false;
    case 2:
        show_update_status(" Error - Can't Find the File");
        return false;
    case 3:
        show_update_status(" Error - Wrong File Type");
        return false;
    case 4:
        show_update_status(" Error - File Error");
        return false;
    default:
        show_update_status(" Failure.");
        return false;
    }
}

bool run_pld_step_if_enabled() {
    // With the switch off, the step counts as passed without loading anything.
    return pld_programming_enabled() ? run_pld_programming_step() : true;
}

void init_lattice() {
    // The installed port is kept across the reset; everything else returns to its initial state.
    PldPort* port = g.port;
    pld_close_data_file();
    unload_lattice_library();
    g.progress = PldProgress{};
    g.scrambler = PldScrambler{};
    g.callback_error = nullptr;
    g.port = port;
}

void shutdown_lattice() {
    pld_close_data_file();
    unload_lattice_library();
    // Unlike init_lattice, this also forgets the installed port, so callbacks fall back to the
    // link.
    g.port = nullptr;
    g.callback_error = nullptr;
}

} // namespace firmware
