// The firmware progress window as a model: its texts, which picture shows, its result colour. A view
// draws it (the Qt window in halbrook, status lines in chalbrook); tests read the model.
#pragma once

#include <cstdint>
#include <string>

namespace firmware {

// update_picture: which picture the window shows (0..5).
inline constexpr std::uint8_t PICTURE_USB = 0;
inline constexpr std::uint8_t PICTURE_PARALLEL = 1;
inline constexpr std::uint8_t PICTURE_STAND_ALONE = 2;
inline constexpr std::uint8_t PICTURE_STAND_ALONE_LARGE = 3;
inline constexpr std::uint8_t PICTURE_NONE = 4;
inline constexpr std::uint8_t PICTURE_OSBDM = 5;

// The one picture visible once the window is shown.
enum class VisiblePicture {
    none,
    usb_pod,
    fx_pod,
    osbdm_board,
    parallel_pod,
    stand_alone,
    stand_alone_large
};

// result_state
inline constexpr std::uint8_t RESULT_NORMAL = 0;
inline constexpr std::uint8_t RESULT_SUCCESS = 1; // green
inline constexpr std::uint8_t RESULT_FAILURE = 2; // maroon

struct ProgressWindowModel {
    bool visible = false;
    std::string caption;
    std::string interface_label;                         // interfacedetectedlabel
    std::string current_caption = "Current Firmware:";   // Label2
    std::string update_caption = "Update Firmware:";     // Label3
    std::string current_label;                           // currentfirmwarelabel
    std::string update_label;                            // updatefirmwarelabel
    std::string status_label;                            // StatusLabel
    std::string original_caption = "Original Firmware:"; // Label1
    std::string original_label;                          // Label4
    bool original_visible = false;                       // Label1 and Label4
    std::uint8_t update_picture = PICTURE_USB;
    VisiblePicture picture = VisiblePicture::none;
    std::uint8_t result_state = RESULT_NORMAL;
    std::string last_status_line;
};

ProgressWindowModel& progress_window();

// The colour of the window for a result state (RGB): none for the normal state.
inline constexpr std::uint32_t COLOUR_SUCCESS = 0x008000; // green
inline constexpr std::uint32_t COLOUR_FAILURE = 0x800000; // maroon

// What draws the model. Each call follows a change of the model.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void window_shown(const ProgressWindowModel& model) = 0;
    virtual void status_changed(const ProgressWindowModel& model) = 0;
    virtual void result_shown(const ProgressWindowModel& model) = 0; // then the window hides
};

// chalbrook's view: every text the window would show becomes a status line.
class StatusLineProgressView : public ProgressView {
public:
    void window_shown(const ProgressWindowModel& model) override;
    void status_changed(const ProgressWindowModel& model) override;
    void result_shown(const ProgressWindowModel& model) override;
};

// nullptr: no view (the model alone). The caller keeps ownership.
void set_progress_view(ProgressView* view);

void init_progress_window();
void shutdown_progress_window();

} // namespace firmware
