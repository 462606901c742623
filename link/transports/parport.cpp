#include "link/transports/parport.h"

#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/command_channel.h"
#include "link/transports/pod_kinds.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <array>

namespace targetlink {
namespace {

LptState g_lpt;

// No card driver on this platform: no card is ever found, and a card register reads as nothing.
class NoCardDriver : public CardAccess {
public:
    bool find(int, std::uint32_t[4]) override { return false; }
    void select(const std::uint32_t[4]) override {}
    void write_region3(std::uint32_t) override {}
    void write_region4(std::uint32_t) override {}
    std::uint32_t read_region4() override { return 0; }
};
NoCardDriver g_no_card;
CardAccess* g_card = &g_no_card;

constexpr std::uint32_t kLowestPort = 0x40; // this and below are never touched
constexpr std::uint8_t ACK_LINE = 0x08;     // status bit 3
constexpr std::uint8_t STROBE = 0x01;       // control bit 0
// Control values of the handshake: bit 2 always set, bit 1 clear on the execute byte, bit 0 toggles.
constexpr std::uint8_t CTL_DATA_HIGH = 7, CTL_DATA_LOW = 6, CTL_EXEC_HIGH = 5, CTL_EXEC_LOW = 4;
constexpr std::uint8_t CTL_RESET = 3;

// The reply byte of the index v = (A and 0xF0) or (B >> 4); bits 7 and 3 of v are the two readings of
// status bit 7, which the port reports inverted.
constexpr std::array<std::uint8_t, 256> make_reply_table() {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        auto bit = [v](int n) { return (v >> n) & 1; };
        t[v] = static_cast<std::uint8_t>((!bit(7)) << 7 | (!bit(3)) << 6 | bit(6) << 5 | bit(2) << 4 |
                                         bit(4) << 3 | bit(0) << 2 | bit(1) << 1 | bit(5));
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kReplyTable = make_reply_table();

BdmState& B() {
    return bdm_state();
}

// The parallel port's handshake as a command transport. The open one owns the port: the kernel's port
// it claimed (a cable) or the selected card, and whether its last handshake ran out of its budget.
class LptChannel final : public CommandChannel {
public:
    // Over no port (no channel open).
    LptChannel() = default;
    // A cable on the kernel's claimed port n at base, or (n < 0) the selected card.
    LptChannel(int n, std::uint32_t base) : claimed_port_(n), claimed_base_(base), card_(n < 0) {
        open_ = this;
    }
    ~LptChannel() override {
        release();
        if (open_ == this) open_ = nullptr;
    }
    LptChannel(const LptChannel&) = delete;
    LptChannel& operator=(const LptChannel&) = delete;

    // The open port's channel, or null.
    static LptChannel* open() { return open_; }
    // Gives the kernel's port back.
    void release() {
        if (claimed_port_ >= 0) platform::port_io().release();
        claimed_port_ = -1;
        claimed_base_ = 0;
        card_ = false;
    }
    bool card() const { return card_; }
    // The registers of the port the kernel gave us: base .. base + 2.
    bool owns_register(std::uint32_t address) const {
        return claimed_port_ >= 0 && address >= claimed_base_ && address <= claimed_base_ + 2;
    }
    std::uint32_t claimed_base() const { return claimed_base_; }
    bool claimed_at(std::uint32_t base) const { return claimed_port_ >= 0 && claimed_base_ == base; }
    void set_failed(bool failed) { failed_ = failed; }

    void put(std::uint8_t b) override { lpt_send_byte(b); }
    void execute(std::uint8_t last, int timeout_ms) override {
        ++B().exchange_count;
        lpt_execute_byte(last, timeout_ms);
    }
    int command_timeout_ms() const override { return EXEC_TIMEOUT_MS; }
    // The handshake reads whole words only.
    void reply_byte() override {}
    void reply_word() override { lpt_read_reply_word(); }
    std::uint16_t reply_available() override { return 0; }
    int link_error() override { return !(card_ || claimed_port_ >= 0) || !open_port() || failed_ ? 1 : 0; }
    void idle() override;

    // The block commands take their address from X, which cannot be read or written while the target
    // runs: the words go one by one then.
    bool block_address_from_x() const override { return true; }
    bool blocks_while_running() const override { return false; }
    void write_chunk(std::uint32_t, const std::uint8_t* data, std::uint32_t size) override {
        bdm_put_byte(POD_CMD);
        bdm_send_and_execute_slow(POD_BLOCK_WRITE);
        for (std::uint32_t i = 0; i + 1 < size; ++i)
            bdm_put_byte(data[i]);
        bdm_send_and_execute_slow(data[size - 1]);
    }
    void read_chunk(std::uint32_t, std::uint8_t* buffer, std::uint32_t size) override {
        bdm_put_byte(POD_CMD);
        bdm_put_byte(POD_BLOCK_READ);
        bdm_put_byte(static_cast<std::uint8_t>((size >> 8) & 0xFF));
        bdm_send_and_execute_slow(static_cast<std::uint8_t>(size & 0xFF));
        bdm_read_reply_bytes(buffer, size);
    }

private:
    bool open_port() const { return open_ == this; }
    static inline LptChannel* open_ = nullptr;
    int claimed_port_ = -1;
    std::uint32_t claimed_base_ = 0;
    bool card_ = false;
    bool failed_ = false;
};

std::uint32_t base() {
    return hub_state().base_address[0];
}
std::uint8_t status() {
    return lpt_read_port_byte(base() + 1);
}
std::uint8_t control() {
    return lpt_read_port_byte(base() + 2);
}
void set_control(std::uint8_t v) {
    lpt_write_port_byte(base() + 2, v);
}
void slow_pause() {
    if (pod_state().lpt_slow_handshake) platform::delay_us(5);
}

void failed() {
    B().HS_ERROR = 0;
    if (LptChannel* c = LptChannel::open()) c->set_failed(true);
}

// One step of the HS_ERROR budget: quick polls first, then 10 µs apart. False when it ran out.
bool budget_step() {
    std::uint16_t& hs = B().HS_ERROR;
    if (hs == 0) return false;
    --hs;
    if (hs >= 11 && hs <= 0xBFFF) {
        platform::delay_us(10);
        hs = static_cast<std::uint16_t>(hs - 9);
    }
    return hs != 0;
}

// Polls a register until `test` holds, with HS_ERROR reloaded as its budget.
template <class Test> bool budget_wait(std::uint32_t address, Test test) {
    B().HS_ERROR = B().hs_error_reload;
    for (;;) {
        if (test(lpt_read_port_byte(address))) return true;
        if (!budget_step()) {
            failed();
            return false;
        }
    }
}

bool wait_ack(bool level) {
    return budget_wait(base() + 1, [level](std::uint8_t s) { return ((s & ACK_LINE) != 0) == level; });
}

// The pod executes the command meanwhile: HS_ERROR is reloaded to 1000 each time it runs out until
// the time-out has passed; the clock is looked at every 100 budget steps.
bool long_wait(bool level, std::uint64_t start, int timeout_ms) {
    BdmState& b = B();
    b.HS_ERROR = b.hs_error_reload;
    const std::uint16_t count = b.lpt_handshake_count ? b.lpt_handshake_count : 1;
    std::uint16_t k = count;
    std::uint32_t steps = 0;
    bool expired = false;
    const std::uint64_t limit = static_cast<std::uint64_t>(timeout_ms > 0 ? timeout_ms : 0) * 1000;
    for (;;) {
        if (((status() & ACK_LINE) != 0) == level) return true;
        if (--k != 0) continue;
        k = count;
        if (expired) {
            failed();
            return false;
        }
        if (b.HS_ERROR == 0) b.HS_ERROR = 1;
        --b.HS_ERROR;
        if (b.HS_ERROR >= 11 && b.HS_ERROR <= 0xBFFF) {
            platform::delay_us(10);
            b.HS_ERROR = static_cast<std::uint16_t>(b.HS_ERROR - 9);
        }
        if (++steps % 100 == 0) {
            if (platform::now_us() - start > limit) expired = true;
            bdm_reply_wait_poll();
        }
        if (b.HS_ERROR == 0) b.HS_ERROR = 1000;
    }
}

// The port the handshake may use: the open parallel port, claimed.
bool port_ready() {
    const PortHubState& h = hub_state();
    if (h.interface_type != IFACE_PARALLEL || base() <= kLowestPort) return false;
    const LptChannel* c = LptChannel::open();
    if (!c) return false;
    if (h.port_access_mode == 1) return c->card();
    return c->claimed_at(base());
}

bool read_reply_byte(std::uint8_t& out) {
    if (!wait_ack(true)) return false;
    const std::uint8_t a = static_cast<std::uint8_t>(status() & 0xF0);
    set_control(CTL_DATA_LOW);
    if (!wait_ack(false)) return false;
    out = lpt_reply_byte(a, status());
    return true;
}

// ---- the driver entries ----

std::unique_ptr<Channel> lpt_open(std::uint32_t k) {
    const PortHubState& h = hub_state();
    if (k < 1 || k >= h.port_table.size()) return nullptr;
    const std::uint32_t address = h.port_table[k].address;
    platform::PortIo& io = platform::port_io();
    io.release();
    const int n = lpt_known_port(address);
    if (n < 0) {
        shell::writeln_status("LPT" + std::to_string(k) + ": address $" +
                              shell::HexW(static_cast<std::uint16_t>(address)) +
                              " is not a parallel port of this machine.");
        return nullptr;
    }
    std::string why;
    if (!io.claim(n, why)) {
        shell::writeln_status(why);
        return nullptr;
    }
    return std::make_unique<LptChannel>(n, address);
}

// The card's resources go to the card layer, then its registers are set to their idle values.
std::unique_ptr<Channel> pci_open(std::uint32_t k) {
    const PortHubState& h = hub_state();
    if (k < 1 || k >= h.pci_resources.size() || h.pci_resources[k][0] == 0) return nullptr;
    g_card->select(h.pci_resources[k].data());
    g_card->write_region4(0xFF);
    g_card->write_region3(0xFFFFFFFF);
    return std::make_unique<LptChannel>(-1, 0);
}

// The port is its channel's: closing the port ends it.
void parallel_close() {}

constexpr std::uint32_t kClock = 100'000'000;

// The pod's lines at rest while an algorithm runs.
void parallel_idle() {
    lpt_write_port_byte(base() + 2, CTL_DATA_HIGH);
}

void LptChannel::idle() {
    parallel_idle();
}
// The speed list of the parallel ports and cards: the BDM clock the divisor at each position gives.
std::string parallel_speed_item(int i) {
    return " " + std::to_string(i) + "  -  BDM CLOCK FREQ  =  " + std::to_string(33000000 / (2 * i + 5)) +
           " Hz";
}

constexpr const char* kParallelPatterns[] = {"corvexens.???"};
std::string parallel_firmware_pattern(bool&) {
    return kParallelPatterns[0];
}

constexpr PodTraits kParallelPod = {
    .identify = &identify_parallel_pod,
    .name = &corvex_pod_name,
    .firmware = {.updater = FirmwareUpdater::parallel_pod,
                 .firmware_pattern = &parallel_firmware_pattern,
                 .firmware_patterns = kParallelPatterns,
                 .version_from_text = true,
                 .picture = UpdatePicture::parallel_pod},
    .reset_status_prefix = {0x01, 0},
    .reset_status_prefix_length = 1,
    .pod_memory = true,
    .power_up_delay = &ConnectionSettings::Corvex_PowerUpDelay,
    .power_down_delay = &ConnectionSettings::Corvex_PowerDownDelay,
};

// ---- the port table's texts ----

std::string placed(const std::string& head, int port, std::uint32_t address) {
    return address != 0 ? head + " (Address " + port_address_text(port, address) + ")"
                        : head + " (Not Detected)";
}

std::array<std::string, 3> parallel_port_names(int, std::uint32_t k) {
    return {std::to_string(k), "LPT" + std::to_string(k), ""};
}
std::string parallel_port_description(int port, std::uint32_t k, std::uint32_t address) {
    return placed("LPT" + std::to_string(k) + " : Parallel Port " + std::to_string(k), port, address);
}
// The I/O address given, whether or not the scan found the port (the address dialog asks).
std::string parallel_port_address_text(int, std::uint32_t, std::uint32_t address, bool) {
    return address == 0 ? std::string() : shell::HexW(static_cast<std::uint16_t>(address));
}

std::array<std::string, 3> pci_port_names(int, std::uint32_t k) {
    return {"PCI" + std::to_string(k), "", ""};
}
std::string pci_port_description(int port, std::uint32_t k, std::uint32_t address) {
    return placed("PCI" + std::to_string(k) + " : BDM Zephrin Card " + std::to_string(k), port, address);
}
std::string pci_port_address_text(int, std::uint32_t, std::uint32_t address, bool present) {
    return present ? shell::HexL(address) : std::string();
}
// The number just below the cards counts with the parallel ports, which have no entry.
int pci_frequency_entry(std::uint32_t k) {
    return k == 0 ? -1 : FREQ_ZEPHRIN;
}

} // namespace

LptState& lpt_state() {
    return g_lpt;
}

void init_lpt() {
    if (LptChannel* c = LptChannel::open()) c->release();
    g_lpt = LptState{};
}

void shutdown_lpt() {
    init_lpt();
}

void lpt_clear_shadows() {
    g_lpt.lpt_data_shadow = g_lpt.lpt_control_shadow = 0xFF;
    g_lpt.lpt_data_written = g_lpt.lpt_control_written = false;
}

void set_card_access(CardAccess* card) {
    g_card = card ? card : &g_no_card;
}
CardAccess& card_access() {
    return *g_card;
}

// The card keeps the port's data and control lines in the latch (control as lines: the register XOR
// 0x0B) and the whole latch goes to its port register at every write; the status lines come back in
// the upper half of that register.
std::uint8_t lpt_emul_read(std::uint32_t register_address) {
    const PortHubState& h = hub_state();
    if (register_address <= kLowestPort || h.port_access_mode != 1) return 0;
    switch (register_address & 3) {
    case 0:
        return static_cast<std::uint8_t>((h.lpt_emul_latch >> 8) & 0xFF);
    case 1: {
        const std::uint32_t w = (g_card->read_region4() >> 16) & 0xFFFF;
        return static_cast<std::uint8_t>((((w >> 12) & 0xF) << 4) | (((w >> 5) & 1) << 3));
    }
    case 2:
        g_card->read_region4();
        return 0x0B;
    default:
        return 0;
    }
}

void lpt_emul_write(std::uint32_t register_address, std::uint8_t value) {
    PortHubState& h = hub_state();
    if (register_address <= kLowestPort || h.port_access_mode != 1) return;
    switch (register_address & 3) {
    case 0:
        h.lpt_emul_latch = (h.lpt_emul_latch & ~0xFFu) | value;
        break;
    case 2:
        h.lpt_emul_latch = (h.lpt_emul_latch & ~0xFF00u) | (static_cast<std::uint32_t>(value ^ 0x0B) << 8);
        break;
    default:
        return;
    }
    g_card->write_region4(h.lpt_emul_latch);
}

std::uint32_t lpt_detect_base(int n) {
    return n >= 1 ? platform::port_io().base_address(n - 1) : 0;
}

int lpt_known_port(std::uint32_t address) {
    if (address <= kLowestPort) return -1;
    for (int n = 0; n < platform::LPT_MAX_PORTS; ++n)
        if (platform::port_io().base_address(n) == address) return n;
    return -1;
}

std::uint8_t lpt_read_port_byte(std::uint32_t address) {
    const PortHubState& h = hub_state();
    if (address <= kLowestPort || h.interface_type != IFACE_PARALLEL) return 0;
    if (h.port_access_mode == 1) {
        switch (address - base()) {
        case 0:
            return g_lpt.lpt_data_written ? g_lpt.lpt_data_shadow : 0xFF;
        case 1:
            return static_cast<std::uint8_t>(lpt_emul_read(address) ^ 0x80);
        case 2:
            return g_lpt.lpt_control_written ? g_lpt.lpt_control_shadow : 0xFF;
        default:
            return 0;
        }
    }
    // Only the registers of the port the kernel gave us.
    const LptChannel* c = LptChannel::open();
    if (!c || !c->owns_register(address)) return 0;
    return platform::port_io().read(static_cast<int>(address - c->claimed_base()));
}

void lpt_write_port_byte(std::uint32_t address, std::uint8_t value) {
    const PortHubState& h = hub_state();
    if (address <= kLowestPort || h.interface_type != IFACE_PARALLEL) return;
    if (h.port_access_mode == 1) {
        if (address == base()) {
            g_lpt.lpt_data_shadow = value;
            g_lpt.lpt_data_written = true;
            lpt_emul_write(address, value);
        } else if (address == base() + 2) {
            // The control lines must reach the card too: its pod latches on their toggles.
            g_lpt.lpt_control_shadow = value;
            g_lpt.lpt_control_written = true;
            lpt_emul_write(address, value);
        }
        return;
    }
    const LptChannel* c = LptChannel::open();
    if (!c || !c->owns_register(address)) return;
    platform::port_io().write(static_cast<int>(address - c->claimed_base()), value);
}

std::uint8_t lpt_reply_byte(std::uint8_t a, std::uint8_t b) {
    return kReplyTable[(a & 0xF0) | (b >> 4)];
}

void lpt_send_byte(std::uint8_t b) {
    if (B().HS_ERROR == 0) return;
    if (!port_ready()) {
        failed();
        return;
    }
    lpt_write_port_byte(base(), b);
    slow_pause();
    // The pod answers each toggle of control bit 0 with status bit 3 at its inverse.
    const bool high = (control() & STROBE) != 0;
    if (!wait_ack(!high)) return;
    set_control(high ? CTL_DATA_LOW : CTL_DATA_HIGH);
    wait_ack(high);
}

void lpt_execute_byte(std::uint8_t b, int timeout_ms) {
    if (B().HS_ERROR == 0) return;
    if (!port_ready()) {
        failed();
        return;
    }
    const std::uint64_t start = platform::now_us();
    lpt_write_port_byte(base(), b);
    bool done;
    if (control() & STROBE) {
        set_control(CTL_EXEC_HIGH);
        if (!wait_ack(false)) return;
        slow_pause();
        set_control(CTL_EXEC_LOW);
        done = long_wait(true, start, timeout_ms);
    } else {
        set_control(CTL_EXEC_LOW);
        if (!wait_ack(true)) return;
        slow_pause();
        set_control(CTL_EXEC_HIGH);
        done = long_wait(false, start, timeout_ms);
    }
    if (!done) return;
    if (pod_state().lpt_old_protocol) {
        set_control(CTL_DATA_HIGH);
        slow_pause();
        platform::delay_us(15);
        return;
    }
    set_control(CTL_EXEC_LOW);
    slow_pause();
    if (!budget_wait(base() + 2, [](std::uint8_t c) { return (c & STROBE) == 0; })) return;
    set_control(CTL_DATA_LOW);
    if (!wait_ack(false)) return;
    set_control(CTL_DATA_HIGH);
    slow_pause();
    platform::delay_us(15);
}

void lpt_read_reply_word() {
    if (B().HS_ERROR == 0) return;
    if (!port_ready()) {
        failed();
        return;
    }
    std::uint8_t high = 0, low = 0;
    if (!read_reply_byte(high)) return;
    set_control(CTL_DATA_HIGH);
    if (!read_reply_byte(low)) return;
    B().bdm_result = high * 256u + low;
    set_control(CTL_DATA_HIGH);
}

void lpt_reset_pod(std::uint8_t boot_select) {
    set_control(CTL_DATA_HIGH);
    platform::sleep_us(1'000);
    set_control(CTL_RESET);
    lpt_write_port_byte(base(), boot_select);
    platform::sleep_us(20'000);
    set_control(CTL_DATA_HIGH);
    platform::sleep_us(200'000);
    if (LptChannel* c = LptChannel::open()) c->set_failed(false);
}

// The parallel pod's identification: the pod is reset with the boot select on its data lines.
void identify_parallel_pod() {
    PodState& pod = pod_state();
    lpt_reset_pod(pod.pod_boot_select);
    pod.lpt_old_protocol = 0xFFFF;
    read_pod_firmware_version(0x8058);
    if (bdm_state().pod_firmware_major > 16) read_pod_firmware_version(0xC058);
}

Channel& unopened_lpt_channel() {
    static LptChannel none;
    return none;
}

// The port table numbers both families itself (LPTn is slot n, PCI card k port 10 + k); the PCI card
// is reached through the installable card access only, as no card driver exists here.
// The parallel pods and cables by their names on the command line.
constexpr const char* kParallelNames[] = {"BDMCORVEX", "TOLVENMC",       "TOLVENCF",   "TOLVENCFLV",
                                          "TOLVENPPC", "TOLVENPPCNEXUS", "TOLVEN1632", "TOLVEN16/32",
                                          "TOLVEN16",  "TOLVEN32",       "TOLVEN12",   "PARALLEL"};

extern const PodDriver LPT_DRIVER, PCI_DRIVER;
const PodDriver LPT_DRIVER = {
    .name = "LPT",
    .first_port = 1,
    .last_port = 9,
    .interface_type = IFACE_PARALLEL,
    .unopened = &unopened_lpt_channel,
    .clock_base = kClock,
    .transfer_block = 1200,
    .interface_names = kParallelNames,
    .open = &lpt_open,
    .close = &parallel_close,
    .traits = &kParallelPod,
    .port_names = &parallel_port_names,
    .port_description = &parallel_port_description,
    .port_address_text = &parallel_port_address_text,
    .interface_selection = 0,
    .filled_ports = LPT_SLOTS,
    .detected_ports = 3,
    .speed_item = &parallel_speed_item,
    .speed_items = 32,
    .interface_text = "BDM Corvex or TOLVEN12 - Parallel Port",
    .fixed_speed_list = true,
    .identify_on_connect = false,
    .link_reset = &lpt_clear_shadows,
};
const PodDriver PCI_DRIVER = {
    .name = "PCI",
    .first_port = 11,
    .last_port = 19,
    .interface_type = IFACE_PARALLEL,
    .access_mode = 1,
    .unopened = &unopened_lpt_channel,
    .clock_base = kClock,
    .transfer_block = 1200,
    .open = &pci_open,
    .close = &parallel_close,
    .traits = &kParallelPod,
    .port_names = &pci_port_names,
    .port_description = &pci_port_description,
    .port_address_text = &pci_port_address_text,
    .frequency_entry = &pci_frequency_entry,
    .filled_ports = 6,
    .detected_ports = 6,
    .speed_item = &parallel_speed_item,
    .speed_items = 32,
    .fixed_speed_list = true,
    .identify_on_connect = false,
    .link_reset = &lpt_clear_shadows,
};

} // namespace targetlink
