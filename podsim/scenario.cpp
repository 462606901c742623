// placeholder
#include "podsim/sim_internal.h"
namespace podsim {
bool load_scenario_text(const std::string&, std::string* error) {
    if (error) *error = "not yet";
    return false;
}
bool load_scenario_file(const std::string&, std::string* error) {
    if (error) *error = "not yet";
    return false;
}
} // namespace podsim
