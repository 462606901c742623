// The USB kit of the simulated kit pods: registration with attach and detach callbacks run on a thread of
// the kit's own, bulk transfers carrying the kit's frames, and the identification answer. Every entry
// point holds one lock while it touches the simulator; callbacks are delivered with that lock released
// and the caller waits until they have run.
#include "podsim/kit.h"
#include "podsim/sap_device.h"
#include "podsim/sim_internal.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace podsim {

using namespace detail;

namespace {

// Frame markers: AA 55 / BB 66 for commands, AB 56 / BC 67 from devices of the release range below;
// replies 99 66 (short, 256 bytes) and 88 A5 (long, 1280 bytes).
constexpr std::uint32_t SHORT_FRAME = 256, LONG_FRAME = 1280, SHORT_ROOM = 252, LONG_ROOM = 1276;
// USB endpoint addresses of the two bulk pipes; 0x81 carries the IN direction bit. Writes go only
// to PIPE_OUT and reads only from PIPE_IN, and WDU_ResetPipe takes only these two.
constexpr std::uint32_t PIPE_OUT = 0x02, PIPE_IN = 0x81;
// The one driver handle WDU_Init hands out; WDU_Uninit ignores any other value, and kit_reset
// passes this one to unregister.
constexpr std::uint32_t DRIVER_HANDLE = 0x1D0001;
// Device handles are given out upward from here, one per attach of a pod that has none, and
// restart from here after kit_reset.
constexpr std::uint32_t FIRST_DEVICE_HANDLE = 0x00A10001;
constexpr std::uint8_t IDENT_0 = 0x01, IDENT_1 = 0x0B;

// Release range, inclusive at both ends, whose devices may also use the AB 56 / BC 67 command
// markers; for example release 0x0920 qualifies and 0x0940 does not.
bool release_markers(const Pod& p) {
    return p.cfg.kit.release >= 0x0910 && p.cfg.kit.release <= 0x0939;
}
// Devices that take a long frame in one transfer; the others in 256-byte pieces.
bool whole_long_frames(const Pod& p) {
    // Product ids 1 to 8 and 0x88 to 0x8D, or any device in the release range; a 1280-byte
    // transfer to another device is still taken but logged as a violation.
    const std::uint16_t id = p.cfg.kit.product_id;
    return (id >= 1 && id <= 8) || (id >= 0x88 && id <= 0x8D) || release_markers(p);
}

// One callback for the kit thread to run. A detach uses only the handle; an attach also carries
// what run_event needs to build the device description.
struct Event {
    bool attach = true;
    int pod = 0;
    std::uint32_t handle = 0;
    std::uint16_t product = 0, release = 0;
    std::uint8_t iface = 0;
    bool has_iface = true;
};

// A scripted status for one kind of call. seen counts the matching calls that reach this rule;
// calls skip+1 to skip+count return status, and count 0 means every call after the first skip.
// Example: skip 2, count 1 fails only the third call.
struct Injection {
    KitCall call;
    std::uint32_t status, count, skip, seen = 0;
};

// Shared by all entry points through kit(). mx guards registration, handles, injections, the
// transfer log and the pods; qmx guards only the queue and its counters, so the callback thread
// never needs mx.
struct KitSim {
    std::mutex mx; // the simulator, while a kit call runs
    bool registered = false;
    podsim_kit_events events{};
    std::uint32_t next_handle = FIRST_DEVICE_HANDLE;
    std::vector<Injection> injections;
    std::vector<KitTransfer> transfers;
    KitReplyFault reply_fault = KitReplyFault::None;
    // The callback thread and its queue.
    std::thread thread;
    std::mutex qmx;
    std::condition_variable qcv;
    std::deque<Event> queue;
    // deliver waits until done reaches the value posted had after its own events were queued, so
    // it waits for its batch and for anything queued earlier.
    std::uint64_t posted = 0, done = 0;
    bool stop = false;
    // When the process ends with the kit still registered, the thread is stopped and joined;
    // events still queued are dropped.
    ~KitSim() {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> q(qmx);
            stop = true;
        }
        qcv.notify_all();
        thread.join();
    }
};
// Built on first use and shared by every entry point.
KitSim& kit() {
    static KitSim k;
    return k;
}

// The descriptors live on this stack frame, so the pointers given to the attach callback are valid
// only while it runs. The vendor id is fixed, one alternate setting carries the pod's interface
// number, and a pod without an interface is announced with a null interface.
void run_event(const Event& e) {
    KitSim& k = kit();
    if (e.attach) {
        podsim_kit_alt alt{{e.iface, 0}};
        podsim_kit_iface iface{&alt, 1, &alt};
        podsim_kit_device dev{{0x1357, e.product, e.release}, e.has_iface ? &iface : nullptr};
        if (k.events.attach) k.events.attach(e.handle, &dev, k.events.user);
    } else if (k.events.detach) {
        k.events.detach(e.handle, k.events.user);
    }
}

// Runs one event at a time with qmx released, so a callback may call back into the kit. stop is
// tested before the queue, so events still pending at stop are dropped.
void thread_main() {
    KitSim& k = kit();
    for (;;) {
        Event e;
        {
            std::unique_lock<std::mutex> l(k.qmx);
            k.qcv.wait(l, [&] { return k.stop || !k.queue.empty(); });
            if (k.stop) return;
            e = k.queue.front();
            k.queue.pop_front();
        }
        run_event(e);
        {
            std::lock_guard<std::mutex> l(k.qmx);
            ++k.done;
        }
        k.qcv.notify_all();
    }
}

// Hands the events to the callback thread and waits until it has run them (not when called from the
// thread itself, which runs them after the callback in progress).
void deliver(const std::vector<Event>& events) {
    KitSim& k = kit();
    // With no thread running, the events are dropped rather than kept for later.
    if (events.empty() || !k.thread.joinable()) return;
    std::unique_lock<std::mutex> l(k.qmx);
    for (const Event& e : events)
        k.queue.push_back(e);
    k.posted += events.size();
    const std::uint64_t target = k.posted;
    k.qcv.notify_all();
    // The callback thread cannot run the queued events until the callback that posted them
    // returns, so waiting here would never finish.
    if (std::this_thread::get_id() == k.thread.get_id()) return;
    // The wait gives up after ten seconds and returns either way.
    k.qcv.wait_for(l, std::chrono::seconds(10), [&] { return k.stop || k.done >= target; });
}

// Caller holds mx. A pod that already has a handle keeps it; otherwise it takes the next one.
Event attach_event(int index) {
    Pod& p = pod_at(index);
    if (p.kit_handle == 0) p.kit_handle = kit().next_handle++;
    return Event{true,
                 index,
                 p.kit_handle,
                 p.cfg.kit.product_id,
                 p.cfg.kit.release,
                 p.cfg.kit.interface_number,
                 p.cfg.kit.has_interface};
}

// Caller holds mx. The event carries the old handle; the partial command, the queued replies and
// the unread rest of a reply are dropped, so a pod that returns starts empty.
Event detach_event(int index) {
    Pod& p = pod_at(index);
    Event e{false, index, p.kit_handle};
    p.kit_handle = 0;
    p.kit_in.clear();
    p.kit_replies.clear();
    p.kit_rest.clear();
    return e;
}

// Pods whose scheduled return is due come back, and pods back from a restart of their own attach again
// (under the lock).
void due_replugs(std::vector<Event>& events) {
    // Two cases per kit pod: one unplugged by its own restart is polled and may come back, and one
    // with a return time from kit_replug_after is plugged in once that time has passed.
    const std::uint64_t now = now_us();
    for (std::size_t i = 0; i < state().pods.size(); ++i) {
        Pod& p = *state().pods[i];
        if (p.cfg.kind == PodKind::Kit && !p.plugged && p.kit_handle == 0 && boot_restarting(p)) {
            boot_poll(p);
            if (p.plugged && kit().registered) events.push_back(attach_event(int(i)));
        }
        // kit_replug_at 0 means no return is scheduled; it is cleared before the pod is plugged,
        // so the return happens once.
        if (p.cfg.kind != PodKind::Kit || p.kit_replug_at == 0 || now < p.kit_replug_at) continue;
        p.kit_replug_at = 0;
        p.plugged = true;
        // The pod is plugged even when nobody is registered; WDU_Init then announces it with the
        // pods already present.
        if (kit().registered) events.push_back(attach_event(int(i)));
    }
}

// Rules are checked in the order kit_inject added them. Every matching rule reached counts the
// call, but the first one inside its window ends the search, so later rules for the same call do
// not count it.
bool injected(KitCall call, std::uint32_t* status) {
    for (Injection& in : kit().injections) {
        if (in.call != call) continue;
        ++in.seen;
        if (in.seen <= in.skip || (in.count != 0 && in.seen > in.skip + in.count)) continue;
        *status = in.status;
        return true;
    }
    return false;
}

// Handle 0 marks a pod without a handle and never matches; only plugged kit pods are found, so a
// handle stops working as soon as its pod is unplugged.
Pod* pod_of(std::uint32_t handle, int* index = nullptr) {
    if (handle == 0) return nullptr;
    for (std::size_t i = 0; i < state().pods.size(); ++i) {
        Pod& p = *state().pods[i];
        if (p.cfg.kind == PodKind::Kit && p.plugged && p.kit_handle == handle) {
            if (index) *index = int(i);
            return &p;
        }
    }
    return nullptr;
}

// --- the entry points ---------------------------------------------------------------------------------

const char* sim_Stat2Str(std::uint32_t status) {
    // Any status other than the three named ones reads as "Error".
    switch (status) {
    case PODSIM_KIT_SUCCESS:
        return "Success";
    case PODSIM_KIT_NOT_FOUND:
        return "Device not found";
    case PODSIM_KIT_TIMEOUT:
        return "Timeout expired";
    default:
        return "Error";
    }
}

// Arguments are checked first, then injections, then a second registration. Only the first entry
// of match is consulted: product 0, or no entries at all, matches every kit pod.
std::uint32_t sim_WDU_Init(std::uint32_t* driver, podsim_kit_match* match, std::uint32_t match_count,
                           podsim_kit_events* events, const char*, std::uint32_t) {
    KitSim& k = kit();
    std::vector<Event> attach;
    {
        std::lock_guard<std::mutex> l(k.mx);
        if (!driver || !events || (match_count > 0 && !match)) return PODSIM_KIT_INVALID;
        std::uint32_t st = 0;
        if (injected(KitCall::Init, &st)) return st;
        if (k.registered) return PODSIM_KIT_INVALID;
        // registered is still false here, so pods coming back now add no event; the loop below
        // announces them with the pods already present, each once.
        due_replugs(attach);
        k.registered = true;
        k.events = *events;
        *driver = DRIVER_HANDLE;
        for (std::size_t i = 0; i < state().pods.size(); ++i) {
            const Pod& p = *state().pods[i];
            const bool product_ok =
                match_count == 0 || match->product == 0 || match->product == p.cfg.kit.product_id;
            if (p.cfg.kind == PodKind::Kit && p.plugged && product_ok) attach.push_back(attach_event(int(i)));
        }
        {
            // A fresh queue and counters for the new thread, set under qmx before the thread
            // starts.
            std::lock_guard<std::mutex> q(k.qmx);
            k.stop = false;
            k.queue.clear();
            k.posted = k.done = 0;
        }
        k.thread = std::thread(&thread_main);
    }
    // mx is released first, so the attach callbacks may call the other entry points.
    deliver(attach); // the devices present are announced before the registration returns
    return PODSIM_KIT_SUCCESS;
}

void sim_WDU_Uninit(std::uint32_t driver) {
    KitSim& k = kit();
    {
        std::lock_guard<std::mutex> l(k.mx);
        // A wrong handle, or a second call, does nothing and the thread keeps running.
        if (!k.registered || driver != DRIVER_HANDLE) return;
        k.registered = false;
    }
    if (!k.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> q(k.qmx);
        k.stop = true;
        // Events not yet run are dropped along with the thread.
        k.queue.clear();
    }
    k.qcv.notify_all();
    // A std::thread cannot join itself, so an unregistration made from inside a callback detaches
    // the thread, and the thread ends when that callback returns.
    if (std::this_thread::get_id() != k.thread.get_id())
        k.thread.join(); // no callback after this
    else
        k.thread.detach();
    // Cleared once the thread is stopped, so a later registration starts with no callbacks.
    k.events = podsim_kit_events{};
}

// The alternate setting (third argument) is ignored. A device without an interface refuses any
// number, with a violation logged.
std::uint32_t sim_WDU_SetInterface(std::uint32_t device, std::uint32_t number, std::uint32_t) {
    KitSim& k = kit();
    std::lock_guard<std::mutex> l(k.mx);
    Pod* p = pod_of(device);
    if (!p) return PODSIM_KIT_NOT_FOUND;
    std::uint32_t st = 0;
    if (injected(KitCall::SetInterface, &st)) return st;
    if (!p->cfg.kit.has_interface || number != p->cfg.kit.interface_number) {
        violation(*p, "interface " + std::to_string(number) + " selected, the device has " +
                          std::to_string(p->cfg.kit.interface_number));
        return PODSIM_KIT_INVALID;
    }
    return PODSIM_KIT_SUCCESS;
}

// Resetting the out pipe drops a partly sent command; resetting the in pipe drops the unread rest
// of a reply frame. Queued whole replies stay.
std::uint32_t sim_WDU_ResetPipe(std::uint32_t device, std::uint32_t pipe) {
    KitSim& k = kit();
    std::lock_guard<std::mutex> l(k.mx);
    Pod* p = pod_of(device);
    if (!p) return PODSIM_KIT_NOT_FOUND;
    std::uint32_t st = 0;
    if (injected(KitCall::ResetPipe, &st)) return st;
    if (pipe != PIPE_OUT && pipe != PIPE_IN) return PODSIM_KIT_INVALID;
    if (pipe == PIPE_OUT)
        p->kit_in.clear();
    else
        p->kit_rest.clear();
    return PODSIM_KIT_SUCCESS;
}

// A whole frame arrived: its payload is the identification request or a pod command, or for a
// stand-alone programmer on USB one of its commands (the identification request among them).
void frame_in(Pod& p, int index, const std::vector<std::uint8_t>& f) {
    // f is one whole frame as gathered by write_pipe, 256 or 1280 bytes. The payload length is
    // big-endian in bytes 2 and 3: 01 2C means 300, which fits only a long frame.
    const bool is_long = f[0] == 0xBB || f[0] == 0xBC;
    const std::uint32_t n = (std::uint32_t(f[2]) << 8) | f[3];
    // 252 and 1276 are the frame sizes less the 4-byte header; a zero-length frame is also refused
    // and produces no reply.
    if (n > (is_long ? LONG_ROOM : SHORT_ROOM) || n == 0) {
        violation(p, "kit frame with payload length " + std::to_string(n));
        return;
    }
    std::vector<std::uint8_t> payload(f.begin() + 4, f.begin() + 4 + std::ptrdiff_t(n));
    // A programmer's reply is ready at once; an empty reply queues nothing.
    if (const int device = sap_device_of_pod(index); device >= 0) {
        std::vector<std::uint8_t> reply = sap_handle_command(device, payload);
        if (!reply.empty()) p.kit_replies.push_back(RxChunk{now_us(), std::move(reply)});
        return;
    }
    if (n == 2 && payload[0] == IDENT_0 && payload[1] == IDENT_1) {
        // A pod set not to answer queues nothing, so the host's next read runs into its timeout.
        if (p.cfg.kit.answers_ident)
            p.kit_replies.push_back(
                RxChunk{now_us(), std::vector<std::uint8_t>(p.cfg.kit.ident.begin(), p.cfg.kit.ident.end())});
        return;
    }
    // pod_command leaves its reply chunks in p.rx; they become one reply, ready when the last
    // chunk is.
    pod_command(p, std::move(payload));
    if (p.rx.empty()) return;
    RxChunk reply{0, {}};
    for (const RxChunk& c : p.rx) {
        reply.ready_us = c.ready_us;
        reply.bytes.insert(reply.bytes.end(), c.bytes.begin(), c.bytes.end());
    }
    p.rx.clear();
    p.kit_replies.push_back(std::move(reply));
}

// Every transfer is logged raw in kit_frames, even one that is refused. Header checks run only on
// the first piece of a frame; a refused first piece is dropped but still reported as success.
std::uint32_t write_pipe(Pod& p, int index, const std::uint8_t* in, std::uint32_t size) {
    p.kit_frames.emplace_back(in, in + size);
    if (p.kit_in.empty()) {
        if (size < 4) {
            violation(p, "kit transfer shorter than a frame header");
            return PODSIM_KIT_SUCCESS;
        }
        // AA 55 / BB 66 from every device; AB 56 / BC 67 only from those of the release range.
        const bool alt = release_markers(p);
        const bool is_short = (in[0] == 0xAA && in[1] == 0x55) || (alt && in[0] == 0xAB && in[1] == 0x56);
        const bool is_long = (in[0] == 0xBB && in[1] == 0x66) || (alt && in[0] == 0xBC && in[1] == 0x67);
        if (!is_short && !is_long) {
            violation(p, "kit frame marker " + hex({in[0], in[1]}) + " for release " +
                             std::to_string(p.cfg.kit.release));
            return PODSIM_KIT_SUCCESS;
        }
        // Accepted anyway, so the frame is still answered.
        if (is_long && size == LONG_FRAME && !whole_long_frames(p))
            violation(p, "long frame in one transfer to a device that takes 256-byte pieces");
    }
    p.kit_in.insert(p.kit_in.end(), in, in + size);
    // The marker of the first piece fixes the size to gather: a long frame sent as five 256-byte
    // pieces completes on the fifth.
    const bool is_long = p.kit_in[0] == 0xBB || p.kit_in[0] == 0xBC;
    const std::uint32_t whole = is_long ? LONG_FRAME : SHORT_FRAME;
    if (p.kit_in.size() < whole) return PODSIM_KIT_SUCCESS;
    std::vector<std::uint8_t> f(p.kit_in.begin(), p.kit_in.begin() + whole);
    // Bytes past the frame's end are dropped with it, not kept as the start of the next frame.
    if (p.kit_in.size() > whole) violation(p, "kit transfer past the end of a frame");
    p.kit_in.clear();
    frame_in(p, index, f);
    return PODSIM_KIT_SUCCESS;
}

// l must hold mx. It is released around every wait so other entry points and the callback thread
// can run, which means the pod's queues may change while waiting.
std::uint32_t read_pipe(Pod& p, std::unique_lock<std::mutex>& l, std::uint8_t* out, std::uint32_t size,
                        std::uint32_t* got, std::uint32_t timeout_ms) {
    KitSim& k = kit();
    if (p.kit_rest.empty()) {
        const std::uint64_t now = now_us();
        const std::uint64_t deadline = now + std::uint64_t(timeout_ms) * 1000u;
        // A reply that cannot be ready within the timeout costs the whole timeout and stays queued
        // for a later read.
        if (p.kit_replies.empty() || p.kit_replies.front().ready_us > deadline) {
            l.unlock();
            wait_us(std::uint64_t(timeout_ms) * 1000u);
            l.lock();
            return PODSIM_KIT_TIMEOUT;
        }
        if (p.kit_replies.front().ready_us > now) {
            const std::uint64_t wait = p.kit_replies.front().ready_us - now;
            l.unlock();
            wait_us(wait);
            l.lock();
            // A detach during the wait clears the queue, so it is checked again before popping.
            if (p.kit_replies.empty()) return PODSIM_KIT_TIMEOUT;
        }
        std::vector<std::uint8_t> reply = std::move(p.kit_replies.front().bytes);
        p.kit_replies.pop_front();
        // Cut to what a long frame holds, 1276 bytes, with a violation logged.
        if (reply.size() > LONG_ROOM) {
            violation(p, "reply longer than a kit frame holds");
            reply.resize(LONG_ROOM);
        }
        // Up to 252 bytes go in a short frame; 300 bytes go in a 1280-byte long frame with length
        // bytes 01 2C, padded with zeros.
        const bool is_long = reply.size() > SHORT_ROOM;
        std::vector<std::uint8_t> f(is_long ? LONG_FRAME : SHORT_FRAME, 0);
        f[0] = is_long ? 0x88 : 0x99;
        f[1] = is_long ? 0xA5 : 0x66;
        f[2] = std::uint8_t(reply.size() >> 8);
        f[3] = std::uint8_t(reply.size());
        std::memcpy(f.data() + 4, reply.data(), reply.size());
        // A reply fault applies to the next frame built and is then cleared, so it spoils exactly
        // one reply.
        switch (k.reply_fault) {
        case KitReplyFault::WrongMarker:
            f[0] = 0x77;
            break;
        case KitReplyFault::LengthTooLong:
            f[2] = std::uint8_t((is_long ? LONG_ROOM + 1 : SHORT_ROOM + 1) >> 8);
            f[3] = std::uint8_t(is_long ? LONG_ROOM + 1 : SHORT_ROOM + 1);
            break;
        case KitReplyFault::ShortFirstPiece:
            f.resize(100);
            break;
        case KitReplyFault::ShortLongPart:
            // A long frame is cut to 556 bytes; a short one is left whole.
            if (is_long) f.resize(SHORT_FRAME + 300);
            break;
        default:
            break;
        }
        k.reply_fault = KitReplyFault::None;
        p.kit_rest = std::move(f);
    }
    // One transfer ends at a frame's first 256 bytes; the rest of a long frame follows in later reads.
    const std::uint32_t n = std::min<std::uint32_t>(size, std::uint32_t(p.kit_rest.size()));
    std::memcpy(out, p.kit_rest.data(), n);
    p.kit_rest.erase(p.kit_rest.begin(), p.kit_rest.begin() + n);
    *got = n;
    return PODSIM_KIT_SUCCESS;
}

// read selects the direction and must agree with the pipe; the fourth argument is ignored.
// transferred is zeroed before any check so every failure reports nothing moved.
std::uint32_t sim_WDU_TransferBulk(std::uint32_t device, std::uint32_t pipe, std::uint32_t read,
                                   std::uint32_t, void* buffer, std::uint32_t size,
                                   std::uint32_t* transferred, std::uint32_t timeout_ms) {
    KitSim& k = kit();
    std::vector<Event> events;
    std::uint32_t st = PODSIM_KIT_SUCCESS;
    if (transferred) *transferred = 0;
    {
        std::unique_lock<std::mutex> l(k.mx);
        // Every transfer also lets pods whose return time has passed come back.
        due_replugs(events);
        int index = 0;
        Pod* p = pod_of(device, &index);
        if (!buffer || !transferred) {
            st = PODSIM_KIT_INVALID;
        } else if (!p) {
            st = PODSIM_KIT_NOT_FOUND;
        } else if (injected(read ? KitCall::TransferIn : KitCall::TransferOut, &st)) {
        } else if (!read && pipe == PIPE_OUT) {
            st = write_pipe(*p, index, static_cast<const std::uint8_t*>(buffer), size);
            // Taken after the write because the command itself may start a restart or unplug the
            // pod.
            const bool restarting = boot_restarting(*p);
            if (!p->plugged) { // restarting, or an Unplug fault: the device went with the command
                const Event e = detach_event(index);
                if (k.registered) events.push_back(e);
            }
            if (!p->plugged && !restarting)
                st = PODSIM_KIT_NOT_FOUND;
            else
                *transferred = size; // a restart is told, and taken, before the device goes
        } else if (read && pipe == PIPE_IN) {
            st = read_pipe(*p, l, static_cast<std::uint8_t*>(buffer), size, transferred, timeout_ms);
        } else {
            st = PODSIM_KIT_INVALID;
        }
        // Every call is logged, failures included, with the status it returns.
        k.transfers.push_back(KitTransfer{device, pipe, size, st, timeout_ms});
    }
    // After mx is released, so detach and attach callbacks can call back into the kit.
    deliver(events);
    return st;
}

// The other exported names all return success and do nothing, so looking any of them up succeeds.
std::uint32_t sim_other() {
    return PODSIM_KIT_SUCCESS;
}

// Built once; the names given to kit_symbol and kit_names come from this table.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> e = [] {
        std::vector<Entry> v = {
            {"Stat2Str", reinterpret_cast<void*>(&sim_Stat2Str)},
            {"WDU_Init", reinterpret_cast<void*>(&sim_WDU_Init)},
            {"WDU_Uninit", reinterpret_cast<void*>(&sim_WDU_Uninit)},
            {"WDU_SetInterface", reinterpret_cast<void*>(&sim_WDU_SetInterface)},
            {"WDU_ResetPipe", reinterpret_cast<void*>(&sim_WDU_ResetPipe)},
            {"WDU_TransferBulk", reinterpret_cast<void*>(&sim_WDU_TransferBulk)},
        };
        for (const char* name : {"EventRegister",
                                 "EventUnregister",
                                 "EventAlloc",
                                 "EventFree",
                                 "EventDup",
                                 "WDU_GetDeviceInfo",
                                 "WDU_ResetDevice",
                                 "WDU_Wakeup",
                                 "WDU_Transfer",
                                 "WDU_HaltTransfer",
                                 "WDU_TransferDefaultPipe",
                                 "WDU_TransferIsoch",
                                 "WDU_TransferInterrupt",
                                 "ThreadStart",
                                 "ThreadWait",
                                 "ThreadStop",
                                 "OsEventCreate",
                                 "OsEventClose",
                                 "OsEventWait",
                                 "OsEventSignal",
                                 "FreeDllPtr",
                                 "WDU_StreamOpen",
                                 "WDU_StreamClose",
                                 "WDU_StreamFlush",
                                 "WDU_StreamRead",
                                 "WDU_StreamWrite",
                                 "WDU_StreamStart",
                                 "WDU_StreamStop",
                                 "WDU_StreamGetStatus"})
            v.push_back({name, reinterpret_cast<void*>(&sim_other)});
        return v;
    }();
    return e;
}

// Compile-time checks that each entry point matches the pointer type its caller uses.
[[maybe_unused]] constexpr podsim_Stat2Str_fn check_stat = &sim_Stat2Str;
[[maybe_unused]] constexpr podsim_WDU_Init_fn check_init = &sim_WDU_Init;
[[maybe_unused]] constexpr podsim_WDU_Uninit_fn check_uninit = &sim_WDU_Uninit;
[[maybe_unused]] constexpr podsim_WDU_SetInterface_fn check_iface = &sim_WDU_SetInterface;
[[maybe_unused]] constexpr podsim_WDU_ResetPipe_fn check_pipe = &sim_WDU_ResetPipe;
[[maybe_unused]] constexpr podsim_WDU_TransferBulk_fn check_bulk = &sim_WDU_TransferBulk;
[[maybe_unused]] constexpr podsim_kit_other_fn check_other = &sim_other;

} // namespace

// Uninit takes mx itself, so it runs before mx is locked here; handles, injections, the transfer
// log and any reply fault then start fresh.
void detail::kit_reset() {
    KitSim& k = kit();
    sim_WDU_Uninit(DRIVER_HANDLE);
    std::lock_guard<std::mutex> l(k.mx);
    k.next_handle = FIRST_DEVICE_HANDLE;
    k.injections.clear();
    k.transfers.clear();
    k.reply_fault = KitReplyFault::None;
}

// Events are made only when the handle disagrees with plugged, so calling this again without a
// change does nothing.
void detail::kit_plug_changed(int index) {
    KitSim& k = kit();
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> l(k.mx);
        Pod& p = pod_at(index);
        if (p.cfg.kind != PodKind::Kit) return;
        if (!p.plugged && p.kit_handle != 0) {
            Event e = detach_event(index);
            if (k.registered) events.push_back(e);
        } else if (p.plugged && p.kit_handle == 0) {
            Event e = attach_event(index);
            if (k.registered) events.push_back(e);
        }
    }
    deliver(events);
}

void* kit_symbol(const char* name) {
    return find_entry(entries(), name);
}

const std::vector<const char*>& kit_names() {
    static const std::vector<const char*> names = entry_names(entries());
    return names;
}

// Rules keep their order, and the first one in its window decides a call.
void kit_inject(KitCall call, std::uint32_t status, std::uint32_t count, std::uint32_t skip) {
    std::lock_guard<std::mutex> l(kit().mx);
    kit().injections.push_back(Injection{call, status, count, skip});
}

// Lets scheduled returns and restarts finish without waiting for a transfer.
void kit_poll() {
    KitSim& k = kit();
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> l(k.mx);
        due_replugs(events);
    }
    deliver(events);
}

// Only schedules the return relative to now; the pod comes back on the next due_replugs after that
// time.
void kit_replug_after(int pod, std::uint64_t us) {
    std::lock_guard<std::mutex> l(kit().mx);
    pod_at(pod).kit_replug_at = now_us() + us;
}

// 0 means the pod has no handle at present.
std::uint32_t kit_handle(int pod) {
    std::lock_guard<std::mutex> l(kit().mx);
    return pod_at(pod).kit_handle;
}

// A reference to the live log, which later transfers keep extending.
const std::vector<KitTransfer>& kit_transfers() {
    return kit().transfers;
}

// Each entry is one transfer as written, in order, including refused ones.
const std::vector<std::vector<std::uint8_t>>& kit_frames(int pod) {
    return pod_at(pod).kit_frames;
}

// Affects the next reply frame built by read_pipe only.
void kit_reply_fault(KitReplyFault fault) {
    std::lock_guard<std::mutex> l(kit().mx);
    kit().reply_fault = fault;
}

bool kit_registered() {
    std::lock_guard<std::mutex> l(kit().mx);
    return kit().registered;
}

} // namespace podsim
