// Simulated BDM pods with an HCS12 target behind each, for tests and for the fake D2XX library.
//
// The simulator knows the pod wire protocol from its own constants (see pod.cpp); it shares no header
// with the production link code, so a wrong byte on either side shows up as a failed exchange.
//
// Typical test:
//   podsim::init();
//   int p = podsim::add_pod(podsim::PodConfig{});      // one FTDI pod "VK3..." with an HCS12 target
//   ... bind the production D2XX pointers with podsim::d2xx_symbol(name) ...
//   ... run production code ...
//   EXPECT_EQ(podsim::flash_byte(p, 0xC0000), 0x12);
//   for (auto& c : podsim::commands(p)) ...            // every pod command that crossed the wire
//   podsim::shutdown();
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace podsim {

// ---------------------------------------------------------------------------------------------------
// Configuration

// A CPU address range that shows flash: through the page register (window) or a fixed page.
struct FlashMapping {
    std::uint16_t cpu_start = 0;
    std::uint32_t size = 0x4000;
    bool windowed = false;       // page taken from the page register
    std::uint8_t fixed_page = 0; // page when not windowed
};

enum class TargetPower { External, FromPod, None };

struct TargetConfig {
    std::uint32_t bus_hz = 8'000'000;    // bus clock out of reset (no PLL)
    std::uint32_t osc_hz = 16'000'000;   // oscillator: the PLL multiplies this
    std::uint32_t alt_hz = 0;            // BDM clock while CLKSW is clear; 0 = the reset bus clock
    std::uint16_t register_size = 0x400; // register block at 0x0000
    std::uint16_t ram_start = 0x1000;
    std::uint32_t ram_size = 0x3000;
    std::uint32_t flash_start = 0xC0000; // linear ("module") address of the first flash byte
    std::uint32_t flash_size = 0x40000;
    std::uint32_t page_size = 0x4000; // linear address = page * page_size + offset in the mapping
    bool has_page_register = true;
    std::uint16_t page_register = 0x0030;
    std::vector<FlashMapping> mappings = {
        {0x4000, 0x4000, false, 0x3E}, {0x8000, 0x4000, true, 0}, {0xC000, 0x4000, false, 0x3F}};
    TargetPower power = TargetPower::External;
    bool secured = false;     // BDM firmware commands refused; flash reads 0xFF
    bool never_halts = false; // BACKGROUND ignored, routines never re-enter background mode
    // Speed window: the link works while the pod's BDM clock is within this many percent of the target's.
    double link_tolerance_percent = 6.0;
};

// What the algorithm on the target does (both kinds: mailbox and table functions).
struct AlgorithmBehaviour {
    std::uint64_t latency_us = 0;          // time from pick-up to completion
    std::uint64_t pickup_us = 0;           // time from a post until the algorithm takes the command
    std::vector<std::uint32_t> fail_codes; // mailbox codes / table entries that end with an error
    std::vector<std::uint32_t> hang_codes; // ... that never complete
    bool fail_all = false;
    bool hang_all = false;
    bool has_sync_proof = false; // fixed sync answer; otherwise parameter 1 XOR parameter 2
    std::uint32_t sync_proof = 0;
};

// Faults of the pod and its channel. A fault applies to the pod commands whose payload begins with
// `match` (empty: every command), skipping the first `skip` of them, then `count` times (0: for ever).
enum class FaultKind {
    NoAck,      // nothing comes back
    WrongAck,   // the first reply byte is `value` (default 0xEF) instead of 0xEE
    ShortReply, // the last `value` bytes of the reply are missing (default 1)
    LateReply,  // the reply is available only `value` microseconds later
    Unplug,     // the pod disappears before this command is executed: every call fails from now on
    Trickle,    // the acknowledge comes at once, then each reply word `value` microseconds after the last
                // (default 10000): a slow target behind the pod
    ExtraBytes, // `value` stray acknowledge bytes (default 1) follow the reply
};

struct Fault {
    FaultKind kind = FaultKind::NoAck;
    std::vector<std::uint8_t> match;
    std::uint32_t skip = 0;
    std::uint32_t count = 1;
    std::uint64_t value = 0;
};

// What the simulated device is: an FTDI pod (listed by the D2XX functions), an OSBDM/OSJTAG board
// (listed by the OSBDM library's functions, osbdm_symbol below) or a pod behind the USB kit (kit_symbol
// below). All drive the same pod and target model. A stand-alone programmer (StandAlone) is served by
// the podsim program (podsim/sap_device.h).
enum class PodKind { Ftdi, Osbdm, Kit, StandAlone };

// A status an OSBDM library call returns instead of doing its work: the calls named `call` (an export
// name such as "osbdm_read_block"), skipping the first `skip`, then `count` times (0: for ever).
struct OsbdmStatus {
    std::string call;
    std::uint8_t status = 1;
    std::uint32_t skip = 0;
    std::uint32_t count = 1;
};

struct OsbdmBoard {
    // The eight bytes of its version query, in the board's order.
    std::uint8_t hardware_version = 0x10, software_version = 3, build_version = 40;
    std::uint8_t target_type = 4; // 4: HCS12; 2: S08 ...
    std::uint8_t firmware_type = 1, build_revision = 0, board_id = 0, osbdm_id = 0;
    bool bootloader = false;                 // in bootloader mode: found only by the bootloader open
    std::vector<std::uint8_t> feature_reply; // data of every special-feature reply
    std::vector<OsbdmStatus> statuses;
};

// A pod behind the USB kit: its USB descriptor and how it answers the identification request.
struct KitDevice {
    std::uint16_t product_id = 0x0010;
    std::uint16_t release = 0x0100; // device release number
    std::uint8_t interface_number = 0;
    bool has_interface = true;                     // false: no interface at all (interface number 0xFF)
    std::string ident = "Velkor,USB-CX-12,KT0001"; // maker, device kind, serial
    bool answers_ident = true;
};

struct PodConfig {
    PodKind kind = PodKind::Ftdi;
    OsbdmBoard osbdm; // for kind Osbdm
    KitDevice kit;    // for kind Kit
    std::string serial = "VK3000001";
    std::string description = "Velkor USB BDM";
    std::uint8_t major = 5, minor = 7;      // firmware revision, shown as "5.07"
    bool bootloader_mode = false;           // answers 07 A2 with a version pair
    // The information blocks its bootloader answers to 07 B0, B1, B2 hold the digest kept of them; false:
    // the firmware they describe is corrupted and one block no longer matches it.
    bool firmware_valid = true;
    std::uint32_t bootloader_version = 105; // major * 100 + minor reported by 07 A2 in the bootloader
    bool erased_firmware = false;           // 0xFFFF at the erased-firmware marker in pod memory
    std::uint16_t check_value = 0x5AA5;     // reply to 07 15 and the word at pod memory 0x7FFE
    std::uint8_t a3_answer = 0;             // one-byte answer to 07 A3
    std::uint32_t base_hz = 100'000'000;
    bool supplies_power = false;                                    // 07 23 / 07 22 switch the target supply
    std::vector<std::uint8_t> user_area = {0x56, 0x4B, 0x33, 0x00}; // FT_EE_UARead
    // Not 0: the pod hangs on the parallel port with this I/O base instead of USB (not listed by D2XX).
    std::uint32_t lpt_base = 0;
    std::uint64_t lpt_ack_delay_us = 0; // how long each handshake answer takes (a slow pod)
    // Not 0: the pod hangs on PCI BDM card number pci_card (1..6) instead of USB (not listed by D2XX).
    std::uint8_t pci_card = 0;
    TargetConfig target;
    AlgorithmBehaviour algorithm;
    std::vector<Fault> faults;
};

// ---------------------------------------------------------------------------------------------------
// Module

void init();     // no pods, empty records; time taken from platform::now_us()
void shutdown(); // writes flash where the scenario asks, then forgets every pod

int add_pod(const PodConfig& config); // index from 0, in D2XX listing order
int pod_count();
const PodConfig& pod_config(int pod);

// Scenario files (format: podsim/README.md). Adds the pods they describe. False with a message on error.
// Relative file names in a scenario file are taken from the file's folder.
bool load_scenario_text(const std::string& text, std::string* error);
bool load_scenario_file(const std::string& path, std::string* error);
// Writes each pod's flash to the file its scenario named (raw bytes, linear flash order), and its record
// file ("commands N", "violations N", then one violation per line).
void save_flash_files();
// The same for the devices of one kind only (each fake library writes its own).
void save_flash_files(PodKind kind);

// Time source; by default platform::now_us(). The fake D2XX library uses its own monotonic clock.
using TimeSource = std::uint64_t (*)();
void set_time_source(TimeSource source);
std::uint64_t now_us();
// How FT_Read waits for a reply still on its way; by default platform::sleep_us() (a fake clock just
// moves on). The fake D2XX library sleeps on its own clock.
using WaitFunction = void (*)(std::uint64_t us);
void set_wait_function(WaitFunction wait);

// ---------------------------------------------------------------------------------------------------
// Target state and memory (for assertions and set-up)

enum class RunState { Halted, Running, Reset, Unpowered };

struct CpuRegisters {
    std::uint16_t pc = 0, sp = 0, x = 0, y = 0, d = 0;
    std::uint8_t ccr = 0xD0;
};

RunState run_state(int pod);
CpuRegisters registers(int pod);
void set_registers(int pod, const CpuRegisters& regs);
std::uint8_t bdm_status(int pod);    // BDM STATUS (0xFF01)
std::uint32_t bus_hz(int pod);       // current bus clock
std::uint32_t bdm_clock_hz(int pod); // clock the BDM link must match
std::uint16_t io_delay(int pod);     // the pod's current speed divisor
bool link_in_window(int pod);

// CPU view: registers, RAM and flash through the mappings; as BDM READ_BYTE sees it.
std::uint8_t read_cpu(int pod, std::uint16_t address);
void write_cpu(int pod, std::uint16_t address, std::uint8_t value); // flash ignored, as over BDM
std::vector<std::uint8_t> read_cpu_block(int pod, std::uint16_t address, std::size_t count);
void write_cpu_block(int pod, std::uint16_t address, const std::vector<std::uint8_t>& data);

// Flash by linear address (flash_start .. flash_start + flash_size - 1).
std::uint8_t flash_byte(int pod, std::uint32_t linear);
std::vector<std::uint8_t> flash_block(int pod, std::uint32_t linear, std::size_t count);
void set_flash(int pod, std::uint32_t linear, const std::vector<std::uint8_t>& data); // set-up: as is
bool flash_blank(int pod);
void erase_flash(int pod);

// Drives the target as the pod would: power, reset into background mode, run until now.
void reset_target(int pod, bool into_background);
void advance(int pod); // let the running target catch up with the clock

// ---------------------------------------------------------------------------------------------------
// Records

struct CommandRecord {
    std::uint64_t time_us = 0;
    std::vector<std::uint8_t> payload; // the pod command, without the AA 55 length header
    std::vector<std::uint8_t> reply;   // what the pod queued (after faults), acknowledge included
    bool executed = true;              // false when a fault dropped it
};

// A routine the algorithm model ran: a mailbox command or a table function trapped at its entry.
struct AlgorithmCall {
    std::uint64_t time_us = 0;
    bool mailbox = false;
    std::uint32_t code = 0;       // mailbox code, or descriptor entry number of the table function
    std::uint32_t params[7] = {}; // mailbox parameters 1-7, or start, length, X, SP
    std::uint8_t status = 0;      // 0x00 done, 0xFF error, 0x01 pending/hanging
};

const std::vector<CommandRecord>& commands(int pod);
const std::vector<AlgorithmCall>& algorithm_calls(int pod);
// Things the pod or target would not have accepted (unknown commands, firmware commands while the
// target runs, a post into a busy slot, frames without the AA 55 header, ...).
const std::vector<std::string>& violations(int pod);
void clear_records(int pod);
std::string hex(const std::vector<std::uint8_t>& bytes); // "07 A2 01"

// ---------------------------------------------------------------------------------------------------
// Faults and behaviour, changeable at any time

void add_fault(int pod, const Fault& fault);
void clear_faults(int pod);
void set_algorithm_behaviour(int pod, const AlgorithmBehaviour& behaviour);
void set_target_power(int pod, TargetPower power);
void set_secured(int pod, bool secured);
void set_never_halts(int pod, bool never_halts);
void unplug(int pod);
void replug(int pod);
bool plugged(int pod);

// ---------------------------------------------------------------------------------------------------
// CRC-16 of the algorithm files and of the CRC commands (polynomial 0x1021, byte added after the step).
std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte);
std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t start = 0);

// ---------------------------------------------------------------------------------------------------
// The parallel-port front end: the PC registers (0 data, 1 status, 2 control) of the ports the pods
// hang on, as raw register values (status bit 7 reads the BUSY line inverted). The pod latches a data
// byte on every toggle of control bit 0 and executes the command on a toggle with bit 1 clear; replies
// come back as nibbles on status bits 4-7, acknowledges on status bit 3. Control bit 2 clear resets
// the pod's side of the handshake. Commands are recorded as they crossed the wire.

std::vector<std::uint32_t> lpt_bases(); // bases of the ports with a pod, in pod order
int lpt_pod(std::uint32_t base);        // the pod on that port, -1 for none
std::uint8_t lpt_read(std::uint32_t base, int reg);
void lpt_write(std::uint32_t base, int reg, std::uint8_t value);
// The two status readings (bits 4-7 each) that carry one reply byte.
void lpt_encode_reply(std::uint8_t byte, std::uint8_t* first, std::uint8_t* second);

// A PCI BDM card with a parallel pod on it. Its port register (the card's second register) carries
// the port's lines as levels: written, bits 0-7 the data lines and bits 8-11 the control lines (the
// control register XOR 0x0B); read, bits 28-31 the status lines 4-7 and bit 21 the acknowledge line 3.
std::vector<int> pci_cards(); // numbers of the cards with a pod, in pod order
std::uint32_t pci_card_read(int card);
void pci_card_write(int card, std::uint32_t value);
// The USB kit (podsim/kit.h for its function set). Kit pods are the pods of kind Kit; the kit runs its
// attach and detach callbacks on a thread of its own. Plugging a kit pod in or out (unplug, replug,
// kit_replug_after, an Unplug fault) calls the callbacks of the registration in force, and the call that
// caused it returns once they have run.

// The kit entry points by name (nullptr for an unknown name), and every name in binding order.
void* kit_symbol(const char* name);
const std::vector<const char*>& kit_names();

// Statuses to inject: the next `count` calls of a kind (after `skip` of them) answer `status`.
enum class KitCall { Init, SetInterface, ResetPipe, TransferOut, TransferIn };
void kit_inject(KitCall call, std::uint32_t status, std::uint32_t count = 1, std::uint32_t skip = 0);
// The pod comes back once the clock has passed `us` from now (seen at the kit's next call).
void kit_replug_after(int pod, std::uint64_t us);
// What the passing of time does on the bus, without a kit call: pods whose return is due (a scheduled
// replug, the end of a restart) attach now. A host that only waits for an attach calls it from its clock.
void kit_poll();
// The kit handle of an attached kit pod, 0 when it is not attached.
std::uint32_t kit_handle(int pod);
// How many bulk transfers of each direction reached the kit, with their sizes, since init.
struct KitTransfer {
    std::uint32_t handle = 0, pipe = 0, size = 0, status = 0, timeout_ms = 0;
};
const std::vector<KitTransfer>& kit_transfers();
// Every frame written to a kit pod's bulk-out pipe, as transferred (marker, length, payload, filler).
const std::vector<std::vector<std::uint8_t>>& kit_frames(int pod);
// A fault of the next reply frame read from a kit pod.
enum class KitReplyFault { None, WrongMarker, LengthTooLong, ShortFirstPiece, ShortLongPart };
void kit_reply_fault(KitReplyFault fault);
// True while a registration is in force (its callback thread runs).
bool kit_registered();

// The fake D2XX entry points of the in-process simulator, by D2XX name (nullptr for an unknown name).
void* d2xx_symbol(const char* name);
// Every name the D2XX function set has, in binding order.
const std::vector<const char*>& d2xx_names();

// The fake OSBDM library's entry points over the boards of kind Osbdm (podsim/osbdm.h has their
// types), by export name (nullptr for an unknown name), and every name in binding order.
void* osbdm_symbol(const char* name);
const std::vector<const char*>& osbdm_names();
// Statuses injected into a board's calls from now on, and the calls it saw ("osbdm_set_speed 15385").
void add_osbdm_status(int pod, const OsbdmStatus& status);
const std::vector<std::string>& osbdm_calls(int pod);
// The board's own memory (its firmware), as the bootloader functions see it.
std::vector<std::uint8_t> pod_memory(int pod, std::uint32_t address, std::size_t count);

} // namespace podsim
