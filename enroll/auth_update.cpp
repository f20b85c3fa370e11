// The check of a signed update of PK, KEK or db before it is handed to the firmware.
#include "auth_update.h"

#include "../platform/lib/memory.h"
#include "../support/wide_string.h"

namespace enroll {

EFI_STATUS CheckAuthenticatedUpdate(const UINT8 *Data, UINTN Size, UINTN *Lists) {
  *Lists = 0;
  constexpr UINTN CertificateAt = offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo);
  constexpr UINTN CertificateHeader = offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData);
  if (Data == nullptr || Size < CertificateAt + CertificateHeader) return EFI_INVALID_PARAMETER;
  // File bytes carry no alignment: every header is copied out before it is read.
  WIN_CERTIFICATE_UEFI_GUID Certificate;
  CopyMem(&Certificate, Data + CertificateAt, CertificateHeader);
  if (Certificate.Hdr.dwLength <= CertificateHeader || Certificate.Hdr.dwLength > Size - CertificateAt ||
      Certificate.Hdr.wRevision != WIN_CERT_REVISION_2_0 ||
      Certificate.Hdr.wCertificateType != WIN_CERT_TYPE_EFI_GUID ||
      !CompareGuid(&Certificate.CertType, &gEfiCertPkcs7Guid)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN At = CertificateAt + Certificate.Hdr.dwLength;
  if (At == Size) return EFI_INVALID_PARAMETER;  // an update that would delete the variable
  UINTN Count = 0;
  while (At < Size) {
    const UINTN Left = Size - At;
    EFI_SIGNATURE_LIST List;
    if (Left < sizeof(List)) return EFI_INVALID_PARAMETER;
    CopyMem(&List, Data + At, sizeof(List));
    if (List.SignatureListSize > Left || List.SignatureListSize < sizeof(List) ||
        List.SignatureHeaderSize > List.SignatureListSize - sizeof(List) ||
        List.SignatureSize <= offsetof(EFI_SIGNATURE_DATA, SignatureData)) {
      return EFI_INVALID_PARAMETER;
    }
    const UINTN Signatures = List.SignatureListSize - sizeof(List) - List.SignatureHeaderSize;
    if (Signatures == 0 || Signatures % List.SignatureSize != 0) return EFI_INVALID_PARAMETER;
    At += List.SignatureListSize;
    Count++;
  }
  *Lists = Count;
  return EFI_SUCCESS;
}

}  // namespace enroll
