// The Qt view draws the progress window's model: texts, the one picture, the result colour.
#include "firmware/qt/progress_window_view.h"
#include "tests/qt/qt_test_app.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Every name passed here must exist in the view, because the callers dereference the result
// without a check.
QLabel* label(QWidget& w, const char* name) {
    return w.findChild<QLabel*>(name);
}

TEST(ProgressWindowView, DrawsTheModel) {
    // Called before any widget is built.
    qttest::app();
    firmware::qt::ProgressWindowView view;
    firmware::ProgressWindowModel m;
    m.caption = "Updating firmware of Velkor Interface...";
    m.interface_label = "Interface hardware detected with old firmware. Updating...      (Please Wait)";
    m.current_label = "5.10";
    m.update_label = "<b>5.20</b>";
    m.original_label = "5.3";
    m.original_visible = true;
    m.picture = firmware::VisiblePicture::fx_pod;
    view.window_shown(m);
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.windowTitle(), "Updating firmware of Velkor Interface...");
    EXPECT_EQ(label(view, "updatefirmwarelabel")->text(), "<b>5.20</b>");
    // The update label holds markup, but it is shown as plain text, so "<b>5.20</b>" appears as
    // written.
    EXPECT_EQ(label(view, "updatefirmwarelabel")->textFormat(), Qt::PlainText);
    // Label4 follows original_visible.
    EXPECT_TRUE(label(view, "Label4")->isVisibleTo(&view));
    // Of these six picture labels, only the one for the model's picture is visible. fx_pod maps to
    // image_fx_corvex.
    const char* const pictures[] = {"image_usb_cable",      "image_fx_corvex", "image_osbdm_cable",
                                    "Image_parallel_cable", "image_vortanpro", "Image_VortanMax"};
    for (const char* p : pictures)
        EXPECT_EQ(label(view, p)->isVisibleTo(&view), std::string(p) == "image_fx_corvex") << p;

    m.status_label = "Erasing ...";
    view.status_changed(m);
    EXPECT_EQ(label(view, "StatusLabel")->text(), "Erasing ...");

    m.result_state = firmware::RESULT_FAILURE;
    m.interface_label = "Firmware update failed.";
    view.result_shown(m);
    // Showing the result hides the view.
    EXPECT_FALSE(view.isVisible());
    // Failure gives the window a dark red background, 0x80,0,0.
    EXPECT_EQ(view.palette().color(QPalette::Window), QColor(0x80, 0, 0));
    EXPECT_EQ(label(view, "interfacedetectedlabel")->text(), "Firmware update failed.");

    m.result_state = firmware::RESULT_SUCCESS;
    m.picture = firmware::VisiblePicture::none;
    m.original_visible = false;
    // The colour follows result_state even when the window is shown, so success turns it green. A
    // picture of none hides all six images.
    view.window_shown(m);
    EXPECT_EQ(view.palette().color(QPalette::Window), QColor(0, 0x80, 0));
    EXPECT_FALSE(label(view, "Label4")->isVisibleTo(&view));
    for (const char* p : pictures)
        EXPECT_FALSE(label(view, p)->isVisibleTo(&view)) << p;
}

} // namespace
