// The parallel pod update's logic-device step, apart from the library binding (whose C callbacks
// share names with the logic-device module's own routines).
#pragma once

namespace firmware {

// The step as the parallel pod's update runs it: nothing at all while its switch is off (true).
bool run_pld_step_if_enabled();

} // namespace firmware
