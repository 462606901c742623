/*
 * Qt front ends for the connection manager, the parallel-port address form and the IP address
 * form, each showing a model struct kept outside the widgets. ConnectionDialog copies
 * ConnectionManager into its widgets in show_model and back in take_fields. Every user change runs
 * through act in the order take_fields, model function, show_model. updating_ stops the signals
 * raised while the widgets are refilled from calling the model again. run_modal shows the model,
 * sizes the window, runs it modally and takes the fields whatever the outcome. The two address
 * dialogs are built on the stack per call: they load their model first (lpt_form_show,
 * ip_form_show), then pass clicks to its functions.
 */
#include "link/qt/connection_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "link/address_dialogs.h"
#include "link/ports.h"
#include "shell/qt/qt_shell.h"

namespace targetlink::qt {

namespace {

using shell::qt::qs;

std::string str(const QString& s) {
    return s.toStdString();
}

// A link in the window: a flat button that looks like one (labels stay plain text).
QPushButton* link_button(const char* text, QWidget* parent, std::function<void()> click) {
    // A flat push button rather than a rich-text label, so it keeps plain text and still takes
    // clicks. The connection uses parent as context, so it ends when parent is destroyed.
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet("QPushButton { color: blue; text-decoration: underline; border: none; }"
                     "QPushButton:hover { background: yellow; }");
    QObject::connect(b, &QPushButton::clicked, parent, [click] { click(); });
    return b;
}

// Texts are shown as they stand, never as markup.
void plain_labels(QWidget* w) {
    // Reaches only the labels that exist at the call, which is why the builders call it after all
    // their widgets are made.
    for (QLabel* l : w->findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
}

// Any position outside the items, including -1, leaves no selection. Clearing and refilling emit
// currentIndexChanged, which the dialog's handlers ignore while updating_ is set.
void set_items(QComboBox* box, const std::vector<std::string>& items, int position) {
    box->clear();
    for (const auto& i : items)
        box->addItem(qs(i));
    box->setCurrentIndex(position >= 0 && position < box->count() ? position : -1);
}

} // namespace

// Builds every widget once; what they show comes only from show_model, and each handler is
// connected at the end.
ConnectionDialog::ConnectionDialog(QWidget* parent, OpenHelpPage open_help)
    : QDialog(parent), open_help_(std::move(open_help)) {
    setObjectName("connectiondialog2");
    setWindowTitle("Velkor Connection Manager");
    auto* top = new QVBoxLayout(this);
    // Always the size its contents ask for: the hint and the notice wrap and take the lines they need.
    top->setSizeConstraint(QLayout::SetFixedSize);
    // A notice across the top of the window; run_modal gives it the height its wrapped text needs.
    error_ = new QLabel(this);
    error_->setObjectName("error_label");
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    top->addWidget(error_);

    // Two columns under the notice, so that the window fits a screen of 800 x 600: the port, the CPU and
    // the reset on the left, the speeds on the right, the power below both.
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    top->addLayout(columns);

    auto* port_group = new QGroupBox("Connection port and Interface Type", this);
    auto* g = new QGridLayout(port_group);
    interface_ = new QComboBox(port_group);
    interface_->setObjectName("DebugInterfaceType");
    port_ = new QComboBox(port_group);
    port_->setObjectName("PCPort");
    button4_ = new QPushButton("Add LPT Port", port_group);
    button4_->setObjectName("Button4");
    refresh_ = new QPushButton("Refresh List", port_group);
    refresh_->setObjectName("Button5");
    hint_ = new QLabel(port_group);
    hint_->setObjectName("PortValueInterfaceLabel");
    hint_->setTextFormat(Qt::PlainText);
    hint_->setStyleSheet("color: maroon");
    // Parented to the dialog and placed in the group's layout, which reparents it to the group
    // box.
    faq_ = link_button("(FAQ #29)", this, [this] { open_page("port_not_detected.html"); });
    faq_->setObjectName("HelpFAQLink");
    demo_ = new QLabel("* Contains Embedded Debug Hardware", port_group);
    demo_link_ = link_button("Click for info.", this, [this] { open_page("demo_board.html"); });
    demo_link_->setObjectName("DEMOBOARDLABEL2");
    g->addWidget(new QLabel("Interface:", port_group), 0, 0);
    g->addWidget(interface_, 0, 1, 1, 2);
    g->addWidget(new QLabel("Port:", port_group), 1, 0);
    g->addWidget(port_, 1, 1, 1, 2);
    // The hint on a line of its own across the group, its FAQ link below it; the demo-board labels take
    // that line when a board is chosen (the two never show together).
    g->addWidget(hint_, 2, 0, 1, 3);
    // The FAQ link and both demo-board labels share this row; show_model sets their visibility.
    auto* links_row = new QHBoxLayout;
    links_row->addWidget(faq_);
    links_row->addWidget(demo_);
    links_row->addWidget(demo_link_);
    links_row->addStretch();
    g->addLayout(links_row, 3, 0, 1, 3);
    g->addWidget(button4_, 4, 1);
    g->addWidget(refresh_, 4, 2);
    // Columns 1 and 2 stretch equally, so the two buttons split the width that the combo boxes
    // span.
    g->setColumnStretch(1, 1);
    g->setColumnStretch(2, 1);
    left->addWidget(port_group);

    auto* cpu_group = new QGroupBox("Target CPU Information", this);
    auto* cl = new QHBoxLayout(cpu_group);
    cl->addWidget(new QLabel("CPU:", cpu_group));
    cpu_ = new QLabel(cpu_group);
    cpu_->setObjectName("CpuTargetTypeValueLabel");
    cl->addWidget(cpu_);
    cl->addStretch();
    left->addWidget(cpu_group);

    auto* reset_group = new QGroupBox("Reset Options", this);
    auto* rl = new QGridLayout(reset_group);
    reset_check_ = new QCheckBox("Delay after Reset and before communicating to target for", reset_group);
    reset_delay_ = new QLineEdit(reset_group);
    // Up to six digits, or an empty field; take_fields copies whatever text is there.
    reset_delay_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), reset_delay_));
    rl->addWidget(reset_check_, 0, 0, 1, 2);
    rl->addWidget(reset_delay_, 1, 0);
    rl->addWidget(new QLabel("milliseconds (decimal).", reset_group), 1, 1);
    rl->setColumnStretch(1, 1);
    left->addWidget(reset_group);
    left->addStretch();

    auto* speed_group = new QGroupBox("BDM Communications Speed", this);
    speed_group->setObjectName("HC12BDMSpeed");
    auto* sl = new QGridLayout(speed_group);
    // Radio buttons with the same parent are mutually exclusive, so exactly one speed choice is
    // checked after show_model.
    auto_speed_ = new QRadioButton("Autodetect communications speed", speed_group);
    use_io_delay_ = new QRadioButton("Use IO_DELAY_CNT =", speed_group);
    io_delay_ = new QLineEdit(speed_group);
    io_delay_->setObjectName("HC12_Io_delay_cnt");
    io_delay_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), io_delay_));
    sl->addWidget(auto_speed_, 0, 0, 1, 3);
    sl->addWidget(use_io_delay_, 1, 0);
    sl->addWidget(io_delay_, 1, 1);
    sl->addWidget(new QLabel("(Decimal)", speed_group), 1, 2);
    right->addWidget(speed_group);

    auto* freq_group = new QGroupBox("MCU Internal Bus Frequency (For programming)", this);
    auto* fl = new QGridLayout(freq_group);
    auto_freq_ = new QRadioButton("Auto-Detect", freq_group);
    given_freq_ = new QRadioButton("MCU Internal Bus frequency (FREQ) in Hz =", freq_group);
    mcu_freq_ = new QLineEdit(freq_group);
    mcu_freq_->setObjectName("MCU_Freq_edit");
    // Up to ten decimal digits of hertz, or empty.
    mcu_freq_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), mcu_freq_));
    fl->addWidget(auto_freq_, 0, 0, 1, 2);
    fl->addWidget(given_freq_, 1, 0, 1, 2);
    fl->addWidget(mcu_freq_, 2, 0);
    fl->addWidget(new QLabel("(Decimal)", freq_group), 2, 1);
    fl->setColumnStretch(1, 1);
    right->addWidget(freq_group);

    auto* power_group = new QGroupBox("Power Control for Vortan / Spirlet / Corvex Universal FX", this);
    power_group->setObjectName("PowerGroupBox");
    auto* pl = new QGridLayout(power_group);
    relay_ = new QCheckBox("Provide power to target", power_group);
    relay_->setObjectName("RelayCheckBox");
    power_off_ = new QCheckBox("Power off target upon software exit", power_group);
    voltage_ = new QComboBox(power_group);
    voltage_->setObjectName("VoltageComboBox");
    // voltage_position in the model is an index into these three items.
    voltage_->addItems({"5V", "3V", "2V"});
    power_up_ = new QLineEdit(power_group);
    power_down_ = new QLineEdit(power_group);
    // Both delays accept up to six digits, like the reset delay.
    for (QLineEdit* e : {power_up_, power_down_})
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), e));
    pl->addWidget(relay_, 0, 0, 1, 3);
    pl->addWidget(power_off_, 1, 0, 1, 3);
    pl->addWidget(new QLabel("Regulator Output Voltage", power_group), 0, 4);
    pl->addWidget(voltage_, 0, 5);
    pl->addWidget(new QLabel("Power Up Delay", power_group), 2, 0);
    pl->addWidget(power_up_, 2, 1);
    pl->addWidget(new QLabel("mS", power_group), 2, 2);
    pl->addWidget(new QLabel("Power Down Delay", power_group), 2, 4);
    pl->addWidget(power_down_, 2, 5);
    pl->addWidget(new QLabel("mS", power_group), 2, 6);
    // Stretching columns 3 and 6 pushes the right-hand voltage and delay controls away from the
    // left ones.
    pl->setColumnStretch(3, 1);
    pl->setColumnStretch(6, 1);
    right->addStretch();
    // The power group sits below both columns, across the whole width.
    top->addWidget(power_group);

    // The number fields as wide as the digits they take, so that the columns stay narrow.
    const std::pair<QLineEdit*, int> digits[] = {
        {io_delay_, 5}, {mcu_freq_, 10}, {reset_delay_, 6}, {power_up_, 6}, {power_down_, 6}};
    // Width of n + 2 zeros plus 12 pixels. The frequency field gets room for twelve zero widths,
    // and the delay fields for eight.
    for (const auto& [field, n] : digits)
        field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QString(n + 2, '0')) + 12);

    // Mirrors the model's show_at_start and is copied back by take_fields.
    show_at_start_ = new QCheckBox(
        "Show this dialog before attempting to contact target (Otherwise only display on Error)", this);
    top->addWidget(show_at_start_);
    auto* buttons = new QHBoxLayout;
    auto* connect_button = new QPushButton("&Connect (Reset)", this);
    connect_button->setObjectName("Button1");
    // Default, so Return in a field presses Connect.
    connect_button->setDefault(true);
    // Kept so run_modal can give this button the focus.
    connect_ = connect_button;
    auto* abort_button = new QPushButton("&Abort", this);
    abort_button->setObjectName("Button2");
    buttons->addStretch();
    buttons->addWidget(connect_button);
    buttons->addWidget(abort_button);
    top->addLayout(buttons);

    plain_labels(this);
    // The done codes become run_modal's result.
    connect(connect_button, &QPushButton::clicked, this, [this] { done(CM_CONNECT); });
    connect(abort_button, &QPushButton::clicked, this, [this] { done(CM_ABORT); });
    // Index -1 only comes from clearing the box and is ignored; act also ignores the changes
    // show_model makes itself.
    connect(interface_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0) act([i] { cm_interface_change(i); });
    });
    connect(port_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0) act([i] { cm_port_change(i); });
    });
    connect(relay_, &QCheckBox::clicked, this, [this] { act([] { update_power_controls(); }); });
    connect(refresh_, &QPushButton::clicked, this, [this] { act([] { refresh_port_list(); }); });
    // After the model's click, a manager that is closing ends the dialog with CM_CLOSED.
    connect(button4_, &QPushButton::clicked, this, [this] {
        act([] { cm_button4_click(); });
        if (connection_manager().closing) done(CM_CLOSED);
    });
}

void ConnectionDialog::open_page(const std::string& page) {
    // With no callback the callable returns false, and that result is handed to
    // shell::qt::open_help.
    shell::qt::open_help([&] { return open_help_ && open_help_(page); });
}

void ConnectionDialog::act(const std::function<void()>& change) {
    // Reentry from show_model's own widget updates stops here.
    if (updating_) return;
    // Fields are taken first so the model function sees the current text. show_model then shows
    // every effect of the change, including new item lists and visibility.
    shell::qt::run_guarded([&] {
        take_fields();
        change();
        show_model();
    });
}

void ConnectionDialog::show_model() {
    // Set for the whole refill, so the currentIndexChanged signals it raises do not call act.
    updating_ = true;
    const ConnectionManager& cm = connection_manager();
    error_->setText(qs(cm.error_label));
    cpu_->setText(qs(cm.cpu_label));
    set_items(interface_, cm.interface_items, cm.interface_position);
    // The port items come from the hub's list that fill_port_list builds, while the selection
    // comes from the manager.
    set_items(port_, hub_state().port_list_items, cm.port_position);
    port_->setVisible(cm.port_list_visible);
    hint_->setText(qs(cm.hint));
    hint_->setVisible(cm.hint_visible);
    faq_->setVisible(cm.faq_visible);
    demo_->setVisible(cm.demo_labels_visible);
    demo_link_->setVisible(cm.demo_labels_visible);
    button4_->setText(qs(cm.button4));
    (cm.bdm_speed == 1 ? use_io_delay_ : auto_speed_)->setChecked(true);
    auto_speed_->setEnabled(cm.bdm_speed_enabled);
    use_io_delay_->setEnabled(cm.bdm_speed_enabled);
    io_delay_->setEnabled(cm.bdm_speed_enabled);
    // Speed and frequency radios follow the model: a value of 1 selects the given value, and any
    // other value selects automatic.
    io_delay_->setText(qs(cm.io_delay));
    (cm.mcu_freq_choice == 1 ? given_freq_ : auto_freq_)->setChecked(true);
    mcu_freq_->setText(qs(cm.mcu_freq));
    reset_check_->setChecked(cm.reset_delay_checked);
    reset_delay_->setText(qs(cm.reset_delay));
    relay_->setChecked(cm.relay);
    relay_->setEnabled(cm.relay_enabled);
    power_off_->setChecked(cm.power_off_on_exit);
    voltage_->setCurrentIndex(cm.voltage_position);
    voltage_->setEnabled(cm.voltage_enabled);
    // The off-at-exit box and both delay fields share one enable flag.
    for (QWidget* w : std::initializer_list<QWidget*>{power_off_, power_up_, power_down_})
        w->setEnabled(cm.power_fields_enabled);
    power_up_->setText(qs(cm.power_up));
    power_down_->setText(qs(cm.power_down));
    show_at_start_->setChecked(cm.show_at_start);
    updating_ = false;
}

void ConnectionDialog::take_fields() {
    // Only editable fields are read back. The interface and port selections reach the model
    // through their change handlers, and the enable and visibility flags are never read.
    ConnectionManager& cm = connection_manager();
    cm.bdm_speed = use_io_delay_->isChecked() ? 1 : 0;
    cm.io_delay = str(io_delay_->text());
    cm.mcu_freq_choice = given_freq_->isChecked() ? 1 : 0;
    cm.mcu_freq = str(mcu_freq_->text());
    cm.reset_delay_checked = reset_check_->isChecked();
    cm.reset_delay = str(reset_delay_->text());
    cm.relay = relay_->isChecked();
    cm.power_off_on_exit = power_off_->isChecked();
    cm.voltage_position = voltage_->currentIndex();
    cm.power_up = str(power_up_->text());
    cm.power_down = str(power_down_->text());
    cm.show_at_start = show_at_start_->isChecked();
}

int ConnectionDialog::run_modal(ConnectionManager&) {
    // The argument is unused; the dialog always reads connection_manager().
    show_model();
    // Sized for what this showing shows (the hint, the port list, the notice) before it comes up; the
    // notice wraps and takes the lines it needs at the window's width.
    error_->setMinimumHeight(0);
    for (QLayout* l : findChildren<QLayout*>())
        l->invalidate();
    layout()->activate();
    error_->setMinimumHeight(error_->heightForWidth(error_->width()));
    layout()->activate();
    // It comes up by itself, over a window the user may still be typing into: the keys start on its
    // default button, where a Page Down or an arrow changes nothing (on the interface list they chose
    // another interface unseen), and those typed before it showed are dropped.
    connect_->setFocus();
    const int result = shell::qt::exec_modal(*this, shell::qt::TypedAhead::dropped);
    // Fields are taken after Connect, Abort or a plain close alike, so edits reach the model in
    // every case.
    take_fields();
    // Closing the window by its frame or ESC is a plain close.
    return result == CM_CONNECT || result == CM_ABORT ? result : CM_CLOSED;
}

// ---- parallel-port addresses ----

void show_lpt_address_dialog(QWidget* parent) {
    // A local dialog: its child widgets are deleted with it when the function returns.
    QDialog d(parent);
    d.setObjectName("lptaddrform");
    d.setWindowTitle("Specify Parallel Port by Address");
    auto* top = new QVBoxLayout(&d);
    // The size the help text asks for at the width it gets: every line of it shown whole.
    top->setSizeConstraint(QLayout::SetFixedSize);
    auto* memo = new QLabel(
        "Set the parallel port's mode to SPP, Normal, Compatible, Standard, Output-Only or Uni-Directional "
        "(in the BIOS for ports on the motherboard). A DB25 extension cable between the computer and the "
        "interface should be IEEE1284 compliant. Here a parallel port that the system does not report, such "
        "as a PCI or virtual port, can be given by its I/O address. The addresses are kept in the user's "
        "settings store and shared by the maker's applications.",
        &d);
    memo->setWordWrap(true);
    top->addWidget(memo);
    // Loads the model before the slot widgets read it.
    lpt_form_show();
    LptAddressDialog& m = lpt_address_dialog();
    struct Slot {
        QRadioButton *disabled, *use;
        QLineEdit* address;
    };
    // Sized LPT_SLOTS + 1 so slot n is indexed directly; entry 0 is unused.
    std::vector<Slot> fields(LPT_SLOTS + 1);
    for (int n = 1; n <= 3; ++n) { // LPT4 and LPT5 are kept but never shown
        auto* box = new QGroupBox(QString("LPT%1 (Parallel Port %1)").arg(n), &d);
        auto* l = new QGridLayout(box);
        auto* label = new QLabel(qs(m.slot[n].label), box);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        Slot s{new QRadioButton("Disabled", box), new QRadioButton("Use Hex Address :", box),
               new QLineEdit(box)};
        s.disabled->setObjectName(QString("lpt%1disabled").arg(n));
        s.use->setObjectName(QString("lpt%1usehexaddress").arg(n));
        s.address->setObjectName(QString("lpt%1address").arg(n));
        // Four characters of hex digits or X.
        s.address->setMaxLength(4);
        s.address->setValidator(
            new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-fXx]{0,4}"), s.address));
        s.address->setText(qs(m.slot[n].address));
        (m.slot[n].use_hex ? s.use : s.disabled)->setChecked(true);
        s.disabled->setEnabled(m.slot[n].radios_enabled);
        s.use->setEnabled(m.slot[n].radios_enabled);
        s.address->setEnabled(m.slot[n].field_enabled);
        // The Slot is captured by value, so only its widget pointers are copied; they stay valid
        // while the dialog exists. Each click reaches the model at once, even if the dialog is
        // later cancelled.
        QObject::connect(s.disabled, &QRadioButton::clicked, &d, [n, s] {
            lpt_use_hex_click(n, false);
            s.address->setEnabled(false);
        });
        QObject::connect(s.use, &QRadioButton::clicked, &d, [n, s] {
            lpt_use_hex_click(n, true);
            s.address->setEnabled(true);
        });
        l->addWidget(label, 0, 0, 1, 3);
        l->addWidget(s.disabled, 1, 0);
        l->addWidget(s.use, 1, 1);
        l->addWidget(s.address, 1, 2);
        top->addWidget(box);
        fields[n] = s;
    }
    plain_labels(&d);
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    top->addWidget(bb);
    QObject::connect(bb, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(bb, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    // On Cancel the typed addresses are not copied back and lpt_ok is not called.
    if (d.exec() != QDialog::Accepted) return;
    for (int n = 1; n <= 3; ++n)
        m.slot[n].address = str(fields[n].address->text().toUpper());
    lpt_ok();
}

// ---- IP addresses ----

void show_ip_address_dialog(QWidget* parent) {
    QDialog d(parent);
    d.setObjectName("IPForm1");
    d.setWindowTitle("Specify Vortan PRO IP Address");
    auto* top = new QVBoxLayout(&d);
    auto* memo = new QLabel(
        "Ethernet devices on the local network are found with a broadcast packet. A device outside the local "
        "network, or one that is not detected, can be given here by IP address; it is then listed with the "
        "detected devices. An address no longer used can be removed here. On a computer with two network "
        "cards, name the card to use by its IP address; leave it blank for one card or the system default.",
        &d);
    memo->setWordWrap(true);
    top->addWidget(memo);
    // Fills the model's list and network-card field before the widgets read them.
    ip_form_show();
    IpAddressDialog& m = ip_address_dialog();
    auto ip_validator = [](QLineEdit* e) {
        // Digits, dots and spaces, up to 15 characters, the length of a dotted address with three
        // digits in every part.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9. ]{0,15}"), e));
    };
    auto* remove_box = new QGroupBox(" Specify Vortan Ethernet IP to Remove from Registry ", &d);
    auto* rl = new QHBoxLayout(remove_box);
    auto* list = new QComboBox(remove_box);
    list->setObjectName("IPComboBox");
    auto* remove = new QPushButton("Remove IP", remove_box);
    rl->addWidget(list);
    rl->addWidget(remove);
    auto* add_box =
        new QGroupBox(" Specify Vortan Ethernet IP to Add to Registry (Added to Auto-Detected Devices)", &d);
    auto* al = new QHBoxLayout(add_box);
    auto* ip = new QLineEdit(add_box);
    ip->setObjectName("IPOvcPictureField");
    ip_validator(ip);
    auto* add = new QPushButton("Add IP", add_box);
    al->addWidget(ip);
    al->addWidget(add);
    auto* card_box = new QGroupBox(
        " Ethernet IP of the Network Card to Use (Leave blank for Default or Single Network Card Computers) ",
        &d);
    auto* kl = new QHBoxLayout(card_box);
    auto* card = new QLineEdit(card_box);
    card->setObjectName("NetworkCardPictureField1");
    ip_validator(card);
    card->setText(qs(m.netcard_field));
    auto* set_card = new QPushButton("Set Network Card to Use", card_box);
    kl->addWidget(card);
    kl->addWidget(set_card);
    auto* ok = new QPushButton("OK", &d);
    // Return in a field must never press Remove IP (the first button would be the default): it is OK.
    for (QPushButton* b : {remove, add, set_card})
        b->setAutoDefault(false);
    // OK is the only default button.
    ok->setDefault(true);
    for (QWidget* w : std::initializer_list<QWidget*>{remove_box, add_box, card_box, ok})
        top->addWidget(w);
    plain_labels(&d);
    // Captures the model by reference; the modal exec keeps this function, and with it the dialog,
    // alive while any handler can run.
    auto show_list = [list, &m] { set_items(list, m.ip_list, m.selected); };
    show_list();
    // The selection is tracked on every change, including the -1 that refilling the list produces;
    // ip_remove_click works on it.
    QObject::connect(list, &QComboBox::currentIndexChanged, &d, [&m](int i) { m.selected = i; });
    // The typed address is copied into the model before ip_add_click, then the list is redrawn
    // from the model.
    QObject::connect(add, &QPushButton::clicked, &d, [&m, ip, show_list] {
        shell::qt::run_guarded([&] {
            m.ip_field = str(ip->text());
            ip_add_click();
            show_list();
        });
    });
    QObject::connect(remove, &QPushButton::clicked, &d, [show_list] {
        shell::qt::run_guarded([&] {
            ip_remove_click();
            show_list();
        });
    });
    // The network card is stored only when this button is pressed; typing alone changes nothing in
    // the model.
    QObject::connect(set_card, &QPushButton::clicked, &d, [&m, card] {
        shell::qt::run_guarded([&] {
            m.netcard_field = str(card->text());
            ip_set_network_card_click();
        });
    });
    QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
    // The result is ignored, because every change was already applied by the buttons; closing by
    // the frame has the same effect as OK.
    d.exec();
}

} // namespace targetlink::qt
