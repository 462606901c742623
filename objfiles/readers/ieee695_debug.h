// IEEE-695 reader, debug side: the debug part (types, functions, variables, source lines) and the
// external part (public symbols) of an open module, into the current context's debug database.
#pragma once

namespace objfiles {

// Reads the debug part, then the external part, whatever the first gave; failures through the
// load context's error code. A file that ends inside either part ends with error 11.
void ieee695_read_debug_parts();

bool DEBUG_READ_DEBUG_SECTION();
bool DEBUG_READ_EXTERNALS_SECTION();

} // namespace objfiles
