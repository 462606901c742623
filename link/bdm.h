// The BDM command layer: the one door to the target's Background Debug Module. It owns the link state
// of the pod, builds every pod command byte by byte, hands it to the transport of the open port, reads
// the reply and notices a broken link. On top of that: the BDM operations the engine, the cache and the
// pod identification use.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace targetlink {

// HC12/HCS12 BDM opcodes.
inline constexpr std::uint8_t BDM_BACKGROUND = 0x90;
inline constexpr std::uint8_t BDM_GO = 0x08;
inline constexpr std::uint8_t BDM_READ_BD_BYTE = 0xE4;
inline constexpr std::uint8_t BDM_WRITE_BD_BYTE = 0xC4;
inline constexpr std::uint8_t BDM_READ_BYTE = 0xE0;
inline constexpr std::uint8_t BDM_WRITE_BYTE = 0xC0;
inline constexpr std::uint8_t BDM_READ_WORD = 0xE8;
inline constexpr std::uint8_t BDM_WRITE_WORD = 0xC8;
inline constexpr std::uint8_t BDM_READ_D = 0x64;
inline constexpr std::uint8_t BDM_WRITE_D = 0x44;
inline constexpr std::uint8_t BDM_READ_X = 0x65;
inline constexpr std::uint8_t BDM_WRITE_X = 0x45;
inline constexpr std::uint8_t BDM_READ_Y = 0x66;
inline constexpr std::uint8_t BDM_WRITE_Y = 0x46;
inline constexpr std::uint8_t BDM_READ_PC = 0x63;
inline constexpr std::uint8_t BDM_WRITE_PC = 0x43;
inline constexpr std::uint8_t BDM_READ_SP = 0x67;
inline constexpr std::uint8_t BDM_WRITE_SP = 0x47;

// Pod-internal command prefixes and sub-commands.
inline constexpr std::uint8_t POD_CMD = 0x07;
inline constexpr std::uint8_t POD_BLOCK_WRITE = 0x04;
inline constexpr std::uint8_t POD_BLOCK_READ = 0x05;
inline constexpr std::uint8_t POD_WRITE_MEMORY = 0x02;
inline constexpr std::uint8_t POD_READ_MEMORY = 0x04;

// BDM registers.
inline constexpr std::uint16_t BDM_STATUS_ADDR = 0xFF01;
inline constexpr std::uint16_t BDM_CCR_ADDR = 0xFF06;
inline constexpr std::uint8_t BDM_STATUS_ENBDM = 0x80;
inline constexpr std::uint8_t BDM_STATUS_BDMACT = 0x40;
inline constexpr std::uint8_t BDM_STATUS_CLKSW = 0x04;

// The pod's acknowledge: the first byte of a reply (the last one from a stand-alone programmer).
inline constexpr std::uint8_t POD_ACK = 0xEE;

// Reply waits of the send calls, milliseconds.
inline constexpr int EXEC_TIMEOUT_MS = 1250;
inline constexpr int EXEC_SLOW_TIMEOUT_MS = 5000;

struct BdmState {
    std::uint16_t HS_ERROR = 0xFFFF;
    std::uint16_t hs_error_reload = 0xFFFF;
    std::uint16_t lpt_handshake_count = 0x20;
    std::uint16_t IO_DELAY_CNT = 0;
    bool IO_DELAY_SET = false;
    std::uint32_t bdm_result = 0; // the BDM result register
    bool target_halted = false;
    std::uint8_t pod_firmware_major = 0;
    std::uint8_t pod_firmware_minor = 0;
    std::string pod_version_text = "   ";
    bool block_capable = false;
    bool pod_bootloader_mode = false;
    bool pod_firmware_invalid = false;
    // The firmware check found the pod without firmware that can program a target (a stand-alone
    // programmer without its main firmware) and could not mend it.
    bool pod_without_firmware = false;

    // The prefix code a stand-alone programmer's next command goes with.
    std::uint8_t sap_pod_command_code = 0x16;

    std::uint16_t block_write_chunk = 96;
    std::uint16_t block_read_chunk = 96;

    // Milliseconds to wait after a reset before talking to the target.
    std::uint32_t RESET_DELAY = 0;

    // Pod exchanges since init (one per command frame sent); the benchmark and tests read it.
    std::uint64_t exchange_count = 0;
    // A recovery is running: link checks inside it do not start another one.
    bool recovering = false;
    // Memory writes and GOs handed to the pod since init, each counted before it is sent: one whose
    // exchange failed may still have reached the target, while one counted as not yet sent has not.
    std::uint64_t target_changes_sent = 0;
    // A stop that ends the run gave an exchange up: the pod's reply may still come, so nothing more is
    // sent, and the link is neither recovered nor reported lost.
    bool given_up_at_stop = false;
};

BdmState& bdm_state();

void init_bdm();
void shutdown_bdm();

// Command assembly: all are no-ops while HS_ERROR is 0.
void bdm_put_byte(std::uint8_t b);
void bdm_send_and_execute(std::uint8_t b);
void bdm_send_and_execute_slow(std::uint8_t b);
// The third argument of the two code-taking calls is kept for callers that pass 0; it is not used.
void bdm_send_and_execute_auto(std::uint8_t b, std::uint8_t code, int reserved = 0);
void bdm_send_and_execute_timeout(std::uint8_t b, std::uint8_t code, int timeout_ms);
void bdm_send_and_execute_slow3(std::uint8_t b, std::uint8_t code, int reserved = 0);
void bdm_transport_exchange(std::uint8_t b, int timeout_ms);

// Reply readers: the value goes to the BDM result register.
std::uint8_t bdm_read_reply_byte();
void bdm_read_reply_word();
std::uint16_t bdm_reply_bytes_available();
// n reply bytes at once into dest (USB: one channel read). False, with HS_ERROR 0, on a short reply.
bool bdm_read_reply_bytes(std::uint8_t* dest, std::size_t n);
// The rest of the reply as one record of at most max bytes (a version record).
std::string bdm_read_reply_record(std::size_t max);

// True when the link is good; otherwise runs the recovery and returns false (the caller repeats). A
// stop that came meanwhile is taken instead of a recovery; a link given up at a stop answers true, and
// the caller's exchanges send nothing.
bool bdm_check_link();
// Between two polls of a wait for the pod (a reply, the device coming back): a stop that ends the run
// and outlasts the cancel's grace gives the exchange up (given_up_at_stop) and is taken there. The
// waits of the channels call it.
void bdm_reply_wait_poll();
// One pause of such a wait: sleeps `us` on the platform clock, then bdm_reply_wait_poll.
void bdm_reply_wait_pause(std::uint64_t us);
// An exchange failed: a stop that ends the run, already on its way, is taken there instead of a lost
// link (the link given up as above).
void bdm_stop_before_link_loss();
// The same test without a recovery: HS_ERROR is not 0 and a channel with errors of its own reports none.
bool bdm_link_is_good();
// One round of a recovery: asks the recovery hook (Abort and Cancel end the program), then opens the
// port chosen in it, else `port`. False, with the status line, when the port did not open.
bool reopen_chosen_port(std::uint16_t port);

// BDM operations. Addresses are 32-bit; the low 16 bits go to the pod.
void bdm_read_status_raw();
std::uint8_t bdm_read_status();
bool bdm_is_active();
void bdm_write_status(std::uint8_t value);
std::uint8_t bdm_read_bd_byte(std::uint32_t address);
void bdm_go();
bool bdm_enter_background();
bool bdm_wait_active();
void bdm_wait_active_or_key();
void bdm_wait_active_cancelable(int count);
std::uint8_t bdm_read_byte(std::uint32_t address);
std::uint16_t bdm_read_word(std::uint32_t address);
std::uint32_t bdm_read_long(std::uint32_t address);
void bdm_write_byte(std::uint32_t address, std::uint16_t value);
void bdm_write_word(std::uint32_t address, std::uint16_t value);
void bdm_write_long(std::uint32_t address, std::uint32_t value);
void bdm_write_block(std::uint32_t address, std::uint32_t length, const std::uint8_t* data);
void bdm_read_block(std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);
void bdm_read_block_segment(std::uint32_t address, std::uint32_t length, std::uint8_t* buffer);

// CPU registers, into and out of engine::TMCURegisters.
void bdm_read_pc_sp();
void bdm_read_page_register();
void bdm_read_cpu_registers();
void bdm_write_pc_sp();
void bdm_write_cpu_registers();
// One CPU register by its READ_ / WRITE_ opcode, repeated until the link is good.
std::uint16_t bdm_read_cpu_register(std::uint8_t read_opcode);
void bdm_write_cpu_register(std::uint8_t write_opcode, std::uint16_t value);

// Forwarders.
std::uint16_t read_target_word(std::uint32_t address);
std::uint32_t read_target_long(std::uint32_t address);
void write_target_word(std::uint32_t address, std::uint16_t value);
void write_target_long(std::uint32_t address, std::uint32_t value);
void target_run_hook();

// Longest a wait for BDM active without a key waits before it gives up (microseconds).
void set_wait_active_limit_us(std::uint64_t us);

} // namespace targetlink
