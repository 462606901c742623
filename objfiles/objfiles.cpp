/*
 * Brings up the object-file modules in a fixed order and stops them in exactly the reverse order.
 * The context selector and load trace start first, the record stores and five readers next, and
 * the load dispatcher last, because it registers every reader when it starts.
 */
#include "objfiles/objfiles.h"
#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/load_trace.h"
#include "objfiles/object_records.h"
#include "objfiles/readers/elf_reader.h"
#include "objfiles/readers/ieee695_reader.h"
#include "objfiles/readers/imagecraft_reader.h"
#include "objfiles/readers/ihex_reader.h"
#include "objfiles/readers/srec_reader.h"

namespace objfiles {

// The dispatcher comes last so that each reader it registers is already initialised.
void init_object_files() {
    init_debug_context();
    init_load_trace();
    init_object_records();
    init_debug_records();
    init_srec_reader();
    init_ieee695_reader();
    init_elf_reader();
    init_imagecraft_reader();
    init_intelhex_reader();
    init_load_dispatcher();
}

// Each module stops before the modules that were started ahead of it, so the dispatcher lets go of
// its readers before any reader shuts down.
void shutdown_object_files() {
    shutdown_load_dispatcher();
    shutdown_intelhex_reader();
    shutdown_imagecraft_reader();
    shutdown_elf_reader();
    shutdown_ieee695_reader();
    shutdown_srec_reader();
    shutdown_debug_records();
    shutdown_object_records();
    shutdown_load_trace();
    shutdown_debug_context();
}

} // namespace objfiles
