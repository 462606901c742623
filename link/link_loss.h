// What a lost link lost, as the transport that lost it saw it, and the one status line that says so
// before the run ends or the user is asked to reconnect.
#pragma once
#include <cstdint>
#include <string>

namespace targetlink {

enum class LinkLoss {
    none,
    no_answer,   // nothing came back in time
    reply_cut,   // a reply began but did not come whole
    device_gone, // the device can no longer be reached at all
};

// A transport notes what its failed exchange lost; a good exchange clears it. The first loss noted after
// a good exchange is the one kept: what follows is only its consequence.
void note_link_loss(LinkLoss loss);
void note_link_good();
LinkLoss link_loss();

// "Link lost on PORT: WHAT." for the port given (0: the open one); a link that failed without a noted
// loss had no answer.
std::string link_loss_line(std::uint16_t port = 0);
// Writes that line, once per loss: the recovery, the link check after a command and the end of a run
// may each come to the same loss.
void report_link_loss(std::uint16_t port = 0);

} // namespace targetlink
