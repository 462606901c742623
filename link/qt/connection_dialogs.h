// The Qt views of the connection manager and the two port address dialogs: thin windows over the
// models of link/connection_manager.h and link/address_dialogs.h.
#pragma once
#include <QDialog>
#include <functional>
#include <string>

#include "link/connection_manager.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace targetlink::qt {

// Opens one of our own help pages (a file name under the program folder); false when it could not.
using OpenHelpPage = std::function<bool(const std::string& page)>;

class ConnectionDialog : public QDialog, public ConnectionDialogView {
public:
    ConnectionDialog(QWidget* parent, OpenHelpPage open_help);
    int run_modal(ConnectionManager& cm) override;
    // The window's fields from the model, and back.
    void show_model();
    void take_fields();

private:
    void act(const std::function<void()>& change);
    void open_page(const std::string& page);
    OpenHelpPage open_help_;
    bool updating_ = false;
    QLabel *error_, *cpu_, *hint_, *demo_;
    QPushButton *faq_, *demo_link_;
    QComboBox *interface_, *port_, *voltage_;
    QPushButton *button4_, *refresh_, *connect_;
    QRadioButton *auto_speed_, *use_io_delay_, *auto_freq_, *given_freq_;
    QLineEdit *io_delay_, *mcu_freq_, *reset_delay_, *power_up_, *power_down_;
    QCheckBox *reset_check_, *relay_, *power_off_, *show_at_start_;
};

// The parallel-port address dialog (OK ends the program; see lpt_ok) and the IP address dialog.
void show_lpt_address_dialog(QWidget* parent);
void show_ip_address_dialog(QWidget* parent);

} // namespace targetlink::qt
