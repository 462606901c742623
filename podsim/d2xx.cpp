// The D2XX byte channel of the simulated FTDI pods: listing, open by serial number, frames in, replies
// out, with the faults of each pod applied per command.
#include "podsim/d2xx.h"
#include "podsim/sim_internal.h"

#include <algorithm>
#include <cstring>

namespace podsim {

using namespace detail;

namespace {

// Frame header of a pod command on USB, and the acknowledge that starts every reply.
constexpr std::uint8_t FRAME_0 = 0xAA;
constexpr std::uint8_t FRAME_1 = 0x55;
constexpr std::uint8_t ACK = 0xEE;
// A WrongAck fault whose value is 0 puts this byte in place of the acknowledge; a non-zero value
// is used as the byte itself.
constexpr std::uint8_t DEFAULT_WRONG_ACK = 0xEF;
// Gap in microseconds between trickled pieces of a reply when a Trickle fault has value 0, so
// 10,000 us is 10 ms per piece.
constexpr std::uint64_t DEFAULT_TRICKLE_US = 10'000;
// Handles are this base plus the pod's index in state().pods, so pod 3 gets 0x5D003; from_handle
// and sim_FT_Close subtract it again.
constexpr std::uintptr_t HANDLE_BASE = 0x5D000;

FT_HANDLE make_handle(int index) {
    return reinterpret_cast<FT_HANDLE>(HANDLE_BASE + std::uintptr_t(index));
}

// The pod behind a handle, or an error status.
FT_STATUS from_handle(FT_HANDLE h, Pod** out) {
    // The range check comes before indexing, so a foreign or stale pointer value gives
    // FT_INVALID_HANDLE rather than reading past the pod list.
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
    if (v < HANDLE_BASE || v - HANDLE_BASE >= state().pods.size()) return FT_INVALID_HANDLE;
    Pod& p = *state().pods[v - HANDLE_BASE];
    // Unplugged is tested before open, so a pod pulled while open reports FT_IO_ERROR on every
    // call until the host closes it.
    if (!p.plugged) return FT_IO_ERROR;
    if (!p.open) return FT_INVALID_HANDLE;
    *out = &p;
    return FT_OK;
}

// Builds the device list the host sees: indices into state().pods of plugged FTDI pods that have
// neither an lpt_base nor a pci_card, in pod order. The device number in FT_Open and
// FT_ListDevices is a position in this list, not a pod index.
std::vector<int> listed_pods() {
    std::vector<int> v;
    for (std::size_t i = 0; i < state().pods.size(); ++i)
        boot_poll(*state().pods[i]); // a rebooting pod shows up again once it has started
    // The filter runs as a second pass so that every pod has had boot_poll before any plugged flag
    // is read.
    for (std::size_t i = 0; i < state().pods.size(); ++i)
        if (state().pods[i]->plugged && state().pods[i]->cfg.kind == PodKind::Ftdi &&
            state().pods[i]->cfg.lpt_base == 0 && state().pods[i]->cfg.pci_card == 0)
            v.push_back(int(i));
    return v;
}

// Truncates to PODSIM_D2XX_TEXT_MAX - 1 characters and always writes the terminator, so a string
// of exactly PODSIM_D2XX_TEXT_MAX characters loses its last one; the buffer must hold
// PODSIM_D2XX_TEXT_MAX bytes.
void copy_text(const std::string& s, void* buffer) {
    char* out = static_cast<char*>(buffer);
    std::size_t n = s.size() < PODSIM_D2XX_TEXT_MAX - 1 ? s.size() : PODSIM_D2XX_TEXT_MAX - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// Prefix match: the fault's bytes must equal the start of the payload, so an empty match applies
// to every command and a match longer than the payload never applies.
bool matches(const Fault& f, const std::vector<std::uint8_t>& payload) {
    if (f.match.size() > payload.size()) return false;
    return std::equal(f.match.begin(), f.match.end(), payload.begin());
}

} // namespace

// Every fault that matches has its seen count raised, even after an earlier one was chosen, so all
// skip counters advance together; only the first eligible fault in list order is applied. Example:
// skip 2, count 1 lets the 1st and 2nd matching commands through, applies to the 3rd, then never
// again. A count of 0 means no limit.
FaultState* detail::choose_fault(Pod& p, const std::vector<std::uint8_t>& payload) {
    FaultState* chosen = nullptr;
    for (FaultState& fs : p.faults) {
        if (!matches(fs.fault, payload)) continue;
        ++fs.seen;
        if (fs.seen <= fs.fault.skip) continue;
        if (fs.fault.count != 0 && fs.applied >= fs.fault.count) continue;
        if (!chosen) {
            chosen = &fs;
            ++fs.applied;
        }
    }
    return chosen;
}

// Records the command, picks at most one fault, then either swallows the command or queues ACK
// plus the executed reply, shaped by the fault, on p.rx.
void detail::pod_command(Pod& p, std::vector<std::uint8_t> payload) {
    CommandRecord rec;
    rec.time_us = now_us();
    rec.payload = payload;
    FaultState* chosen = choose_fault(p, payload);
    // Unplug and NoAck stop the command before pod_execute, so the pod's state is not changed and
    // no reply is queued; the record shows executed as false.
    if (chosen && (chosen->fault.kind == FaultKind::Unplug || chosen->fault.kind == FaultKind::NoAck)) {
        rec.executed = false;
        if (chosen->fault.kind == FaultKind::Unplug) {
            p.plugged = false;
            // Replies still waiting in the queue are lost with the unplug.
            p.rx.clear();
        }
        p.record.push_back(rec);
        return;
    }
    std::vector<std::uint8_t> reply{ACK};
    std::vector<std::uint8_t> data = pod_execute(p, payload);
    reply.insert(reply.end(), data.begin(), data.end());
    // Ready time is in the same microsecond clock as RxChunk::ready_us; LateReply and Trickle push
    // it forward.
    std::uint64_t ready = now_us();
    if (chosen) {
        const Fault& f = chosen->fault;
        switch (f.kind) {
        case FaultKind::WrongAck:
            reply[0] = f.value ? std::uint8_t(f.value) : DEFAULT_WRONG_ACK;
            break;
        case FaultKind::ShortReply: {
            std::size_t drop = f.value ? std::size_t(f.value) : 1;
            // Drops bytes from the end, the acknowledge included if enough are dropped: a 3-byte
            // reply with value 5 becomes empty and nothing is queued.
            reply.resize(drop >= reply.size() ? 0 : reply.size() - drop);
            break;
        }
        case FaultKind::LateReply:
            ready += f.value;
            break;
        case FaultKind::ExtraBytes:
            // Appends value copies of the ACK byte (one when value is 0) after the real reply.
            reply.insert(reply.end(), f.value ? std::size_t(f.value) : 1, ACK);
            break;
        default:
            break;
        }
    }
    // The record keeps the reply as shaped by the fault, before any trickling.
    rec.reply = reply;
    p.record.push_back(rec);
    if (reply.empty()) return;
    if (chosen && chosen->fault.kind == FaultKind::Trickle) {
        // The acknowledge goes out alone at the ready time, then the rest in pieces of two bytes,
        // each one gap later. A 5-byte reply with gap 10,000 gives chunks at t (ACK), t+10,000
        // (bytes 1–2) and t+20,000 (bytes 3–4).
        const std::uint64_t gap = chosen->fault.value ? chosen->fault.value : DEFAULT_TRICKLE_US;
        p.rx.push_back(RxChunk{ready, {reply[0]}});
        for (std::size_t i = 1; i < reply.size(); i += 2) {
            ready += gap;
            p.rx.push_back(RxChunk{
                ready,
                std::vector<std::uint8_t>(reply.begin() + std::ptrdiff_t(i),
                                          reply.begin() + std::ptrdiff_t(std::min(i + 2, reply.size())))});
        }
        return;
    }
    // Chunks are appended in command order, which ready_bytes and sim_FT_Read rely on when they
    // consume the queue from the front.
    p.rx.push_back(RxChunk{ready, reply});
}

namespace {

// Counts bytes the host could read now: whole chunks from the front of the queue whose ready time
// has passed.
std::size_t ready_bytes(Pod& p) {
    std::uint64_t now = now_us();
    std::size_t n = 0;
    for (const RxChunk& c : p.rx) {
        if (c.ready_us > now) break; // replies come in order: a late one holds back the rest
        n += c.bytes.size();
    }
    return n;
}

// FT_Read blocks up to the read time-out for bytes that are on their way; it does not wait when
// nothing more is coming, since the outcome would be the same, only later.
void wait_for_reply(Pod& p, std::size_t wanted) {
    // A read time-out of 0, as set on open, means FT_Read never waits and returns only what is
    // ready.
    if (p.read_timeout_ms == 0) return;
    std::uint64_t now = now_us();
    std::uint64_t deadline = now + std::uint64_t(p.read_timeout_ms) * 1000u;
    std::uint64_t until = 0;
    std::size_t n = 0;
    // Finds the ready time of the chunk that would complete the wanted count, or of the last chunk
    // when fewer bytes are pending.
    for (const RxChunk& c : p.rx) {
        until = c.ready_us;
        n += c.bytes.size();
        if (n >= wanted) break;
    }
    // An empty queue leaves until at 0, so the read returns without waiting.
    if (until <= now) return;
    // Waits until that chunk is ready or the time-out runs out, whichever is first: with 50 ms set
    // and the chunk due in 80 ms, it waits 50 ms and the read comes back short.
    wait_us((until < deadline ? until : deadline) - now);
}

// A fresh channel: nothing pending either way, no read time-out until the host sets one.
FT_STATUS open_pod(int index, FT_HANDLE* handle) {
    Pod& p = pod_at(index);
    // A pod can have only one open handle; a second open fails until sim_FT_Close.
    if (p.open) return FT_DEVICE_NOT_OPENED;
    p.open = true;
    p.read_timeout_ms = 0;
    p.rx.clear();
    p.inbuf.clear();
    *handle = make_handle(index);
    return FT_OK;
}

// --- the D2XX entry points ---------------------------------------------------------------------------

FT_STATUS sim_FT_Open(int device, FT_HANDLE* handle) {
    std::vector<int> v = listed_pods();
    if (!handle) return FT_INVALID_PARAMETER;
    // device counts positions in the listed pods, so unplugging one pod shifts the numbers of the
    // pods after it.
    if (device < 0 || std::size_t(device) >= v.size()) return FT_DEVICE_NOT_FOUND;
    return open_pod(v[std::size_t(device)], handle);
}

// flags is compared for equality, so only a plain by-serial or by-description open matches; the
// first listed pod whose text equals arg wins, and any other flag value gives FT_DEVICE_NOT_FOUND.
FT_STATUS sim_FT_OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
    if (!arg || !handle) return FT_INVALID_PARAMETER;
    std::string key(static_cast<const char*>(arg));
    for (int i : listed_pods()) {
        Pod& p = pod_at(i);
        bool hit = (flags == FT_OPEN_BY_SERIAL_NUMBER && p.cfg.serial == key) ||
                   (flags == FT_OPEN_BY_DESCRIPTION && p.cfg.description == key);
        if (hit) return open_pod(i, handle);
    }
    return FT_DEVICE_NOT_FOUND;
}

// Decodes the handle itself instead of using from_handle, so an unplugged pod can still be closed:
// it is marked closed and its queues are emptied, and only the status reports FT_IO_ERROR.
FT_STATUS sim_FT_Close(FT_HANDLE h) {
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
    if (v < HANDLE_BASE || v - HANDLE_BASE >= state().pods.size()) return FT_INVALID_HANDLE;
    Pod& p = *state().pods[v - HANDLE_BASE];
    if (!p.open) return FT_INVALID_HANDLE;
    p.open = false;
    p.rx.clear();
    p.inbuf.clear();
    return p.plugged ? FT_OK : FT_IO_ERROR;
}

FT_STATUS sim_FT_Read(FT_HANDLE h, void* buffer, std::uint32_t to_read, std::uint32_t* read) {
    Pod* p = nullptr;
    // Zeroed before any check so the count is 0 on every error return.
    if (read) *read = 0;
    FT_STATUS s = from_handle(h, &p);
    if (s != FT_OK) return s;
    if (!buffer || !read) return FT_INVALID_PARAMETER;
    // Waits only when fewer bytes than asked are ready; a short result after the time-out still
    // returns FT_OK.
    if (ready_bytes(*p) < to_read) wait_for_reply(*p, to_read);
    std::size_t avail = ready_bytes(*p);
    std::size_t n = to_read < avail ? to_read : avail;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        // n never exceeds the ready bytes, so every chunk taken here is ready; a chunk read in
        // part keeps its remaining bytes at the front for the next read.
        RxChunk& c = p->rx.front();
        std::size_t take = c.bytes.size() < n - done ? c.bytes.size() : n - done;
        std::memcpy(out + done, c.bytes.data(), take);
        c.bytes.erase(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(take));
        if (c.bytes.empty()) p->rx.pop_front();
        done += take;
    }
    *read = std::uint32_t(done);
    return FT_OK;
}

FT_STATUS sim_FT_Write(FT_HANDLE h, void* buffer, std::uint32_t to_write, std::uint32_t* written) {
    Pod* p = nullptr;
    if (written) *written = 0;
    FT_STATUS s = from_handle(h, &p);
    if (s != FT_OK) return s;
    if (!buffer || !written) return FT_INVALID_PARAMETER;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // Bytes are buffered until a whole frame is present: AA 55, a two-byte big-endian length, then
    // that many payload bytes.
    p->inbuf.insert(p->inbuf.end(), in, in + to_write);
    *written = to_write;
    // Parsing stops as soon as a command unplugs the pod, leaving any later bytes unprocessed;
    // FT_Close or a purge clears them.
    while (p->plugged && p->inbuf.size() >= 4) {
        // Resynchronises one byte at a time, reporting a violation for each byte dropped before
        // the next AA 55.
        if (p->inbuf[0] != FRAME_0 || p->inbuf[1] != FRAME_1) {
            violation(*p, "bytes outside a frame: " + hex({p->inbuf[0]}));
            p->inbuf.erase(p->inbuf.begin());
            continue;
        }
        // Length 0x00 0x03 means a 3-byte payload and a 7-byte frame; up to 65,535 payload bytes.
        std::size_t len = std::size_t(p->inbuf[2] << 8) | p->inbuf[3];
        // An incomplete frame stays in inbuf until later writes complete it.
        if (p->inbuf.size() < 4 + len) break;
        std::vector<std::uint8_t> payload(p->inbuf.begin() + 4, p->inbuf.begin() + 4 + std::ptrdiff_t(len));
        p->inbuf.erase(p->inbuf.begin(), p->inbuf.begin() + 4 + std::ptrdiff_t(len));
        pod_command(*p, std::move(payload));
    }
    // *written stays at the full count even when the pod unplugged during this write.
    return p->plugged ? FT_OK : FT_IO_ERROR;
}

// Used by the settings the simulation ignores: it only checks the handle, so these calls fail
// exactly when a real channel would be gone or closed.
FT_STATUS sim_FT_Plain(FT_HANDLE h) {
    Pod* p = nullptr;
    return from_handle(h, &p);
}

FT_STATUS sim_FT_SetBaudRate(FT_HANDLE h, std::uint32_t) {
    return sim_FT_Plain(h);
}
FT_STATUS sim_FT_SetDataCharacteristics(FT_HANDLE h, std::uint8_t, std::uint8_t, std::uint8_t) {
    return sim_FT_Plain(h);
}
FT_STATUS sim_FT_SetFlowControl(FT_HANDLE h, std::uint16_t, std::uint8_t, std::uint8_t) {
    return sim_FT_Plain(h);
}
FT_STATUS sim_FT_SetDtr(FT_HANDLE h) {
    return sim_FT_Plain(h);
}
FT_STATUS sim_FT_ClrDtr(FT_HANDLE h) {
    return sim_FT_Plain(h);
}
FT_STATUS sim_FT_SetRts(FT_HANDLE h) {
    return sim_FT_Plain(h);
}
FT_STATUS sim_FT_ClrRts(FT_HANDLE h) {
    return sim_FT_Plain(h);
}
FT_STATUS sim_FT_SetChars(FT_HANDLE h, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) {
    return sim_FT_Plain(h);
}
// Only the read time-out is kept, in milliseconds; the write time-out has no effect because writes
// never block.
FT_STATUS sim_FT_SetTimeouts(FT_HANDLE h, std::uint32_t read_ms, std::uint32_t) {
    Pod* p = nullptr;
    FT_STATUS s = from_handle(h, &p);
    if (s == FT_OK) p->read_timeout_ms = read_ms;
    return s;
}
FT_STATUS sim_FT_SetLatencyTimer(FT_HANDLE h, std::uint8_t) {
    return sim_FT_Plain(h);
}

// Drops pending replies and unparsed input; the read time-out and the faults' counters stay as
// they are.
FT_STATUS sim_FT_ResetDevice(FT_HANDLE h) {
    Pod* p = nullptr;
    FT_STATUS s = from_handle(h, &p);
    if (s != FT_OK) return s;
    p->rx.clear();
    p->inbuf.clear();
    return FT_OK;
}

FT_STATUS sim_FT_GetModemStatus(FT_HANDLE h, std::uint32_t* status) {
    Pod* p = nullptr;
    FT_STATUS s = from_handle(h, &p);
    // Modem status always reads 0; a null status pointer is ignored and the handle status
    // returned.
    if (s == FT_OK && status) *status = 0;
    return s;
}

FT_STATUS sim_FT_Purge(FT_HANDLE h, std::uint32_t mask) {
    Pod* p = nullptr;
    FT_STATUS s = from_handle(h, &p);
    if (s != FT_OK) return s;
    // RX purge drops replies not yet read, including ones not yet ready; TX purge drops a partly
    // written frame.
    if (mask & FT_PURGE_RX) p->rx.clear();
    if (mask & FT_PURGE_TX) p->inbuf.clear();
    return FT_OK;
}

FT_STATUS sim_FT_GetQueueStatus(FT_HANDLE h, std::uint32_t* rx_bytes) {
    Pod* p = nullptr;
    if (rx_bytes) *rx_bytes = 0;
    FT_STATUS s = from_handle(h, &p);
    if (s != FT_OK) return s;
    if (!rx_bytes) return FT_INVALID_PARAMETER;
    *rx_bytes = std::uint32_t(ready_bytes(*p));
    return FT_OK;
}

// With FT_LIST_NUMBER_ONLY, arg1 receives the count of listed pods. Otherwise FT_LIST_BY_INDEX is
// required, arg1 carries the index as an integer, and arg2 receives the serial or, if that flag is
// absent, the description.
FT_STATUS sim_FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
    std::vector<int> v = listed_pods();
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (!arg1) return FT_INVALID_PARAMETER;
        *static_cast<std::uint32_t*>(arg1) = std::uint32_t(v.size());
        return FT_OK;
    }
    if (!(flags & FT_LIST_BY_INDEX) || !arg2) return FT_INVALID_PARAMETER;
    std::uintptr_t index = reinterpret_cast<std::uintptr_t>(arg1);
    if (index >= v.size()) return FT_DEVICE_NOT_FOUND;
    const Pod& p = pod_at(v[index]);
    if (flags & FT_OPEN_BY_SERIAL_NUMBER)
        copy_text(p.cfg.serial, arg2);
    else if (flags & FT_OPEN_BY_DESCRIPTION)
        copy_text(p.cfg.description, arg2);
    else
        return FT_INVALID_PARAMETER;
    return FT_OK;
}

FT_STATUS sim_FT_EE_UARead(FT_HANDLE h, std::uint8_t* data, std::uint32_t size, std::uint32_t* read) {
    Pod* p = nullptr;
    if (read) *read = 0;
    FT_STATUS s = from_handle(h, &p);
    if (s != FT_OK) return s;
    if (!data || !read) return FT_INVALID_PARAMETER;
    // Copies at most the user area's length; *read tells how much was filled.
    std::size_t n = size < p->cfg.user_area.size() ? size : p->cfg.user_area.size();
    std::memcpy(data, p->cfg.user_area.data(), n);
    *read = std::uint32_t(n);
    return FT_OK;
}

FT_STATUS sim_FT_EE_UAWrite(FT_HANDLE h, std::uint8_t* data, std::uint32_t size) {
    Pod* p = nullptr;
    FT_STATUS s = from_handle(h, &p);
    if (s != FT_OK) return s;
    if (!data) return FT_INVALID_PARAMETER;
    // Replaces the whole user area with exactly size bytes, so a size of 0 empties it and later
    // reads return nothing.
    p->cfg.user_area.assign(data, data + size);
    return FT_OK;
}

// Accepts any structure and changes nothing, only reporting the handle's status.
FT_STATUS sim_FT_EE_Program(FT_HANDLE h, void*) {
    return sim_FT_Plain(h);
}
FT_STATUS sim_FT_EE_Read(FT_HANDLE h, void*) {
    Pod* p = nullptr;
    FT_STATUS s = from_handle(h, &p);
    return s != FT_OK ? s : FT_STATUS(FT_OTHER_ERROR); // the pods keep no readable EEPROM structure
}

// Maps each D2XX export name to its simulated entry point; built once, and d2xx_symbol and
// d2xx_names both read this one table.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> e = {
        {"FT_Open", reinterpret_cast<void*>(&sim_FT_Open)},
        {"FT_OpenEx", reinterpret_cast<void*>(&sim_FT_OpenEx)},
        {"FT_Close", reinterpret_cast<void*>(&sim_FT_Close)},
        {"FT_Read", reinterpret_cast<void*>(&sim_FT_Read)},
        {"FT_Write", reinterpret_cast<void*>(&sim_FT_Write)},
        {"FT_SetBaudRate", reinterpret_cast<void*>(&sim_FT_SetBaudRate)},
        {"FT_SetDataCharacteristics", reinterpret_cast<void*>(&sim_FT_SetDataCharacteristics)},
        {"FT_SetFlowControl", reinterpret_cast<void*>(&sim_FT_SetFlowControl)},
        {"FT_ResetDevice", reinterpret_cast<void*>(&sim_FT_ResetDevice)},
        {"FT_SetDtr", reinterpret_cast<void*>(&sim_FT_SetDtr)},
        {"FT_ClrDtr", reinterpret_cast<void*>(&sim_FT_ClrDtr)},
        {"FT_SetRts", reinterpret_cast<void*>(&sim_FT_SetRts)},
        {"FT_ClrRts", reinterpret_cast<void*>(&sim_FT_ClrRts)},
        {"FT_GetModemStatus", reinterpret_cast<void*>(&sim_FT_GetModemStatus)},
        {"FT_SetChars", reinterpret_cast<void*>(&sim_FT_SetChars)},
        {"FT_Purge", reinterpret_cast<void*>(&sim_FT_Purge)},
        {"FT_SetTimeouts", reinterpret_cast<void*>(&sim_FT_SetTimeouts)},
        {"FT_GetQueueStatus", reinterpret_cast<void*>(&sim_FT_GetQueueStatus)},
        {"FT_ListDevices", reinterpret_cast<void*>(&sim_FT_ListDevices)},
        {"FT_EE_UARead", reinterpret_cast<void*>(&sim_FT_EE_UARead)},
        {"FT_EE_UAWrite", reinterpret_cast<void*>(&sim_FT_EE_UAWrite)},
        {"FT_EE_Program", reinterpret_cast<void*>(&sim_FT_EE_Program)},
        {"FT_EE_Read", reinterpret_cast<void*>(&sim_FT_EE_Read)},
        {"FT_SetLatencyTimer", reinterpret_cast<void*>(&sim_FT_SetLatencyTimer)},
    };
    return e;
}

// Type checks: each entry point has the declared D2XX type.
[[maybe_unused]] constexpr FT_Open_fn check_open = &sim_FT_Open;
[[maybe_unused]] constexpr FT_OpenEx_fn check_openex = &sim_FT_OpenEx;
[[maybe_unused]] constexpr FT_Close_fn check_close = &sim_FT_Close;
[[maybe_unused]] constexpr FT_Read_fn check_read = &sim_FT_Read;
[[maybe_unused]] constexpr FT_Write_fn check_write = &sim_FT_Write;
[[maybe_unused]] constexpr FT_SetBaudRate_fn check_baud = &sim_FT_SetBaudRate;
[[maybe_unused]] constexpr FT_SetDataCharacteristics_fn check_data = &sim_FT_SetDataCharacteristics;
[[maybe_unused]] constexpr FT_SetFlowControl_fn check_flow = &sim_FT_SetFlowControl;
[[maybe_unused]] constexpr FT_ResetDevice_fn check_reset = &sim_FT_ResetDevice;
[[maybe_unused]] constexpr FT_GetModemStatus_fn check_modem = &sim_FT_GetModemStatus;
[[maybe_unused]] constexpr FT_SetChars_fn check_chars = &sim_FT_SetChars;
[[maybe_unused]] constexpr FT_Purge_fn check_purge = &sim_FT_Purge;
[[maybe_unused]] constexpr FT_SetTimeouts_fn check_timeouts = &sim_FT_SetTimeouts;
[[maybe_unused]] constexpr FT_GetQueueStatus_fn check_queue = &sim_FT_GetQueueStatus;
[[maybe_unused]] constexpr FT_ListDevices_fn check_list = &sim_FT_ListDevices;
[[maybe_unused]] constexpr FT_EE_UARead_fn check_uaread = &sim_FT_EE_UARead;
[[maybe_unused]] constexpr FT_EE_UAWrite_fn check_uawrite = &sim_FT_EE_UAWrite;
[[maybe_unused]] constexpr FT_EE_Program_fn check_program = &sim_FT_EE_Program;
[[maybe_unused]] constexpr FT_EE_Read_fn check_eeread = &sim_FT_EE_Read;
[[maybe_unused]] constexpr FT_SetLatencyTimer_fn check_latency = &sim_FT_SetLatencyTimer;

} // namespace

// Looks a name up in the entry table through find_entry.
void* d2xx_symbol(const char* name) {
    return find_entry(entries(), name);
}

const std::vector<const char*>& d2xx_names() {
    // Built once from the entry table, so it lists the same names in the same order as entries().
    static const std::vector<const char*> names = entry_names(entries());
    return names;
}

} // namespace podsim
