// The algorithm source window (SA shows the lines the algorithm-file reader kept) and the trim
// centre-frequency form (made at start; nothing opens it yet). Thin views over engine/prog_feature.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "engine/prog_feature.h"

class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace engine::qt {

class AlgorithmSourceWindow : public QDialog, public engine::AlgorithmSourceView {
    Q_OBJECT
public:
    explicit AlgorithmSourceWindow(QWidget* parent = nullptr);
    ~AlgorithmSourceWindow() override;
    // Fills the list with the lines and shows the window modally until Done or Esc.
    void show_modal(const std::vector<std::string>& lines) override;
    QListWidget* list() const { return list_; }
    QPushButton* done_button() const { return done_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QListWidget* list_;
    QPushButton* done_;
};

class TrimCenterFrequencyForm : public QDialog {
    Q_OBJECT
public:
    explicit TrimCenterFrequencyForm(QWidget* parent = nullptr);
    QCheckBox* custom_trim_checkbox() const { return checkbox_; }
    QLineEdit* custom_trim_editbox() const { return edit_; }
    QPushButton* commit_button() const { return commit_; }
    QPushButton* cancel_button() const { return cancel_; }
    // The edit box left: a value outside the reference range becomes the default.
    void custom_trim_editboxExit();

private:
    QCheckBox* checkbox_;
    QLineEdit* edit_;
    QPushButton* commit_;
    QPushButton* cancel_;
};

struct AlgorithmFormsState {
    AlgorithmSourceWindow* source = nullptr;
    TrimCenterFrequencyForm* trim = nullptr;
};
extern AlgorithmFormsState algorithm_forms;

// Made in the program's fixed order; the source window becomes SA's view.
void create_algorithm_source_window(QWidget* parent);
void create_trim_center_frequency_form(QWidget* parent);
void destroy_algorithm_forms();

} // namespace engine::qt
