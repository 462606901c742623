// The firmware progress window of halbrook: a thin view over firmware::ProgressWindowModel.
#pragma once

#include "firmware/progress_window.h"

#include <QDialog>

class QLabel;

namespace firmware::qt {

class ProgressWindowView : public QDialog, public firmware::ProgressView {
public:
    explicit ProgressWindowView(QWidget* parent = nullptr);

    void window_shown(const firmware::ProgressWindowModel& model) override;
    void status_changed(const firmware::ProgressWindowModel& model) override;
    void result_shown(const firmware::ProgressWindowModel& model) override;

private:
    void apply(const firmware::ProgressWindowModel& model);
    void centre();

    QLabel* interface_detected_ = nullptr;
    QLabel* current_caption_ = nullptr;
    QLabel* update_caption_ = nullptr;
    QLabel* current_ = nullptr;
    QLabel* update_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* original_caption_ = nullptr;
    QLabel* original_ = nullptr;
    // One per picture, in VisiblePicture order (none excluded).
    QLabel* pictures_[6] = {};
};

} // namespace firmware::qt
