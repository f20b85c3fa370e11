// Secure Boot's variables and the layouts of their time-based authenticated updates.
#pragma once

#include "base_types.h"

// An update of an authenticated variable carries this attribute with the usual three.
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020

// Vendor of db and dbx (PK, KEK, SecureBoot and SetupMode belong to the global vendor).
inline constexpr EFI_GUID gEfiImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
// The certificate type of an update's signature: a DER PKCS#7 SignedData.
inline constexpr EFI_GUID gEfiCertPkcs7Guid = {
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};
// The signature type of a signature list holding X.509 certificates.
inline constexpr EFI_GUID gEfiCertX509Guid = {
    0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};

#define WIN_CERT_REVISION_2_0 0x0200
#define WIN_CERT_TYPE_EFI_GUID 0x0EF1

typedef struct {
  UINT32 dwLength;  // the whole certificate, this header included
  UINT16 wRevision;
  UINT16 wCertificateType;
} WIN_CERTIFICATE;

typedef struct {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
  UINT8 CertData[1];  // dwLength - 24 bytes
} WIN_CERTIFICATE_UEFI_GUID;

// Opens every time-based authenticated update; the variable's new data follows the
// certificate, AuthInfo.Hdr.dwLength bytes after AuthInfo.
typedef struct {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
} EFI_VARIABLE_AUTHENTICATION_2;

// The data of PK, KEK and db: lists of signatures of one type each.
typedef struct {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;    // the whole list, this header included
  UINT32 SignatureHeaderSize;  // bytes after this header before the first signature
  UINT32 SignatureSize;        // each signature, its owner included
} EFI_SIGNATURE_LIST;

typedef struct {
  EFI_GUID SignatureOwner;
  UINT8 SignatureData[1];
} EFI_SIGNATURE_DATA;

static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME layout");
static_assert(sizeof(WIN_CERTIFICATE) == 8, "WIN_CERTIFICATE layout");
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8, "WIN_CERTIFICATE_UEFI_GUID layout");
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData) == 24, "WIN_CERTIFICATE_UEFI_GUID layout");
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16,
              "EFI_VARIABLE_AUTHENTICATION_2 layout");
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo.CertData) == 40,
              "EFI_VARIABLE_AUTHENTICATION_2 layout");
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28, "EFI_SIGNATURE_LIST layout");
static_assert(offsetof(EFI_SIGNATURE_DATA, SignatureData) == 16, "EFI_SIGNATURE_DATA layout");
