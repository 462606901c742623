#pragma once
// The remaining commands: RT (run the programmed application), PF and DF (feature data, the text
// variables, programmed into or shown from the target), OF, PT (the trim value) with the programming of
// one special location, SA (the algorithm source), and the numbers behind the trim centre-frequency
// form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"

namespace engine {

void run_application();       // RT
void program_feature();       // PF
void display_feature();       // DF
void overlay_feature();       // OF: does nothing
void program_trim_value();    // PT
void show_algorithm_source(); // SA

// PF's check of where it writes a value of `length` bytes from `start`: the first and the last byte in
// the module's address ranges.
bool feature_span_in_module(std::uint32_t start, std::size_t length);

// Pick-window callback: the text variable name of a row.
void feature_name_for_row(std::uint16_t row, std::string& name);

// DF's lines for a feature: title, header and one line per 16 bytes.
std::vector<std::string> feature_dump_lines(const std::string& name, const std::string& value);

// Programs one byte at an object address when it is blank; true when it holds the value afterwards
// (or was skipped as preserved).
bool program_special_location(std::uint32_t address, std::uint8_t value, const std::string& name);

// PT's value check: nullptr when the value may be programmed, else the error line.
const char* trim_value_error(const TrimDeclaration& trim);
// A byte PT programs: its object address, its value and the name its line gives it.
struct SpecialLocation {
    std::uint32_t address;
    std::uint8_t value;
    std::string name;
};
// The locations PT programs for the trim, in order, by its kind (none for a kind it cannot program).
std::vector<SpecialLocation> trim_locations(const TrimDeclaration& trim);

// Sets the trim declaration of the loaded algorithm and offers PT (nothing in an algorithm file
// declares one; tests and a future source of the values do).
void set_trim_declaration(const TrimDeclaration& trim);

// The window of SA (halbrook installs one; without it SA shows nothing).
class AlgorithmSourceView {
public:
    virtual ~AlgorithmSourceView() = default;
    virtual void show_modal(const std::vector<std::string>& lines) = 0;
};
void set_algorithm_source_view(AlgorithmSourceView* view);

// The trim centre-frequency form's reference range and default (the device's are not known: 0.0).
double trim_reference_min();
double trim_reference_max();
double trim_reference_default();
// The form's check of an entered frequency: the value kept (the default when outside the range);
// `reverted` tells that the information box is due.
double trim_reference_checked(double entered, bool& reverted);
inline constexpr const char* kTrimRevertedText =
    "The trim value entered is not within the reference range for this device. Reverting to default value.";

void init_prog_feature();
void shutdown_prog_feature();

} // namespace engine
