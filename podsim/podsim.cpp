// Module state and the public API of the simulator.
#include "podsim/sim_internal.h"
#include "podsim/sap_device.h"

#include "platform/clock.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace podsim {

namespace detail {

namespace {
// The single module state; everything else reaches it through state().
State g_state;
std::uint64_t platform_time() {
    return platform::now_us();
}

void platform_wait(std::uint64_t us) {
    platform::sleep_us(us);
}
} // namespace

State& state() {
    return g_state;
}

// Every public per-pod call goes through here, so a negative or out-of-range index throws
// std::out_of_range.
Pod& pod_at(int index) {
    if (index < 0 || std::size_t(index) >= g_state.pods.size())
        throw std::out_of_range("podsim: no such pod");
    return *g_state.pods[std::size_t(index)];
}

// Uses the installed wait function when one is set, otherwise the platform sleep.
void wait_us(std::uint64_t us) {
    (g_state.wait ? g_state.wait : &platform_wait)(us);
}

// A violation is only recorded; execution carries on as the caller decides.
void violation(Pod& p, const std::string& text) {
    p.violations.push_back(text);
}

// Linear strcmp search; the first matching name wins. A null name or no match gives nullptr.
void* find_entry(const std::vector<Entry>& entries, const char* name) {
    if (!name) return nullptr;
    for (const Entry& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

std::vector<const char*> entry_names(const std::vector<Entry>& entries) {
    std::vector<const char*> v;
    for (const Entry& e : entries)
        v.push_back(e.name);
    return v;
}

TimeSource default_time_source() {
    return &platform_time;
}

} // namespace detail

using namespace detail;

void init() {
    kit_reset();
    state().pods.clear();
    sap_clear_devices();
    // -1 marks that no OSBDM pod or bootloader is open.
    state().osbdm_open = -1;
    state().osbdm_bootloader_open = -1;
    // A time source installed before init is kept; only a missing one gets the platform clock.
    if (!state().time) state().time = default_time_source();
}

void shutdown() {
    kit_reset();
    // Saving comes before the pods are cleared, since it walks the pod list.
    save_flash_files();
    state().pods.clear();
    sap_clear_devices();
}

void set_time_source(TimeSource source) {
    // A null source restores the platform clock.
    state().time = source ? source : default_time_source();
}

void set_wait_function(WaitFunction wait) {
    state().wait = wait;
}

std::uint64_t now_us() {
    // Installs the default lazily, so now_us works even before init.
    if (!state().time) state().time = default_time_source();
    return state().time();
}

int add_pod(const PodConfig& config) {
    auto p = std::make_unique<Pod>();
    p->cfg = config;
    p->t.cfg = config.target;
    for (const Fault& f : config.faults)
        p->faults.push_back(FaultState{f, 0, 0});
    p->osbdm_seen.assign(config.osbdm.statuses.size(), 0);
    p->osbdm_applied.assign(config.osbdm.statuses.size(), 0);
    // Pod memory is set up before the target, and the target then leaves reset running rather than
    // in background. The returned index is the pod's position, valid until init or shutdown clears
    // the list.
    pod_init(*p);
    target_init(*p);
    target_reset(*p, false); // powered up and running from its reset vector
    state().pods.push_back(std::move(p));
    return int(state().pods.size() - 1);
}

int pod_count() {
    return int(state().pods.size());
}
const PodConfig& pod_config(int pod) {
    return pod_at(pod).cfg;
}

namespace {

// Written to a temporary file beside the target and renamed over it.
bool write_atomically(const std::string& path, const void* data, std::size_t size) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose runs even after a short write. On any failure the temporary file is removed and the
    // existing file at path is left as it was.
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

} // namespace

void save_flash_files() {
    save_flash_files(PodKind::Ftdi);
    save_flash_files(PodKind::Osbdm);
    save_flash_files(PodKind::StandAlone);
    save_flash_files(PodKind::Kit);
}

// The record file holds "commands N", "violations M", each violation, the boot model's text, and
// then, when enabled, one "command" line per record showing up to the first 16 payload bytes. An
// empty payload gives a bare "command".
void save_flash_files(PodKind kind) {
    for (auto& p : state().pods) {
        if (p->cfg.kind != kind) continue;
        if (!p->save_flash_path.empty())
            write_atomically(p->save_flash_path, p->t.flash.data(), p->t.flash.size());
        if (!p->record_path.empty()) {
            std::string text = "commands " + std::to_string(p->record.size()) + "\nviolations " +
                               std::to_string(p->violations.size()) + "\n";
            for (const std::string& v : p->violations)
                text += v + "\n";
            text += boot_record(*p);
            if (p->record_commands)
                for (const CommandRecord& r : p->record) {
                    const std::size_t n = std::min<std::size_t>(r.payload.size(), 16);
                    text += "command";
                    if (n != 0) text += " " + hex({r.payload.begin(), r.payload.begin() + n});
                    text += "\n";
                }
            write_atomically(p->record_path, text.data(), text.size());
        }
    }
}

RunState run_state(int pod) {
    Pod& p = pod_at(pod);
    target_sync(p);
    return p.t.state;
}

CpuRegisters registers(int pod) {
    Pod& p = pod_at(pod);
    target_sync(p);
    return p.t.cpu;
}
void set_registers(int pod, const CpuRegisters& regs) {
    pod_at(pod).t.cpu = regs;
}
std::uint8_t bdm_status(int pod) {
    Pod& p = pod_at(pod);
    target_sync(p);
    return p.t.status;
}
std::uint32_t bus_hz(int pod) {
    return target_bus_hz(pod_at(pod));
}
std::uint32_t bdm_clock_hz(int pod) {
    return target_bdm_hz(pod_at(pod));
}
std::uint16_t io_delay(int pod) {
    return pod_at(pod).io_delay;
}
bool link_in_window(int pod) {
    return link_ok(pod_at(pod));
}

std::uint8_t read_cpu(int pod, std::uint16_t address) {
    return mem_read(pod_at(pod), address);
}
void write_cpu(int pod, std::uint16_t address, std::uint8_t value) {
    Pod& p = pod_at(pod);
    mem_write(p, address, value);
    after_host_write(p, address, 1);
}
std::vector<std::uint8_t> read_cpu_block(int pod, std::uint16_t address, std::size_t count) {
    Pod& p = pod_at(pod);
    std::vector<std::uint8_t> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = mem_read(p, std::uint16_t(address + i));
    return v;
}
void write_cpu_block(int pod, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    Pod& p = pod_at(pod);
    for (std::size_t i = 0; i < data.size(); ++i)
        mem_write(p, std::uint16_t(address + i), data[i]);
    after_host_write(p, address, data.size());
}

std::uint8_t flash_byte(int pod, std::uint32_t linear) {
    Pod& p = pod_at(pod);
    std::uint32_t i = 0;
    // Throws std::out_of_range when flash_index does not map the linear address.
    if (!flash_index(p, linear, &i)) throw std::out_of_range("podsim: address outside the flash");
    return p.t.flash[i];
}

std::vector<std::uint8_t> flash_block(int pod, std::uint32_t linear, std::size_t count) {
    std::vector<std::uint8_t> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = flash_byte(pod, std::uint32_t(linear + i));
    return v;
}

void set_flash(int pod, std::uint32_t linear, const std::vector<std::uint8_t>& data) {
    Pod& p = pod_at(pod);
    // Each byte is mapped and unmarked in turn, so an out-of-range address throws after the
    // earlier bytes have already been written.
    for (std::size_t k = 0; k < data.size(); ++k) {
        std::uint32_t i = 0;
        if (!flash_index(p, std::uint32_t(linear + k), &i))
            throw std::out_of_range("podsim: address outside the flash");
        p.t.flash[i] = data[k];
        flash_unmark(p, i, 1);
    }
}

bool flash_blank(int pod) {
    // Blank means every byte is FF; a flash of size zero counts as blank.
    for (std::uint8_t b : pod_at(pod).t.flash)
        if (b != 0xFF) return false;
    return true;
}

void erase_flash(int pod) {
    Pod& p = pod_at(pod);
    std::fill(p.t.flash.begin(), p.t.flash.end(), 0xFF);
    flash_unmark(p, 0, p.t.flash.size());
}

void reset_target(int pod, bool into_background) {
    target_reset(pod_at(pod), into_background);
}
void advance(int pod) {
    target_sync(pod_at(pod));
}

const std::vector<CommandRecord>& commands(int pod) {
    return pod_at(pod).record;
}
const std::vector<AlgorithmCall>& algorithm_calls(int pod) {
    return pod_at(pod).calls;
}
const std::vector<std::string>& violations(int pod) {
    return pod_at(pod).violations;
}

void clear_records(int pod) {
    Pod& p = pod_at(pod);
    p.record.clear();
    p.calls.clear();
    p.violations.clear();
    p.osbdm_calls.clear();
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // For example, {0x07, 0x04} gives "07 04"; an empty vector gives "".
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

void add_fault(int pod, const Fault& fault) {
    pod_at(pod).faults.push_back(FaultState{fault, 0, 0});
}
void clear_faults(int pod) {
    pod_at(pod).faults.clear();
}
void set_algorithm_behaviour(int pod, const AlgorithmBehaviour& behaviour) {
    pod_at(pod).cfg.algorithm = behaviour;
}

void set_target_power(int pod, TargetPower power) {
    Pod& p = pod_at(pod);
    // Acts only on a transition: powered to unpowered powers the target off, unpowered to powered
    // resets it running.
    bool was = target_powered(p);
    p.t.cfg.power = power;
    bool is = target_powered(p);
    if (was && !is) target_power_off(p);
    if (!was && is) target_reset(p, false);
}

void set_secured(int pod, bool secured) {
    pod_at(pod).t.cfg.secured = secured;
}
void set_never_halts(int pod, bool never_halts) {
    pod_at(pod).t.cfg.never_halts = never_halts;
}

void detail::pull_plug(Pod& p) {
    p.plugged = false;
    // Pending received and input bytes are dropped along with the plug.
    p.rx.clear();
    p.inbuf.clear();
}

void unplug(int pod) {
    pull_plug(pod_at(pod));
    kit_plug_changed(pod);
}

void replug(int pod) {
    Pod& p = pod_at(pod);
    p.plugged = true;
    p.open = false; // the old handle stays dead: the host must open the pod again
    // boot_power_cycle runs on every replug.
    boot_power_cycle(p);
    kit_plug_changed(pod);
}

bool plugged(int pod) {
    return pod_at(pod).plugged;
}

std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
    // Table entry of the high byte, computed bit by bit: remainder of i * x^16 modulo 0x11021.
    std::uint16_t t = std::uint16_t((crc >> 8) << 8);
    for (int k = 0; k < 8; ++k)
        t = (t & 0x8000) ? std::uint16_t((t << 1) ^ 0x1021) : std::uint16_t(t << 1);
    // The high byte's remainder is combined with the old low byte moved up and the new byte in the
    // low eight bits.
    return std::uint16_t(t ^ ((crc << 8) & 0xFF00) ^ byte);
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t start) {
    // Folds each byte in order from start; a size of zero returns start unchanged.
    std::uint16_t c = start;
    for (std::size_t i = 0; i < size; ++i)
        c = crc16_update(c, data[i]);
    return c;
}

} // namespace podsim
