// The boot-services table, every slot in the order the UEFI specification publishes.
#pragma once

#include "device_path.h"
#include "status.h"
#include "table_header.h"

// Lays out the firmware's boot-services table together with the enums, flags and records its calls
// take. A call goes through a function pointer, so a slot's position, not its name, decides which
// firmware service runs, and the asserts at the end pin that position for 32-bit and 64-bit
// pointers. Several services work in pairs, such as RaiseTPL with RestoreTPL, AllocatePool with
// FreePool, and OpenProtocol with CloseProtocol. GetMemoryMap yields the key that ExitBootServices
// takes, and once that call succeeds the boot services can no longer be used.
typedef enum {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
} EFI_ALLOCATE_TYPE;

// The values follow from position, starting at 0, and the firmware uses the same numbers in its
// memory map. EfiConventionalMemory is therefore 7, and inserting or reordering an entry would
// misread every later type.
typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;
// These enums cross the firmware boundary by value and inside structures, so a build with short
// enums has to stop here.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "enums are 32-bit");

// Type is a plain UINT32 because the firmware may report values outside EFI_MEMORY_TYPE. Step
// through a returned map by the DescriptorSize that GetMemoryMap reports, not by sizeof, since the
// firmware's entries may be larger. A page is 4 KiB.
typedef struct {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;
// 4 bytes of Type, 4 of padding to align PhysicalStart, then four 8-byte fields: 40 on every
// target.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "memory descriptor layout");

typedef enum { TimerCancel, TimerPeriodic, TimerRelative } EFI_TIMER_DELAY;

typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

// Selects which other arguments of LocateHandle and LocateHandleBuffer count: AllHandles uses
// neither, ByRegisterNotify reads SearchKey, and ByProtocol reads Protocol.
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;

typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

// A higher number masks notifications at its own level and below, so code at TPL_NOTIFY (16) is
// not interrupted by a TPL_CALLBACK (8) notification.
#define TPL_APPLICATION 4
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

// Bits for the Type argument of CreateEvent. A timer with a callback is EVT_TIMER |
// EVT_NOTIFY_SIGNAL, 0x80000200; the two notify bits exclude each other.
#define EVT_TIMER 0x80000000
#define EVT_NOTIFY_WAIT 0x00000100
#define EVT_NOTIFY_SIGNAL 0x00000200

// Bits for the Attributes argument of OpenProtocol. BY_DRIVER and EXCLUSIVE may be combined,
// giving 0x30.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// Slots may not be added, removed or reordered, and each keeps EFIAPI, because on the host build a
// plain function pointer would pass arguments in the wrong registers.
typedef struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Task priority
  EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL NewTpl);
  // Takes the value RaiseTPL returned; nested raises are undone in reverse order.
  VOID(EFIAPI *RestoreTPL)(EFI_TPL OldTpl);

  // Memory
  EFI_STATUS(EFIAPI *AllocatePages)
  (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  // Pages must be the count given to AllocatePages, as the firmware does not work it out from the
  // address.
  EFI_STATUS(EFIAPI *FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // MemoryMapSize goes in as the buffer's size and comes back as the size used or needed.
  // Allocating a buffer can itself add map entries, so leave room for a few more before retrying.
  EFI_STATUS(EFIAPI *GetMemoryMap)
  (UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
   UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);

  // Events and timers
  EFI_STATUS(EFIAPI *CreateEvent)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
   EFI_EVENT *Event);
  // TriggerTime counts units of 100 ns, so one second is 10,000,000.
  EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  // Must be called at TPL_APPLICATION. Index receives the position in the array of the event that
  // fired.
  EFI_STATUS(EFIAPI *WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(EFI_EVENT Event);

  // Protocol handlers
  EFI_STATUS(EFIAPI *InstallProtocolInterface)
  (EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)
  (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)
  (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  // Holds a slot's place. On 64-bit, HandleProtocol is at 0x98 and this at 0xA0; without it
  // RegisterProtocolNotify and all later slots would move down by one pointer.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)
  (const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  // BufferSize is in bytes, unlike the handle count that LocateHandleBuffer returns.
  EFI_STATUS(EFIAPI *LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize,
   EFI_HANDLE *Buffer);
  // Moves *DevicePath forward to the part that the found device did not match, so pass a copy of
  // the pointer if the start is still needed.
  EFI_STATUS(EFIAPI *LocateDevicePath)
  (const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  // A null Table removes the entry registered under Guid.
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(const EFI_GUID *Guid, VOID *Table);

  // Images
  EFI_STATUS(EFIAPI *LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
   VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS(EFIAPI *Exit)
  (EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  // MapKey must come from the latest GetMemoryMap. If the map has changed since, the call fails,
  // and the map has to be fetched again before another try.
  EFI_STATUS(EFIAPI *ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);

  // Miscellaneous
  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  // Timeout is in seconds, and zero turns the watchdog off.
  EFI_STATUS(EFIAPI *SetWatchdogTimer)
  (UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);

  // Driver support
  EFI_STATUS(EFIAPI *ConnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)
  (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);

  // Open and close protocol
  EFI_STATUS(EFIAPI *OpenProtocol)
  (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
   EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)
  (EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)
  (EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
   UINTN *EntryCount);

  // Library
  EFI_STATUS(EFIAPI *ProtocolsPerHandle)
  (EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  // Allocates *Buffer from pool; the caller releases it with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles,
   EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // Variadic: (GUID*, interface) pairs ended by a null GUID pointer.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(EFI_HANDLE *Handle, ...);
  // Takes the handle by value, whereas installing takes a pointer so that a null handle can be
  // replaced by a new one. The pairs and the closing null are the same.
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(EFI_HANDLE Handle, ...);

  // CRC
  EFI_STATUS(EFIAPI *CalculateCrc32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

  // Memory utilities
  VOID(EFIAPI *CopyMem)(VOID *Destination, const VOID *Source, UINTN Length);
  VOID(EFIAPI *SetMem)(VOID *Buffer, UINTN Size, UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)
  (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
   const EFI_GUID *EventGroup, EFI_EVENT *Event);
} EFI_BOOT_SERVICES;

static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 0x18, "boot services layout");
// The offset is the 24-byte header plus the slots before it. Five precede AllocatePool, giving 24
// + 5 * 4 = 0x2C on IA32 and 24 + 5 * 8 = 0x40 on 64-bit.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == EFI_OFFSET(0x2C, 0x40), "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == EFI_OFFSET(0x30, 0x48), "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == EFI_OFFSET(0x58, 0x98), "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == EFI_OFFSET(0x70, 0xC8), "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == EFI_OFFSET(0x88, 0xF8), "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == EFI_OFFSET(0x98, 0x118), "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == EFI_OFFSET(0xA8, 0x138), "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == EFI_OFFSET(0xAC, 0x140), "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == EFI_OFFSET(0xB0, 0x148),
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == EFI_OFFSET(0xBC, 0x160), "boot services layout");
// 44 pointers follow the header: 24 + 44 * 4 = 0xC8 and 24 + 44 * 8 = 0x178. A slot lost or added
// anywhere shows up here.
static_assert(sizeof(EFI_BOOT_SERVICES) == EFI_OFFSET(0xC8, 0x178), "boot services size");
