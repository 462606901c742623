/*
 * Keeps the configuration panel's captions in config_panel and routes writes by form label name to
 * their fields, calling the view's changed hook after each change. config_panel_create resets the
 * state but keeps that hook, builds the first caption from the algorithm file mask and registers
 * one colour item whose setter stores the pair. Writes made before the panel exists are accepted
 * and dropped.
 */
#include "shell/config_panel.h"

namespace shell {

ConfigPanelState config_panel;

namespace {

// Two form names share the object-file field; "CommentLabel1".."CommentLabel6" map to
// comments[0..5] ("CommentLabel3" gives comments[2]), while "CommentLabel7" or "CommentLabel10"
// give nullptr.
std::string* label_field(const std::string& label) {
    auto& p = config_panel;
    if (label == "Windows_Prg_File_name") return &p.prg_file_name;
    if (label == "Windows_Srec_File_Name" || label == "Windows_Object_File_Name") return &p.srec_file_name;
    if (label == "Windows_Module_Base") return &p.module_base;
    if (label == "Windows_Serial_File_Name") return &p.serial_file_name;
    if (label == "Windows_Next_Serial") return &p.next_serial;
    if (label == "Device_Checksum_Value_Label") return &p.checksum_value;
    if (label.size() == 13 && label.compare(0, 12, "CommentLabel") == 0 && label[12] >= '1' &&
        label[12] <= '6')
        return &p.comments[static_cast<std::size_t>(label[12] - '1')];
    return nullptr;
}

void changed() {
    // The view may not have installed a hook; then changes are only stored.
    if (config_panel.changed) config_panel.changed();
}

} // namespace

void init_config_panel() {
    config_panel = ConfigPanelState{};
}

void shutdown_config_panel() {
    config_panel = ConfigPanelState{};
}

void config_panel_create(const std::string& algorithm_file_mask) {
    // The reset would also clear the view's hook, so it is saved and put back.
    auto* view_changed = config_panel.changed;
    config_panel = ConfigPanelState{};
    config_panel.changed = view_changed;
    config_panel.exists = true;
    // "*.12P" gives "12P"; at most 3 characters are taken, so "*.S19X" gives "S19", and a mask
    // without "*." gives the caption " File =".
    const std::size_t star = algorithm_file_mask.find("*.");
    const std::string ext =
        star == std::string::npos ? std::string() : algorithm_file_mask.substr(star + 2, 3);
    config_panel.prg_file_name = ext + " File =";
    register_color(
        [](std::int32_t index, Colour fg, Colour bg) {
            // The item is registered with index 0, so only that index changes the panel.
            if (index != 0) return;
            config_panel.text_colour = fg;
            config_panel.background = bg;
            changed();
        },
        "Prog Status Window - Text", clWindowText, clWindow, 0, kBothColours);
    changed();
}

void config_panel_destroy() {
    // Only the flag is cleared: captions remain readable through config_panel_label, but later
    // writes are dropped.
    config_panel.exists = false;
}

bool set_config_panel_label(const std::string& label, const std::string& text) {
    std::string* field = label_field(label);
    if (!field) return false;
    // A known name before the panel exists still returns true, so the caller cannot tell that the
    // text was dropped.
    if (!config_panel.exists) return true;
    *field = text;
    changed();
    return true;
}

std::string config_panel_label(const std::string& label) {
    const std::string* field = label_field(label);
    // Reads the caption whether or not the panel exists; an unknown name gives an empty string.
    return field ? *field : std::string();
}

void set_device_checksum_text(const std::string& text) {
    if (!config_panel.exists) return;
    config_panel.checksum_value = text;
    changed();
}

// Without the panel the text is empty, although set_device_checksum_text keeps the last value.
std::string get_device_checksum_text() {
    return config_panel.exists ? config_panel.checksum_value : std::string();
}

} // namespace shell
