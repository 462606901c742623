// Start-up and shut-down of the object-file modules of this folder, in their fixed order.
#pragma once

namespace objfiles {

// Context selector, loader trace, record stores, the S-record, IEEE-695, ELF, ImageCraft and Intel HEX readers, then the
// load dispatcher (which registers every reader and builds the open-dialog filter text).
void init_object_files();
// The same modules in reverse order.
void shutdown_object_files();

} // namespace objfiles
