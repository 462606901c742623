// The connection manager: the modal window in which the user chooses the interface family, the port,
// the BDM speed, the bus frequency, the reset delay and the pod's power options. Shown at start when
// the settings ask for it and again whenever the link is lost. The model holds every rule; the Qt view
// (link/qt) shows its fields and reports the user's actions.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/link_hooks.h"

namespace targetlink {

// Modal results.
inline constexpr int CM_CONNECT = 1;
inline constexpr int CM_CLOSED = 2;
inline constexpr int CM_ABORT = 3;

inline constexpr const char* kStartNotice =
    "You have selected to display this dialog on startup. Specify communications parameters and click OK.";
inline constexpr const char* kLostNotice =
    "Can't communicate with the target processor! Target processor may be "
    "secure, unpowered, or not properly connected.";

// Shown while the link re-test after an algorithm load reopens the port.
inline constexpr const char* kSpeedNotice = "Lost communication - PCI_DELAY BDM Speed probably set too fast.";

struct ConnectionManager {
    bool exists = false; // the form was created (the port table fills its list only then)
    bool on_screen = false;
    int modal_result = 0; // 0 while no button has closed it
    // The parallel-port dialog's OK ends the program: the view closes the manager as a plain close.
    bool closing = false;
    bool dialog_first_show = true;

    std::string error_label = "Can't communicate with the target processor! Please check your connections "
                              "between the cable and the target and  make sure the target has power. ";
    std::vector<std::string> interface_items; // DebugInterfaceType
    int interface_position = -1;
    std::string cpu_label = "HC12/HCS12 - Autodetect Device Type";
    int port_position = -1; // PCPort (its items are the port hub's port_list_items)
    bool port_list_visible = true;
    std::string hint; // PortValueInterfaceLabel
    bool hint_visible = false;
    bool faq_visible = false;
    bool demo_labels_visible = false;
    std::string button4 = "Add LPT Port";

    // The hidden speed list: only its selection matters (written into the frequency settings).
    std::vector<std::string> speed_items; // ComboBox_pci_delay
    int speed_position = -1;
    bool speed_list_enabled = false;
    std::string speed_label2 = "BDM_SPEED = ";
    bool bdm_speed_enabled = true; // HC12BDMSpeed and HC12_Io_delay_cnt
    int bdm_speed = 0;             // 0 autodetect, 1 use IO_DELAY_CNT
    std::string io_delay;          // HC12_Io_delay_cnt (the visible field)
    std::string io_delay_hidden;   // edit_io_delay_cnt
    int mcu_freq_choice = 0;
    std::string mcu_freq;
    bool reset_delay_checked = false;
    std::string reset_delay = "0";
    bool relay = true;
    bool relay_enabled = true;
    bool power_off_on_exit = false;
    int voltage_position = 0; // 0 5V, 1 3V, 2 2V, -1 none
    bool voltage_enabled = true;
    bool power_fields_enabled = true;
    std::string power_up;
    std::string power_down;
    bool show_at_start = true; // Show_the_dialog_checkbox
};

ConnectionManager& connection_manager();

// The manager's notice is `text` for the life of this object; its own comes back after.
class ConnectionNotice {
public:
    explicit ConnectionNotice(std::string text);
    ~ConnectionNotice();
    ConnectionNotice(const ConnectionNotice&) = delete;
    ConnectionNotice& operator=(const ConnectionNotice&) = delete;

private:
    std::string old_;
};

// What the dialog needs of the layers above the link: the engine's bus frequency and the two address
// dialogs; the program installs them (tests set their own).
struct ConnectionManagerHooks {
    bool* bus_frequency_given = nullptr;
    std::uint32_t* bus_frequency_hz = nullptr;
    std::function<void()> show_lpt_address_dialog;
    std::function<void()> show_ip_address_dialog;
};
ConnectionManagerHooks& connection_manager_hooks();

// Shows the dialog modally (the model has run FormShow; it runs FormClose after) and returns the modal
// result once the user closed it. The view writes its fields back into the model before it returns.
class ConnectionDialogView {
public:
    virtual ~ConnectionDialogView() = default;
    virtual int run_modal(ConnectionManager& cm) = 0;
};
void set_connection_dialog_view(ConnectionDialogView* view);

void init_connection_manager();
void shutdown_connection_manager();

// FormCreate (makes the form exist).
void cm_form_create();
void cm_form_show();
void cm_form_close();
void refresh_port_list();
void update_port_list_display();
void update_speed_controls(int selection, int port);
void update_power_controls();
void cm_interface_change(int position);
void cm_port_change(int position);
void cm_speed_change(int position);
void cm_button4_click();
void select_cpu_type(const std::string& name);

int show_connection_dialog();
// false when the user ended the program from it (Abort or closed); the program then ends.
bool show_connection_dialog_at_start();
// The port the last Connect chose (0: none). The link's recovery reopens this one.
std::uint16_t connection_dialog_chosen_port();
// A lost link: the manager is shown; Connect retries on the chosen port, Abort or a close end the
// program. New parallel-port addresses given from it during a command end that command first.
RecoveryChoice connection_manager_link_lost();

} // namespace targetlink
