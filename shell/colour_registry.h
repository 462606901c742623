// Colour items: every window whose colours the user may change registers named items here. Their
// colours are kept as the Windows colour values that the desktop file stores (0x00BBGGRR; system
// colours have the high byte 0xFF) and are converted only where a view paints them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

using Colour = std::uint32_t;

// System colours a view resolves itself (only the ones the windows use as their defaults).
inline constexpr Colour clWindow = 0xFF000005;
inline constexpr Colour clWindowText = 0xFF000008;
inline constexpr Colour clHighlight = 0xFF00000D;
inline constexpr Colour clHighlightText = 0xFF00000E;
inline constexpr Colour clBtnFace = 0xFF00000F;
inline constexpr Colour clGrayText = 0xFF000011;
inline constexpr Colour clNavy = 0x800000;
inline constexpr Colour clMaroon = 0x000080;
inline constexpr Colour clBlack = 0x000000;

// The 4 x 4 grid of the colour dialog, index 0..15.
extern const Colour kColourPalette[16];

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
// What a stored value looks like on screen (system colours by fixed light-theme values).
Rgb colour_to_rgb(Colour c);

// Applies a pair to the owning window: (the owner's index, foreground, background).
using ColourSetter = std::function<void(std::int32_t index, Colour foreground, Colour background)>;

enum ColourKind : std::uint8_t { kForegroundOnly = 0, kBackgroundOnly = 1, kBothColours = 2 };

class TColorInfo {
public:
    ColourSetter setter;
    Colour foreground = 0;
    Colour background = 0;
    Colour default_foreground = 0;
    Colour default_background = 0;
    Colour applied_foreground = 0; // last applied and confirmed: Cancel goes back to it
    Colour applied_background = 0;
    std::int32_t index = 0;
    std::uint8_t kind = kBothColours;
};

// The dialog's state beside the list.
struct ColourDialogState {
    int selected_row = -1;
    bool foreground_enabled = true; // the grid's foreground part (left button)
    bool background_enabled = true; // its background part (right button)
    int foreground_index = -1;      // -1: the item's default
    int background_index = -1;
    bool foreground_default_enabled = true; // "Use Defaults For:" boxes
    bool background_default_enabled = true;
    bool foreground_default_checked = false;
    bool background_default_checked = false;
    std::string error_label; // shown while hint_timer_ms is not 0
    bool error_label_visible = false;
    std::uint32_t hint_timer_ms = 0; // 1500 while the hint shows
    Colour sample_foreground = clWindowText;
    Colour sample_background = clBtnFace;
    int column_count = 0;
};

struct ColourRegistryState {
    bool list_exists = false; // created by the dialog's creation
    std::vector<std::pair<std::string, TColorInfo>> items;
    bool colours_changed = false;
    bool grid_quiet = false;     // the program is setting the grid
    bool checkbox_quiet = false; // a default box is being handled
    ColourDialogState dialog;
};
extern ColourRegistryState colour_registry;

void init_colour_registry(); // no list, flags cleared
void shutdown_colour_registry();

// The dialog's FormCreate / FormDestroy.
void create_colour_item_list();
void free_colour_item_list();

// Key of an item side in section COLORS: blanks become "_", then HexW(index) and 'F' or 'B'.
std::string colour_key(const std::string& name, std::uint16_t index, char side);

// Without the list the registration is dropped (with 50 beeps). A stored pair that differs from the
// defaults is applied at once.
void register_color(ColourSetter setter, const std::string& name, Colour default_foreground,
                    Colour default_background, std::uint16_t index, std::uint8_t kind);
void save_colors(const std::string& desktop_file);
void load_colors(const std::string& desktop_file);
Colour read_color(const std::string& desktop_file, const std::string& key, Colour default_value);

// -1 when the colour is the default for that side, else its palette index (searched from 15 down),
// or -1 when it is not in the palette.
int colour_grid_index(Colour colour, Colour default_colour);

// The dialog, driven by its view.
void colour_dialog_show(int list_width_px, int char_width_px);
void colour_dialog_resize(int list_width_px, int char_width_px);
std::string colour_dialog_row_text(int row);
void colour_dialog_select(int row);
// A click on grid cell `palette_index`: left sets the foreground, right the background.
void colour_dialog_grid_click(int palette_index, bool left_button);
void colour_dialog_grid_change();
void colour_dialog_foreground_default_click(bool checked);
void colour_dialog_background_default_click(bool checked);
void colour_dialog_hint_timer();
void colour_dialog_ok();
void colour_dialog_cancel();

} // namespace shell
