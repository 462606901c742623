/*
 * Writes the current load's object records and debug database as CR LF text files, one function
 * per file. Each function builds its whole text in memory and then hands it to write_file, which
 * creates or overwrites the file in the chosen folder. Lines, symbols and addresses are read
 * through their list heads. A store in tree form has a null list head, so its dump comes out
 * empty. The folder choice is module state shared by every dump.
 */
#include "objfiles/debuginfo/debug_dump.h"

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/object_records.h"
#include "platform/program_folder.h"

#include <cstdio>
#include <memory>

namespace objfiles {

namespace {

// Empty selects the program's folder. It is set and read only through set_debug_dump_folder and
// debug_dump_folder.
std::string dump_folder_choice;

// Zero-padded uppercase hex of at least `digits` digits: hex(0xAB, 4) gives 00AB. A wider value
// keeps all its digits, so hex(0x12345, 4) gives 12345.
std::string hex(std::uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// A slash is added only when the folder lacks one: "out" and "line.dat" give "out/line.dat", and
// so does "out/".
std::string file_path(const std::string& name) {
    if (dump_folder_choice.empty()) return platform::in_program_folder(name);
    if (dump_folder_choice.back() == '/') return dump_folder_choice + name;
    return dump_folder_choice + "/" + name;
}

// Binary mode keeps the CR LF line ends exactly as built and truncates an existing file. Empty
// text still leaves an empty file behind.
bool write_file(const std::string& name, const std::string& text, std::string& failed_path) {
    const std::string p = file_path(name);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(p.c_str(), "wb"), &std::fclose);
    bool ok = f != nullptr;
    if (ok && !text.empty()) ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    // The file is closed by hand through release, so the deleter does not close it a second time.
    // A failing close, which can mean lost buffered data, counts as a failed write.
    if (f && std::fclose(f.release()) != 0) ok = false;
    // failed_path is left untouched when the write succeeds.
    if (!ok) failed_path = p;
    return ok;
}

// 16 bytes to a line, each line starting with a blank.
void byte_block(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    // Twenty bytes give a blank, 16 pairs and CR LF, then a blank and 4 pairs. The CR LF after
    // that short last row comes after the loop; 0 bytes write nothing.
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 16 == 0) out += ' ';
        out += hex(bytes[i], 2);
        if (i % 16 == 15) out += "\r\n";
    }
    if (count % 16 != 0) out += "\r\n";
}

// A file number with no entry in the table prints as an empty name.
std::string file_name(std::uint32_t n) {
    const std::string* name = get_debug_file_name(n);
    return name ? *name : std::string();
}

} // namespace

void set_debug_dump_folder(const std::string& folder) {
    dump_folder_choice = folder;
}
std::string debug_dump_folder() {
    return dump_folder_choice;
}

bool dump_object_records(std::string& failed_path) {
    // The header gives the record and byte totals before any record is written.
    std::string out = "Total Records = " + std::to_string(get_object_record_count()) + "\r\n";
    out += "Total Bytes = " + std::to_string(get_object_byte_count()) + "\r\n\r\n";
    for (const object_record* r = first_object_record(); r; r = r->next) {
        // The length is padded to four digits, but a longer one is printed whole.
        out += "Address $" + hex(r->address, 8) + "(length=" + hex(r->length, 4) + ") :\r\n";
        byte_block(out, r->data(), r->length);
    }
    return write_file("datalist.dat", out, failed_path);
}

bool dump_file_table(std::string& failed_path) {
    std::string out;
    // File numbers start at 1, the numbers PUT_DEBUG_FILE hands out.
    for (std::uint32_t n = 1; n <= get_debug_file_count(); ++n)
        out += " " + hex(n, 8) + "  " + file_name(n) + "\r\n";
    return write_file("file.dat", out, failed_path);
}

bool dump_line_records(std::string& failed_path) {
    std::string out;
    for (const DebugLine* l = get_line_list_head(); l; l = l->next) {
        std::string number = std::to_string(l->line_number);
        // Line numbers are right-aligned to five columns, so 42 becomes "   42". Longer numbers
        // are written whole.
        if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
        out += hex(l->address, 8) + " " + file_name(l->file_number) + "/" + number + "\r\n";
    }
    return write_file("line.dat", out, failed_path);
}

bool dump_symbol_records(std::string& failed_path) {
    std::string out;
    for (DebugSymbol* s = get_symbol_list_head(); s; s = s->next) {
        // Each list record heads its name's chain, so the inner walk writes every record of the
        // name, list record first.
        for (DebugSymbol* t = s; t; t = t->same_name_next) {
            // Moves the shared symbol walk cursor as it goes, so after the dump it rests on the
            // last record written.
            set_symbol_cursor(t);
            out += hex(t->attribute, 2) + "-" + hex(t->type & 0xFFFF, 4) + " " + hex(t->scope_start, 8) +
                   "..." + hex(t->scope_end, 8) + " " + hex(t->address, 8) + " " + t->name + "\r\n";
        }
    }
    return write_file("symbol.dat", out, failed_path);
}

bool dump_address_records(std::string& failed_path) {
    std::string out;
    for (const DebugAddress* a = get_address_list_head(); a; a = a->next) {
        const DebugSymbol* s = a->symbol;
        // An address with no symbol prints zero attribute and type and no name.
        out += hex(a->address, 8) + " " + hex(s ? s->attribute : 0, 4) + "-" +
               hex(s ? s->type & 0xFFFF : 0, 4) + " " + (s ? s->name : std::string()) + "\r\n";
    }
    return write_file("address.dat", out, failed_path);
}

bool dump_type_records(std::string& failed_path) {
    std::string out;
    for (const DebugType* t = get_type_list_head(); t; t = t->next) {
        out += "T" + hex(t->number & 0xFFFF, 4) + "(" + hex(t->code & 0xFFFF, 4) + ") " + t->name + "\r\n";
        // The raw bytes of the type's more record, when it has one, follow its line in 16-byte
        // rows.
        if (t->more) byte_block(out, t->more->raw.data(), t->more->raw.size());
    }
    return write_file("type.dat", out, failed_path);
}

} // namespace objfiles
