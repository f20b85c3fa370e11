// USB2 Host Controller protocol: one per USB host controller.
#pragma once

#include "usb_io.h"

// Defines the interface to one USB host controller: its state, its root-hub ports and the four
// kinds of USB transfer. Transfers name the device by address, endpoint and speed on each call.
// Synchronous ones return their outcome in TransferResult, while asynchronous ones report through
// a callback with the caller's Context.
inline constexpr EFI_GUID gEfiUsb2HcProtocolGuid = {
    0x3E745226, 0x9818, 0x45B6, {0xA2, 0xAC, 0xD7, 0xCD, 0x0E, 0x8B, 0xA2, 0xBC}};

// Upper bounds for DataBuffersNumber. The array sizes in the transfer parameters are not enforced
// by the compiler, since such a parameter is only a pointer.
#define EFI_USB_MAX_BULK_BUFFER_NUM 10
#define EFI_USB_MAX_ISO_BUFFER_NUM 7

typedef enum { EfiUsbHcStateHalt, EfiUsbHcStateOperational, EfiUsbHcStateSuspend, EfiUsbHcStateMaximum } EFI_USB_HC_STATE;

// Selector numbers, not a mask, although the first values look like bits: OR-ing Enable (1) with
// Reset (4) would give 5, which names neither. Pass one per call.
typedef enum {
  EfiUsbPortEnable = 1,
  EfiUsbPortSuspend = 2,
  EfiUsbPortReset = 4,
  EfiUsbPortPower = 8,
  EfiUsbPortOwner = 13,
  EfiUsbPortConnectChange = 16,
  EfiUsbPortEnableChange = 17,
  EfiUsbPortSuspendChange = 18,
  EfiUsbPortOverCurrentChange = 19,
  EfiUsbPortResetChange = 20
} EFI_USB_PORT_FEATURE;

// PortStatus is the present state; PortChangeStatus records changes until they are cleared with
// ClearRootHubPortFeature.
typedef struct {
  UINT16 PortStatus;
  UINT16 PortChangeStatus;
} EFI_USB_PORT_STATUS;

// Names the high-speed hub and port that relay traffic for a low-speed or full-speed device behind
// them.
typedef struct {
  UINT8 TranslatorHubAddress;
  UINT8 TranslatorPortNumber;
} EFI_USB2_HC_TRANSACTION_TRANSLATOR;

struct EFI_USB2_HC_PROTOCOL;
typedef struct EFI_USB2_HC_PROTOCOL EFI_USB2_HC_PROTOCOL;

struct EFI_USB2_HC_PROTOCOL {
  EFI_STATUS(EFIAPI *GetCapability)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 *MaxSpeed, UINT8 *PortNumber, UINT8 *Is64BitCapable);
  EFI_STATUS(EFIAPI *Reset)(EFI_USB2_HC_PROTOCOL *This, UINT16 Attributes);
  EFI_STATUS(EFIAPI *GetState)(EFI_USB2_HC_PROTOCOL *This, EFI_USB_HC_STATE *State);
  EFI_STATUS(EFIAPI *SetState)(EFI_USB2_HC_PROTOCOL *This, EFI_USB_HC_STATE State);
  // DataLength goes in as the size of Data and comes back as the bytes moved. TimeOut is in
  // milliseconds, and zero waits without limit.
  EFI_STATUS(EFIAPI *ControlTransfer)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 DeviceAddress, UINT8 DeviceSpeed, UINTN MaximumPacketLength,
   EFI_USB_DEVICE_REQUEST *Request, EFI_USB_DATA_DIRECTION TransferDirection, VOID *Data,
   UINTN *DataLength, UINTN TimeOut, EFI_USB2_HC_TRANSACTION_TRANSLATOR *Translator,
   UINT32 *TransferResult);
  // DataToggle is both input and output: keep the returned value for the endpoint's next transfer,
  // or the two sides lose step.
  EFI_STATUS(EFIAPI *BulkTransfer)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
   UINTN MaximumPacketLength, UINT8 DataBuffersNumber, VOID *Data[EFI_USB_MAX_BULK_BUFFER_NUM],
   UINTN *DataLength, UINT8 *DataToggle, UINTN TimeOut, EFI_USB2_HC_TRANSACTION_TRANSLATOR *Translator,
   UINT32 *TransferResult);
  // IsNewTransfer set to TRUE starts periodic polling, and FALSE cancels it for the same device
  // and endpoint. Context must stay valid until then.
  EFI_STATUS(EFIAPI *AsyncInterruptTransfer)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
   UINTN MaximumPacketLength, BOOLEAN IsNewTransfer, UINT8 *DataToggle, UINTN PollingInterval,
   UINTN DataLength, EFI_USB2_HC_TRANSACTION_TRANSLATOR *Translator,
   EFI_ASYNC_USB_TRANSFER_CALLBACK CallBackFunction, VOID *Context);
  EFI_STATUS(EFIAPI *SyncInterruptTransfer)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
   UINTN MaximumPacketLength, VOID *Data, UINTN *DataLength, UINT8 *DataToggle, UINTN TimeOut,
   EFI_USB2_HC_TRANSACTION_TRANSLATOR *Translator, UINT32 *TransferResult);
  EFI_STATUS(EFIAPI *IsochronousTransfer)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
   UINTN MaximumPacketLength, UINT8 DataBuffersNumber, VOID *Data[EFI_USB_MAX_ISO_BUFFER_NUM],
   UINTN DataLength, EFI_USB2_HC_TRANSACTION_TRANSLATOR *Translator, UINT32 *TransferResult);
  EFI_STATUS(EFIAPI *AsyncIsochronousTransfer)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 DeviceAddress, UINT8 EndPointAddress, UINT8 DeviceSpeed,
   UINTN MaximumPacketLength, UINT8 DataBuffersNumber, VOID *Data[EFI_USB_MAX_ISO_BUFFER_NUM],
   UINTN DataLength, EFI_USB2_HC_TRANSACTION_TRANSLATOR *Translator,
   EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID *Context);
  // PortNumber counts from zero, here and in the two calls below.
  EFI_STATUS(EFIAPI *GetRootHubPortStatus)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 PortNumber, EFI_USB_PORT_STATUS *PortStatus);
  EFI_STATUS(EFIAPI *SetRootHubPortFeature)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 PortNumber, EFI_USB_PORT_FEATURE PortFeature);
  EFI_STATUS(EFIAPI *ClearRootHubPortFeature)
  (EFI_USB2_HC_PROTOCOL *This, UINT8 PortNumber, EFI_USB_PORT_FEATURE PortFeature);
  UINT16 MajorRevision;
  UINT16 MinorRevision;
};
static_assert(offsetof(EFI_USB2_HC_PROTOCOL, MajorRevision) == 13 * sizeof(VOID *), "USB2 HC layout");
// 13 pointers and two UINT16 fields make 56 bytes on IA32; on 64-bit the 108 bytes are padded to
// 112.
static_assert(sizeof(EFI_USB2_HC_PROTOCOL) == EFI_OFFSET(56, 112), "USB2 HC size");
