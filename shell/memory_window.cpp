// Memory dump windows. All row, scroll and clamp arithmetic is signed 64-bit: a range may cover the
// whole 32-bit space, and a window may be narrower than one byte or taller than the range. Target
// memory is read only when the rows are rebuilt (memwin_refresh), never when a row is drawn.
#include "shell/memory_window.h"

#include <algorithm>
#include <memory>

#include "shell/dialogs.h"
#include "shell/ini_access.h"
#include "shell/number_parser.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace shell {

namespace {

struct MemoryWindowsState {
    std::vector<std::unique_ptr<MemWin>> windows; // window n at index n - 1
    MemoryReader* reader = nullptr;
    // A refresh is reading the target; another was asked for meanwhile.
    bool refreshing = false;
    bool refresh_again = false;
};
MemoryWindowsState g_mem;

std::int64_t low() {
    return program_state.range_low;
}
std::int64_t high() {
    return program_state.range_high;
}
int digits() {
    return std::clamp<int>(program_state.address_digits, 4, 8);
}

std::int64_t item_count_for(const MemWin& w) {
    const std::int64_t span = high() - low() + 1;
    return span <= 0 ? 0 : (span + w.bytes_per_row - 1) / w.bytes_per_row;
}

// The first address of the last full screen, never below the range's start.
std::int64_t last_screen_top(const MemWin& w) {
    return std::max(high() - w.bytes_per_row * w.rows + 1, low());
}

void set_top(MemWin& w, std::int64_t top) {
    top = std::clamp(top, low(), std::max(low(), high()));
    w.top_address = static_cast<std::uint32_t>(top);
    w.top_row = (top - low()) / w.bytes_per_row;
}

std::string key(const char* name, const MemWin& w) {
    return std::string(name) + std::to_string(w.number % 10);
}

// The colour item's setter: index 10 x n is window n's text (normal and selected rows alike).
void set_memwin_colours(std::int32_t index, Colour foreground, Colour background) {
    if (index % 10 != 0) return;
    MemWin* w = memory_window(index / 10);
    if (!w) return;
    w->text_colour = foreground;
    w->background = background;
    if (w->redraw) w->redraw();
}

} // namespace

void set_memory_reader(MemoryReader* reader) {
    g_mem.reader = reader;
}

MemWin* memory_window(int n) {
    if (n < 1 || n > static_cast<int>(g_mem.windows.size())) return nullptr;
    return g_mem.windows[n - 1].get();
}

int memory_window_count() {
    return static_cast<int>(g_mem.windows.size());
}

void memwin_layout(MemWin& w, bool resize) {
    const int d = digits();
    const std::int64_t cw = std::max(1, w.char_width);
    if (resize) {
        w.list_height = std::max(w.list_height, w.row_height + 2);
        w.list_width = std::max<int>(w.list_width, static_cast<int>((d + 16) * cw));
    }
    w.rows = std::max<std::int64_t>(1, (w.list_height - 2) / std::max(1, w.row_height));
    w.hex_width = 3;
    w.ascii_width = w.show_ascii ? 1 : 0;
    w.bytes_per_row =
        std::max<std::int64_t>(1, (w.list_width - (d + 5) * cw) / ((w.hex_width + w.ascii_width) * cw));
    w.columns = d + 5 + (w.hex_width + w.ascii_width) * w.bytes_per_row;
    if (!resize) return;
    w.resizing = true;
    w.item_count = item_count_for(w);
    w.resizing = false;
    if (static_cast<std::int64_t>(w.top_address) + w.bytes_per_row * w.rows - 1 > high())
        w.top_address = static_cast<std::uint32_t>(last_screen_top(w));
    set_top(w, w.top_address);
    w.top_index = w.top_row;
}

MemWin& memwin_create(int list_height, int list_width, int char_width) {
    program_state.range_high = program_state.address_mask;
    auto w = std::make_unique<MemWin>();
    w->number = static_cast<int>(g_mem.windows.size()) + 1;
    const std::string& desk = program_state.desktop_file_name;
    const std::int64_t start = static_cast<std::uint32_t>(
        GET_INI_INTEGER(desk, "SETTINGS", key("MEMORYSTART", *w), static_cast<std::int32_t>(low())));
    w->char_width = char_width;
    w->list_height = list_height;
    w->list_width = list_width;
    w->show_ascii = true; // the first layout always counts the character part
    memwin_layout(*w, false);
    w->show_ascii = GET_INI_BOOLEAN(desk, "SETTINGS", key("SHOWASCII", *w), true);
    // A stored start from another range is brought into the range; otherwise the window starts where
    // it was left (the rows are counted from there), so that the start is written back as it was read.
    set_top(*w, std::clamp(start, low(), std::max(low(), high())));
    w->item_count = item_count_for(*w);
    w->top_index = w->top_row;
    g_mem.windows.push_back(std::move(w));
    MemWin& made = *g_mem.windows.back();
    // In the table first: a stored pair is applied at once through the setter.
    register_color(&set_memwin_colours, memwin_colour_item(made.number), made.text_colour, made.background,
                   static_cast<std::uint16_t>(10 * made.number), kBothColours);
    return made;
}

std::string memwin_section(int n) {
    return "MEMORY" + std::to_string(n % 10);
}

std::string memwin_colour_item(int n) {
    return "Memory Window " + std::to_string(n) + " - Text Color";
}

void memwin_destroy(MemWin& w) {
    PUT_INI_INTEGER(program_state.desktop_file_name, "SETTINGS", key("MEMORYSTART", w),
                    static_cast<std::int32_t>(w.top_address));
    auto& v = g_mem.windows;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == &w; }), v.end());
}

void memwin_resize(MemWin& w, int list_height, int list_width) {
    w.list_height = list_height;
    w.list_width = list_width;
    memwin_layout(w, true);
    if (w.visible) refresh_memory_windows();
}

void memwin_show(MemWin& w) {
    w.visible = true;
    refresh_memory_windows();
}

void memwin_set_range(MemWin& w, std::uint32_t first, std::uint32_t range_low, std::uint32_t range_high,
                      std::uint32_t offset) {
    if (range_high < range_low) {
        beep();
        return;
    }
    program_state.range_low = range_low;
    program_state.range_high = range_high;
    program_state.address_offset = offset;
    w.resizing = true;
    w.item_count = item_count_for(w);
    w.resizing = false;
    memwin_scroll_to(w, first);
    w.selected = w.top_row;
}

void memwin_scroll_to(MemWin& w, std::uint32_t address) {
    const std::int64_t limit = high() - w.rows * w.bytes_per_row + 1;
    set_top(w, address > limit ? std::max(limit, low()) : address);
    w.top_index = w.top_row;
    refresh_memory_windows();
}

std::string memwin_row_text(const MemWin& w, std::uint32_t a) {
    const std::int64_t first = a;
    std::string row = " " + HexL(a).substr(8 - digits()) + "  ";
    std::vector<std::int32_t> bytes(static_cast<std::size_t>(w.bytes_per_row), -1);
    for (std::int64_t c = 0; c < w.bytes_per_row; ++c) {
        const std::int64_t s = first + c;
        if (s < low() || s > high() || !g_mem.reader) {
            row += "   ";
            continue;
        }
        const auto target = static_cast<std::uint32_t>(s - program_state.address_offset);
        const std::uint16_t v = g_mem.reader->read_byte_cached(target);
        bytes[static_cast<std::size_t>(c)] = v;
        row += hex_byte_mark(v) + " ";
    }
    if (w.show_ascii) {
        row += " ";
        for (std::int64_t c = 0; c < w.bytes_per_row; ++c) {
            const std::int32_t v = bytes[static_cast<std::size_t>(c)];
            if (v < 0)
                row += " ";
            else
                row += (v >= 0x20 && v <= 0x7F) ? static_cast<char>(v) : '.';
        }
        row += " ";
    }
    return row;
}

namespace {

// Caching on for one rebuild, and the switch put back as found on every way out: a read may end the
// command from inside the rebuild (the reset behind a reconnect), and the readers after it must not read
// through the cache it left on, nor find the bytes read here while caching had been off.
struct RebuildCache {
    MemoryReader* r = g_mem.reader;
    bool was_on = r && r->cache_enabled();
    RebuildCache() {
        if (!r) return;
        if (!was_on) r->set_cache_valid(false);
        r->set_cache_enabled(true);
    }
    ~RebuildCache() {
        if (!r) return;
        if (!was_on) r->set_cache_valid(false);
        r->set_cache_enabled(was_on);
    }
    RebuildCache(const RebuildCache&) = delete;
    RebuildCache& operator=(const RebuildCache&) = delete;
};

void read_rows(MemWin& w) {
    {
        const RebuildCache cache;
        w.lines.clear();
        for (std::int64_t i = 0; i < w.rows; ++i) {
            const std::int64_t a = static_cast<std::int64_t>(w.top_address) + i * w.bytes_per_row;
            if (a > 0xFFFFFFFFll) break;
            w.lines.push_back(memwin_row_text(w, static_cast<std::uint32_t>(a)));
        }
    }
    if (w.redraw) w.redraw();
}

} // namespace

void memwin_refresh(MemWin& w) {
    if (!w.visible) return;
    // The reads wait on the pod, and the events handled meanwhile (a scroll, a key) may ask for another
    // refresh: it comes after this one, never inside it, where its exchanges would mix with this one's.
    if (g_mem.refreshing) {
        g_mem.refresh_again = true;
        return;
    }
    struct Refreshing {
        Refreshing() { g_mem.refreshing = true; }
        ~Refreshing() { g_mem.refreshing = g_mem.refresh_again = false; }
    } refreshing;
    read_rows(w);
    while (g_mem.refresh_again && !program_state.program_terminating) {
        g_mem.refresh_again = false;
        for (const auto& each : g_mem.windows)
            if (each->visible) read_rows(*each);
    }
}

void refresh_memory_windows() {
    if (program_state.program_terminating) return;
    for (auto& w : g_mem.windows)
        if (w->visible) memwin_refresh(*w);
}

void memwin_top_index_changed(MemWin& w, std::int64_t t) {
    if (w.resizing) return;
    if (t <= 0)
        set_top(w, low());
    else if (t >= w.item_count - w.rows)
        set_top(w, last_screen_top(w));
    else
        set_top(w, static_cast<std::int64_t>(w.top_address) + w.bytes_per_row * (t - w.top_row));
    // The top row follows the address (set_top), so that a step from a clamped end moves by the rows
    // the user sees.
    w.top_index = std::max<std::int64_t>(0, t);
    memwin_refresh(w);
}

std::string memwin_item(const MemWin& w, std::int64_t i) {
    if (program_state.program_terminating || w.resizing) return "";
    const std::int64_t k = i - w.top_index;
    if (k < 0 || k >= static_cast<std::int64_t>(w.lines.size())) return "";
    return w.lines[static_cast<std::size_t>(k)];
}

bool memwin_set_address_text(MemWin& w, const std::string& typed) {
    std::string text;
    for (char c : typed)
        if (c != ' ') text += c;
    parse_number_string(text);
    const auto value = static_cast<std::uint32_t>(parsed_value());
    const char* refused = nullptr;
    if (parse_error_flag())
        refused = "Memory Window : Invalid parameter";
    else if (value < program_state.range_low || value > program_state.range_high)
        refused = "Memory Window : Parameter out of range";
    if (refused) {
        end_partial_line();
        write_status(refused);
        return false;
    }
    memwin_scroll_to(w, value);
    return true;
}

void memwin_set_address(MemWin& w) {
    std::string value;
    if (safe_input_query("Window Base Address", "New Address", value)) memwin_set_address_text(w, value);
}

void memwin_show_ascii(MemWin& w, bool on) {
    w.show_ascii = on;
    memwin_layout(w, true);
    refresh_memory_windows();
    end_partial_line(); // a refused address is still an open line: the notice goes on a line of its own
    writeln_status("Settings have changed. Use the SAVEDESK command to save change.");
}

void init_memory_windows() {
    g_mem = MemoryWindowsState{};
}

void shutdown_memory_windows() {
    g_mem.windows.clear();
}

} // namespace shell
