// What the interactive status window shows of the status model: rows padded to the line width, the
// rows in view (the last line is kept in view as output arrives), the colour split at the code 1
// mark, its six colour items, the key-entry box and the exception filter.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "shell/colour_registry.h"
#include "shell/status.h"

namespace shell {

struct StatusViewState {
    int line_width = 0;        // characters
    std::size_t row_count = 0; // follows the line store
    std::size_t top_row = 0;   // first row in view
    std::size_t visible_rows = 1;
    int selected = -1;
    Colour command_colour = clNavy;   // text after the code 1 mark
    Colour response_colour = clBlack; // text before it, and lines without one
    Colour selected_text_colour = clBlack;
    Colour list_background = clWindow;
    Colour selected_background = clWindow;
    Colour edit_text = clWindowText;
    Colour edit_background = clWindow;
    Colour status_bar_text = clNavy;
    Colour status_bar_background = clBtnFace;
    void (*changed)() = nullptr; // the view repaints
};
extern StatusViewState status_view;

// Attached to the status model while the window exists.
class StatusViewSink : public StatusSink {
public:
    void line_added(std::size_t index, const std::string& text) override;
    void line_changed(std::size_t index, const std::string& text) override;
    void lines_dropped(std::size_t count) override;
};

void init_status_view();
void shutdown_status_view();

// FormCreate's part: fresh colours, the six colour items registered, the sink attached.
void status_view_create();
void status_view_destroy();

// FormShow / FormResize: (list width - 2) div the width of "1" - 1; the rows that fit.
void status_view_resize(int list_width_px, int char_width_px, int list_height_px, int row_height_px);
// A row as the list asks for it: the stored line padded with blanks to the line width.
std::string status_view_row_text(std::size_t row);
// Scrolling by the user.
void status_view_scroll_to(std::size_t top_row);

// One piece of a drawn row: starting column, text and colour.
struct StatusSegment {
    std::size_t column = 0;
    std::string text;
    Colour colour = 0;
};
// The pieces of a line: without a code 1 the whole line in the response colour; with one at
// position p, the part before it (unless the line starts with code 1, 2 or 3) and then, from column p,
// the part after the mark and a blank in the command colour. The selected row uses the selected-text
// colour for both.
std::vector<StatusSegment> status_view_segments(const std::string& line, bool selected_row);

// The key-entry box: the key becomes the last key; ESC during a command requests the abort and is
// swallowed (true).
bool status_key_entry(char key);

// The exception filter: every exception is shown except the end of the program or of the script
// (RunEnding).
bool exception_is_shown(const std::exception& e);

} // namespace shell
