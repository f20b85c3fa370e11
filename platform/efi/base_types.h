// Base UEFI data types, calling convention and GUID layout shared by every firmware definition.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Firmware functions use the Microsoft x64 convention on X64, cdecl on IA32 and the
// standard procedure call standard (AAPCS64) on AA64. The images target *-windows,
// where these are already the defaults; the host build (Linux x86_64) marks them
// explicitly so the simulated firmware is called exactly as real firmware is.
#if defined(__x86_64__) && !defined(_WIN32)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

#define MAX_BIT ((UINTN)1 << (sizeof(UINTN) * 8 - 1))

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

static_assert(sizeof(UINTN) == sizeof(VOID *), "UINTN is pointer sized");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is a UCS-2 code unit");
static_assert(sizeof(BOOLEAN) == 1, "BOOLEAN is one byte");
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4, "EFI_GUID layout");
static_assert(alignof(UINT64) == 8, "64-bit fields are naturally aligned in UEFI structures");
#if defined(__aarch64__)
// AA64 as the UEFI binding for the architecture fixes it: little-endian, with 64-bit
// pointers (enum and CHAR16 sizes are checked beside their types).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "AA64 firmware runs little-endian");
static_assert(sizeof(VOID *) == 8 && alignof(VOID *) == 8, "AA64 pointers are 64-bit");
#endif

// Pointer-size dependent expected offset, for layout checks on IA32 (32-bit) and on X64
// and AA64 (64-bit, the same layouts).
#define EFI_OFFSET(ia32, x64) (sizeof(VOID *) == 8 ? (size_t)(x64) : (size_t)(ia32))

typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME layout");
static_assert(offsetof(EFI_TIME, Nanosecond) == 8 && offsetof(EFI_TIME, TimeZone) == 12, "EFI_TIME layout");

typedef struct {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

typedef struct {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
} EFI_INPUT_KEY;
static_assert(sizeof(EFI_INPUT_KEY) == 4, "EFI_INPUT_KEY layout");
