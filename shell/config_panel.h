// The configuration panel ("Configuration") without its view: the captions of its labels, which the
// engine writes whenever the set-up they show changes, and the device CRC text.
#pragma once

#include <array>
#include <string>

#include "shell/colour_registry.h"

namespace shell {

struct ConfigPanelState {
    bool exists = false;
    std::string prg_file_name = "Module = none";         // Windows_Prg_File_name
    std::string srec_file_name = "Object File = none";   // Windows_Srec_File_Name
    std::string module_base = "Base = ";                 // Windows_Module_Base
    std::string serial_file_name = "Serial File = none"; // Windows_Serial_File_Name
    std::string next_serial = "Next Serial  = ";         // Windows_Next_Serial
    std::array<std::string, 6> comments{};               // CommentLabel1..6
    std::string checksum_name = "Device CRC = ";
    std::string checksum_value = "Uncalculated (Use SC Command)";
    Colour text_colour = clWindowText; // the value labels
    Colour background = clWindow;
    void (*changed)() = nullptr; // the view repaints
};
extern ConfigPanelState config_panel;

void init_config_panel();
void shutdown_config_panel();

// FormCreate: the first line names the algorithm files by the extension of their mask ("*.12P" gives
// "12P File ="); registers "Prog Status Window - Text".
void config_panel_create(const std::string& algorithm_file_mask);
void config_panel_destroy();

// A label by its form name (the engine also calls the object-file label "Windows_Object_File_Name").
// False for a name the panel does not have. Nothing happens before the panel exists.
bool set_config_panel_label(const std::string& label, const std::string& text);
std::string config_panel_label(const std::string& label);

void set_device_checksum_text(const std::string& text);
std::string get_device_checksum_text();

} // namespace shell
