/*
 * Keeps one process-wide record of the current link loss and whether it was reported. The first
 * loss noted sticks until a good exchange resets the whole record, and each record is reported at
 * most once.
 */
#include "link/link_loss.h"

#include "link/ports.h"
#include "shell/status.h"

namespace targetlink {
namespace {
struct LossState {
    LinkLoss loss = LinkLoss::none;
    bool reported = false;
};
LossState g_loss;

const char* what_was_lost(LinkLoss loss) {
    switch (loss) {
    case LinkLoss::reply_cut:
        return "the reply was cut short";
    case LinkLoss::device_gone:
        return "the device is gone";
    default:
        // Covers no_answer and also none, so a failure with nothing noted reads as no answer.
        return "no answer from the device";
    }
}
} // namespace

void note_link_loss(LinkLoss loss) {
    if (g_loss.loss == LinkLoss::none) g_loss.loss = loss;
}

void note_link_good() {
    g_loss = LossState{};
}

LinkLoss link_loss() {
    return g_loss.loss;
}

std::string link_loss_line(std::uint16_t port) {
    if (port == 0) port = hub_state().open_port_number;
    return "Link lost on " + port_description(port) + ": " + what_was_lost(g_loss.loss) + ".";
}

void report_link_loss(std::uint16_t port) {
    if (g_loss.reported) return;
    g_loss.reported = true;
    // A line of its own: a progress line it interrupts goes on below it.
    shell::writeln_status(link_loss_line(port));
}

} // namespace targetlink
