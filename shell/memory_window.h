// Memory dump windows: rows of hexadecimal bytes (and optionally characters) of a range of target
// memory, read through the target memory cache. The model holds every rule of the window; the Qt view
// only draws the rows it is given and reports size, scrolling and keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/colour_registry.h"

namespace shell {

// What the window needs of the link below it (installed by the program; tests install a fake).
class MemoryReader {
public:
    virtual ~MemoryReader() = default;
    // Byte at a target address through the cache; UNIMPLEMENTED (0x0101) shows "UU".
    virtual std::uint16_t read_byte_cached(std::uint32_t address) = 0;
    virtual bool cache_enabled() = 0;
    virtual void set_cache_enabled(bool on) = 0;
    virtual void set_cache_valid(bool valid) = 0;
};
void set_memory_reader(MemoryReader* reader);

// The range shown and the address offset are shared by every window: program_state's range_low,
// range_high and address_offset.

struct MemWin {
    int number = 0;
    std::vector<std::string> lines;
    std::int64_t rows = 1;
    std::int64_t bytes_per_row = 1;
    int hex_width = 3;
    int ascii_width = 1;
    bool resizing = false;
    std::uint32_t top_address = 0;
    std::int64_t top_row = 0;
    int char_width = 8;
    bool show_ascii = true;
    bool visible = false;
    // What the view shows: the list's item count and top index, the selected row, its column count.
    std::int64_t item_count = 0;
    std::int64_t top_index = 0;
    std::int64_t selected = 0;
    std::int64_t columns = 0;
    // The list's size in pixels (height, client width) and its row height.
    int list_height = 0;
    int list_width = 0;
    int row_height = 15;
    // The colour item "Memory Window <n> - Text Color": text and background of every row, the
    // selected one included.
    Colour text_colour = clWindowText;
    Colour background = clWindow;
    // The view redraws its rows / sets its top index; set by the view (empty in tests).
    std::function<void()> redraw;
};

// Window table, numbered from 1.
MemWin* memory_window(int n);
int memory_window_count();

// FormCreate: a new window numbered count + 1; its start address and show-ASCII choice from the
// desktop file; layout for a list of the given size; its colour item registered (index 10 x n). The
// view reads the window layout from memwin_section(n) itself.
MemWin& memwin_create(int list_height, int list_width, int char_width);
// FormDestroy: MEMORYSTART<n> is written, the window leaves the table.
void memwin_destroy(MemWin& w);
// The desktop section of window n ("MEMORY1"), and its colour item's name.
std::string memwin_section(int n);
std::string memwin_colour_item(int n);

void memwin_layout(MemWin& w, bool resize);
void memwin_resize(MemWin& w, int list_height, int list_width);
void memwin_show(MemWin& w);
void memwin_set_range(MemWin& w, std::uint32_t first, std::uint32_t low, std::uint32_t high,
                      std::uint32_t offset);
void memwin_scroll_to(MemWin& w, std::uint32_t address);
void memwin_refresh(MemWin& w);
void refresh_memory_windows();
void memwin_top_index_changed(MemWin& w, std::int64_t top_index);
// Row text of the visible row i (empty beyond the lines or while resizing).
std::string memwin_item(const MemWin& w, std::int64_t i);
// The popup's Set Base Address with the text typed (already asked by the caller); false when refused.
bool memwin_set_address_text(MemWin& w, const std::string& typed);
void memwin_set_address(MemWin& w); // asks "Window Base Address"
void memwin_show_ascii(MemWin& w, bool on);
// A row of the window at address a (the rules of the row text).
std::string memwin_row_text(const MemWin& w, std::uint32_t a);

void init_memory_windows();
void shutdown_memory_windows();

} // namespace shell
