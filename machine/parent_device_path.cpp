// The parent of a device path: the handle whose path is the given one without its last node.
#include "machine/handle_buffer.h"
#include "machine/opened_protocol.h"
#include "machine/usb_topology.h"
#include "support/output.h"

EFI_STATUS FindParentDevicePath(EFI_HANDLE Agent, const EFI_DEVICE_PATH_PROTOCOL *Path,
                                const EFI_DEVICE_PATH_PROTOCOL **Parent) {
  if (Parent != nullptr) {
    *Parent = nullptr;
  }
  if (Path == nullptr || Parent == nullptr) {
    DiagDebug(u"Input parameter error.\r\n");
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Nodes = DevicePathNodeCount(Path);
  HandleBuffer Handles;
  EFI_STATUS Status = Handles.Locate(&gEfiDevicePathProtocolGuid);
  if (EFI_ERROR(Status)) {
    DiagDebug(u"Failed Locating Device Path Protocol.\r\n");
    return Status;
  }
  if (Nodes == 0) {
    return EFI_SUCCESS;  // a path without nodes has no parent
  }
  for (UINTN Index = 0; Index < Handles.Size(); Index++) {
    OpenedProtocol<EFI_DEVICE_PATH_PROTOCOL> Candidate;
    Status = Candidate.Open(Handles[Index], &gEfiDevicePathProtocolGuid, Agent);
    if (EFI_ERROR(Status)) {
      DiagDebug(u"Failed Open Device Path Protocol.\r\n");
      return Status;
    }
    if (DevicePathNodesEqual(Path, Candidate.Get(), Nodes - 1) &&
        DevicePathNodeCount(Candidate.Get()) == Nodes - 1) {
      // The firmware keeps the path as long as the handle lives; the open was only the look.
      *Parent = Candidate.Get();
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}
