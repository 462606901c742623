#include "engine/engine_state.h"

#include "engine/engine_hooks.h"

namespace engine {

AlgorithmFileState algfile;
EngineState eng;
EngineHooks hooks;

void init_engine_state() {
    // The hooks are left alone: their owners install them in their own init routines.
    eng = EngineState{};
}

void shutdown_engine_state() {
    eng = EngineState{};
}

} // namespace engine
