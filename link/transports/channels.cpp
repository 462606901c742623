#include "link/transports/channels.h"

namespace targetlink {
namespace {
struct ChannelSlots {
    UsbPodChannel* kit = nullptr;
    UsbPodChannel* osbdm = nullptr;
    SapLayer* sap = nullptr;
    ParallelAccess* parallel = nullptr;
    OsbdmAccess* osbdm_access = nullptr;
};
ChannelSlots g_slots;
} // namespace

void set_usb_kit_channel(UsbPodChannel* channel) {
    g_slots.kit = channel;
}
void set_osbdm_channel(UsbPodChannel* channel) {
    g_slots.osbdm = channel;
}
void set_osbdm_access(OsbdmAccess* access) {
    g_slots.osbdm_access = access;
}
OsbdmAccess* osbdm_access() {
    return g_slots.osbdm_access;
}
void set_sap_layer(SapLayer* layer) {
    g_slots.sap = layer;
}
void set_parallel_access(ParallelAccess* access) {
    g_slots.parallel = access;
}
UsbPodChannel* usb_kit_channel() {
    return g_slots.kit;
}
UsbPodChannel* osbdm_channel() {
    return g_slots.osbdm;
}
SapLayer* sap_layer() {
    return g_slots.sap;
}
ParallelAccess* parallel_access() {
    return g_slots.parallel;
}

} // namespace targetlink
