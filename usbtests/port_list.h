// The port list of the USB port test: one INI section of prompt numbers and USB positions.
#pragma once

#include "../machine/usb_topology.h"
#include "../platform/efi/uefi.h"

#define PORT_LIST_ENTRIES 128   // port-list lines one section may hold
#define PORT_LIST_POSITIONS 32  // positions one line may hold

// One port-list line: the prompts to show and the positions to check, in line order.
typedef struct {
  INT32 PromptMessage;  // message-file number shown when a device is not detected; 0: the built-in text
  INT32 RemoveMessage;  // shown to ask for removal; 0: the built-in text
  UINT32 DeviceCount;   // valid entries of Devices
  UsbPosition Devices[PORT_LIST_POSITIONS];
} UsbPortEntry;
static_assert(sizeof(UsbPortEntry) == 12 + PORT_LIST_POSITIONS * sizeof(UsbPosition), "UsbPortEntry layout");

// Reads section Section of the INI file at IniFile (an absolute path on the image's
// volume) as a port list. The first line of the section's content is dropped (the rest
// of the header line, or the first line under a bare header); every further line of at
// least three fields, split at runs of commas, spaces and tabs, is one entry: prompt
// number, removal number, then controller:port:port... positions up to a field that
// begins with ';'. Malformed positions, and lines, positions or ports beyond the
// limits above, are reported and left out. On success *Entries is a pool array of
// exactly *Count entries (null when the count is 0) that the caller frees; on failure
// the status of the read, with *Entries null and *Count 0.
EFI_STATUS ParsePortListSection(const CHAR16 *IniFile, const CHAR16 *Section, UsbPortEntry **Entries,
                                UINTN *Count);
