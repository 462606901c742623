/*
 * Models the pick list that is shown after each command and the modal pick window, both as
 * PickListModel values in the global pick_lists, with the views reached only through PickView. The
 * rows are fetched from the caller's callback into items when a list is filled. Selection is
 * 0-based, while every callback gets 1-based row numbers. Header rows, known only through
 * is_header, are stepped over by moves and typing and are never run. Typed letters select by one
 * or two leading characters, tracked in hot_key_text. Running a row asks the callback again for
 * its enabled flag through the shared pick_item_enabled before it executes or refuses.
 */
#include "shell/pick_list.h"

#include <algorithm>

#include "shell/strings.h"

namespace shell {

PickListState pick_lists;

namespace {

// The enabled flag is ignored here; it is asked for again when a row is drawn or run. Example: an
// empty text becomes ".." and "A" becomes "A..".
std::string fetch(const PickGetItem& get_item, std::uint16_t row) {
    std::string text;
    bool enabled = true;
    if (get_item) get_item(row, text, enabled);
    // A row the callback leaves short still shows something to point at.
    if (Trim(text).size() < 2) text += "..";
    return text;
}

// The row is trimmed and upper-cased, so typed letters match whatever their case and leading
// blanks. Headers never match.
bool row_starts_with(const PickListModel& m, int row, const std::string& prefix) {
    if (pick_row_is_header(m, row)) return false;
    const std::string t = UpCaseStr(Trim(m.items[static_cast<std::size_t>(row)]));
    return t.compare(0, prefix.size(), prefix) == 0;
}

void refresh(PickListModel& m) {
    // Without a view, model changes are only stored.
    if (m.view) m.view->refresh();
}

// The command row nearest to `row` going `step` (1 or -1) from it, row itself when it is one; -1 when
// there is none that way.
int command_row_from(const PickListModel& m, int row, int step) {
    for (int r = row; r >= 0 && r < static_cast<int>(m.items.size()); r += step)
        if (!pick_row_is_header(m, r)) return r;
    return -1;
}

// The command row nearest to `row` going `step`, else the other way; row itself when the list holds
// nothing but headers.
int nearest_command_row(const PickListModel& m, int row, int step) {
    int r = command_row_from(m, row, step);
    if (r < 0) r = command_row_from(m, row, -step);
    return r < 0 ? row : r;
}

} // namespace

bool pick_row_is_header(const PickListModel& m, int row) {
    // The callback takes 1-based rows. Without a callback, or for a negative row, nothing counts
    // as a header.
    return row >= 0 && m.is_header && m.is_header(static_cast<std::uint16_t>(row + 1));
}

void pick_move_selection(PickListModel& m, int delta) {
    if (m.items.empty()) return;
    const int last = static_cast<int>(m.items.size()) - 1;
    // With nothing selected, any move starts at row 0. Example: 5 rows, row 3 selected, delta 10:
    // clamped to row 4, then the nearest command row going down, else going up.
    const int to = std::clamp(m.selected < 0 ? 0 : m.selected + delta, 0, last);
    // A delta of 0 searches downward first.
    m.selected = nearest_command_row(m, to, delta < 0 ? -1 : 1);
    refresh(m);
}

bool pick_click_row(PickListModel& m, int row) {
    if (row < 0 || row >= static_cast<int>(m.items.size())) return false;
    if (!pick_row_is_header(m, row)) m.selected = row;
    refresh(m);
    // A click on a header returns false because the selection stays where it was.
    return m.selected == row;
}

void init_pick_lists() {
    pick_lists = PickListState{};
}

void shutdown_pick_lists() {
    pick_lists = PickListState{};
}

void pick_model_create(PickListModel& m) {
    PickView* view = m.view;
    // Resets every field but the view pointer, which the view may set before it creates the model.
    m = PickListModel{};
    m.view = view;
    m.exists = true;
}

void pick_model_destroy(PickListModel& m) {
    m.items.clear();
    m.exists = false;
    m.view = nullptr;
}

void pick_model_resize(PickListModel& m, int list_width_px, int char_width_px) {
    // Example: a 202-pixel list with 8-pixel characters gives (202 - 2) / 8 = 25 columns. A
    // character width of zero or less gives 0 columns.
    m.column_count = char_width_px > 0 ? std::max(0, (list_width_px - 2) / char_width_px) : 0;
}

void pick_model_shown(PickListModel& m) {
    // Two blanks mean that no first letter is pending.
    m.hot_key_text = "  ";
    if (m.view) m.view->focus_list();
}

std::string pick_row_text(const PickListModel& m, int row) {
    const std::size_t cols = static_cast<std::size_t>(std::max(0, m.column_count));
    if (row < 0 || row >= static_cast<int>(m.items.size())) return std::string(cols, ' ');
    return Pad(m.items[static_cast<std::size_t>(row)], cols);
}

bool pick_row_protected(PickListModel& m, int row) {
    if (row < 0 || row >= static_cast<int>(m.items.size()) || !m.get_item) return false;
    // Reset before each call because the callback only ever clears it.
    pick_lists.pick_item_enabled = true;
    std::string text;
    m.get_item(static_cast<std::uint16_t>(row + 1), text, pick_lists.pick_item_enabled);
    return !pick_lists.pick_item_enabled;
}

void pick_typed_char(PickListModel& m, char c) {
    if (m.items.empty() || static_cast<unsigned char>(c) < 32) return;
    const char upper = UpCaseChar(c);
    const int rows = static_cast<int>(m.items.size());
    // A pending "R_" plus a typed "E" looks for a row starting with "RE". On a match, the pair is
    // stored without "_", so the next letter starts a new search.
    if (m.hot_key_text.size() == 2 && m.hot_key_text[1] == '_') {
        const std::string pair{m.hot_key_text[0], upper};
        for (int r = 0; r < rows; ++r) {
            if (row_starts_with(m, r, pair)) {
                m.selected = r;
                m.hot_key_text = pair;
                refresh(m);
                return;
            }
        }
    }
    // Reached when no pair is pending or the pair matched nothing: the letter starts a new search
    // by first letter alone.
    char first = ' ';
    for (int r = 0; r < rows; ++r) {
        if (row_starts_with(m, r, std::string(1, upper))) {
            m.selected = r;
            first = upper;
            break;
        }
    }
    if (first == ' ') m.selected = -1; // what was typed is no row of the list
    // After a match, the letter plus "_" waits for a second letter. Otherwise no letter is
    // pending.
    m.hot_key_text = first != ' ' ? std::string{first, '_'} : std::string("  ");
    refresh(m);
}

void show_pick_list(const std::string& title, PickGetItem get_item, PickExecute execute, std::uint16_t count,
                    std::uint16_t& selected, PickIsHeader is_header, PickRefuse refuse) {
    PickListModel& m = pick_lists.pick_list;
    m.caption = title;
    m.get_item = std::move(get_item);
    m.execute = std::move(execute);
    m.is_header = std::move(is_header);
    m.refuse = std::move(refuse);
    m.items.clear();
    for (std::uint16_t row = 1; row <= count; ++row)
        m.items.push_back(fetch(m.get_item, row));
    // The incoming selection is 1-based. Out of range, the list opens on its first row, or on none
    // when it is empty. `selected` itself is not written back.
    m.selected = (selected >= 1 && selected <= count) ? selected - 1 : (m.items.empty() ? -1 : 0);
    // A command that is no longer listed finds a header (after a lost link, a reset): the list opens on
    // the command row nearest to it.
    if (m.selected >= 0) m.selected = nearest_command_row(m, m.selected, 1);
    // The pick list has no Cancel button; only the modal pick window shows one.
    m.cancel_visible = false;
    if (m.visible) {
        refresh(m);
    } else {
        // Marked visible before the refresh, so the view draws the new rows before it is shown.
        m.visible = true;
        refresh(m);
        if (m.view) m.view->make_visible();
    }
}

void pick_list_run_selected() {
    PickListModel& m = pick_lists.pick_list;
    // No row chosen (letters that match none) or a title of the rows below it: nothing to run.
    const bool chosen = m.selected >= 0 && m.selected < static_cast<int>(m.items.size());
    if (!chosen || pick_row_is_header(m, m.selected)) {
        if (m.view) m.view->focus_list();
        return;
    }
    const auto row = static_cast<std::uint16_t>(m.selected + 1);
    // The enabled state is asked for at run time, not taken from when the rows were fetched, so a
    // row that became greyed since is refused.
    pick_lists.pick_item_enabled = true;
    std::string text;
    if (m.get_item) m.get_item(row, text, pick_lists.pick_item_enabled);
    if (pick_lists.pick_item_enabled) {
        if (m.execute) m.execute(row);
        return;
    }
    if (m.refuse) m.refuse();
    if (m.view) m.view->focus_list();
}

void pick_list_key(char key) {
    if (key == '\r' || key == '\n')
        pick_list_run_selected();
    else
        pick_typed_char(pick_lists.pick_list, key);
}

void set_pick_list_enabled(bool enabled) {
    pick_lists.pick_list.list_enabled = enabled;
    refresh(pick_lists.pick_list);
}

PickWindowGeometry pick_window_geometry(std::uint32_t count, int widest_text_px, int row_height_px,
                                        int screen_width, int screen_height, int window_top) {
    // At least 277 pixels wide, or the widest text plus 12.
    std::int64_t w = std::max<std::int64_t>(277, static_cast<std::int64_t>(widest_text_px) + 12);
    const std::int64_t rows_px = static_cast<std::int64_t>(count) * row_height_px;
    std::int64_t h;
    // Example: screen height 768, top 100, 40 rows of 15 pixels: 100 + 600 + 95 = 795 > 718, so
    // the height is max(200, 618) = 618 and the width grows for a scroll bar. With 20 rows, 495
    // fits and the height is 395.
    if (window_top + rows_px + 95 > static_cast<std::int64_t>(screen_height) - 50) {
        h = std::max<std::int64_t>(200, static_cast<std::int64_t>(screen_height) - 50 - window_top);
        w += 35; // the scroll bar
    } else {
        h = std::max<std::int64_t>(200, rows_px + 95);
    }
    PickWindowGeometry g;
    // Example: w = 277 on a 1024-pixel screen gives 302. When the screen is no wider than w + 50,
    // the width becomes the screen width minus 35.
    g.width = static_cast<int>(screen_width - 50 > w ? w + 25 : screen_width - 35);
    // The 64-bit height is capped so that a huge row count cannot overflow int.
    g.height = static_cast<int>(std::min<std::int64_t>(h, 0x7FFFFFFF));
    return g;
}

void pick_window_select(PickGetItem get_item, std::uint32_t count, const std::string& title,
                        std::uint16_t& selected, const PickWindowRunner& run_modal) {
    PickListModel& m = pick_lists.pick_window;
    m.get_item = std::move(get_item);
    m.execute = nullptr;
    m.is_header = nullptr;
    m.caption = title;
    m.items.clear();
    // The rows are numbered 1..65535; more cannot be chosen.
    const std::uint32_t rows = std::min<std::uint32_t>(count, 0xFFFF);
    for (std::uint32_t row = 1; row <= rows; ++row)
        m.items.push_back(fetch(m.get_item, static_cast<std::uint16_t>(row)));
    // As with the pick list, an out-of-range choice opens on the first row.
    if (selected >= 1 && selected <= rows)
        m.selected = selected - 1;
    else
        m.selected = rows != 0 ? 0 : -1;
    m.hot_key_text = "  ";
    m.cancel_visible = true;
    // Without a runner, the call counts as cancelled.
    const bool ok = run_modal ? run_modal(m) : false;
    if (ok && m.selected >= 0 && m.selected < static_cast<int>(m.items.size())) {
        selected = static_cast<std::uint16_t>(m.selected + 1);
        pick_lists.pick_window_result = kPickWindowOk;
    } else {
        pick_lists.pick_window_result = kPickWindowCancelled;
    }
    // Between calls the window holds no rows.
    m.items.clear();
}

void set_pick_window_runner(PickWindowRunner runner) {
    pick_lists.pick_window_runner = std::move(runner);
}

void pick_window_select(PickGetItem get_item, std::uint32_t count, const std::string& title,
                        std::uint16_t& selected) {
    const PickWindowRunner runner = pick_lists.pick_window_runner; // a copy: the window may go meanwhile
    pick_window_select(std::move(get_item), count, title, selected, runner);
}

} // namespace shell
