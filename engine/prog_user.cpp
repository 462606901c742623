#include "engine/prog_user.h"

#include <optional>

#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/prog_io.h"
#include "engine/prog_module.h"
#include "engine/prog_target.h"
#include "shell/strings.h"

namespace engine {

namespace {

// One hexadecimal value for a typed parameter: halbrook asks until the answer reads (false: Cancel);
// chalbrook takes the next script word.
bool ask_parameter(const UserParamDef& def, std::uint32_t& value) {
    if (cli_mode()) {
        if (!script_hex(value)) {
            out_error("Error converting hexadecimal command number (Bad command parameter).");
            halt_run(exit_bad_parameter);
        }
        return true;
    }
    return prompt_hex(def.label, value);
}

bool in_bounds(const UserParamDef& p, std::uint32_t value) {
    return value >= p.low && value <= p.high;
}

std::string decimal_values(const UserCall& call) {
    std::string text = " ";
    for (std::uint32_t v : call.values)
        text += std::to_string(v) + " ";
    return text;
}

template <int Slot> void user_handler() {
    run_user_command(Slot);
}

constexpr CommandHandler kHandlers[6] = {user_handler<19>, user_handler<20>, user_handler<21>,
                                         user_handler<22>, user_handler<23>, user_handler<24>};

} // namespace

bool user_words_taken(const UserCommandDef& def, const std::vector<std::string>& words) {
    std::size_t k = 0;
    for (const UserParamDef& p : def.params) {
        // A parameter without a type takes no word and is 0, held to its bounds all the same.
        std::optional<std::uint32_t> value = 0;
        if (p.type != 0) value = k < words.size() ? script_hex_value(words[k++]) : std::nullopt;
        if (!value || !in_bounds(p, *value)) return false;
    }
    return true;
}

std::string user_range_text(int parameter, std::uint32_t low, std::uint32_t high) {
    return "User parameter " + std::to_string(parameter) + " is not in the range " + shell::HexL(low) +
           " to " + shell::HexL(high) + ".";
}

void run_user_command(int slot) {
    if (slot < kFirstUserSlot || slot > kLastUserSlot) return;
    prog_target().cache_invalidate();
    const UserCommandDef& def = user_command_def(slot);
    UserCall call;
    call.slot = slot;
    call.reset_on_user = def.reset_on_user;
    for (int i = 0; i < 3; ++i) {
        const UserParamDef& p = def.params[i];
        // A parameter without a type asks nothing and is 0; its bounds hold for it as for any other (each
        // USER= line gives all of its own, and the columns it leaves out are 0 to 0).
        call.typed[i] = p.type != 0;
        if (call.typed[i] && !ask_parameter(p, call.values[i])) return;
        if (!in_bounds(p, call.values[i])) {
            out_error(user_range_text(i + 1, p.low, p.high));
            if (cli_mode()) halt_run(exit_user_param_range);
            return;
        }
    }
    out_error("Started.");
    busy_start();
    if (def.description == ":" && !cli_mode() && hooks.set_panel_label)
        hooks.set_panel_label("CommentLabel1", decimal_values(call));
    AlgorithmKind& kind = algorithm_kind();
    const Operation op = kind.running() ? Operation::user_command : Operation::user_function;
    call.entry = eng.user_command_entries[static_cast<std::size_t>(slot - kFirstUserSlot)];
    const Outcome o = kind.user_command(call);
    busy_stop();
    if (call.reloaded) {
        reload_algorithm();
        out_end_partial();
        return;
    }
    if (o == Outcome::timed_out || o == Outcome::link_lost) {
        eng.command_error = true;
        write_outcome(op, o);
        out_end_partial();
        reset_programmer_state();
    } else {
        write_outcome(op, o);
    }
    halt_on_outcome(op, o);
}

void init_prog_user() {
    for (int s = kFirstUserSlot; s <= kLastUserSlot; ++s)
        set_command_handler(static_cast<std::uint16_t>(s), kHandlers[s - kFirstUserSlot]);
}

void shutdown_prog_user() {
    for (int s = kFirstUserSlot; s <= kLastUserSlot; ++s)
        set_command_handler(static_cast<std::uint16_t>(s), nullptr);
}

} // namespace engine
