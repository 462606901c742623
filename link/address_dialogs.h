// The two port address dialogs opened from the connection manager: parallel-port slots LPT1-LPT5 given
// by I/O address, and the IP addresses of stand-alone programmers and trace pods with the network card
// to use. Both keep their data in the registry store; the port table picks it up at its next rescan.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace targetlink {

struct LptSlotFields {
    std::string label;
    bool use_hex = false;       // "Use Hex Address :" (else "Disabled")
    std::string address;        // four hexadecimal digits
    bool radios_enabled = true; // both radio buttons
    bool field_enabled = true;
};

struct LptAddressDialog {
    std::array<LptSlotFields, 6> slot; // 1..5
};
LptAddressDialog& lpt_address_dialog();

// FormShow: a full rescan, then the slots' fields.
void lpt_form_show();
// A radio button's click: "Disabled" (false) or "Use Hex Address :" (true).
void lpt_use_hex_click(int n, bool use_hex);
// OK: writes every slot, rescans and tells the program to end (the new addresses are read at the next
// start). Cancel stores nothing. While a command runs (the connection manager of a lost link) the end
// waits for the manager to close: end_command_for_new_addresses then ends the command first.
void lpt_ok();

inline constexpr const char* kNewAddressesNotice = "The new port addresses take effect at the next start.";

// OK was pressed while a command ran: the program is to end once that command has ended.
bool new_addresses_end_pending();
// Ends the running command as a cancel does ("Canceled by user.", the halt with code 1), the notice of
// the new addresses its last line; the program ends. Does not return.
[[noreturn]] void end_command_for_new_addresses();

struct IpAddressDialog {
    std::vector<std::string> ip_list; // IPComboBox
    int selected = -1;
    std::string ip_field;      // IPOvcPictureField
    std::string netcard_field; // NetworkCardPictureField1
};
IpAddressDialog& ip_address_dialog();

// The dialog's IP test: four decimal parts 0..255; a run of "." counts as one separator.
bool is_ip_address(const std::string& text);
void fill_user_ip_list();
void ip_form_show();
void ip_add_click();
void ip_remove_click();
// "Set Network Card to Use": stores the card and binds the UDP channel to it at once (empty: any local
// address; a card that cannot be bound: any local address too).
void ip_set_network_card_click();

void init_address_dialogs();

} // namespace targetlink
