/*
 * Keeps every named colour item with a setter that repaints its owner, and runs the colour dialog
 * over them. create_colour_item_list must run before register_color, which reads each pair from
 * section COLORS of the desktop file; save_colors and load_colors write or read all pairs in one
 * pass of the file. The dialog edits the working foreground and background and previews them
 * through the setter, while applied_foreground and applied_background keep the last confirmed
 * pair: Ok confirms the working pair and Cancel restores the confirmed one. grid_quiet and
 * checkbox_quiet make colour_dialog_grid_change return at once while the program sets the grid or
 * a default box is handled.
 */
#include "shell/colour_registry.h"

#include "platform/ini_file.h"

#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/ini_access.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace shell {

// Grid cell i shows kColourPalette[i]; the values are in the same 0x00BBGGRR form the desktop file
// stores, and no value appears twice.
const Colour kColourPalette[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                   0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                   0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

ColourRegistryState colour_registry;

namespace {

const char kColorsSection[] = "COLORS";
const char kSaveError[] = " Error writing colors to desktop file.";

// Gives a pointer into items, so it must not be held across an emplace_back; a row of -1 or past
// the end gives nullptr.
TColorInfo* selected_item() {
    const int row = colour_registry.dialog.selected_row;
    if (row < 0 || row >= static_cast<int>(colour_registry.items.size())) return nullptr;
    return &colour_registry.items[static_cast<std::size_t>(row)].second;
}

// An item registered without a setter is skipped silently.
void apply(TColorInfo& item, Colour fg, Colour bg) {
    if (item.setter) item.setter(item.index, fg, bg);
}

// A foreground-only item is sampled on clBtnFace; a background-only one gets both sides set to its
// background, so the sample shows no text. Without a selected item the sample is left as it was.
void update_sample() {
    auto& d = colour_registry.dialog;
    const TColorInfo* item = selected_item();
    if (!item) return;
    switch (item->kind) {
    case kForegroundOnly:
        d.sample_background = clBtnFace;
        d.sample_foreground = item->foreground;
        break;
    case kBackgroundOnly: // only the background shows
        d.sample_background = item->background;
        d.sample_foreground = item->background;
        break;
    default:
        d.sample_background = item->background;
        d.sample_foreground = item->foreground;
        break;
    }
}

// A "Use Defaults For:" box: checking it puts that side back to the item's default.
void default_box_click(bool foreground, bool checked) {
    // The box's state is stored first in every case; unchecking changes nothing else, and a click
    // during another box's handling (checkbox_quiet) or with no selection only records the box.
    auto& d = colour_registry.dialog;
    (foreground ? d.foreground_default_checked : d.background_default_checked) = checked;
    TColorInfo* item = selected_item();
    if (!checked || !item || colour_registry.checkbox_quiet) return;
    colour_registry.checkbox_quiet = true;
    if (foreground) {
        item->foreground = item->default_foreground;
        // -1 is the grid's mark for "the item's default", so no cell shows as picked.
        d.foreground_index = -1;
    } else {
        item->background = item->default_background;
        d.background_index = -1;
    }
    apply(*item, item->foreground, item->background);
    update_sample();
    // Set even when the default equals the colour the side already had.
    colour_registry.colours_changed = true;
    colour_registry.checkbox_quiet = false;
}

void error_box() {
    safe_message_dlg(kSaveError, mtError, mbOK, 0);
}

} // namespace

// A high byte of 0xFF marks a system colour whose low byte selects a fixed value: clBtnFace
// (0xFF00000F) gives {212, 208, 200}. Any other value splits as 0x00BBGGRR: clNavy (0x800000)
// gives r 0, g 0, b 128.
Rgb colour_to_rgb(Colour c) {
    if ((c >> 24) == 0xFF) {
        switch (c & 0xFF) {
        case 5:  // window
        case 14: // highlight text
            return {255, 255, 255};
        case 13: // highlight
            return {0, 0, 128};
        case 15: // button face
            return {212, 208, 200};
        case 17: // grey text
            return {128, 128, 128};
        default: // window text and the rest
            return {0, 0, 0};
        }
    }
    return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
            static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}

void init_colour_registry() {
    // Both reset leaves list_exists false, so later registrations are dropped until the list is
    // created.
    colour_registry = ColourRegistryState{};
}

void shutdown_colour_registry() {
    colour_registry = ColourRegistryState{};
}

void create_colour_item_list() {
    // Creating the list again drops every earlier registration.
    colour_registry.items.clear();
    colour_registry.list_exists = true;
}

void free_colour_item_list() {
    colour_registry.items.clear();
    colour_registry.list_exists = false;
}

// Only blanks are replaced and case is kept: "Prog Status Window - Text" becomes
// "Prog_Status_Window_-_Text" before HexW(index) and the side letter are appended; save_colors
// upper-cases the result.
std::string colour_key(const std::string& name, std::uint16_t index, char side) {
    std::string key = name;
    for (auto& c : key)
        if (c == ' ') c = '_';
    return key + HexW(index) + side;
}

// The default goes in as a signed 32-bit number and the result comes back as unsigned, so a system
// colour such as 0xFF00000F round-trips through its negative stored form.
Colour read_color(const std::string& desktop_file, const std::string& key, Colour default_value) {
    std::string k = Trim(key);
    for (auto& c : k)
        if (c == ' ') c = '_';
    // The file holds the value as a signed 32-bit number (system colours are negative).
    return static_cast<Colour>(
        GET_INI_INTEGER(desktop_file, kColorsSection, k, static_cast<std::int32_t>(default_value)));
}

void register_color(ColourSetter setter, const std::string& name, Colour default_foreground,
                    Colour default_background, std::uint16_t index, std::uint8_t kind) {
    // The setter is never called for a dropped registration.
    if (!colour_registry.list_exists) {
        for (int i = 0; i < 50; ++i)
            beep();
        return;
    }
    TColorInfo item;
    item.setter = std::move(setter);
    item.default_foreground = default_foreground;
    item.default_background = default_background;
    item.index = index;
    item.kind = kind;
    const std::string& desk = program_state.desktop_file_name;
    item.foreground = read_color(desk, colour_key(name, index, 'F'), default_foreground);
    item.background = read_color(desk, colour_key(name, index, 'B'), default_background);
    // An item read back at its defaults leaves the owner untouched; any other stored pair is
    // applied at once.
    if (item.foreground != default_foreground || item.background != default_background)
        apply(item, item.foreground, item.background);
    // The pair just read counts as confirmed, so Ok and Cancel compare against it.
    item.applied_foreground = item.foreground;
    item.applied_background = item.background;
    // Names are not checked for duplicates: registering one twice gives two rows with the same
    // keys.
    colour_registry.items.emplace_back(name, std::move(item));
}

// The existing file is loaded and updated, so its other sections stay; a failed load or a failed
// write shows one error box, a CommandException passes through and any other exception also ends
// in the error box.
void save_colors(const std::string& desktop_file) {
    // Every pair in one write of the file, so that a file that cannot be written is reported (once).
    try {
        platform::IniFile ini;
        bool ok = ini.load(ini_path(desktop_file));
        if (ok) {
            const std::string section = UpCaseStr(kColorsSection);
            for (const auto& [name, item] : colour_registry.items) {
                const auto index = static_cast<std::uint16_t>(item.index);
                // Stored as signed 32-bit numbers (system colours are negative).
                ini.set_int(section, UpCaseStr(colour_key(name, index, 'F')),
                            static_cast<std::int32_t>(item.foreground));
                ini.set_int(section, UpCaseStr(colour_key(name, index, 'B')),
                            static_cast<std::int32_t>(item.background));
            }
            // save_settings_file returns false when the write is refused, which also gives the
            // error box.
            ok = save_settings_file(ini);
        }
        if (!ok) error_box();
    } catch (const CommandException&) {
        throw;
    } catch (...) {
        error_box();
    }
}

void load_colors(const std::string& desktop_file) {
    // One read of the file; a file that cannot be read is reported once and changes nothing.
    try {
        platform::IniFile ini;
        // A file that cannot be loaded leaves every item as it was.
        if (!ini.load(ini_path(desktop_file))) {
            error_box();
            return;
        }
        // A key whose text ini_text_to_int does not take keeps the item's current colour.
        auto stored = [&ini](const std::string& key, Colour current) {
            std::int32_t value = 0;
            if (!ini_text_to_int(ini.get_string(kColorsSection, key, ""), value)) return current;
            return static_cast<Colour>(value);
        };
        for (auto& [name, item] : colour_registry.items) {
            const auto index = static_cast<std::uint16_t>(item.index);
            item.foreground = stored(colour_key(name, index, 'F'), item.foreground);
            item.background = stored(colour_key(name, index, 'B'), item.background);
            // Only items whose colours differ from the confirmed pair are applied again; every
            // item's read pair then becomes the confirmed one.
            if (item.foreground != item.applied_foreground || item.background != item.applied_background)
                apply(item, item.foreground, item.background);
            item.applied_foreground = item.foreground;
            item.applied_background = item.background;
        }
    } catch (const CommandException&) {
        throw;
    } catch (...) {
        error_box();
    }
}

// The default test comes first: 0x0000FF with default clWindowText gives 9, while clWindowText
// itself gives -1; a colour outside the grid also gives -1, the same as the default.
int colour_grid_index(Colour colour, Colour default_colour) {
    if (colour == default_colour) return -1;
    for (int i = 15; i >= 0; --i)
        if (kColourPalette[i] == colour) return i;
    return -1;
}

// With an empty list selected_row is 0 but no item is selected, so the dialog shows no item state.
void colour_dialog_show(int list_width_px, int char_width_px) {
    colour_registry.colours_changed = false;
    colour_dialog_resize(list_width_px, char_width_px);
    colour_registry.dialog.selected_row = 0;
    if (!colour_registry.items.empty()) colour_dialog_select(0);
}

void colour_dialog_resize(int list_width_px, int char_width_px) {
    // Example: a 162 px list with 8 px characters gives (160) / 8 - 1 = 19 columns; a character
    // width of 0 or less gives 0, and a narrow list can give a negative count, which row text
    // treats as 0.
    colour_registry.dialog.column_count = char_width_px > 0 ? (list_width_px - 2) / char_width_px - 1 : 0;
}

std::string colour_dialog_row_text(int row) {
    const int cols = colour_registry.dialog.column_count > 0 ? colour_registry.dialog.column_count : 0;
    if (row < 0 || row >= static_cast<int>(colour_registry.items.size()))
        return std::string(static_cast<std::size_t>(cols), ' ');
    return Pad(colour_registry.items[static_cast<std::size_t>(row)].first, static_cast<std::size_t>(cols));
}

void colour_dialog_select(int row) {
    auto& d = colour_registry.dialog;
    // The row is stored even when invalid, in which case the rest is skipped and the previous
    // enable and check states stay.
    d.selected_row = row;
    TColorInfo* item = selected_item();
    if (!item) return;
    // A side the item's kind does not use loses both its grid part and its default box, and that
    // box is unchecked.
    d.foreground_enabled = item->kind != kBackgroundOnly;
    d.background_enabled = item->kind != kForegroundOnly;
    d.foreground_default_enabled = d.foreground_enabled;
    d.background_default_enabled = d.background_enabled;
    if (!d.foreground_enabled) d.foreground_default_checked = false;
    if (!d.background_enabled) d.background_default_checked = false;
    // Without grid_quiet, a colour_dialog_grid_change reached while the indices are set would act
    // on half-set indices.
    colour_registry.grid_quiet = true;
    d.foreground_index = colour_grid_index(item->foreground, item->default_foreground);
    d.background_index = colour_grid_index(item->background, item->default_background);
    colour_registry.grid_quiet = false;
    // Choosing a row is no change of its own; it is one only when the item could not keep its colours
    // (a stored colour outside the grid goes back to the default).
    const bool changed_before = colour_registry.colours_changed;
    const Colour fg = item->foreground, bg = item->background;
    // Run directly to resolve the row: a colour outside the grid was given index -1 and is
    // replaced here by the default, e.g. a stored clGrayText foreground with default clWindowText
    // becomes clWindowText.
    colour_dialog_grid_change();
    colour_registry.colours_changed = changed_before || fg != item->foreground || bg != item->background;
}

void colour_dialog_grid_click(int palette_index, bool left_button) {
    auto& d = colour_registry.dialog;
    // A cell index outside 0..15 is ignored without a hint.
    if (palette_index < 0 || palette_index > 15) return;
    if (left_button && !d.foreground_enabled) {
        beep();
        d.error_label = "Use the RIGHT mouse button to set the BACKGROUND Color";
        d.error_label_visible = true;
        // The hint stays until colour_dialog_hint_timer clears it; the click changes no colour.
        d.hint_timer_ms = 1500;
        return;
    }
    if (!left_button && !d.background_enabled) {
        beep();
        d.error_label = "Use the LEFT mouse button to set the FOREGROUND Color";
        d.error_label_visible = true;
        d.hint_timer_ms = 1500;
        return;
    }
    if (left_button)
        d.foreground_index = palette_index;
    else
        d.background_index = palette_index;
    colour_dialog_grid_change();
}

void colour_dialog_grid_change() {
    if (colour_registry.grid_quiet || colour_registry.checkbox_quiet) return;
    auto& d = colour_registry.dialog;
    TColorInfo* item = selected_item();
    if (!item) return;
    // The window's own colour picked on the grid is its default: the default box stays checked.
    if (d.foreground_index >= 0 && kColourPalette[d.foreground_index] == item->default_foreground)
        d.foreground_index = -1;
    // As for the foreground: picking the default colour on the grid counts as picking the default.
    if (d.background_index >= 0 && kColourPalette[d.background_index] == item->default_background)
        d.background_index = -1;
    // Example: foreground_index 9 gives 0x0000FF; -1 gives default_foreground.
    const Colour fg = d.foreground_index < 0 ? item->default_foreground : kColourPalette[d.foreground_index];
    const Colour bg = d.background_index < 0 ? item->default_background : kColourPalette[d.background_index];
    // The owner previews the chosen pair before the item's working fields change.
    apply(*item, fg, bg);
    colour_registry.colours_changed = true;
    // Both sides take their new colour before either default box acts: a default box applies its
    // default beside the item's other colour, which must already be the new one.
    if (d.foreground_enabled && d.foreground_index >= 0)
        item->foreground = kColourPalette[d.foreground_index];
    if (d.background_enabled && d.background_index >= 0)
        item->background = kColourPalette[d.background_index];
    // Checking the box runs default_box_click, which resets that side to its default, applies the
    // pair again and refreshes the sample; unchecking only records the box.
    if (d.foreground_enabled) {
        d.foreground_default_checked = d.foreground_index < 0;
        colour_dialog_foreground_default_click(d.foreground_default_checked);
    } else {
        // A side the item does not use never keeps a checked default box.
        d.foreground_default_checked = false;
    }
    if (d.background_enabled) {
        d.background_default_checked = d.background_index < 0;
        colour_dialog_background_default_click(d.background_default_checked);
    } else {
        d.background_default_checked = false;
    }
    update_sample();
}

void colour_dialog_foreground_default_click(bool checked) {
    default_box_click(true, checked);
}

void colour_dialog_background_default_click(bool checked) {
    default_box_click(false, checked);
}

void colour_dialog_hint_timer() {
    // Clears the hint shown by colour_dialog_grid_click.
    colour_registry.dialog.hint_timer_ms = 0;
    colour_registry.dialog.error_label_visible = false;
}

// Each item whose working pair differs from the confirmed one is applied again and marks the
// dialog changed; then every working pair becomes the confirmed one.
void colour_dialog_ok() {
    for (auto& [name, item] : colour_registry.items) {
        if (item.foreground != item.applied_foreground || item.background != item.applied_background) {
            apply(item, item.foreground, item.background);
            colour_registry.colours_changed = true;
        }
        item.applied_foreground = item.foreground;
        item.applied_background = item.background;
    }
}

// Each changed item is given its confirmed pair through the setter and in its working fields; the
// changed flag is cleared even if nothing needed restoring.
void colour_dialog_cancel() {
    for (auto& [name, item] : colour_registry.items) {
        if (item.foreground != item.applied_foreground || item.background != item.applied_background) {
            apply(item, item.applied_foreground, item.applied_background);
            item.foreground = item.applied_foreground;
            item.background = item.applied_background;
        }
    }
    colour_registry.colours_changed = false;
}

} // namespace shell
