// The libftdi1 calls the D2XX library makes, as one table of function pointers. The library calls
// libftdi1 only through this table, so that a test installs a fake device in its place.
#pragma once
#include <ftdi.h>

namespace d2xx_ftdi {

struct FtdiCalls {
    ftdi_context* (*new_context)();
    void (*free_context)(ftdi_context* ftdi);
    // Devices with this vendor and product ID; the count found, or below 0 on failure.
    int (*usb_find_all)(ftdi_context* ftdi, ftdi_device_list** list, int vendor, int product);
    void (*list_free)(ftdi_device_list** list);
    int (*usb_get_strings)(ftdi_context* ftdi, libusb_device* dev, char* manufacturer, int manufacturer_len,
                           char* description, int description_len, char* serial, int serial_len);
    int (*usb_open_dev)(ftdi_context* ftdi, libusb_device* dev);
    int (*usb_close)(ftdi_context* ftdi);
    int (*usb_reset)(ftdi_context* ftdi);
    int (*tciflush)(ftdi_context* ftdi);
    int (*tcoflush)(ftdi_context* ftdi);
    // The bytes that have arrived, up to size, without waiting for more; 0 when none.
    int (*read_data)(ftdi_context* ftdi, unsigned char* buf, int size);
    int (*write_data)(ftdi_context* ftdi, const unsigned char* buf, int size);
    int (*set_latency_timer)(ftdi_context* ftdi, unsigned char latency);
    int (*set_baudrate)(ftdi_context* ftdi, int baudrate);
    int (*set_line_property)(ftdi_context* ftdi, ftdi_bits_type bits, ftdi_stopbits_type stop,
                             ftdi_parity_type parity);
    int (*setflowctrl)(ftdi_context* ftdi, int flowctrl);
    int (*setflowctrl_xonxoff)(ftdi_context* ftdi, unsigned char xon, unsigned char xoff);
    int (*setdtr)(ftdi_context* ftdi, int state);
    int (*setrts)(ftdi_context* ftdi, int state);
    int (*poll_modem_status)(ftdi_context* ftdi, unsigned short* status);
    int (*set_event_char)(ftdi_context* ftdi, unsigned char eventch, unsigned char enable);
    int (*set_error_char)(ftdi_context* ftdi, unsigned char errorch, unsigned char enable);
    int (*read_eeprom)(ftdi_context* ftdi);
    int (*get_eeprom_value)(ftdi_context* ftdi, ftdi_eeprom_value name, int* value);
    int (*get_eeprom_buf)(ftdi_context* ftdi, unsigned char* buf, int size);
};

// The table over libftdi1 itself.
const FtdiCalls& libftdi_calls();
// The table in use; nullptr puts libftdi1 back.
void set_ftdi_calls(const FtdiCalls* calls);
const FtdiCalls& ftdi_calls();

} // namespace d2xx_ftdi
