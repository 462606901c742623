/*
 * Drives a pod's bootloader and firmware over the BDM link. Each bootloader command is 0x07, a
 * sub-command and a fresh 32-bit random value; bits 8 to 15 of that value key the scrambling of
 * the parameters and data in the shared transfer buffer, and also key the descrambling of the
 * status byte that answers. The commands blank-check, erase, write and checksum flash regions,
 * open and close a flash sequence, and reboot the pod before reopening its port. Other routines
 * read and write pod memory words, read version strings, switch between original and updated
 * firmware, and check the information blocks' digest. A failed link shows as HS_ERROR reaching 0,
 * and init_bootloader seeds the generator.
 */
#include "firmware/bootloader.h"

#include "firmware/fw_keys.h"
#include "firmware/pod_updater.h"
#include "firmware/procedures.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/transports/usbkit.h"
#include "platform/clock.h"
#include "shell/program_state.h"

namespace firmware {

namespace {

// State shared by every routine here: the transfer buffer that commands build and scramble in
// place, the random generator, the last random byte and the extracted reply data. init_bootloader
// and shutdown_bootloader reset all of it.
BootloaderState g_boot;

constexpr std::uint8_t kPodCommand = 0x07;
constexpr std::uint8_t kReboot = 0xA1, kBlankCheck = 0xAA, kWriteBlock = 0xAB, kEraseSector = 0xAC,
                       kFlashBegin = 0xAD, kFlashEnd = 0xAE, kRegionCrc = 0xB3;
// These are added to the handoff's pod_subcommand_base through subcommand(), while the bootloader
// codes above go out unchanged.
constexpr std::uint8_t kVersionRead = 0x0E, kBootOriginal = 0x0F, kBootUpdated = 0x10;
// Block i of the information area is read with code 0xB0 + i, so 0xB0, 0xB1 and 0xB2.
constexpr std::uint8_t kInformationBlock = 0xB0; // + 0, 1, 2
constexpr int kInformationBlocks = 3;
// Memory access codes sent without the 0x07 head: a read is followed by a high and low address
// byte and a byte count, and a write by an address and a value.
constexpr std::uint8_t kMemoryRead = 0x04, kMemoryWrite = 0x02;
// Parameters before the data of a write: region code, length, address.
constexpr std::size_t kWriteHeader = 9;
// Number of times pod_reboot tries to load the port driver again after the restart pause.
constexpr int kReopenTries = 5;

// The old USB pods (ROM 5.xx below 5.33) restart into their original firmware through a routine that
// the host puts into pod RAM and starts there.
constexpr std::uint16_t kRomVersionAt = 0xC058;
// A ROM counts as old when its major is 5 and its minor is below 33. At minor 30 the pod is left
// alone when the low byte of the word at kOldPodMarker is 0.
constexpr std::uint8_t kOldRomMajor = 5, kOldRomMinorLimit = 33, kOldRomMinorChecked = 30;
constexpr std::uint16_t kOldPodMarker = 0x1CB2, kOldPodFirmwareMarker = 0x7FFE;
constexpr std::uint8_t kOldPodRead = 0x0A, kRamCall = 0x03;
// Pod RAM address where kRestartCode is written word by word (0x1B30, 0x1B32, ... 0x1B4A) and then
// called.
constexpr std::uint16_t kRestartRoutine = 0x1B30;
constexpr std::array<std::uint16_t, 14> kRestartCode = {0x180B, 0x4003, 0x0018, 0x0B20, 0x0301,
                                                        0xCD00, 0x6604, 0x35FD, 0x0436, 0xFA18,
                                                        0x0301, 0x0000, 0x3C20, 0xFE00};

std::uint8_t hi(std::uint32_t v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
std::uint8_t lo(std::uint32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

// Writes v big-endian into four buffer bytes starting at `at`; for example 0x00001234 at 1 fills
// bytes 1..4 with 00 00 12 34. The caller keeps at + 4 within the buffer.
void put_be32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        g_boot.transfer_buffer[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::uint8_t subcommand(std::uint8_t sub) {
    return static_cast<std::uint8_t>(targetlink::firmware_handoff().pod_subcommand_base + sub);
}

// 07, the sub-command and the random value: the head of every bootloader command but the reboot.
void begin_command(std::uint8_t sub) {
    targetlink::bdm_put_byte(kPodCommand);
    targetlink::bdm_put_byte(sub);
    send_random_value();
}

// One scrambled status byte; 0 is success. A failed link never reads as success, whatever byte the
// descrambler would make of the empty result register.
bool status_reply_ok() {
    const std::uint8_t status = descramble_byte(targetlink::bdm_read_reply_byte());
    return status == 0 && !link_failed();
}

// Channels whose devices the USB kit attaches: only there does a restart show as an attach.
bool usb_kit_channel() {
    return open_updater().kit_attaches(open_family());
}

// Resetting HS_ERROR to a non-zero value clears the failed-link mark that link_failed reads. The
// pause gives the pod time after its attach.
bool back_after_attach() {
    targetlink::bdm_state().HS_ERROR = 0xFFFF;
    platform::sleep_us(1'000'000);
    return true;
}

const char* replug_text() {
    return identified_updater().replug_question();
}

// The pause after a firmware switch is 2 s when the family's devices are attached by the kit, and
// 50 ms otherwise.
void wait_after_switch() {
    platform::sleep_us(open_family().kit_attached ? 2'000'000 : 50'000);
}

// Only the low 16 bits of the result register hold the word just read.
std::uint16_t reply_word() {
    targetlink::bdm_read_reply_word();
    return static_cast<std::uint16_t>(targetlink::bdm_state().bdm_result & 0xFFFF);
}

// Builds the 256-entry table once, on first use, for the reflected (least-significant-bit-first)
// CRC-32 step in crc32_update.
const std::array<std::uint32_t, 256>& crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Fills the digits from the right, one nibble at a time, so higher digits that do not fit are
// dropped. For example, value 0x1A2 with 4 digits gives "01A2", and 0x12345 with 4 digits gives
// "2345".
std::string hex_text(std::uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        s[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return s;
}

} // namespace

BootloaderState& bootloader_state() {
    return g_boot;
}

void init_bootloader() {
    g_boot = BootloaderState{};
    // Seeds from the microsecond clock, so each run draws different random values and therefore
    // different scrambling keys.
    g_boot.random.seed(static_cast<std::mt19937::result_type>(platform::now_us()));
}

void shutdown_bootloader() {
    g_boot = BootloaderState{};
}

// ---- frame routines ----

void send_random_value() {
    // All four bytes go out high byte first. Only bits 8 to 15 are kept, and they key every
    // scramble and descramble until the next command head is sent.
    const std::uint32_t r = static_cast<std::uint32_t>(g_boot.random());
    g_boot.random_byte = hi(r);
    for (int shift = 24; shift >= 0; shift -= 8)
        targetlink::bdm_put_byte(static_cast<std::uint8_t>(r >> shift));
}

// Two passes: first substitute each byte through kBootSubstitution and XOR it with the random
// byte, then add a key byte chosen by position offset by the random byte, wrapping at 256.
void scramble_block(std::uint8_t* buffer, std::size_t n) {
    const std::uint8_t rb = g_boot.random_byte;
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<std::uint8_t>(kBootSubstitution[buffer[i]] ^ rb);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<std::uint8_t>(buffer[i] + kBootKey[(rb + i) & 0xFF]);
}

// Reverses scramble_block's steps in the opposite order: subtract the same position key, XOR with
// the random byte, then map through kBootInverse.
void descramble_block(std::uint8_t* buffer, std::size_t n) {
    const std::uint8_t rb = g_boot.random_byte;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(buffer[i] - kBootKey[(rb + i) & 0xFF]);
        buffer[i] = kBootInverse[static_cast<std::uint8_t>(b ^ rb)];
    }
}

std::uint8_t descramble_byte(std::uint8_t b) {
    descramble_block(&b, 1);
    return b;
}

// Scrambles the first n bytes of the transfer buffer in place, so the caller must not reuse them
// as plain data afterwards. All bytes but the last are queued, and the last goes out with the
// execute call `how` selects. The result reports only the link state, not a pod status.
bool send_scrambled_block(std::size_t n, BlockSend how) {
    if (n == 0 || n > g_boot.transfer_buffer.size()) return false;
    scramble_block(g_boot.transfer_buffer.data(), n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        targetlink::bdm_put_byte(g_boot.transfer_buffer[i]);
    const std::uint8_t last = g_boot.transfer_buffer[n - 1];
    switch (how) {
    case BlockSend::plain:
        targetlink::bdm_send_and_execute_slow(last);
        break;
    case BlockSend::automatic:
        targetlink::bdm_send_and_execute_auto(last, kBootChannelCode);
        break;
    case BlockSend::slow:
        targetlink::bdm_send_and_execute_slow3(last, kBootChannelCode);
        break;
    }
    return !link_failed();
}

std::uint32_t read_result_register() {
    return targetlink::bdm_state().bdm_result;
}

// The reply arrives in 6-byte groups, and only bytes 2 and 3 of each group are data. For n = 14
// that gives two groups and four data bytes; the two trailing bytes are ignored.
void extract_reply_data(const std::uint8_t* reply, std::size_t n) {
    g_boot.reply_data.clear();
    for (std::size_t g = 0; g + 6 <= n; g += 6) {
        g_boot.reply_data.push_back(reply[g + 2]);
        g_boot.reply_data.push_back(reply[g + 3]);
    }
}

// True as soon as one byte is below 0xFF; an empty block or one that is all 0xFF gives false.
bool block_has_data(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (data[i] < 0xFF) return true;
    return false;
}

// ---- bootloader commands ----

int region_code(int region) {
    // Regions 1 to 6 map to codes 0, 0, 5, 0, 1, 2; for example region 3 gives 5 and region 6
    // gives 2. Any other region gives -1, which the callers refuse.
    static constexpr int kCodes[] = {0, 0, 5, 0, 1, 2};
    return region >= 1 && region <= 6 ? kCodes[region - 1] : -1;
}

bool pod_reboot(std::uint32_t delay_ms) {
    // The attach flag is cleared before the reboot goes out, so an attach seen afterwards belongs
    // to this restart.
    targetlink::wdusb_clear_attach_done();
    targetlink::bdm_put_byte(kPodCommand);
    targetlink::bdm_send_and_execute_slow3(kReboot, kBootChannelCode);
    // On a kit channel the routine waits for the attach, then asks the user to replug and waits
    // once more. Only when both waits fail does it fall through to closing and reopening the port.
    if (usb_kit_channel()) {
        if (targetlink::wdusb_wait_for_attach()) return back_after_attach();
        update_message_box(replug_text(), shell::mtError, shell::mbOK);
        if (targetlink::wdusb_wait_for_attach()) return back_after_attach();
    }
    // The pod leaves the bus while it restarts: close every channel, give it the time, open it anew
    // (it may come back under a new handle, so the port table is read again).
    targetlink::PortHubState& h = targetlink::hub_state();
    const std::uint16_t port = h.open_port_number;
    targetlink::close_port_driver();
    // The delay is widened to 64 bits before multiplying, so large millisecond values cannot
    // overflow the microsecond count.
    platform::sleep_us(std::uint64_t{delay_ms} * 1000);
    bool opened = false;
    for (int i = 0; i < kReopenTries && !opened; ++i) {
        // The table is marked stale on every try, so each LOAD_PORT_DRIVER attempt reads the ports
        // afresh.
        h.port_table_valid = false;
        opened = targetlink::LOAD_PORT_DRIVER(port);
    }
    if (opened) targetlink::bdm_state().HS_ERROR = 0xFFFF;
    return opened;
}

bool pod_blank_check(std::uint32_t length, std::uint32_t address) {
    begin_command(kBlankCheck);
    // The layout is the same as a write header with region code 0: length in bytes 1..4 and
    // address in bytes 5..8.
    g_boot.transfer_buffer[0] = 0x00;
    put_be32(1, length);
    put_be32(5, address);
    send_scrambled_block(kWriteHeader, BlockSend::automatic);
    return status_reply_ok();
}

bool pod_write_block(int region, std::uint32_t length, std::uint32_t address, const std::uint8_t* data) {
    const int code = region_code(region);
    // The data must be at least 8 bytes and must fit after the 9-byte header in the transfer
    // buffer. The region must also map to a code.
    if (length < 8 || code < 0 || length > g_boot.transfer_buffer.size() - kWriteHeader) return false;
    begin_command(kWriteBlock);
    g_boot.transfer_buffer[0] = static_cast<std::uint8_t>(code);
    put_be32(1, length);
    put_be32(5, address);
    // The caller's data is copied in before scrambling, so the caller's own buffer stays plain.
    std::copy(data, data + length, g_boot.transfer_buffer.begin() + kWriteHeader);
    send_scrambled_block(kWriteHeader + length, BlockSend::automatic);
    return status_reply_ok();
}

bool pod_erase_sector(int region, std::uint32_t value) {
    const int code = region_code(region);
    if (code < 0) return false;
    begin_command(kEraseSector);
    g_boot.transfer_buffer[0] = static_cast<std::uint8_t>(code);
    // Only 5 bytes are sent here: the region code and one big-endian value.
    put_be32(1, value);
    const bool sent = send_scrambled_block(5, BlockSend::automatic);
    // The pod answers whether it erased the sector: one that refuses it (a running application asked for
    // anything but its own checksum, or a sequence it never saw opened) answers a failure status.
    return status_reply_ok() && sent;
}

bool pod_flash_begin() {
    begin_command(kFlashBegin);
    // Begin and end send the single confirm byte and report only the link state. Neither reads a
    // status reply.
    g_boot.transfer_buffer[0] = kFlashConfirmByte;
    return send_scrambled_block(1, BlockSend::automatic);
}

bool pod_flash_end() {
    begin_command(kFlashEnd);
    g_boot.transfer_buffer[0] = kFlashConfirmByte;
    return send_scrambled_block(1, BlockSend::automatic);
}

bool pod_check_region_crc(int region, std::uint32_t length, std::uint32_t crc) {
    // Only regions 5 and 6 are accepted, and they go out as codes 1 and 2. Unlike the other
    // commands, this one uses the slow execute.
    if (region != 5 && region != 6) return false;
    begin_command(kRegionCrc);
    g_boot.transfer_buffer[0] = static_cast<std::uint8_t>(region_code(region));
    put_be32(1, length);
    put_be32(5, crc);
    send_scrambled_block(kWriteHeader, BlockSend::slow);
    return status_reply_ok();
}

// ---- other pod-internal commands ----

std::uint16_t read_pod_word(std::uint16_t address) {
    targetlink::bdm_put_byte(kMemoryRead);
    targetlink::bdm_put_byte(hi(address));
    targetlink::bdm_put_byte(lo(address));
    // A count of 2 asks for one word.
    targetlink::bdm_send_and_execute(0x02);
    reply_word();
    return static_cast<std::uint16_t>(read_result_register());
}

void read_pod_bytes(std::uint16_t address, std::size_t n, std::uint8_t* buffer) {
    if (n == 0 || n > 0xFF) return; // the count travels in one byte
    targetlink::bdm_put_byte(kMemoryRead);
    targetlink::bdm_put_byte(hi(address));
    targetlink::bdm_put_byte(lo(address));
    // The count is rounded up to an even number because replies come in words. For n = 5 the pod
    // is asked for 6 bytes, three words are read, and the last word's low byte is dropped, so the
    // buffer only needs n bytes.
    targetlink::bdm_send_and_execute(static_cast<std::uint8_t>(n + (n & 1)));
    for (std::size_t i = 0; i < n; i += 2) {
        const std::uint16_t w = reply_word();
        buffer[i] = hi(w);
        if (i + 1 < n) buffer[i + 1] = lo(w);
    }
}

void write_pod_word(std::uint16_t address, std::uint16_t value) {
    // Nothing is written for updaters whose writes_pod_words is false.
    if (!open_updater().writes_pod_words()) return;
    // The whole five-byte write is sent again until bdm_check_link reports success.
    do {
        targetlink::bdm_put_byte(kMemoryWrite);
        targetlink::bdm_put_byte(hi(address));
        targetlink::bdm_put_byte(lo(address));
        targetlink::bdm_put_byte(hi(value));
        targetlink::bdm_send_and_execute(lo(value));
    } while (!targetlink::bdm_check_link());
}

std::uint16_t read_pod_firmware_version() {
    targetlink::bdm_put_byte(kPodCommand);
    targetlink::bdm_send_and_execute(subcommand(kVersionRead));
    const std::uint16_t w1 = reply_word();
    const std::uint16_t w2 = reply_word();
    // The four characters are taken high byte then low byte from each of the two words.
    const std::uint8_t characters[4] = {hi(w1), lo(w1), hi(w2), lo(w2)};
    return version_of_characters(characters);
}

// c[1] is skipped as the separator. For example "5.33" gives 100*5 + 10*3 + 3 = 533.
std::uint16_t version_of_characters(const std::uint8_t* c) {
    // Each of the three characters is a digit: its value is its low nibble.
    return static_cast<std::uint16_t>(100 * (c[0] & 0x0F) + 10 * (c[2] & 0x0F) + (c[3] & 0x0F));
}

// The major character only has to have high nibble 3, so ':' reads as major 10. For example ":.05"
// gives 1000 + 0 + 5 = 1005. The two minor characters must be decimal digits, or nothing is
// returned.
std::optional<std::uint16_t> carried_version_characters(const std::uint8_t* c) {
    const auto digit = [](std::uint8_t ch) { return ch >= '0' && ch <= '9'; };
    // The major number is one character counted from '0' (10 is ':').
    if ((c[0] & 0xF0) != 0x30 || c[1] != '.' || !digit(c[2]) || !digit(c[3])) return {};
    return version_of_characters(c);
}

RomVersion read_pod_rom_version(std::uint16_t address) {
    targetlink::bdm_put_byte(kMemoryRead);
    targetlink::bdm_put_byte(hi(address));
    targetlink::bdm_put_byte(lo(address));
    targetlink::bdm_send_and_execute(0x04);
    const std::uint16_t w1 = reply_word();
    const std::uint16_t w2 = reply_word();
    RomVersion v;
    // The characters are taken as ASCII digits. If w1's high byte is '5' and w2 holds '3','2', the
    // result is major 5, minor 32.
    v.major = static_cast<std::uint8_t>(hi(w1) - 0x30);
    v.minor = static_cast<std::uint8_t>(10 * (hi(w2) - 0x30) + (lo(w2) - 0x30));
    if (v.major == 4 || v.major == 5) {
        // For majors 4 and 5, the last word of the address's 16 KB block is read; for
        // kRomVersionAt, 0xC000 + 0x3FFE gives 0xFFFE. If it reads 0xFFFF, both fields become 255,
        // so boot_old_pod_to_bootloader rejects it.
        if (read_pod_word(static_cast<std::uint16_t>((address & 0xC000) + 0x3FFE)) == 0xFFFF)
            v.major = v.minor = 255;
    }
    return v;
}

bool boot_old_pod_to_bootloader() {
    // Returns false, doing nothing, for families without the original ROM and for ROMs that are
    // not old 5.xx. The caller then uses the plain boot sub-command.
    if (!open_family().original_firmware_rom) return false;
    const RomVersion rom = read_pod_rom_version(kRomVersionAt);
    if (rom.major != kOldRomMajor || rom.minor >= kOldRomMinorLimit) return false;
    read_pod_firmware_version();
    if (lo(read_pod_word(kOldPodMarker)) == 0 && rom.minor == kOldRomMinorChecked) return false;

    // An eight-byte old-pod read follows the command head; its reply word and the firmware marker
    // read are taken and discarded.
    targetlink::bdm_put_byte(kPodCommand);
    for (const std::uint8_t b :
         {subcommand(kOldPodRead), std::uint8_t{0x00}, std::uint8_t{0x00}, std::uint8_t{0x02},
          std::uint8_t{0x0F}, std::uint8_t{0xBF}, std::uint8_t{0xFE}, std::uint8_t{0x00}})
        targetlink::bdm_put_byte(b);
    targetlink::bdm_send_and_execute_slow(0x00);
    reply_word();
    read_pod_word(kOldPodFirmwareMarker);

    for (std::size_t i = 0; i < kRestartCode.size(); ++i)
        write_pod_word(static_cast<std::uint16_t>(kRestartRoutine + 2 * i), kRestartCode[i]);

    // The pod restarts from the routine and never answers: its lost reply is no error worth a line.
    const std::uint32_t saved_timeout = targetlink::wdusb_write_timeout();
    targetlink::bdm_put_byte(kRamCall);
    targetlink::bdm_put_byte(hi(kRestartRoutine));
    // Error reporting stays off only for the one exchange whose reply never comes.
    targetlink::wdusb_set_error_reporting(false);
    targetlink::wdusb_set_write_timeout(2000);
    targetlink::bdm_transport_exchange(lo(kRestartRoutine), 100);
    targetlink::wdusb_set_error_reporting(true);

    static constexpr std::uint32_t kFirstPassTimeouts[3] = {1500, 1000, 500};
    // Four passes of four 500 ms waits, about 8 s in all. During the first pass the write time-out
    // is stepped through 1500, 1000 and 500, and after each pass it is set to 0 and pending
    // messages are processed.
    for (int pass = 0; pass < 4; ++pass) {
        for (int wait = 0; wait < 4; ++wait) {
            platform::sleep_us(500'000);
            if (pass == 0 && wait < 3) targetlink::wdusb_set_write_timeout(kFirstPassTimeouts[wait]);
        }
        targetlink::wdusb_set_write_timeout(0);
        shell::application_hooks().process_messages();
    }
    // A kit time-out of 0 waits without end: the link goes on with the one it had.
    targetlink::wdusb_set_write_timeout(saved_timeout);

    const std::uint8_t windows = targetlink::windows_version_kind();
    // The box is only shown for version kinds 2 and 3.
    if (windows == 2 || windows == 3)
        update_message_box("Press OK when the BLUE LED on the Velkor interface turns on. This should take "
                           "between 5-10 seconds.",
                           shell::mtInformation, shell::mbOK);
    // The link is set up again because the pod has restarted under it.
    targetlink::reinitialize_link();
    return true;
}

void boot_pod_original_firmware() {
    // The old-pod RAM routine takes precedence. The plain boot sub-command is only sent when that
    // routine did not run, and the settling pause follows either path.
    if (!boot_old_pod_to_bootloader()) {
        targetlink::bdm_put_byte(kPodCommand);
        targetlink::bdm_send_and_execute_slow(subcommand(kBootOriginal));
    }
    wait_after_switch();
}

void boot_pod_updated_firmware() {
    targetlink::bdm_put_byte(kPodCommand);
    targetlink::bdm_send_and_execute_slow(subcommand(kBootUpdated));
    wait_after_switch();
}

// ---- settings, tests and texts ----

std::uint32_t information_digest(const std::uint8_t* bytes, std::size_t n) {
    // Per byte, XOR it in, multiply by the factor and fold bits 15 and up back down. The final
    // constant is XORed once at the end.
    std::uint32_t d = kInfoDigestStart;
    for (std::size_t i = 0; i < n; ++i) {
        d = (d ^ bytes[i]) * kInfoDigestFactor;
        d ^= d >> 15;
    }
    return d ^ kInfoDigestFinal;
}

bool pod_firmware_is_valid() {
    std::array<std::uint8_t, kInfoBlockSize * kInformationBlocks> blocks{};
    // Any failed read or failed link stops the check with false before the digest is compared.
    for (int i = 0; i < kInformationBlocks; ++i) {
        targetlink::bdm_put_byte(kPodCommand);
        targetlink::bdm_send_and_execute_slow3(static_cast<std::uint8_t>(kInformationBlock + i),
                                               kBootChannelCode);
        if (!targetlink::bdm_read_reply_bytes(blocks.data() + i * kInfoBlockSize, kInfoBlockSize) ||
            link_failed())
            return false;
    }
    // The last 4 bytes of the three blocks hold the digest, big-endian, computed over all the
    // bytes before them.
    const std::size_t digest_at = blocks.size() - 4;
    std::uint32_t kept = 0;
    for (std::size_t i = digest_at; i < blocks.size(); ++i)
        kept = (kept << 8) | blocks[i];
    return information_digest(blocks.data(), digest_at) == kept;
}

void set_handshake_values(std::uint16_t hs_error, std::uint16_t handshake_count) {
    targetlink::BdmState& b = targetlink::bdm_state();
    b.hs_error_reload = hs_error;
    b.lpt_handshake_count = handshake_count;
    // Setting HS_ERROR as well as the reload value means a non-zero hs_error also clears the
    // failed-link mark at once.
    b.HS_ERROR = hs_error;
}

bool link_failed() {
    return targetlink::bdm_state().HS_ERROR == 0;
}

std::string hex2_text(std::uint8_t value) {
    return hex_text(value, 2);
}
std::string hex4_text(std::uint16_t value) {
    return hex_text(value, 4);
}
std::string hex8_text(std::uint32_t value) {
    return hex_text(value, 8);
}

// No initial or final inversion is applied here. The caller passes the running value in and
// applies any conditioning, so long data can be fed in pieces.
std::uint32_t crc32_update(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    const auto& t = crc_table();
    for (std::size_t i = 0; i < length; ++i)
        crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

} // namespace firmware
