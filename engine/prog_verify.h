#pragma once
// Verify and upload: the chosen object file against the target (VM, VR), target memory into an
// S-record file (UM, UR), the check that the object file lies in the module, and the address
// predicates the programming, verify and checksum commands share.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/object_range_check.h"

namespace engine {

struct VerifyState {
    std::uint32_t matched_range_row = 0;
    // Upload record being built.
    std::uint8_t upload_record_count = 0;
    std::uint32_t upload_record_address = 0;
    std::array<std::uint8_t, 16> upload_record_data{};
    std::string upload_text; // the file's text so far (written atomically at the end)
    // Last verify result: true only when every compared byte matched and the walk ran to its end.
    bool verify_passed = false;
};
extern VerifyState verifystate;

void init_prog_verify();
void shutdown_prog_verify();

bool address_in_module_ranges(std::uint32_t address);
bool address_in_preserve_range(std::uint32_t address);
bool address_in_crc_keepout(std::uint32_t address);
bool address_in_verify_keepout(std::uint32_t address);
bool check_range_in_module(std::uint32_t first, std::uint32_t last);
// The same check, silent: whether VR takes first..last.
bool range_in_module_taken(std::uint32_t first, std::uint32_t last);
// A verify over start..end reads the byte at object address a (it counts as verified), and compares it
// unless it passes over it (preserved, or kept out of the verify).
bool verify_reads(std::uint32_t a, std::uint32_t start, std::uint32_t end);
bool verify_passes_over(std::uint32_t a);

void verify_module(std::uint32_t start, std::uint32_t end, bool check_ranges);
void verify_range();
void upload_module(std::uint32_t start, std::uint32_t end);
// The file an upload named `name` writes: the extension S19 when it has none, a name without a folder in
// the working directory.
std::string upload_file_path(std::string name);
// A name that ends with a separator, or names a folder as typed, names no file: the default extension
// would turn it into a hidden ".S19" inside the folder (or a file beside it). The upload refuses it.
bool upload_names_a_folder(const std::string& name);
// What the file an upload named `name` (as typed) would write is to the run, when it is one the program
// runs from (the program, a library, a settings file, the script, the other program's files:
// files_run_from) or one the run uses now (the serial file chosen, the algorithm file loaded, the capture
// log): UR and UM refuse it before they write, and EM's look ahead asks it of a later upload.
std::optional<std::string> upload_file_in_use(const std::string& name);
// Every check an upload of `name` (as typed) makes of its file before it reads the target: the line it
// ends with (exit code 8), or nothing when it can write the file. EM's look at the script ahead asks it
// of a later upload.
std::optional<std::string> upload_refusal(const std::string& name);
// The file name a UR or UM script line gives (`rest`: the line after the command word): what follows UR's
// two range words, UM's whole rest.
std::string upload_line_file(int slot, const std::string& rest);
// chalbrook's start, before the port opens: the line that refuses the first upload of the script (UR, UM)
// whose file is one the program runs from (files_run_from), the capture log, or one that a line of the
// script reads (files_the_script_names: CS and CM, whatever the case of its name); nothing when none is. A
// file the script names for SS may take an upload: reading a device back into it is an upload's use.
std::optional<std::string> script_upload_refusal();
void upload_range();
void put_upload_byte(std::uint8_t b);
void write_srecord();
// One upload record line (no line end) for the given bytes; the type follows the addresses.
std::string format_upload_record(std::uint32_t address, const std::uint8_t* data, std::uint8_t n);
void retest_link_after_load();

} // namespace engine
