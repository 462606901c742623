// The blanks of script lines are the platform's (platform/script_blanks.h), where the INI reader takes
// them too; the shell's callers name them here.
#pragma once

#include "platform/script_blanks.h"

namespace shell {

using platform::find_control_in_first_word;
using platform::find_text_control;
using platform::script_blank_at;
using platform::script_blank_before;
using platform::script_word_end;
using platform::show_text_controls;
using platform::skip_script_blanks;
using platform::text_control_at;
using platform::text_control_name;
using platform::trim_script_blanks;
using platform::trim_script_blanks_trail;

} // namespace shell
