// A simulated pod seen through the USB kit's channel interface: the kit's own framing is the pod frame
// here, carried by the simulator's D2XX entry points. Lets the tests reach the kit-only paths (120 MHz
// clock base, pod variants, target power) on the same simulated pod.
#pragma once
#include "link/transports/channels.h"
#include "podsim/podsim.h"

#include <cstdint>
#include <string>
#include <vector>

namespace linktest {

class SimKitChannel : public targetlink::UsbPodChannel {
public:
    struct Device {
        std::string serial;
        std::string description; // comma-separated fields
    };
    std::vector<Device> devices;
    // The OSBDM channel starts every exchange with an empty receive buffer.
    bool drain_before_exchange = false;

    void enumerate() override {}
    std::uint32_t device_count() override { return static_cast<std::uint32_t>(devices.size()); }
    std::string device_text(std::uint32_t k, int field) override {
        if (k < 1 || k > devices.size()) return {};
        return field == 1 ? devices[k - 1].serial : devices[k - 1].description;
    }
    bool open(std::uint32_t k) override {
        if (k < 1 || k > devices.size()) return false;
        auto open_ex = reinterpret_cast<std::uint32_t (*)(void*, std::uint32_t, void**)>(
            podsim::d2xx_symbol("FT_OpenEx"));
        std::string s = devices[k - 1].serial;
        status_ = open_ex(s.data(), 1, &handle_);
        return status_ == 0;
    }
    void close() override {
        if (!handle_) return;
        reinterpret_cast<std::uint32_t (*)(void*)>(podsim::d2xx_symbol("FT_Close"))(handle_);
        handle_ = nullptr;
    }
    void exchange(const std::uint8_t* payload, std::uint32_t length, int, bool) override {
        if (drain_before_exchange) {
            std::vector<std::uint8_t> junk(rx_available());
            if (!junk.empty()) read(junk.data(), static_cast<std::uint32_t>(junk.size()));
        }
        std::vector<std::uint8_t> frame{0xAA, 0x55, static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length)};
        frame.insert(frame.end(), payload, payload + length);
        std::uint32_t written = 0;
        status_ = reinterpret_cast<std::uint32_t (*)(void*, void*, std::uint32_t, std::uint32_t*)>(
            podsim::d2xx_symbol("FT_Write"))(handle_, frame.data(), static_cast<std::uint32_t>(frame.size()),
                                             &written);
    }
    std::uint32_t rx_available() override {
        std::uint32_t rx = 0;
        status_ = reinterpret_cast<std::uint32_t (*)(void*, std::uint32_t*)>(
            podsim::d2xx_symbol("FT_GetQueueStatus"))(handle_, &rx);
        return status_ == 0 ? rx : 0;
    }
    int link_error() override { return static_cast<int>(status_); }
    std::uint32_t read(std::uint8_t* dest, std::uint32_t n) override {
        std::uint32_t got = 0;
        status_ = reinterpret_cast<std::uint32_t (*)(void*, void*, std::uint32_t, std::uint32_t*)>(
            podsim::d2xx_symbol("FT_Read"))(handle_, dest, n, &got);
        return got;
    }
    void flush() override {}

private:
    void* handle_ = nullptr;
    std::uint32_t status_ = 0;
};

} // namespace linktest
