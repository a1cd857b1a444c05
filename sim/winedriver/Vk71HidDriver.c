/* vk71hid.sys: a HID minidriver that presents virtual USB handsets to the system's HID
 * class driver, for tests under Wine and for watching the plug-in drive a handset by
 * hand. Each root device instance is one device (a slot): another vendor's device, a
 * VK-71, and a second VK-71. A control device lets user mode queue input reports, take
 * the output reports the devices received, make opens, reads or writes fail, hold the
 * writes pending as a device that stopped taking them does, and count the handles open
 * on each device.
 *
 * Written in C: mingw-w64's kernel headers do not compile as C++. */
#include <ntddk.h>

#include "HidPort.h"
#include "Vk71HidControl.h"

/* The driver is the device, so it states its ids itself, not from HandsetProtocol.h; its
 * report descriptor is the one the USB gadget presents too. */
#include "../HandsetReportDescriptor.h"

typedef struct SlotIdentity {
    const WCHAR* instance; /* the last part of the root device's instance id */
    USHORT vendorId;
    USHORT productId;
    USHORT version;
    const WCHAR* manufacturer;
    const WCHAR* product;
} SlotIdentity;

static const SlotIdentity kIdentities[kVk71SlotCount] = {
    {L"0000", 0x1209, 0x0001, 0x0100, L"Other Devices Ltd", L"Generic HID Gadget"},
    {L"0001", 0x04B4, 0x0302, 0x0100, L"Virtual VK-71", L"VK-71 USB Phone"},
    {L"0002", 0x04B4, 0x0302, 0x0100, L"Virtual VK-71", L"VK-71 USB Phone (second)"},
};

enum { kInputQueue = 64, kOutputQueue = 256, kOpenFiles = 256 };

typedef struct Slot {
    BOOLEAN present;
    DEVICE_OBJECT* fdo;    /* the class driver's functional device, while added */
    DEVICE_OBJECT* hidPdo; /* the class driver's collection device, once seen in a create */
    IRP* pendingRead;      /* the class driver's read waiting for input */
    UCHAR input[kInputQueue][kVk71InputPayload];
    ULONG inputHead;
    ULONG inputCount;
    Vk71OutputReport outputs[kOutputQueue];
    ULONG outputHead;
    ULONG outputCount;
    ULONG outputsDropped;
    ULONG fail[kVk71FailOperations];
    LONG openHandles;
    LONG rawInputHandles;
    ULONG opensTotal;
    ULONG readsTotal;
    BOOLEAN holdingWrites;
    LIST_ENTRY heldWrites; /* the class driver's write requests, pending, oldest first */
    BOOLEAN holdingReads;
    LIST_ENTRY heldReads; /* programs' reads, pending without a cancel routine */
} Slot;

typedef struct OpenFile {
    FILE_OBJECT* file;
    LONG slot;
    BOOLEAN counted; /* among the slot's openHandles */
    BOOLEAN broken;  /* opened while opens were to fail: every request on it fails */
} OpenFile;

typedef struct DeviceExtension {
    LONG slot;
} DeviceExtension;

/* Zero at load: the image's data is the driver's state, guarded by stateLock. */
static KSPIN_LOCK stateLock;
static Slot slots[kVk71SlotCount];
static OpenFile openFiles[kOpenFiles];
static DEVICE_OBJECT* controlDevice;
/* While a cancel of held writes is under way, no held request is completed by anyone but
 * that cancel, so that every request it calls IoCancelIrp on still exists: the others
 * who finish one (its cancel routine, a release, an unplug) leave it here instead. */
static LONG cancelsUnderWay;
static LIST_ENTRY deferredCompletions;

/* The class driver takes over create, close, read, write and device control when the
 * minidriver registers; these are its handlers, which the wrappers below call for
 * everything that is not the control device's. */
static PDRIVER_DISPATCH classCreate;
static PDRIVER_DISPATCH classClose;
static PDRIVER_DISPATCH classRead;
static PDRIVER_DISPATCH classWrite;
static PDRIVER_DISPATCH classDeviceControl;

static NTSTATUS CompleteIrp(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static BOOLEAN SameText(const WCHAR* a, const WCHAR* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/* The slot whose instance id the device reports, or -1. Asks the device's own stack, so
 * it serves both the root device below the class driver and the collection device the
 * class driver creates above it (which reports its parent's instance id). */
static LONG QuerySlot(DEVICE_OBJECT* device) {
    KEVENT event;
    IO_STATUS_BLOCK status;
    IRP* irp;
    IO_STACK_LOCATION* stack;
    LONG slot = -1;
    LONG i;

    KeInitializeEvent(&event, NotificationEvent, FALSE);
    irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, NULL, 0, NULL, &event, &status);
    if (irp == NULL) {
        return -1;
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = IRP_MN_QUERY_ID;
    stack->Parameters.QueryId.IdType = BusQueryInstanceID;
    if (IoCallDriver(device, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
    }
    if (NT_SUCCESS(status.Status) && status.Information != 0) {
        /* IRP_MN_QUERY_ID returns the id's buffer in Information: an address, not a number.
         * NOLINTNEXTLINE(performance-no-int-to-ptr) */
        const WCHAR* id = (const WCHAR*)status.Information;
        for (i = 0; i < kVk71SlotCount; ++i) {
            if (SameText(id, kIdentities[i].instance)) {
                slot = i;
            }
        }
        ExFreePool((void*)status.Information); /* NOLINT(performance-no-int-to-ptr) */
    }
    return slot;
}

static LONG SlotOfFdo(DEVICE_OBJECT* fdo) {
    HID_DEVICE_EXTENSION* hid = (HID_DEVICE_EXTENSION*)fdo->DeviceExtension;
    return ((DeviceExtension*)hid->MiniDeviceExtension)->slot;
}

static void CompleteAll(LIST_ENTRY* irps) {
    while (!IsListEmpty(irps)) {
        IRP* irp = CONTAINING_RECORD(RemoveHeadList(irps), IRP, Tail.Overlay.ListEntry);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

/* Takes the requests in done, their status set, to be completed once stateLock is
 * released, or leaves them to the cancel under way. Called with stateLock held. */
static void FinishLater(LIST_ENTRY* done, LIST_ENTRY* toComplete) {
    LIST_ENTRY* target = cancelsUnderWay > 0 ? &deferredCompletions : toComplete;
    while (!IsListEmpty(done)) {
        InsertTailList(target, RemoveHeadList(done));
    }
}

/* Consumes a "once" failure. Called with stateLock held. */
static BOOLEAN TakeFailure(Slot* slot, ULONG operation) {
    const ULONG mode = slot->fail[operation];
    if (mode == kVk71FailOnce) {
        slot->fail[operation] = kVk71FailNone;
    }
    return mode != kVk71FailNone;
}

/* A write request the device keeps pending leaves the slot's queue under stateLock. A
 * release or an unplug finishes it only if it can also clear its cancel routine; if it
 * cannot, the I/O manager has taken the routine to call it, and the entry is left as a
 * list of its own for the routine to unlink. The routine finishes the rest. */
static void NTAPI CancelHeldWrite(DEVICE_OBJECT* device, IRP* irp) {
    LIST_ENTRY done;
    LIST_ENTRY toComplete;
    KIRQL irql;
    (void)device;

    IoReleaseCancelSpinLock(irp->CancelIrql);
    InitializeListHead(&done);
    InitializeListHead(&toComplete);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    KeAcquireSpinLock(&stateLock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
    FinishLater(&done, &toComplete);
    KeReleaseSpinLock(&stateLock, irql);
    CompleteAll(&toComplete);
}

/* Queues the write, or returns STATUS_CANCELLED if it was cancelled before its cancel
 * routine was set. Called with stateLock held. */
static NTSTATUS HoldWrite(Slot* slot, IRP* irp) {
    IoSetCancelRoutine(irp, CancelHeldWrite);
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        return STATUS_CANCELLED;
    }
    /* Queued even when the cancel routine has been taken: it waits for stateLock and
     * then unlinks the request. */
    IoMarkIrpPending(irp);
    InsertTailList(&slot->heldWrites, &irp->Tail.Overlay.ListEntry);
    return STATUS_PENDING;
}

/* Moves the held writes whose cancel routine could be cleared to taken, oldest first;
 * the others are being cancelled and are left to their cancel routine. Called with
 * stateLock held. */
static void TakeHeldWrites(Slot* slot, LIST_ENTRY* taken) {
    while (!IsListEmpty(&slot->heldWrites)) {
        LIST_ENTRY* entry = RemoveHeadList(&slot->heldWrites);
        IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        if (IoSetCancelRoutine(irp, NULL) == NULL) {
            InitializeListHead(entry);
        } else {
            InsertTailList(taken, entry);
        }
    }
}

static ULONG CountEntries(LIST_ENTRY* list) {
    ULONG count = 0;
    LIST_ENTRY* entry;
    for (entry = list->Flink; entry != list; entry = entry->Flink) {
        ++count;
    }
    return count;
}

/* The device is gone: its input, its read, its held writes and its handles with it.
 * Returns the read the class driver was waiting in, and adds the held writes, failed, to
 * toComplete, all to be completed once the lock is released. */
static IRP* Unplug(Slot* slot, LIST_ENTRY* toComplete) {
    IRP* read = slot->pendingRead;
    LIST_ENTRY taken;
    LIST_ENTRY* entry;
    LONG i;
    InitializeListHead(&taken);
    TakeHeldWrites(slot, &taken);
    for (entry = taken.Flink; entry != &taken; entry = entry->Flink) {
        IRP* irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        irp->IoStatus.Status = STATUS_DELETE_PENDING;
        irp->IoStatus.Information = 0;
    }
    FinishLater(&taken, toComplete);
    slot->holdingWrites = FALSE;
    /* Held reads have no cancel routine: nobody but this driver completes them. */
    while (!IsListEmpty(&slot->heldReads)) {
        LIST_ENTRY* held = RemoveHeadList(&slot->heldReads);
        IRP* irp = CONTAINING_RECORD(held, IRP, Tail.Overlay.ListEntry);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        InsertTailList(toComplete, held);
    }
    slot->holdingReads = FALSE;
    /* A close that still comes for one of its handles finds no entry and counts nothing. */
    for (i = 0; i < kOpenFiles; ++i) {
        if (openFiles[i].file != NULL && &slots[openFiles[i].slot] == slot) {
            openFiles[i].file = NULL;
        }
    }
    slot->pendingRead = NULL;
    slot->present = FALSE;
    slot->hidPdo = NULL;
    slot->inputCount = 0;
    slot->openHandles = 0;
    slot->rawInputHandles = 0;
    return read;
}

static NTSTATUS NTAPI AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* fdo) {
    HID_DEVICE_EXTENSION* hid = (HID_DEVICE_EXTENSION*)fdo->DeviceExtension;
    DeviceExtension* ext = (DeviceExtension*)hid->MiniDeviceExtension;
    KIRQL irql;
    (void)driver;

    ext->slot = QuerySlot(hid->PhysicalDeviceObject);
    if (ext->slot < 0) {
        return STATUS_NO_SUCH_DEVICE;
    }
    KeAcquireSpinLock(&stateLock, &irql);
    slots[ext->slot].fdo = fdo;
    KeReleaseSpinLock(&stateLock, irql);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static NTSTATUS NTAPI DispatchPnp(DEVICE_OBJECT* fdo, IRP* irp) {
    HID_DEVICE_EXTENSION* hid = (HID_DEVICE_EXTENSION*)fdo->DeviceExtension;
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    Slot* slot = &slots[SlotOfFdo(fdo)];
    IRP* read = NULL;
    LIST_ENTRY writes;
    KIRQL irql;

    InitializeListHead(&writes);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
            KeAcquireSpinLock(&stateLock, &irql);
            slot->present = TRUE;
            slot->holdingWrites = FALSE;
            slot->holdingReads = FALSE;
            KeReleaseSpinLock(&stateLock, irql);
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_REMOVE_DEVICE:
            /* The class driver's removal waits for its read thread, which waits in the
             * read this driver holds: it must be completed here. The held writes are
             * failed as well, before the device they were sent to goes. */
            KeAcquireSpinLock(&stateLock, &irql);
            read = Unplug(slot, &writes);
            if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
                slot->fdo = NULL;
            }
            KeReleaseSpinLock(&stateLock, irql);
            if (read != NULL) {
                CompleteIrp(read, STATUS_DELETE_PENDING, 0);
            }
            CompleteAll(&writes);
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        default:
            break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(hid->NextDeviceObject, irp);
}

static NTSTATUS CopyOut(IRP* irp, const void* data, ULONG size) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (irp->UserBuffer == NULL || stack->Parameters.DeviceIoControl.OutputBufferLength < size) {
        return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    RtlCopyMemory(irp->UserBuffer, data, size);
    return CompleteIrp(irp, STATUS_SUCCESS, size);
}

static ULONG TextBytes(const WCHAR* text) {
    ULONG units = 0;
    while (text[units] != 0) {
        ++units;
    }
    return (units + 1) * sizeof(WCHAR);
}

static NTSTATUS ReadReport(LONG index, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG wanted = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const ULONG size = wanted < kVk71InputPayload ? wanted : kVk71InputPayload;
    Slot* slot = &slots[index];
    UCHAR payload[kVk71InputPayload];
    NTSTATUS status = STATUS_PENDING;
    KIRQL irql;

    KeAcquireSpinLock(&stateLock, &irql);
    if (!slot->present) {
        status = STATUS_DELETE_PENDING;
    } else if (slot->inputCount > 0) {
        RtlCopyMemory(payload, slot->input[slot->inputHead], sizeof(payload));
        slot->inputHead = (slot->inputHead + 1) % kInputQueue;
        --slot->inputCount;
        status = STATUS_SUCCESS;
    } else if (slot->pendingRead != NULL) {
        status = STATUS_DEVICE_BUSY;
    } else {
        IoMarkIrpPending(irp);
        slot->pendingRead = irp;
    }
    KeReleaseSpinLock(&stateLock, irql);

    if (status == STATUS_PENDING) {
        return status;
    }
    if (status == STATUS_SUCCESS) {
        RtlCopyMemory(irp->UserBuffer, payload, size);
        return CompleteIrp(irp, status, size);
    }
    return CompleteIrp(irp, status, 0);
}

/* The write's report as the device receives it, id byte first. Called with stateLock
 * held; returns the count the writer sees: the report id byte and the payload. */
static ULONG ReceiveOutput(Slot* slot, IRP* irp) {
    const HID_XFER_PACKET* packet = (const HID_XFER_PACKET*)irp->UserBuffer;
    const ULONG length =
        packet->reportBufferLen < kVk71ReportMax - 1 ? packet->reportBufferLen : kVk71ReportMax - 1;
    Vk71OutputReport* report;
    if (slot->outputCount == kOutputQueue) {
        slot->outputHead = (slot->outputHead + 1) % kOutputQueue;
        --slot->outputCount;
        ++slot->outputsDropped;
    }
    report = &slot->outputs[(slot->outputHead + slot->outputCount) % kOutputQueue];
    RtlZeroMemory(report, sizeof(*report));
    report->length = length + 1;
    report->bytes[0] = packet->reportId;
    RtlCopyMemory(report->bytes + 1, packet->reportBuffer, length);
    ++slot->outputCount;
    return packet->reportBufferLen + 1;
}

static NTSTATUS WriteReport(LONG index, IRP* irp) {
    const HID_XFER_PACKET* packet = (const HID_XFER_PACKET*)irp->UserBuffer;
    Slot* slot = &slots[index];
    NTSTATUS status = STATUS_SUCCESS;
    ULONG written = 0;
    KIRQL irql;

    if (packet == NULL || packet->reportBuffer == NULL) {
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
    }
    KeAcquireSpinLock(&stateLock, &irql);
    if (!slot->present) {
        status = STATUS_DELETE_PENDING;
    } else if (TakeFailure(slot, kVk71FailWrite)) {
        status = STATUS_DEVICE_NOT_CONNECTED;
    } else if (slot->holdingWrites) {
        /* The packet and the report it points to belong to the class driver's request,
         * which waits for this one: both stay valid while it is held. */
        status = HoldWrite(slot, irp);
    } else {
        written = ReceiveOutput(slot, irp);
    }
    KeReleaseSpinLock(&stateLock, irql);
    if (status == STATUS_PENDING) {
        return status;
    }
    return CompleteIrp(irp, status, written);
}

/* What the class driver asks of a device (internal requests, all METHOD_NEITHER). */
static NTSTATUS NTAPI DispatchInternalControl(DEVICE_OBJECT* fdo, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const LONG index = SlotOfFdo(fdo);
    const SlotIdentity* identity = &kIdentities[index];

    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_HID_GET_DEVICE_DESCRIPTOR: {
            HID_DESCRIPTOR descriptor;
            RtlZeroMemory(&descriptor, sizeof(descriptor));
            descriptor.bLength = sizeof(descriptor);
            descriptor.bDescriptorType = HID_HID_DESCRIPTOR_TYPE;
            descriptor.bcdHID = 0x0111;
            descriptor.bNumDescriptors = 1;
            descriptor.DescriptorList[0].bReportType = HID_REPORT_DESCRIPTOR_TYPE;
            descriptor.DescriptorList[0].wReportLength = sizeof(kHandsetReportDescriptor);
            return CopyOut(irp, &descriptor, sizeof(descriptor));
        }
        case IOCTL_HID_GET_REPORT_DESCRIPTOR:
            return CopyOut(irp, kHandsetReportDescriptor, sizeof(kHandsetReportDescriptor));
        case IOCTL_HID_GET_DEVICE_ATTRIBUTES: {
            HID_DEVICE_ATTRIBUTES attributes;
            RtlZeroMemory(&attributes, sizeof(attributes));
            attributes.Size = sizeof(attributes);
            attributes.VendorID = identity->vendorId;
            attributes.ProductID = identity->productId;
            attributes.VersionNumber = identity->version;
            return CopyOut(irp, &attributes, sizeof(attributes));
        }
        case IOCTL_HID_GET_STRING: {
            /* Wine 8.0's class driver asks for ids 1 to 3 where the WDK has 14 to 16. */
            const ULONG id =
                (ULONG)(ULONG_PTR)stack->Parameters.DeviceIoControl.Type3InputBuffer & 0xFFFF;
            const WCHAR* text = NULL;
            if (id == HID_STRING_ID_IMANUFACTURER || id == 1) {
                text = identity->manufacturer;
            } else if (id == HID_STRING_ID_IPRODUCT || id == 2) {
                text = identity->product;
            }
            if (text == NULL) {
                return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
            }
            return CopyOut(irp, text, TextBytes(text));
        }
        case IOCTL_HID_READ_REPORT:
            return ReadReport(index, irp);
        case IOCTL_HID_WRITE_REPORT:
        case IOCTL_HID_SET_OUTPUT_REPORT:
            return WriteReport(index, irp);
        case IOCTL_HID_ACTIVATE_DEVICE:
        case IOCTL_HID_DEACTIVATE_DEVICE:
            return CompleteIrp(irp, STATUS_SUCCESS, 0);
        default:
            return CompleteIrp(irp, STATUS_NOT_SUPPORTED, 0);
    }
}

/* The slot of a device that a handle is opened on: the class driver's collection device
 * of one of the slots, or -1. */
static LONG SlotOfHidDevice(DEVICE_OBJECT* device) {
    LONG index = -1;
    LONG i;
    KIRQL irql;

    KeAcquireSpinLock(&stateLock, &irql);
    for (i = 0; i < kVk71SlotCount; ++i) {
        if (slots[i].hidPdo == device) {
            index = i;
        }
    }
    KeReleaseSpinLock(&stateLock, irql);
    if (index >= 0) {
        return index;
    }
    index = QuerySlot(device);
    if (index >= 0) {
        KeAcquireSpinLock(&stateLock, &irql);
        if (slots[index].present) {
            slots[index].hidPdo = device;
        }
        KeReleaseSpinLock(&stateLock, irql);
    }
    return index;
}

/* The open file's entry, or null. Called with stateLock held. */
static OpenFile* FindFile(FILE_OBJECT* file) {
    LONG i;
    for (i = 0; i < kOpenFiles; ++i) {
        if (openFiles[i].file == file && file != NULL) {
            return &openFiles[i];
        }
    }
    return NULL;
}

/* Wine's server hands out the handle without waiting for the create request, so an
 * open cannot be refused here. A handle opened while opens are to fail is broken
 * instead: every request on it fails, the first being the attribute query of a search,
 * which then passes the device over. */
static NTSTATUS NTAPI DispatchCreate(DEVICE_OBJECT* device, IRP* irp) {
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    OpenFile* entry = NULL;
    NTSTATUS status;
    LONG index;
    LONG i;
    KIRQL irql;

    if (device == controlDevice) {
        return CompleteIrp(irp, STATUS_SUCCESS, 0);
    }
    index = SlotOfHidDevice(device);
    if (index < 0) {
        return classCreate(device, irp);
    }
    /* Counted before the class driver completes the open, so that a close that follows
     * at once on another thread finds the handle. */
    KeAcquireSpinLock(&stateLock, &irql);
    for (i = 0; i < kOpenFiles && entry == NULL; ++i) {
        if (openFiles[i].file == NULL) {
            entry = &openFiles[i];
        }
    }
    if (entry != NULL) {
        entry->file = file;
        entry->slot = index;
        entry->counted = TRUE;
        entry->broken = TakeFailure(&slots[index], kVk71FailOpen);
        ++slots[index].openHandles;
    }
    ++slots[index].opensTotal;
    KeReleaseSpinLock(&stateLock, irql);

    status = classCreate(device, irp);
    if (!NT_SUCCESS(status)) {
        KeAcquireSpinLock(&stateLock, &irql);
        /* Still there unless the device was unplugged meanwhile. */
        if (entry != NULL && entry->file == file) {
            entry->file = NULL;
            --slots[index].openHandles;
        }
        KeReleaseSpinLock(&stateLock, irql);
    }
    return status;
}

static NTSTATUS NTAPI DispatchClose(DEVICE_OBJECT* device, IRP* irp) {
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    OpenFile* entry;
    KIRQL irql;

    if (device == controlDevice) {
        return CompleteIrp(irp, STATUS_SUCCESS, 0);
    }
    KeAcquireSpinLock(&stateLock, &irql);
    entry = FindFile(file);
    if (entry != NULL) {
        Slot* slot = &slots[entry->slot];
        if (entry->counted) {
            --slot->openHandles;
        } else {
            --slot->rawInputHandles;
        }
        entry->file = NULL;
    }
    KeReleaseSpinLock(&stateLock, irql);
    return classClose(device, irp);
}

static NTSTATUS NTAPI DispatchRead(DEVICE_OBJECT* device, IRP* irp) {
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    OpenFile* entry;
    BOOLEAN fail = FALSE;
    KIRQL irql;

    if (device == controlDevice) {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    KeAcquireSpinLock(&stateLock, &irql);
    entry = FindFile(file);
    if (entry != NULL) {
        Slot* slot = &slots[entry->slot];
        ++slot->readsTotal;
        fail = entry->broken || TakeFailure(slot, kVk71FailRead);
        if (!fail && slot->holdingReads) {
            IoMarkIrpPending(irp);
            InsertTailList(&slot->heldReads, &irp->Tail.Overlay.ListEntry);
            KeReleaseSpinLock(&stateLock, irql);
            return STATUS_PENDING;
        }
    }
    KeReleaseSpinLock(&stateLock, irql);
    if (fail) {
        return CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    return classRead(device, irp);
}

/* Whether the handle is broken (DispatchCreate). */
static BOOLEAN IsBroken(FILE_OBJECT* file) {
    OpenFile* entry;
    BOOLEAN broken = FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&stateLock, &irql);
    entry = FindFile(file);
    if (entry != NULL) {
        broken = entry->broken;
    }
    KeReleaseSpinLock(&stateLock, irql);
    return broken;
}

static NTSTATUS NTAPI DispatchWrite(DEVICE_OBJECT* device, IRP* irp) {
    if (device == controlDevice) {
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    if (IsBroken(IoGetCurrentIrpStackLocation(irp)->FileObject)) {
        return CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    return classWrite(device, irp);
}

static NTSTATUS ControlRequest(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    const ULONG slotIndex =
        buffer != NULL && inSize >= sizeof(ULONG) ? *(const ULONG*)buffer : kVk71SlotCount;
    Slot* slot;
    KIRQL irql;

    if (slotIndex >= kVk71SlotCount) {
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
    }
    slot = &slots[slotIndex];

    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_VK71_QUEUE_INPUT: {
            Vk71InputRecord record;
            IRP* read = NULL;
            NTSTATUS status = STATUS_SUCCESS;
            if (inSize < sizeof(record)) {
                return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
            }
            RtlCopyMemory(&record, buffer, sizeof(record));
            KeAcquireSpinLock(&stateLock, &irql);
            if (!slot->present) {
                status = STATUS_DEVICE_NOT_CONNECTED;
            } else if (slot->pendingRead != NULL) {
                read = slot->pendingRead;
                slot->pendingRead = NULL;
            } else if (slot->inputCount == kInputQueue) {
                status = STATUS_DEVICE_BUSY;
            } else {
                RtlCopyMemory(slot->input[(slot->inputHead + slot->inputCount) % kInputQueue],
                              record.payload, sizeof(record.payload));
                ++slot->inputCount;
            }
            KeReleaseSpinLock(&stateLock, irql);
            if (read != NULL) {
                const ULONG wanted = IoGetCurrentIrpStackLocation(read)
                                         ->Parameters.DeviceIoControl.OutputBufferLength;
                const ULONG size = wanted < kVk71InputPayload ? wanted : kVk71InputPayload;
                RtlCopyMemory(read->UserBuffer, record.payload, size);
                CompleteIrp(read, STATUS_SUCCESS, size);
            }
            return CompleteIrp(irp, status, 0);
        }
        case IOCTL_VK71_TAKE_OUTPUTS: {
            Vk71OutputBatch* batch = (Vk71OutputBatch*)buffer;
            ULONG count = 0;
            if (outSize < sizeof(*batch)) {
                return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL, 0);
            }
            KeAcquireSpinLock(&stateLock, &irql);
            while (count < kVk71BatchReports && slot->outputCount > 0) {
                batch->reports[count++] = slot->outputs[slot->outputHead];
                slot->outputHead = (slot->outputHead + 1) % kOutputQueue;
                --slot->outputCount;
            }
            batch->count = count;
            batch->dropped = slot->outputsDropped;
            slot->outputsDropped = 0;
            KeReleaseSpinLock(&stateLock, irql);
            return CompleteIrp(irp, STATUS_SUCCESS, sizeof(*batch));
        }
        case IOCTL_VK71_SET_FAILURE: {
            Vk71FailureRecord record;
            if (inSize < sizeof(record)) {
                return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
            }
            RtlCopyMemory(&record, buffer, sizeof(record));
            if (record.operation >= kVk71FailOperations || record.mode > kVk71FailAlways) {
                return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
            }
            KeAcquireSpinLock(&stateLock, &irql);
            slot->fail[record.operation] = record.mode;
            KeReleaseSpinLock(&stateLock, irql);
            return CompleteIrp(irp, STATUS_SUCCESS, 0);
        }
        case IOCTL_VK71_HOLD_WRITES: {
            Vk71HoldRecord record;
            LIST_ENTRY taken;
            LIST_ENTRY toComplete;
            LIST_ENTRY* entry;
            NTSTATUS status = STATUS_SUCCESS;
            if (inSize < sizeof(record)) {
                return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
            }
            RtlCopyMemory(&record, buffer, sizeof(record));
            InitializeListHead(&taken);
            InitializeListHead(&toComplete);
            KeAcquireSpinLock(&stateLock, &irql);
            if (record.hold != 0 && !slot->present) {
                /* An unplug ends holding, and a plug-in starts without it. */
                status = STATUS_DEVICE_NOT_CONNECTED;
            } else if (record.hold != 0) {
                slot->holdingWrites = TRUE;
            } else {
                slot->holdingWrites = FALSE;
                TakeHeldWrites(slot, &taken);
                /* Received now, in the order they were written. */
                for (entry = taken.Flink; entry != &taken; entry = entry->Flink) {
                    IRP* write = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
                    write->IoStatus.Information = ReceiveOutput(slot, write);
                    write->IoStatus.Status = STATUS_SUCCESS;
                }
                FinishLater(&taken, &toComplete);
            }
            KeReleaseSpinLock(&stateLock, irql);
            CompleteAll(&toComplete);
            return CompleteIrp(irp, status, 0);
        }
        case IOCTL_VK71_HOLD_READS: {
            Vk71HoldRecord record;
            LIST_ENTRY toComplete;
            NTSTATUS status = STATUS_SUCCESS;
            if (inSize < sizeof(record)) {
                return CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
            }
            RtlCopyMemory(&record, buffer, sizeof(record));
            InitializeListHead(&toComplete);
            KeAcquireSpinLock(&stateLock, &irql);
            if (record.hold != 0 && !slot->present) {
                status = STATUS_DEVICE_NOT_CONNECTED;
            } else {
                slot->holdingReads = record.hold != 0;
                while (record.hold == 0 && !IsListEmpty(&slot->heldReads)) {
                    LIST_ENTRY* held = RemoveHeadList(&slot->heldReads);
                    IRP* read = CONTAINING_RECORD(held, IRP, Tail.Overlay.ListEntry);
                    read->IoStatus.Status = STATUS_CANCELLED;
                    read->IoStatus.Information = 0;
                    InsertTailList(&toComplete, held);
                }
            }
            KeReleaseSpinLock(&stateLock, irql);
            CompleteAll(&toComplete);
            return CompleteIrp(irp, status, 0);
        }
        case IOCTL_VK71_CANCEL_HELD_WRITES: {
            /* IoCancelIrp runs the cancel routine, which takes stateLock: it is called
             * with the lock released, and the requests picked under it stay until the
             * last cancel under way completes what was finished meanwhile. */
            enum { kPicks = 16 };
            IRP* picked[kPicks];
            ULONG count;
            ULONG i;
            LIST_ENTRY toComplete;
            InitializeListHead(&toComplete);
            KeAcquireSpinLock(&stateLock, &irql);
            ++cancelsUnderWay;
            KeReleaseSpinLock(&stateLock, irql);
            do {
                LIST_ENTRY* entry;
                count = 0;
                KeAcquireSpinLock(&stateLock, &irql);
                for (entry = slot->heldWrites.Flink; entry != &slot->heldWrites && count < kPicks;
                     entry = entry->Flink) {
                    picked[count++] = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
                }
                KeReleaseSpinLock(&stateLock, irql);
                /* Each leaves the queue: its cancel routine unlinks it. */
                for (i = 0; i < count; ++i) {
                    IoCancelIrp(picked[i]);
                }
            } while (count == kPicks);
            KeAcquireSpinLock(&stateLock, &irql);
            if (--cancelsUnderWay == 0) {
                while (!IsListEmpty(&deferredCompletions)) {
                    InsertTailList(&toComplete, RemoveHeadList(&deferredCompletions));
                }
            }
            KeReleaseSpinLock(&stateLock, irql);
            CompleteAll(&toComplete);
            return CompleteIrp(irp, STATUS_SUCCESS, 0);
        }
        case IOCTL_VK71_QUERY_STATUS: {
            Vk71SlotStatus* status = (Vk71SlotStatus*)buffer;
            if (outSize < sizeof(*status)) {
                return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL, 0);
            }
            KeAcquireSpinLock(&stateLock, &irql);
            status->present = slot->present;
            status->openHandles = slot->openHandles;
            status->rawInputHandles = slot->rawInputHandles;
            status->opensTotal = slot->opensTotal;
            status->readsTotal = slot->readsTotal;
            status->readPending = slot->pendingRead != NULL;
            status->inputQueued = slot->inputCount;
            status->outputsQueued = slot->outputCount;
            RtlCopyMemory(status->failing, slot->fail, sizeof(status->failing));
            status->holdingWrites = slot->holdingWrites;
            status->writesHeld = CountEntries(&slot->heldWrites);
            status->holdingReads = slot->holdingReads;
            status->readsHeld = CountEntries(&slot->heldReads);
            KeReleaseSpinLock(&stateLock, irql);
            return CompleteIrp(irp, STATUS_SUCCESS, sizeof(*status));
        }
        default:
            return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

static NTSTATUS NTAPI DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);

    if (device == controlDevice) {
        return ControlRequest(irp);
    }
    /* Wine's raw-input bookkeeping in the driver host opens every HID device once it sees
     * input from one, keeps the handle, and asks it for its raw-input handle first. That
     * handle is the system's, not an application's: it is not counted as open. */
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_HID_GET_WINE_RAWINPUT_HANDLE) {
        OpenFile* entry;
        KIRQL irql;
        KeAcquireSpinLock(&stateLock, &irql);
        entry = FindFile(stack->FileObject);
        if (entry != NULL && entry->counted) {
            Slot* slot = &slots[entry->slot];
            entry->counted = FALSE;
            --slot->openHandles;
            ++slot->rawInputHandles;
        }
        KeReleaseSpinLock(&stateLock, irql);
    }
    if (IsBroken(stack->FileObject)) {
        return CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    return classDeviceControl(device, irp);
}

static void NTAPI Unload(DRIVER_OBJECT* driver) {
    UNICODE_STRING link;
    (void)driver;
    RtlInitUnicodeString(&link, VK71_CONTROL_LINK_NAME);
    IoDeleteSymbolicLink(&link);
    if (controlDevice != NULL) {
        IoDeleteDevice(controlDevice);
        controlDevice = NULL;
    }
}

NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath) {
    HID_MINIDRIVER_REGISTRATION registration;
    UNICODE_STRING name;
    UNICODE_STRING link;
    NTSTATUS status;
    LONG i;

    /* Wine may keep the image mapped after the service stopped, and then the data is
     * what the last run left. */
    RtlZeroMemory(slots, sizeof(slots));
    RtlZeroMemory(openFiles, sizeof(openFiles));
    controlDevice = NULL;
    cancelsUnderWay = 0;
    InitializeListHead(&deferredCompletions);
    for (i = 0; i < kVk71SlotCount; ++i) {
        InitializeListHead(&slots[i].heldWrites);
        InitializeListHead(&slots[i].heldReads);
    }
    KeInitializeSpinLock(&stateLock);

    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalControl;

    RtlZeroMemory(&registration, sizeof(registration));
    registration.Revision = HID_REVISION;
    registration.DriverObject = driver;
    registration.RegistryPath = registryPath;
    registration.DeviceExtensionSize = sizeof(DeviceExtension);
    registration.DevicesArePolled = FALSE;
    status = HidRegisterMinidriver(&registration);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    classCreate = driver->MajorFunction[IRP_MJ_CREATE];
    classClose = driver->MajorFunction[IRP_MJ_CLOSE];
    classRead = driver->MajorFunction[IRP_MJ_READ];
    classWrite = driver->MajorFunction[IRP_MJ_WRITE];
    classDeviceControl = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;

    RtlInitUnicodeString(&name, VK71_CONTROL_DEVICE_NAME);
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &controlDevice);
    if (!NT_SUCCESS(status)) {
        controlDevice = NULL;
        return status;
    }
    RtlInitUnicodeString(&link, VK71_CONTROL_LINK_NAME);
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(controlDevice);
        controlDevice = NULL;
        return status;
    }
    controlDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
