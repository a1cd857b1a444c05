// What this process holds, counted from the system's own records: its handles from the
// list of every process's handles (Wine answers 0 to GetProcessHandleCount), and its
// private memory from its address space (Wine answers 0 for the process's counters).
#pragma once

#include <windows.h>

#include <vector>

// Asks ntdll for the table of open handles in the whole system, doubling the buffer until the
// table fits, then counts the entries that carry this process's ID. A missing export or a failed
// query gives -1, which callers can tell from a real count.
inline long ProcessHandleCount() {
    // SYSTEM_HANDLE_TABLE_ENTRY_INFO, one per handle of any process.
    struct Entry {
        USHORT process;
        USHORT creatorBackTraceIndex;
        UCHAR objectType;
        UCHAR attributes;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    struct List {
        ULONG count;
        // Declared with one element, but the system writes count of them in a row, so the loop
        // indexes past the declared bound into the same buffer.
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) {
        return -1;
    }
    std::vector<char> buffer(1 << 16);
    LONG status = kInfoLengthMismatch;
    while (status == kInfoLengthMismatch) {
        ULONG needed = 0;
        status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                       &needed);
        if (status == kInfoLengthMismatch) {
            // Sizes go 65536, 131072, 262144 and on; another status ends the loop.
            buffer.resize(buffer.size() * 2);
        }
    }
    if (status != 0) {
        return -1;
    }
    const auto* list = reinterpret_cast<const List*>(buffer.data());
    const USHORT self = static_cast<USHORT>(GetCurrentProcessId());
    long count = 0;
    for (ULONG i = 0; i < list->count; ++i) {
        count += list->entries[i].process == self;
    }
    return count;
}

// The bytes of private memory committed in this process's address space.
inline size_t PrivateCommittedBytes() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    const char* at = nullptr;
    while (VirtualQuery(at, &info, sizeof(info)) == sizeof(info)) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            total += info.RegionSize;
        }
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at) {
            break;
        }
        at = next;
    }
    return total;
}
