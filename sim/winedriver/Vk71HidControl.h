/* The control channel of the virtual VK-71 minidriver: a device object of its own,
 * reached from user mode at VK71_CONTROL_PATH, with these buffered requests. Shared by
 * the driver (C) and its control client (C++). */
#pragma once

#include <stdint.h>

#define VK71_CONTROL_DEVICE_NAME L"\\Device\\Vk71HidControl"
#define VK71_CONTROL_LINK_NAME L"\\DosDevices\\Vk71HidControl"
#define VK71_CONTROL_PATH "\\\\.\\Vk71HidControl"

/* The devices the driver can present, one per root device instance. The instance id
 * ends in the slot's number as four digits (ROOT\VK71HID\0000 is slot 0); the HID
 * interfaces are listed in that order, so the other vendor's device comes first. */
enum {
    kVk71SlotOtherVendor = 0,
    kVk71SlotHandset = 1,
    kVk71SlotSecondHandset = 2,
    kVk71SlotCount = 3
};

enum { kVk71InputPayload = 16, kVk71OutputPayload = 33, kVk71ReportMax = 65 };

enum { kVk71FailOpen = 0, kVk71FailRead = 1, kVk71FailWrite = 2, kVk71FailOperations = 3 };
enum { kVk71FailNone = 0, kVk71FailOnce = 1, kVk71FailAlways = 2 };

/* CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define VK71_CONTROL_CODE(function) ((0x22u << 16) | ((uint32_t)(function) << 2))

/* In: Vk71InputRecord. Completes the class driver's pending read with the payload, or
 * queues it for the next one. */
#define IOCTL_VK71_QUEUE_INPUT VK71_CONTROL_CODE(0x800)
/* In: Vk71SlotRecord; out: Vk71OutputBatch. Takes the oldest output reports received. */
#define IOCTL_VK71_TAKE_OUTPUTS VK71_CONTROL_CODE(0x801)
/* In: Vk71FailureRecord. */
#define IOCTL_VK71_SET_FAILURE VK71_CONTROL_CODE(0x802)
/* In: Vk71SlotRecord; out: Vk71SlotStatus. */
#define IOCTL_VK71_QUERY_STATUS VK71_CONTROL_CODE(0x803)
/* In: Vk71HoldRecord. While a present device holds writes, every output report the class
 * driver passes down waits, pending, as a device that has stopped taking them keeps a
 * writer waiting. Clearing hold releases them: each completes with success, in order, and
 * is received then. An unplug fails them and clears hold. */
#define IOCTL_VK71_HOLD_WRITES VK71_CONTROL_CODE(0x804)
/* In: Vk71SlotRecord. Cancels the device's held writes as the I/O manager cancels a
 * request (IoCancelIrp): each completes with STATUS_CANCELLED and is not received.
 * Holding stays as it was. */
#define IOCTL_VK71_CANCEL_HELD_WRITES VK71_CONTROL_CODE(0x805)

/* In: Vk71HoldRecord. While a device holds reads, every read a program starts on its
 * HID interface stays pending in this driver with no cancel routine, as a driver whose
 * read no cancel reaches: CancelIo does not end it. Clearing hold ends the held reads,
 * each with STATUS_CANCELLED and no data, as such a read ends late after its cancel; so
 * does an unplug, which also clears hold. */
#define IOCTL_VK71_HOLD_READS VK71_CONTROL_CODE(0x806)

typedef struct Vk71SlotRecord {
    uint32_t slot;
} Vk71SlotRecord;

typedef struct Vk71InputRecord {
    uint32_t slot;
    uint8_t payload[kVk71InputPayload];
} Vk71InputRecord;

typedef struct Vk71HoldRecord {
    uint32_t slot;
    uint32_t hold; /* nonzero: hold writes; zero: release the held ones */
} Vk71HoldRecord;

typedef struct Vk71FailureRecord {
    uint32_t slot;
    uint32_t operation; /* kVk71FailOpen, kVk71FailRead or kVk71FailWrite */
    uint32_t mode;      /* kVk71FailNone, kVk71FailOnce or kVk71FailAlways */
} Vk71FailureRecord;

/* One output report as the device received it: the report id, then the payload. */
typedef struct Vk71OutputReport {
    uint32_t length;
    uint8_t bytes[kVk71ReportMax];
    uint8_t reserved[3];
} Vk71OutputReport;

enum { kVk71BatchReports = 32 };

typedef struct Vk71OutputBatch {
    uint32_t count;
    uint32_t dropped; /* reports lost since the last batch because the queue was full */
    Vk71OutputReport reports[kVk71BatchReports];
} Vk71OutputBatch;

typedef struct Vk71SlotStatus {
    uint32_t present;        /* the device is plugged in and started */
    int32_t openHandles;     /* handles open on its HID interface now */
    int32_t rawInputHandles; /* Wine's own raw-input handles, not among openHandles */
    uint32_t opensTotal;     /* handles opened since the driver was loaded */
    uint32_t readsTotal;     /* reads started on its handles since the driver was loaded */
    uint32_t readPending;    /* the class driver waits in a read for input */
    uint32_t inputQueued;    /* input reports not yet taken by the class driver */
    uint32_t outputsQueued;
    uint32_t failing[kVk71FailOperations]; /* the mode of each operation's failure */
    uint32_t holdingWrites;                /* IOCTL_VK71_HOLD_WRITES is on */
    uint32_t writesHeld;                   /* output reports pending in the device now */
    uint32_t holdingReads;                 /* IOCTL_VK71_HOLD_READS is on */
    uint32_t readsHeld;                    /* programs' reads pending in the driver now */
} Vk71SlotStatus;
