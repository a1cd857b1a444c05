/* The VK-71's HID report descriptor, for the devices that play it on a real HID stack:
 * the virtual Wine minidriver (C) and the USB gadget (C++). One vendor-defined
 * collection without report ids: 16 bytes of input, 33 of output, as the handset has. */
#pragma once

static const unsigned char kHandsetReportDescriptor[] = {
    0x06, 0x00, 0xFF, /* Usage Page (vendor defined 0xFF00) */
    0x09, 0x01,       /* Usage (1) */
    0xA1, 0x01,       /* Collection (Application) */
    0x15, 0x00,       /*   Logical Minimum (0) */
    0x26, 0xFF, 0x00, /*   Logical Maximum (255) */
    0x75, 0x08,       /*   Report Size (8) */
    0x95, 0x10,       /*   Report Count (16) */
    0x09, 0x02,       /*   Usage (2) */
    0x81, 0x02,       /*   Input (Data, Variable, Absolute) */
    0x95, 0x21,       /*   Report Count (33) */
    0x09, 0x03,       /*   Usage (3) */
    0x91, 0x02,       /*   Output (Data, Variable, Absolute) */
    0xC0,             /* End Collection */
};
