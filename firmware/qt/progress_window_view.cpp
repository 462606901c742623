/*
 * Draws the progress-window model as a non-modal Qt dialog. The constructor builds a fixed grid of
 * named labels and six picture placeholders stacked in one cell, each a boxed caption. apply
 * copies every model field to the widgets on each call, shows at most one placeholder picked by
 * the VisiblePicture value and sets the background from the result state. window_shown centres and
 * raises the dialog, status_changed only shows it again if hidden, and result_shown paints the
 * result, processes events and then hides it.
 */
#include "firmware/qt/progress_window_view.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "shell/qt/qt_shell.h"

namespace firmware::qt {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Each label is created as plain text and given the object name listed beside its model field,
// such as "Label2" or "StatusLabel".
QLabel* make_label(QWidget* parent, const char* name, const QString& text = {}) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText); // texts hold file names and versions, never markup
    l->setText(text);
    l->setObjectName(name);
    return l;
}

// Any state other than success gets the failure colour. For example, 0x800000 splits into RGB
// (128, 0, 0).
QColor result_colour(std::uint8_t state) {
    const std::uint32_t rgb = state == RESULT_SUCCESS ? COLOUR_SUCCESS : COLOUR_FAILURE;
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

} // namespace

ProgressWindowView::ProgressWindowView(QWidget* parent) : QDialog(parent) {
    setObjectName("Taskupdate_bdmcorvex1");
    setModal(false);
    auto* grid = new QGridLayout(this);
    interface_detected_ = make_label(this, "interfacedetectedlabel");
    // Pictures of the pods (named as the window's images; drawn as captions).
    static const char* const names[] = {"image_usb_cable",      "image_fx_corvex", "image_osbdm_cable",
                                        "Image_parallel_cable", "image_vortanpro", "Image_VortanMax"};
    static const char* const captions[] = {"USB pod",
                                           "USB FX pod",
                                           "OSBDM board",
                                           "Parallel pod",
                                           "Stand-alone programmer",
                                           "Stand-alone programmer (large)"};
    auto* pictures = new QWidget(this);
    auto* picture_box = new QGridLayout(pictures);
    // All six placeholders share cell (0,0) of their own grid and start hidden, so apply shows at
    // most one. Their order follows VisiblePicture after none.
    for (int i = 0; i < 6; ++i) {
        pictures_[i] = make_label(pictures, names[i], captions[i]);
        pictures_[i]->setFrameShape(QFrame::Box);
        pictures_[i]->setAlignment(Qt::AlignCenter);
        pictures_[i]->setMinimumSize(120, 80);
        picture_box->addWidget(pictures_[i], 0, 0);
        pictures_[i]->hide();
    }
    current_caption_ = make_label(this, "Label2", "Current Firmware:");
    update_caption_ = make_label(this, "Label3", "Update Firmware:");
    current_ = make_label(this, "currentfirmwarelabel");
    update_ = make_label(this, "updatefirmwarelabel");
    original_caption_ = make_label(this, "Label1", "Original Firmware:");
    original_ = make_label(this, "Label4");
    status_ = make_label(this, "StatusLabel");
    status_->setMinimumWidth(420);
    grid->addWidget(interface_detected_, 0, 0, 1, 3);
    grid->addWidget(pictures, 1, 0, 4, 1);
    grid->addWidget(current_caption_, 1, 1);
    grid->addWidget(current_, 1, 2);
    grid->addWidget(update_caption_, 2, 1);
    grid->addWidget(update_, 2, 2);
    grid->addWidget(original_caption_, 3, 1);
    grid->addWidget(original_, 3, 2);
    grid->addWidget(status_, 5, 0, 1, 3);
    setAutoFillBackground(true);
    // The dialog takes a fixed size that follows its contents as texts change, and the user cannot
    // resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void ProgressWindowView::apply(const ProgressWindowModel& m) {
    setWindowTitle(qs(m.caption));
    interface_detected_->setText(qs(m.interface_label));
    current_caption_->setText(qs(m.current_caption));
    update_caption_->setText(qs(m.update_caption));
    current_->setText(qs(m.current_label));
    update_->setText(qs(m.update_label));
    original_caption_->setText(qs(m.original_caption));
    original_->setText(qs(m.original_label));
    original_caption_->setVisible(m.original_visible);
    original_->setVisible(m.original_visible);
    status_->setText(qs(m.status_label));
    // For example, fx_pod (value 2) gives index 1, "image_fx_corvex", while none gives -1 and
    // hides every placeholder.
    const int shown = static_cast<int>(m.picture) - 1; // VisiblePicture::none is 0
    for (int i = 0; i < 6; ++i)
        pictures_[i]->setVisible(i == shown);
    QPalette p = palette();
    // The normal state takes the application's window colour, so a result colour from an earlier
    // update does not stay when the dialog is reused.
    p.setColor(QPalette::Window, m.result_state == RESULT_NORMAL
                                     ? QGuiApplication::palette().color(QPalette::Window)
                                     : result_colour(m.result_state));
    setPalette(p);
}

void ProgressWindowView::centre() {
    // The dialog's own screen is used when it has one, else the primary screen. With neither, the
    // dialog is not moved. adjustSize runs before rect() is read, so centring uses the final size.
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        adjustSize();
        move(s->availableGeometry().center() - rect().center());
    }
}

void ProgressWindowView::window_shown(const ProgressWindowModel& m) {
    apply(m);
    centre();
    show();
    raise();
    shell::qt::keep_question_on_top();
    // repaint draws at once instead of waiting for the event loop to get round to it.
    repaint();
}

void ProgressWindowView::status_changed(const ProgressWindowModel& m) {
    apply(m);
    // A status after the dialog was hidden shows it again in place, without centring it.
    if (!isVisible()) {
        show();
        shell::qt::keep_question_on_top();
    }
    repaint();
}

void ProgressWindowView::result_shown(const ProgressWindowModel& m) {
    apply(m);
    repaint();
    // Pending events are handled before hide, so the result colour and text get a chance to be
    // drawn.
    QCoreApplication::processEvents();
    hide();
}

} // namespace firmware::qt
