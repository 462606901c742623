/*
 * Programs and verifies the two logic arrays of the FX pod over the link. The image comes from the
 * object records, clipped to a fixed window and padded with 0xFF. Each device step is a LogicOps
 * list built from three-operation groups, encoded with a count prefix and sent as one pod command,
 * plain or scrambled, returning one reply word per operation. update_logic_arrays runs a fixed
 * order: enable, erase, program both arrays, verify both, then write the configuration words and
 * disable; a failed verification stops before the configuration. g_image is shared by the fill,
 * programming, verification and logic_image.
 */
#include "firmware/logic_device.h"

#include "firmware/bootloader.h"
#include "firmware/procedures.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "objfiles/object_records.h"
#include "shell/timer.h"

#include <algorithm>

namespace firmware {

namespace {

constexpr std::uint8_t kPodCommand = 0x07;
constexpr std::uint8_t kFxPodVariant = 2;

constexpr std::uint8_t kOpReset = 0x09, kOpInstructionLead = 0x05, kOpInstruction = 0x0A, kOpState = 0x04,
                       kOpAddress = 0x0E, kOpData = 0x10;

constexpr std::uint16_t kSelect = 0x203, kEnable = 0x2CC, kErase = 0x2F2, kProgram = 0x2F4, kRead = 0x205,
                        kDisable = 0x201, kBypass = 0x3FF;
constexpr std::uint8_t kMainArray = 0x00, kSecondaryArray = 0x01, kEraseAllAddress = 0x21;
// The wait after each erase command before the next one is sent.
constexpr std::uint16_t kEraseWaitMs = 500;
// Operations per word group; the data operation is the middle one.
constexpr std::size_t kGroupOps = 3;
constexpr std::array<std::array<std::uint8_t, 2>, 4> kConfigurationWords{
    {{0x6B, 0xFF}, {0xFF, 0xFF}, {0xBF, 0xFC}, {0xF9, 0xE7}}};

// Refilled at the start of every update.
std::array<std::uint8_t, kLogicImageSize> g_image{};

enum class Framing { plain, scrambled };

void add(LogicOps& ops, std::uint8_t code, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    ops.push_back(LogicOp{code, {a, b, c, d}});
}

std::uint8_t subcommand(std::uint8_t sub) {
    return static_cast<std::uint8_t>(targetlink::firmware_handoff().pod_subcommand_base + sub);
}

// Sends one operation list as one pod command and reads one reply word per operation; the words of a
// scrambled command come back descrambled.
std::vector<std::uint16_t> send_ops(const LogicOps& ops, Framing framing) {
    // encode_ops always yields at least the two count bytes, so body.back() exists even for an
    // empty list.
    const std::vector<std::uint8_t> body = encode_ops(ops);
    targetlink::bdm_put_byte(kPodCommand);
    if (framing == Framing::plain) {
        targetlink::bdm_put_byte(subcommand(kLogicOpsPlain));
        // All bytes but the last are queued; the last one travels with the slow send-and-execute.
        for (std::size_t i = 0; i + 1 < body.size(); ++i)
            targetlink::bdm_put_byte(body[i]);
        targetlink::bdm_send_and_execute_slow(body.back());
    } else {
        targetlink::bdm_put_byte(subcommand(kLogicOpsScrambled));
        // A random value precedes the body, which is copied into the bootloader's transfer buffer
        // and sent as one scrambled block.
        send_random_value();
        std::copy(body.begin(), body.end(), bootloader_state().transfer_buffer.begin());
        send_scrambled_block(body.size(), BlockSend::plain);
    }
    // The replies are gathered as bytes, high byte first, so a scrambled reply can be descrambled
    // as one byte stream before the words are rebuilt.
    std::vector<std::uint8_t> bytes(2 * ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        targetlink::bdm_read_reply_word();
        const std::uint32_t w = read_result_register();
        bytes[2 * i] = static_cast<std::uint8_t>(w >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(w);
    }
    if (framing == Framing::scrambled) descramble_block(bytes.data(), bytes.size());
    std::vector<std::uint16_t> words(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i)
        words[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return words;
}

// Bytes no record supplies are 0xFF, never what an earlier run left. A record is taken only when it
// lies wholly inside the window.
void fill_logic_image() {
    g_image.fill(0xFF);
    // 0x10000 bytes hold a record of any 16-bit length.
    std::vector<std::uint8_t> data(0x10000);
    std::uint32_t address = 0;
    std::uint16_t length = 0;
    objfiles::rewind_object_records();
    while (objfiles::next_object_record(address, length, data.data(), data.size())) {
        // The end is computed in 64 bits, so address plus length cannot wrap. A record of length 2
        // starting at kLogicImageLast is dropped; a later overlapping record overwrites an earlier
        // one.
        if (length == 0 || address < kLogicImageFirst ||
            std::uint64_t{address} + length - 1 > kLogicImageLast)
            continue;
        std::copy_n(data.begin(), length, g_image.begin() + (address - kLogicImageFirst));
    }
}

// Each row takes row_words two-byte words from g_image, continuing from the previous row and
// starting at the beginning of the image for either array.
void program_array(std::uint8_t array, int rows, int row_words, Framing framing) {
    send_ops(select_ops(array, kProgram), framing);
    std::size_t at = 0;
    for (int r = 0; r < rows; ++r) {
        LogicOps row;
        for (int w = 0; w < row_words; ++w, at += 2)
            add_word_group(row, g_image[at], g_image[at + 1]);
        send_ops(row, framing);
    }
}

// Reads the array back row by row against the image from offset 0; stops after the first row with a
// difference. A row whose replies did not arrive counts as a difference.
bool verify_array(std::uint8_t array, int rows, int row_words, Framing framing) {
    // The read-back replies are descrambled like any other reply when framing is scrambled.
    send_ops(select_ops(array, kRead), framing);
    std::size_t at = 0;
    for (int r = 0; r < rows; ++r) {
        LogicOps row;
        for (int w = 0; w < row_words; ++w)
            add_word_group(row, 0xFF, 0xFF);
        const std::vector<std::uint16_t> replies = send_ops(row, framing);
        // The link state is checked after each row is sent, so a lost link fails that row.
        bool same = !link_failed();
        // Each group's data operation is its middle one: with three words per row, replies 1, 4
        // and 7 are compared, and at advances two bytes per group.
        for (std::size_t g = 1; g < replies.size(); g += kGroupOps, at += 2)
            same = same && (replies[g] >> 8) == g_image[at] && (replies[g] & 0xFF) == g_image[at + 1];
        if (!same) return false;
    }
    return true;
}

bool update_logic_arrays(Framing framing) {
    // On any other pod variant, false is returned with no status text.
    if (targetlink::hub_state().pod_variant != kFxPodVariant) return false;
    show_update_status("Updating Corvex FX Logic, please wait ...");
    fill_logic_image();

    LogicOps enable;
    add(enable, kOpReset, 0x00, 0x00, 0x00, 0xFF);
    add_instruction_group(enable, kEnable);
    send_ops(enable, framing);

    show_update_status("Erasing Logic ...");
    // The erase of all comes first, then the secondary and main arrays, each followed by the wait.
    for (const std::uint8_t address : {kEraseAllAddress, kSecondaryArray, kMainArray}) {
        send_ops(select_ops(address, kErase), framing);
        pld_delay(kEraseWaitMs);
    }

    show_update_status("Programming Logic Main Array ...");
    program_array(kMainArray, kMainArrayRows, kMainArrayRowWords, framing);
    show_update_status("Programming Logic Secondary Array ...");
    program_array(kSecondaryArray, kSecondaryArrayRows, kSecondaryArrayRowWords, framing);

    for (const std::uint8_t array : {kMainArray, kSecondaryArray}) {
        show_update_status("Verifying Logic Arrays ...");
        const bool main = array == kMainArray;
        if (!verify_array(array, main ? kMainArrayRows : kSecondaryArrayRows,
                          main ? kMainArrayRowWords : kSecondaryArrayRowWords, framing)) {
            show_update_status("Failed on verification of Logic Arrays");
            return false;
        }
    }

    // The configuration words are written only after both arrays have verified, in one command
    // behind the main-array select.
    LogicOps configuration = select_ops(kMainArray, kProgram);
    for (const auto& word : kConfigurationWords)
        add_word_group(configuration, word[0], word[1]);
    send_ops(configuration, framing);

    LogicOps disable;
    add_instruction_group(disable, kDisable);
    add_instruction_group(disable, kBypass);
    // Disable and bypass go out together as one command.
    send_ops(disable, framing);

    // The configuration words and the disable command go unchecked by the device; a link lost while
    // they travelled still means they were not written.
    if (link_failed()) {
        show_update_status("Lost the link to the pod.");
        return false;
    }
    show_update_status("Success.");
    return true;
}

} // namespace

// Every group has three operations with the payload in the middle one; verify_array's kGroupOps
// stride depends on this. The instruction is split high byte first.
void add_instruction_group(LogicOps& ops, std::uint16_t instruction) {
    add(ops, kOpInstructionLead, 0x00, 0x00, 0x00, 0x06);
    add(ops, kOpInstruction, static_cast<std::uint8_t>(instruction >> 8),
        static_cast<std::uint8_t>(instruction), 0x02, 0x00);
    add(ops, kOpState, 0x00, 0x00, 0x00, 0x01);
}

void add_address_group(LogicOps& ops, std::uint8_t address) {
    add(ops, kOpState, 0x00, 0x00, 0x00, 0x02);
    add(ops, kOpAddress, 0x00, address, 0x20, 0x00);
    add(ops, kOpState, 0x00, 0x00, 0x00, 0x01);
}

void add_word_group(LogicOps& ops, std::uint8_t d0, std::uint8_t d1) {
    add(ops, kOpState, 0x00, 0x00, 0x00, 0x02);
    add(ops, kOpData, d0, d1, 0x80, 0x00);
    add(ops, kOpState, 0x00, 0x00, 0x00, 0x01);
}

// Nine operations: the select instruction, the address, then the given instruction.
LogicOps select_ops(std::uint8_t address, std::uint16_t instruction) {
    LogicOps ops;
    add_instruction_group(ops, kSelect);
    add_address_group(ops, address);
    add_instruction_group(ops, instruction);
    return ops;
}

// A big-endian operation count, then five bytes per operation: three operations encode to 2 + 15 =
// 17 bytes.
std::vector<std::uint8_t> encode_ops(const LogicOps& ops) {
    std::vector<std::uint8_t> out;
    out.reserve(2 + 5 * ops.size());
    out.push_back(static_cast<std::uint8_t>(ops.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(ops.size()));
    for (const LogicOp& op : ops) {
        out.push_back(op.code);
        out.insert(out.end(), op.operand.begin(), op.operand.end());
    }
    return out;
}

bool update_fx_logic_arrays() {
    return update_logic_arrays(Framing::plain);
}

bool update_fx_logic_arrays_scrambled() {
    return update_logic_arrays(Framing::scrambled);
}

void pld_delay(std::uint16_t ms) {
    // The widest value, 65535 ms, is 65,535,000 µs, which fits the int32_t.
    shell::delay_in_microseconds_no_async(std::int32_t{ms} * 1000);
}

// The image as the last update filled it; all 0x00 until the first fill.
const std::array<std::uint8_t, kLogicImageSize>& logic_image() {
    return g_image;
}

} // namespace firmware
