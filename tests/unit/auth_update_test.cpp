// The enrollment application's check of a signed update of PK, KEK or db.
#include "enroll/auth_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Copies bytes because the fields may be unaligned: the first list's size lies at 45 + 16 = 61. It
// does not grow the vector, so At + 4 must lie within it.
void Put32(std::vector<uint8_t> &Data, size_t At, uint32_t Value) {
  std::memcpy(&Data[At], &Value, 4);
}

// A well-formed update: 16 bytes of time, a PKCS#7 certificate of 5 bytes and two
// signature lists (one X.509 signature of 10 bytes, then two of 4 bytes after a header of 3).
std::vector<uint8_t> Update() {
  std::vector<uint8_t> Data(16 + 24 + 5, 0);
  // The length covers the certificate's header and data but not the time before it: 29 here, which
  // puts the first list at 16 + 29 = 45.
  Put32(Data, 16, 24 + 5);
  Data[20] = 0x00, Data[21] = 0x02;  // revision 2.0
  Data[22] = 0xF1, Data[23] = 0x0E;  // EFI GUID certificate
  std::memcpy(&Data[24], &gEfiCertPkcs7Guid, sizeof(EFI_GUID));
  // Size includes the 16 bytes of the signature's owner. A list has 28 bytes of fixed fields, then
  // its header, then Count signatures, so the two calls below add 28 + 26 = 54 and 28 + 3 + 40 =
  // 71 bytes, for 170 in total.
  auto AddList = [&Data](uint32_t Header, uint32_t Size, uint32_t Count) {
    // Taken before the resize, since the old end is where the new list begins.
    size_t At = Data.size();
    Data.resize(At + 28 + Header + Size * Count, 0xA5);
    std::memcpy(&Data[At], &gEfiCertX509Guid, sizeof(EFI_GUID));
    Put32(Data, At + 16, 28 + Header + Size * Count);
    Put32(Data, At + 20, Header);
    Put32(Data, At + 24, Size);
  };
  AddList(0, 16 + 10, 1);
  AddList(3, 16 + 4, 2);
  return Data;
}

// Has to follow the layout of Update(), as the changes below reach the first list's fields through
// it.
constexpr size_t FirstList = 16 + 24 + 5;

TEST(AuthUpdate, TakesAWellFormedUpdate) {
  std::vector<uint8_t> Data = Update();
  // Neither the right count nor zero, so the check proves that the call wrote it.
  UINTN Lists = 9;
  EXPECT_EQ(enroll::CheckAuthenticatedUpdate(Data.data(), Data.size(), &Lists), EFI_SUCCESS);
  EXPECT_EQ(Lists, 2u);
}

// Each case breaks one rule in an otherwise good update and expects the list count to be reset to
// 0. Several sit right at a limit: 39 bytes is one less than the 40 of time and certificate
// header, and signatures of 25 bytes do not divide the 26 available.
TEST(AuthUpdate, RefusesEveryOtherLayout) {
  const struct {
    const char *What;
    std::function<void(std::vector<uint8_t> &)> Change;
  } Cases[] = {
      {"shorter than the headers", [](std::vector<uint8_t> &D) { D.resize(39); }},
      {"certificate beyond the data", [](std::vector<uint8_t> &D) { Put32(D, 16, D.size()); }},
      {"certificate without data", [](std::vector<uint8_t> &D) { Put32(D, 16, 24); }},
      {"certificate length overflowing", [](std::vector<uint8_t> &D) { Put32(D, 16, 0xFFFFFFF0u); }},
      {"other revision", [](std::vector<uint8_t> &D) { D[21] = 0x01; }},
      {"other certificate kind", [](std::vector<uint8_t> &D) { D[22] = 0x02, D[23] = 0x00; }},
      {"other certificate type", [](std::vector<uint8_t> &D) { D[24] ^= 1; }},
      {"no signature list (a delete)", [](std::vector<uint8_t> &D) { D.resize(FirstList); }},
      {"a list cut short", [](std::vector<uint8_t> &D) { D.pop_back(); }},
      {"bytes after the last list", [](std::vector<uint8_t> &D) { D.push_back(0); }},
      {"a list header cut short", [](std::vector<uint8_t> &D) { D.resize(FirstList + 27); }},
      {"list size below its header", [](std::vector<uint8_t> &D) { Put32(D, FirstList + 16, 27); }},
      {"list size zero", [](std::vector<uint8_t> &D) { Put32(D, FirstList + 16, 0); }},
      {"signature header beyond the list",
       [](std::vector<uint8_t> &D) { Put32(D, FirstList + 20, 0xFFFFFFFFu); }},
      {"signature smaller than its owner", [](std::vector<uint8_t> &D) { Put32(D, FirstList + 24, 16); }},
      {"signature size zero", [](std::vector<uint8_t> &D) { Put32(D, FirstList + 24, 0); }},
      {"signatures not filling the list", [](std::vector<uint8_t> &D) { Put32(D, FirstList + 24, 16 + 9); }},
      {"a list without signatures",
       [](std::vector<uint8_t> &D) {
         Put32(D, FirstList + 16, 28);
         // Removes the only signature too, so that the second list follows directly. Otherwise its
         // 26 bytes would be read as the next list and the update refused for another reason.
         D.erase(D.begin() + FirstList + 28, D.begin() + FirstList + 28 + 26);
       }},
  };
  for (const auto &Case : Cases) {
    std::vector<uint8_t> Data = Update();
    Case.Change(Data);
    UINTN Lists = 9;
    EXPECT_EQ(enroll::CheckAuthenticatedUpdate(Data.data(), Data.size(), &Lists), EFI_INVALID_PARAMETER)
        << Case.What;
    EXPECT_EQ(Lists, 0u) << Case.What;
  }
  UINTN Lists = 9;
  EXPECT_EQ(enroll::CheckAuthenticatedUpdate(nullptr, 100, &Lists), EFI_INVALID_PARAMETER);
}

}  // namespace
