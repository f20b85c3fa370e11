// USB I/O protocol and the standard USB descriptors it hands out.
#pragma once

#include "../status.h"

// Gives the firmware-facing types for talking to one USB interface through a table of function
// pointers. Code finds the protocol by its GUID, then calls through the table, passing the same
// protocol pointer back as This. Control transfers take a packed 8-byte request, and the
// descriptor getters fill caller-provided packed structures. Layout is the contract here: firmware
// and devices define the bytes, so the assertions stop the build if a size drifts.
inline constexpr EFI_GUID gEfiUsbIoProtocolGuid = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

#pragma pack(push, 1)
typedef struct {
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
} EFI_USB_DEVICE_REQUEST;

typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
} EFI_USB_DEVICE_DESCRIPTOR;

// Packing matters here: the fields add up to 9 bytes, but the UINT16 would make the compiler round
// the size up to 10. TotalLength covers this header plus the interface and endpoint descriptors
// that follow it on the device, so it is normally larger than Length.
typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
} EFI_USB_CONFIG_DESCRIPTOR;

typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
} EFI_USB_INTERFACE_DESCRIPTOR;

// Seven bytes only because of the packing; natural alignment would pad it to 8 and break any step
// from one descriptor to the next. Bit 7 of EndpointAddress gives the direction, so 0x81 is
// endpoint 1 IN and 0x01 is endpoint 1 OUT.
typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 EndpointAddress;
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
} EFI_USB_ENDPOINT_DESCRIPTOR;
#pragma pack(pop)

static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8, "USB request layout");
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18, "USB device descriptor layout");
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9, "USB configuration descriptor layout");
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9, "USB interface descriptor layout");
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7, "USB endpoint descriptor layout");

// Interface classes the tests look at.
#define USB_CLASS_HID 0x03
#define USB_CLASS_HUB 0x09
#define USB_HID_SUBCLASS_BOOT 0x01
#define USB_HID_PROTOCOL_KEYBOARD 0x01
#define USB_HID_PROTOCOL_MOUSE 0x02

typedef enum { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData } EFI_USB_DATA_DIRECTION;

// Called by firmware, so an implementation must carry EFIAPI. Context is the pointer given when
// the transfer was submitted, and Status holds USB transfer result bits, not an EFI_STATUS.
typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context,
                                                             UINT32 Status);

struct EFI_USB_IO_PROTOCOL;
typedef struct EFI_USB_IO_PROTOCOL EFI_USB_IO_PROTOCOL;

struct EFI_USB_IO_PROTOCOL {
  EFI_STATUS(EFIAPI *UsbControlTransfer)
  (EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request, EFI_USB_DATA_DIRECTION Direction,
   UINT32 Timeout, VOID *Data, UINTN DataLength, UINT32 *Status);
  // DataLength is a pointer here, as in the synchronous interrupt call: it carries the buffer size
  // in and the transferred byte count out. Control and isochronous transfers take it by value.
  EFI_STATUS(EFIAPI *UsbBulkTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength, UINTN Timeout,
   UINT32 *Status);
  // IsNewTransfer TRUE starts polling and FALSE cancels the earlier request on that endpoint.
  // Cancel before freeing Context, since the callback may still receive it until then.
  EFI_STATUS(EFIAPI *UsbAsyncInterruptTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, BOOLEAN IsNewTransfer, UINTN PollingInterval,
   UINTN DataLength, EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, VOID *Context);
  EFI_STATUS(EFIAPI *UsbSyncInterruptTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength, UINTN Timeout,
   UINT32 *Status);
  EFI_STATUS(EFIAPI *UsbIsochronousTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength, UINT32 *Status);
  EFI_STATUS(EFIAPI *UsbAsyncIsochronousTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength,
   EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID *Context);
  EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Desc);
  EFI_STATUS(EFIAPI *UsbGetConfigDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Desc);
  EFI_STATUS(EFIAPI *UsbGetInterfaceDescriptor)
  (EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Desc);
  EFI_STATUS(EFIAPI *UsbGetEndpointDescriptor)
  (EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex, EFI_USB_ENDPOINT_DESCRIPTOR *Desc);
  // The string comes back in memory that firmware allocates from pool, and the caller frees it.
  EFI_STATUS(EFIAPI *UsbGetStringDescriptor)
  (EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID, CHAR16 **String);
  EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)
  (EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable, UINT16 *TableSize);
  EFI_STATUS(EFIAPI *UsbPortReset)(EFI_USB_IO_PROTOCOL *This);
};
// Thirteen pointers make 52 bytes on a 32-bit target and 104 on a 64-bit one. The size catches an
// added or dropped slot but not two swapped ones, so the order must be kept by hand.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 13 * sizeof(VOID *), "USB I/O layout");
