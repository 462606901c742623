/*
 * Keeps the scroll position, size, colours and selection of the status window's list, following
 * the status-line store through a sink that the store calls on every added, changed or dropped
 * line. Each sink callback re-reads the line count, adjusts top_row, and calls the optional
 * changed hook so the view repaints. status_view_create attaches the sink and registers six colour
 * entries whose shared setter writes into status_view by index. status_view_resize derives the
 * text width and the number of visible rows from pixel sizes. status_view_segments splits a line
 * at its first '\x01' byte into differently coloured parts.
 */
#include "shell/halbrook_status_view.h"

#include <algorithm>

#include "shell/program_state.h"
#include "shell/status_window_model.h"
#include "shell/strings.h"

namespace shell {

StatusViewState status_view;

namespace {

// There is a single sink. sink_attached lets init and destroy remove it only when it was added,
// and repeated create calls never add it twice.
StatusViewSink view_sink;
bool sink_attached = false;

void changed() {
    if (status_view.changed) status_view.changed();
}

// With row_count 10 and visible_rows 4, the last row is 9 and top_row becomes 10 - 4 = 6, so rows
// 6..9 show. A visible_rows of 0 is treated as 1. With only_when_hidden, top_row stays put when
// the last row is already visible.
void scroll_last_into_view(bool only_when_hidden) {
    auto& v = status_view;
    if (v.row_count == 0) {
        v.top_row = 0;
        return;
    }
    const std::size_t last = v.row_count - 1;
    const std::size_t rows = std::max<std::size_t>(1, v.visible_rows);
    const bool in_view = last >= v.top_row && last < v.top_row + rows;
    if (only_when_hidden && in_view) return;
    v.top_row = last + 1 > rows ? last + 1 - rows : 0;
}

} // namespace

// A new line always scrolls to the bottom, while a changed line scrolls only if the last row is
// hidden; both clear the selection.
void StatusViewSink::line_added(std::size_t, const std::string&) {
    status_view.row_count = status_line_count();
    scroll_last_into_view(false);
    status_view.selected = -1;
    changed();
}

void StatusViewSink::line_changed(std::size_t, const std::string&) {
    status_view.row_count = status_line_count();
    scroll_last_into_view(true);
    status_view.selected = -1;
    changed();
}

void StatusViewSink::lines_dropped(std::size_t count) {
    auto& v = status_view;
    v.row_count = status_line_count();
    // Lines leave from the front, so top_row moves up by count, stopping at 0. With top_row 5 and
    // count 8 it becomes 0.
    v.top_row = v.top_row > count ? v.top_row - count : 0;
    changed();
}

void init_status_view() {
    if (sink_attached) remove_status_sink(&view_sink);
    sink_attached = false;
    // The reset also clears the changed hook; status_view_create saves and restores it.
    status_view = StatusViewState{};
}

void shutdown_status_view() {
    init_status_view();
}

void status_view_create() {
    auto* view_changed = status_view.changed;
    init_status_view();
    status_view.changed = view_changed;
    status_view.row_count = status_line_count();
    add_status_sink(&view_sink);
    sink_attached = true;
    // The index is the one each register_color call below passes. An unknown index returns without
    // calling changed.
    auto setter = [](std::int32_t index, Colour fg, Colour bg) {
        auto& v = status_view;
        switch (index) {
        case 0:
            v.command_colour = fg;
            break;
        case 1:
            v.response_colour = fg;
            break;
        case 2:
            v.list_background = bg;
            break;
        case 3:
            v.selected_text_colour = fg;
            v.selected_background = bg;
            break;
        case 4:
            v.edit_text = fg;
            v.edit_background = bg;
            break;
        case 5:
            v.status_bar_text = fg;
            v.status_bar_background = bg;
            break;
        default:
            return;
        }
        changed();
    };
    const auto& v = status_view;
    register_color(setter, "Status Window - Dialog Commands", v.command_colour, v.list_background, 0,
                   kForegroundOnly);
    register_color(setter, "Status Window - Dialog Responses", v.response_colour, v.list_background, 1,
                   kForegroundOnly);
    // The background entry passes response_colour only to fill the foreground argument;
    // kBackgroundOnly means the setter reads only bg for index 2.
    register_color(setter, "Status Window - Dialog Background", v.response_colour, v.list_background, 2,
                   kBackgroundOnly);
    register_color(setter, "Status Window - Dialog Selected", v.selected_text_colour, v.selected_background,
                   3, kBothColours);
    register_color(setter, "Status Window - Commandbox Text", v.edit_text, v.edit_background, 4,
                   kBothColours);
    register_color(setter, "Status Window - Status Bar", v.status_bar_text, v.status_bar_background, 5,
                   kBothColours);
}

void status_view_destroy() {
    if (sink_attached) remove_status_sink(&view_sink);
    sink_attached = false;
}

void status_view_resize(int list_width_px, int char_width_px, int list_height_px, int row_height_px) {
    auto& v = status_view;
    // With a 802 px list and 8 px characters the width is (800 / 8) - 1 = 99 characters. A
    // character width of 0 or less gives 0. With a 300 px list and 16 px rows, visible_rows is 18,
    // and never less than 1.
    v.line_width = char_width_px > 0 ? std::max(0, (list_width_px - 2) / char_width_px - 1) : 0;
    v.visible_rows =
        row_height_px > 0 ? static_cast<std::size_t>(std::max(1, list_height_px / row_height_px)) : 1;
    scroll_last_into_view(true);
    changed();
}

std::string status_view_row_text(std::size_t row) {
    const std::size_t width = static_cast<std::size_t>(std::max(0, status_view.line_width));
    // Rows past the store's end still render as blanks of the full width, so the list area is
    // cleared.
    if (row >= status_line_count()) return std::string(width, ' ');
    return Pad(status_line(row), width);
}

void status_view_scroll_to(std::size_t top_row) {
    auto& v = status_view;
    const std::size_t rows = std::max<std::size_t>(1, v.visible_rows);
    // With row_count 10 and 4 visible rows, max_top is 6, so a request for 9 scrolls to 6.
    const std::size_t max_top = v.row_count > rows ? v.row_count - rows : 0;
    v.top_row = std::min(top_row, max_top);
    changed();
}

// "ab\x01cd" gives {0, "ab"} in the response colour and {2, "cd "} in the command colour. The text
// before the marker is dropped when the line starts with byte 1, 2 or 3. A selected row uses the
// selected text colour for both parts, and an empty line gives no segments.
std::vector<StatusSegment> status_view_segments(const std::string& line, bool selected_row) {
    const auto& v = status_view;
    std::vector<StatusSegment> out;
    if (line.empty()) return out;
    const Colour first = selected_row ? v.selected_text_colour : v.response_colour;
    const std::size_t p = line.find('\x01');
    if (p == std::string::npos) {
        out.push_back({0, line, first});
        return out;
    }
    const unsigned char lead = static_cast<unsigned char>(line[0]);
    if (lead != 1 && lead != 2 && lead != 3 && p > 0) out.push_back({0, line.substr(0, p), first});
    const Colour second = selected_row ? v.selected_text_colour : v.command_colour;
    out.push_back({p, line.substr(p + 1) + " ", second});
    return out;
}

bool status_key_entry(char key) {
    // The key-entry box of both programs; it consumes the ESC that requests an abort.
    char k = key;
    status_window_key_press(k);
    // status_window_key_press clears k to 0 when it consumes the key, so true means a non-zero key
    // was taken, such as the ESC that requests an abort.
    return key != 0 && k == 0;
}

bool exception_is_shown(const std::exception& e) {
    // Only RunEnding exceptions go unshown; every other exception is shown.
    return dynamic_cast<const RunEnding*>(&e) == nullptr;
}

} // namespace shell
