/*
 * Provides the table of libftdi1 calls the library makes. A fixed table points at libftdi1 itself,
 * and an optional installed table replaces it, so every call made through ftdi_calls reaches
 * either the real library or a test's fake.
 */
#include "link/d2xx_ftdi/ftdi_calls.h"

namespace d2xx_ftdi {
namespace {

// Null means no table is installed, so ftdi_calls falls back to libftdi1.
const FtdiCalls* g_calls = nullptr;

} // namespace

const FtdiCalls& libftdi_calls() {
    static const FtdiCalls calls = {
        &ftdi_new,
        &ftdi_free,
        &ftdi_usb_find_all,
        &ftdi_list_free,
        &ftdi_usb_get_strings,
        &ftdi_usb_open_dev,
        &ftdi_usb_close,
        &ftdi_usb_reset,
        &ftdi_tciflush,
        &ftdi_tcoflush,
        &ftdi_read_data,
        &ftdi_write_data,
        &ftdi_set_latency_timer,
        &ftdi_set_baudrate,
        &ftdi_set_line_property,
        &ftdi_setflowctrl,
        &ftdi_setflowctrl_xonxoff,
        &ftdi_setdtr,
        &ftdi_setrts,
        &ftdi_poll_modem_status,
        &ftdi_set_event_char,
        &ftdi_set_error_char,
        &ftdi_read_eeprom,
        &ftdi_get_eeprom_value,
        &ftdi_get_eeprom_buf,
    };
    return calls;
}

void set_ftdi_calls(const FtdiCalls* calls) {
    g_calls = calls;
}

const FtdiCalls& ftdi_calls() {
    return g_calls ? *g_calls : libftdi_calls();
}

} // namespace d2xx_ftdi
