// The programming-function pick list and the generic pick window without their views: the rows a
// caller supplies through a callback, the typed-letters selection, running a row, and the pick
// window's size and result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace shell {

// Row text of a 1-based row; `enabled` is true on entry and cleared by the callback for a row that
// cannot be run (the window's pick_item_enabled).
using PickGetItem = std::function<void(std::uint16_t row, std::string& text, bool& enabled)>;
using PickExecute = std::function<void(std::uint16_t row)>;
// True for a group header row: never chosen by typing.
using PickIsHeader = std::function<bool(std::uint16_t row)>;
// Enter, OK or a double-click on a greyed command row: the caller says in its own words that it does
// not run.
using PickRefuse = std::function<void()>;

// What the model asks of its window.
class PickView {
public:
    virtual ~PickView() = default;
    virtual void refresh() {}      // rows, caption or selection changed
    virtual void make_visible() {} // show the window (it was hidden)
    virtual void focus_list() {}
};

struct PickListModel {
    bool exists = false;
    std::string caption = "Pick Window";
    PickGetItem get_item;
    PickExecute execute;
    PickIsHeader is_header;
    PickRefuse refuse;
    std::vector<std::string> items;
    int selected = -1;               // 0-based, -1: none
    int column_count = 0;            // characters across the list
    std::string hot_key_text = "  "; // pending first letter + "_", the last pair, or two blanks
    bool cancel_visible = false;
    bool visible = false;
    bool list_enabled = true;
    PickView* view = nullptr;
};

// Shows the pick window modally; true when it closed with OK.
using PickWindowRunner = std::function<bool(PickListModel&)>;

struct PickListState {
    PickListModel pick_list;   // TPickList1
    PickListModel pick_window; // TPickWIndow1
    bool pick_item_enabled = true;
    std::uint8_t pick_window_result = 99; // 24: a row was confirmed
    PickWindowRunner pick_window_runner;
};
extern PickListState pick_lists;

inline constexpr std::uint8_t kPickWindowOk = 24;
inline constexpr std::uint8_t kPickWindowCancelled = 99;

void init_pick_lists();
void shutdown_pick_lists();

// FormCreate / FormDestroy of either window.
void pick_model_create(PickListModel& m);
void pick_model_destroy(PickListModel& m);
// Characters across the list: (list width - 2) div the width of "1".
void pick_model_resize(PickListModel& m, int list_width_px, int char_width_px);
// FormShow: no pending letter, the label blank.
void pick_model_shown(PickListModel& m);
// The text of a 0-based row padded to the column count (rows beyond the list: blanks).
std::string pick_row_text(const PickListModel& m, int row);
// A row drawn as protected (greyed): the callback cleared its enabled flag.
bool pick_row_protected(PickListModel& m, int row);
// One typed character: selects rows only. A letter that matches no row leaves no row selected, so
// that Enter never runs a command other than the one typed.
void pick_typed_char(PickListModel& m, char c);
// A group header row (0-based): never selected, never run.
bool pick_row_is_header(const PickListModel& m, int row);
// The keys that move the selection (Up, Down, a page, Home, End: `delta` rows): it goes over the group
// headers to the nearest command row that way, else the other way.
void pick_move_selection(PickListModel& m, int delta);
// A click on a row (0-based): a command row becomes the selection, a header leaves it as it was. True
// when the clicked row is the selection.
bool pick_click_row(PickListModel& m, int row);

// Fills the pick list and shows it (the engine's menu after every command).
void show_pick_list(const std::string& title, PickGetItem get_item, PickExecute execute, std::uint16_t count,
                    std::uint16_t& selected, PickIsHeader is_header = nullptr, PickRefuse refuse = nullptr);
// Double-click, OK or Enter on the pick list: runs the selected row when it is enabled; with no row
// selected, or on a group header, nothing runs and nothing is said; a greyed row is refused. The focus
// goes back to the list.
void pick_list_run_selected();
// A key typed elsewhere and replayed in the pick list: Enter runs the selected row, a printable key
// selects by its letter.
void pick_list_key(char key);
void set_pick_list_enabled(bool enabled);

// The pick window's size for its rows (the caller measures the texts).
struct PickWindowGeometry {
    int width = 0;
    int height = 0;
};
PickWindowGeometry pick_window_geometry(std::uint32_t count, int widest_text_px, int row_height_px,
                                        int screen_width, int screen_height, int window_top);

// Shows the pick window modally through `run_modal` (true: closed with OK). pick_window_result is 24
// and `selected` the chosen 1-based row when a row was confirmed, else 99 and `selected` unchanged.
void pick_window_select(PickGetItem get_item, std::uint32_t count, const std::string& title,
                        std::uint16_t& selected, const PickWindowRunner& run_modal);
// The same through the runner the window installed (without a window: cancelled, result 99).
void set_pick_window_runner(PickWindowRunner runner);
void pick_window_select(PickGetItem get_item, std::uint32_t count, const std::string& title,
                        std::uint16_t& selected);

} // namespace shell
