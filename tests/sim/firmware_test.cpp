// Tests of the simulated firmware itself: handle database, open bookkeeping, pool,
// variables, clock, console, keys, fault injection, images and module copies.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sim/scenario.h"

namespace sim {
namespace {

// The three GUIDs share their last eight bytes and differ in the leading fields, so a comparison
// that looked only at the tail would take them for one another.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidC = {0x77777777, 0x8888, 0x9999, {1, 2, 3, 4, 5, 6, 7, 8}};
// The variable tests pair this namespace with gEfiGlobalVariableGuid: one name under two GUIDs is
// two separate variables.
constexpr EFI_GUID kVendor = {0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};

// Takes its firmware, boot device and image helpers from SimScenario. Since each scenario ends
// with a leak check, a test here must free its pool buffers, close what it opened and clear the
// firmware errors it provoked, or it fails after its last line.
class FirmwareTest : public SimScenario {
 protected:
  // These initializers read Fw, which works because the base class is fully constructed before the
  // members of the derived one.
  EFI_BOOT_SERVICES *Bs = Fw.BootServices();
  EFI_RUNTIME_SERVICES *Rt = Fw.RuntimeServices();
  // Stand-alone integers used as protocol interfaces and tables. Only their addresses matter: each
  // is distinct, so comparing a returned pointer with &A, &B or &C tells which installation
  // answered.
  int A = 1, B = 2, C = 3;
};

// ---- Tables ----

TEST_F(FirmwareTest, TablesAreCompleteAndSigned) {
  EFI_SYSTEM_TABLE *St = Fw.SystemTable();
  EXPECT_EQ(St->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(St->BootServices, Bs);
  EXPECT_EQ(St->RuntimeServices, Rt);
  EXPECT_EQ(Bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(Rt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  // Every slot after the header holds a function (the one reserved slot aside).
  auto *Slots = reinterpret_cast<void **>(reinterpret_cast<char *>(Bs) + sizeof(EFI_TABLE_HEADER));
  // The table is walked as an array of pointers. The slot count is the table size less the header,
  // divided by the size of a pointer, so a service added to the structure is covered without
  // touching this loop.
  for (size_t i = 0; i < (sizeof *Bs - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); i++) {
    // The reserved slot is recognised by its address and not by an index, so the exception stays
    // right if the slots around it move.
    if (&Slots[i] == &Bs->Reserved) continue;
    EXPECT_NE(Slots[i], nullptr) << "boot services slot " << i;
  }
  Slots = reinterpret_cast<void **>(reinterpret_cast<char *>(Rt) + sizeof(EFI_TABLE_HEADER));
  for (size_t i = 0; i < (sizeof *Rt - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); i++)
    EXPECT_NE(Slots[i], nullptr) << "runtime services slot " << i;
  // The header CRC covers the table with the CRC field zero.
  EFI_SYSTEM_TABLE Copy = *St;
  // The checksum cannot cover its own value, so the field is cleared first. Doing that in a copy
  // leaves the live table's stored CRC intact for the comparison below.
  Copy.Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ASSERT_EQ(Bs->CalculateCrc32(&Copy, sizeof Copy, &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, St->Hdr.CRC32);
  EXPECT_EQ(Firmware::Current(), &Fw);
}

TEST_F(FirmwareTest, ConfigurationTableFollowsChanges) {
  EFI_SYSTEM_TABLE *St = Fw.SystemTable();
  EXPECT_EQ(St->NumberOfTableEntries, 0u);
  // The simulator's own call and the boot service feed the same array, and entries stay in the
  // order they were added: SMBIOS at index 0, kGuidB at index 1.
  Fw.AddConfigurationTable(gEfiSmbiosTableGuid, &A);
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGuidB, &B), EFI_SUCCESS);
  ASSERT_EQ(St->NumberOfTableEntries, 2u);
  EXPECT_TRUE(GuidEqual(St->ConfigurationTable[0].VendorGuid, gEfiSmbiosTableGuid));
  EXPECT_EQ(St->ConfigurationTable[1].VendorTable, &B);
  // Removing index 0 moves the later entry down, so &B is then found at index 0 and the array has
  // no gap.
  Fw.RemoveConfigurationTable(gEfiSmbiosTableGuid);
  ASSERT_EQ(St->NumberOfTableEntries, 1u);
  EXPECT_EQ(St->ConfigurationTable[0].VendorTable, &B);
  // A null table pointer means delete. kGuidA was never added, so there is nothing to remove,
  // while the same request for kGuidB succeeds and empties the array.
  EXPECT_EQ(Bs->InstallConfigurationTable(&kGuidA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->InstallConfigurationTable(&kGuidB, nullptr), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, 0u);
}

// ---- Handle database ----

TEST_F(FirmwareTest, InstallAndUninstallSingleProtocols) {
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  // A null handle on input asks for a new handle, which is written back. A handle that is not null
  // gets the protocol added to it, as happens with kGuidB further down.
  ASSERT_EQ(Bs->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &A), EFI_SUCCESS);
  ASSERT_NE(h1, nullptr);
  ASSERT_EQ(Bs->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &B), EFI_SUCCESS);
  // A handle carries a GUID at most once, even when the second interface differs. The refused call
  // leaves &A in place, which the reinstall below depends on.
  EXPECT_EQ(Bs->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &C), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs->InstallProtocolInterface(&h1, &kGuidB, EFI_NATIVE_INTERFACE, &C), EFI_SUCCESS);
  EXPECT_EQ(Fw.HandlesWith(kGuidA), (std::vector<EFI_HANDLE>{h1, h2}));

  void *Found = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(h1, &kGuidB, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &C);
  // The handle is valid but lacks the protocol, which gives EFI_UNSUPPORTED and clears the output
  // pointer. A handle that no longer exists gives EFI_INVALID_PARAMETER instead, as shown at the
  // end of this test.
  EXPECT_EQ(Bs->HandleProtocol(h2, &kGuidB, &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(Found, nullptr);

  EXPECT_EQ(Bs->UninstallProtocolInterface(h1, &kGuidA, &B), EFI_NOT_FOUND);  // another interface
  // Reinstalling swaps &A for &B on the same handle. Uninstalling must name the interface now
  // present, so the next removal passes &B.
  EXPECT_EQ(Bs->ReinstallProtocolInterface(h1, &kGuidA, &A, &B), EFI_SUCCESS);
  EXPECT_EQ(Fw.Interface(h1, kGuidA), &B);
  EXPECT_EQ(Bs->UninstallProtocolInterface(h1, &kGuidA, &B), EFI_SUCCESS);
  EXPECT_FALSE(Fw.HasProtocol(h1, kGuidA));

  // The handle goes with its last protocol, and a stale handle is refused.
  EXPECT_EQ(Bs->UninstallProtocolInterface(h1, &kGuidB, &C), EFI_SUCCESS);
  EXPECT_EQ(Bs->HandleProtocol(h1, &kGuidB, &Found), EFI_INVALID_PARAMETER);
  // The variable h1 still holds the old value. Only null asks for a new handle, so a stale value
  // is an error and does not bring the handle back.
  EXPECT_EQ(Bs->InstallProtocolInterface(&h1, &kGuidB, EFI_NATIVE_INTERFACE, &C), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.HandlesWith(kGuidA), (std::vector<EFI_HANDLE>{h2}));
}

TEST_F(FirmwareTest, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE h = nullptr;
  // The arguments are pairs of GUID and interface, ended by a null GUID. Without that terminator
  // the call would read past its arguments.
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&h, &kGuidA, &A, &kGuidB, &B, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fw.Interface(h, kGuidA), &A);
  EXPECT_EQ(Fw.Interface(h, kGuidB), &B);

  // kGuidB is already there: kGuidC must not be installed either.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&h, &kGuidC, &C, &kGuidB, &C, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Fw.HasProtocol(h, kGuidC));
  // The same GUID twice in one call on a new handle: no handle is made.
  size_t Before = Fw.Handles().size();
  // With a null handle the first pair would need a new one, so the refusal of the second pair has
  // to leave neither a handle in the database nor a value in Fresh.
  EFI_HANDLE Fresh = nullptr;
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Fresh, &kGuidC, &C, &kGuidC, &A, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh, nullptr);
  EXPECT_EQ(Fw.Handles().size(), Before);

  // A pair that does not match leaves every protocol in place.
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(h, &kGuidA, &A, &kGuidB, &C, nullptr),
            EFI_INVALID_PARAMETER);
  // The first pair matched and only the second was wrong, since &B and not &C is installed for
  // kGuidB. Both protocols must survive, including the one named correctly.
  EXPECT_EQ(Fw.Interface(h, kGuidA), &A);
  EXPECT_EQ(Fw.Interface(h, kGuidB), &B);
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(h, &kGuidA, &A, &kGuidB, &B, nullptr), EFI_SUCCESS);
  // The handle lost its last protocol and is gone from the database. Interface() answers null for
  // it.
  EXPECT_EQ(Fw.Interface(h, kGuidA), nullptr);
}

TEST_F(FirmwareTest, InstallMultipleRefusesADevicePathAlreadyPresent) {
  std::vector<uint8_t> Path = DevicePathBuilder().PciRoot(0).Pci(1, 1).Build();  // the boot device's
  EFI_HANDLE h = nullptr;
  // Path is a fresh buffer with the same bytes as the boot device's path, so the clash is found by
  // comparing contents and not pointers.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&h, &gEfiDevicePathProtocolGuid, Path.data(), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(h, nullptr);
}

TEST_F(FirmwareTest, LocateInFirmwareOrder) {
  EFI_HANDLE First = nullptr, Second = nullptr;
  Fw.Install(&First, kGuidA, nullptr);  // a protocol with no interface still counts
  Fw.Install(&Second, kGuidA, &A);
  // Found starts as something other than null, so the null seen afterwards was written by the call
  // and is the interface of the first handle.
  void *Found = &B;
  EXPECT_EQ(Bs->LocateProtocol(&kGuidA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ(Bs->LocateProtocol(&kGuidC, nullptr, &Found), EFI_NOT_FOUND);

  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[0], First);
  EXPECT_EQ(Buffer[1], Second);
  // The returned handle list is pool memory that belongs to the caller. Leaving out the free would
  // show up in the leak check at the end.
  EXPECT_TRUE(Fw.IsPoolBuffer(Buffer));
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &kGuidC, nullptr, &Count, &Buffer), EFI_NOT_FOUND);
  ASSERT_EQ(Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
  // AllHandles takes neither a protocol nor a search key, and the list comes in the same order as
  // the one Fw.Handles() gives.
  EXPECT_EQ(std::vector<EFI_HANDLE>(Buffer, Buffer + Count), Fw.Handles());
  Bs->FreePool(Buffer);

  // Size goes in with room for one handle and comes back with the room needed for two. The second
  // call passes that updated value on as it is, and the array One has the two slots for it.
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE One[2];
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &Size, One), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &kGuidA, nullptr, &Size, One), EFI_SUCCESS);
  EXPECT_EQ(One[1], Second);

  // The result is an array of pointers to GUIDs. The caller frees the array alone, not the GUIDs
  // it points to.
  EFI_GUID **Guids = nullptr;
  ASSERT_EQ(Bs->ProtocolsPerHandle(First, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_TRUE(GuidEqual(*Guids[0], kGuidA));
  Bs->FreePool(Guids);
}

TEST_F(FirmwareTest, LocateDevicePathFindsTheLongestPrefix) {
  // Both devices are prefixes of the path searched for: the controller matches two nodes, the port
  // three. The controller is also registered first, so taking the first match would give the wrong
  // handle.
  EFI_HANDLE Controller = Fw.AddDevice(DevicePathBuilder().PciRoot(0).Pci(2, 0).Build());
  EFI_HANDLE Port = Fw.AddDevice(DevicePathBuilder().PciRoot(0).Pci(2, 0).Usb(4, 0).Build());
  std::vector<uint8_t> Path = DevicePathBuilder().PciRoot(0).Pci(2, 0).Usb(4, 0).File(u"\\x.efi").Build();
  auto *p = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  EFI_HANDLE Found = nullptr;
  // On success p is moved past the matched nodes, so it points into Path at the file node that is
  // left over. Path must therefore outlive p.
  ASSERT_EQ(Bs->LocateDevicePath(&gEfiDevicePathProtocolGuid, &p, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Port);
  EXPECT_EQ(p->Type, MEDIA_DEVICE_PATH);
  (void)Controller;
  // A different PCI root shares no leading node with a registered device, so not even a partial
  // match exists.
  std::vector<uint8_t> Other = DevicePathBuilder().PciRoot(1).Build();
  p = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Other.data());
  EXPECT_EQ(Bs->LocateDevicePath(&gEfiDevicePathProtocolGuid, &p, &Found), EFI_NOT_FOUND);
}

// ---- Open and close bookkeeping ----

TEST_F(FirmwareTest, OpenAndCloseAreBookedPerAgentAndController) {
  EFI_HANDLE Agent = CreateImage();
  EFI_HANDLE h = nullptr;
  Fw.Install(&h, kGuidA, &A);
  void *Found = nullptr;

  EXPECT_EQ(Bs->HandleProtocol(h, &kGuidA, &Found), EFI_SUCCESS);  // not booked
  // TEST_PROTOCOL only asks whether the protocol is there. It needs no output pointer and leaves
  // no record behind.
  EXPECT_EQ(Bs->OpenProtocol(h, &kGuidA, nullptr, Agent, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_TRUE(Fw.OpenRecords().empty());

  ASSERT_EQ(Bs->OpenProtocol(h, &kGuidA, &Found, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(Found, &A);
  // An open with the same agent, controller and attributes adds no second record. It raises the
  // count of the first, which is why there is one record with OpenCount 2 below.
  ASSERT_EQ(Bs->OpenProtocol(h, &kGuidA, &Found, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  auto Records = Fw.OpenRecords();
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0].Handle, h);
  EXPECT_EQ(Records[0].Agent, Agent);
  EXPECT_EQ(Records[0].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_GET_PROTOCOL));

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->OpenProtocolInformation(h, &kGuidA, &Info, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Info[0].OpenCount, 2u);
  Bs->FreePool(Info);

  // The controller is part of the key. The opens were made with a null controller, so closing with
  // h as the controller finds no match and the record stays.
  EXPECT_EQ(Bs->CloseProtocol(h, &kGuidA, Agent, h), EFI_NOT_FOUND);  // other controller
  // One close drops the whole record although its count is 2, so closes do not have to match opens
  // in number.
  EXPECT_EQ(Bs->CloseProtocol(h, &kGuidA, Agent, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Fw.OpenRecords().empty());
  EXPECT_EQ(Bs->CloseProtocol(h, &kGuidA, Agent, nullptr), EFI_NOT_FOUND);  // closes once only
  EXPECT_EQ(Bs->OpenProtocol(h, &kGuidB, &Found, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_UNSUPPORTED);
  // Attribute 0 names no way of opening, and the call is refused even though the protocol is
  // present.
  EXPECT_EQ(Bs->OpenProtocol(h, &kGuidA, &Found, Agent, nullptr, 0), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, DriverOpensAreExclusiveAndBlockUninstall) {
  EFI_HANDLE Agent = CreateImage();
  EFI_HANDLE Other = Fw.CreateImageHandle(Device, u"\\other.efi");
  EFI_HANDLE h = nullptr;
  Fw.Install(&h, kGuidA, &A);
  void *Found = nullptr;
  ASSERT_EQ(Bs->OpenProtocol(h, &kGuidA, &Found, Agent, h, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  // The two refusals differ: the agent that already holds the driver open gets
  // EFI_ALREADY_STARTED, another agent gets EFI_ACCESS_DENIED.
  EXPECT_EQ(Bs->OpenProtocol(h, &kGuidA, &Found, Agent, h, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ALREADY_STARTED);
  EXPECT_EQ(Bs->OpenProtocol(h, &kGuidA, &Found, Other, h, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs->UninstallProtocolInterface(h, &kGuidA, &A), EFI_ACCESS_DENIED);
  // The uninstall that was denied a moment ago works right after this close, so the driver open
  // alone was holding the interface in place.
  EXPECT_EQ(Bs->CloseProtocol(h, &kGuidA, Agent, h), EFI_SUCCESS);
  EXPECT_EQ(Bs->UninstallProtocolInterface(h, &kGuidA, &A), EFI_SUCCESS);
}

// The check every scenario ends with catches a protocol left open.
TEST_F(FirmwareTest, LeakCheckCatchesAnOpenWithoutClose) {
  EFI_HANDLE Agent = CreateImage();
  EFI_HANDLE h = nullptr;
  Fw.Install(&h, kGuidA, &A);
  void *Found = nullptr;
  // HandleProtocol leaves no record, but OpenProtocol with the BY_HANDLE_PROTOCOL attribute does,
  // and so needs a matching close.
  ASSERT_EQ(Bs->OpenProtocol(h, &kGuidA, &Found, Agent, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL),
            EFI_SUCCESS);
  // The macro absorbs the expected failure and passes only if the statement produces exactly one
  // non-fatal failure containing this text. The close that follows is still needed, or the real
  // check at the end of the scenario would fail too.
  EXPECT_NONFATAL_FAILURE(ExpectNoLeaks(), "left open");
  Bs->CloseProtocol(h, &kGuidA, Agent, nullptr);
}

// ---- Pool ----

TEST_F(FirmwareTest, PoolIsAccountedAndFilled) {
  void *p = nullptr, *q = nullptr, *z1 = nullptr, *z2 = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 24, &p), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 100, &q), EFI_SUCCESS);
  // Offset 23 is the last byte of the 24-byte buffer, so the fill reaches the end. New pool memory
  // is not zero, and code that relies on zeroed buffers will notice.
  EXPECT_EQ(static_cast<unsigned char *>(p)[23], 0xAF);
  // An allocation of zero bytes gives a real pointer, different each time. It counts as live and
  // has to be freed like any other.
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 0, &z1), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 0, &z2), EFI_SUCCESS);
  EXPECT_NE(z1, nullptr);
  EXPECT_NE(z1, z2);
  PoolStats s = Fw.Pool();
  EXPECT_EQ(s.LiveAllocations, 4u);
  // 24 + 100 + 0 + 0 bytes: the sizes requested are counted, without rounding or overhead.
  EXPECT_EQ(s.LiveBytes, 124u);
  EXPECT_EQ(s.TotalAllocations, 4u);
  // This refusal must leave p as it was, because the loop below still frees the 24-byte buffer
  // through it. An injected fault behaves differently and clears the pointer, as the fault test
  // shows.
  EXPECT_EQ(Bs->AllocatePool(EfiMaxMemoryType, 8, &p), EFI_INVALID_PARAMETER);
  for (void *b : {p, q, z1, z2}) EXPECT_EQ(Bs->FreePool(b), EFI_SUCCESS);
  EXPECT_EQ(Fw.Pool().LiveAllocations, 0u);
  // The total counts allocations ever made and does not fall when buffers are freed. The refused
  // call is not part of it.
  EXPECT_EQ(Fw.Pool().TotalAllocations, 4u);
  // Refusing a bad memory type is an ordinary status and is not recorded as a firmware error,
  // unlike a bad free.
  EXPECT_TRUE(Fw.Errors().empty());
}

TEST_F(FirmwareTest, BadFreesAreRefusedAndRecorded) {
  void *p = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_SUCCESS);
  // A stack address was never handed out by the pool, so it stands for a wholly unknown pointer.
  int Local = 0;
  EXPECT_EQ(Bs->FreePool(&Local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(static_cast<char *>(p) + 1), EFI_INVALID_PARAMETER);  // inside a buffer
  EXPECT_EQ(Fw.Errors().size(), 2u);
  // Starts the error list afresh, so the single entry expected below can only come from the double
  // free.
  Fw.ClearErrors();
  EXPECT_EQ(Bs->FreePool(p), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(p), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Fw.Errors().size(), 1u);
  // The firmware remembers addresses it has released, so a double free gets a message of its own
  // and is not reported as just an unknown pointer.
  EXPECT_NE(Fw.Errors()[0].find("already freed"), std::string::npos);
  // No memory is live at this point: recorded errors alone are enough to fail the check. They are
  // cleared afterwards so that the scenario's own final check passes.
  EXPECT_NONFATAL_FAILURE(ExpectNoLeaks(), "firmware error");
  Fw.ClearErrors();
}

// The check every scenario ends with catches an allocation never freed.
TEST_F(FirmwareTest, LeakCheckCatchesAnAllocationNeverFreed) {
  void *p = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 40, &p), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(ExpectNoLeaks(), "40 bytes live");
  Bs->FreePool(p);
}

TEST_F(FirmwareTest, MemoryMapShowsPoolInUse) {
  // Counts the pages of one memory type in the usual two steps: a call with size 0 learns the
  // size, a second fills the buffer. The buffer is a std::vector on the host's heap and not
  // simulated pool, so reading the map does not change it between the calls.
  auto DataPages = [&] {
    UINTN Size = 0, Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    EXPECT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Map(Size);
    EXPECT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key,
                               &DescriptorSize, &Version),
              EFI_SUCCESS);
    EXPECT_GE(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
    uint64_t Pages = 0;
    // Steps by the size the firmware reported and not by sizeof, since descriptors may be larger
    // than the structure. Using sizeof would then read from the middle of entries.
    for (size_t o = 0; o < Size; o += DescriptorSize) {
      auto *d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data() + o);
      if (d->Type == EfiBootServicesData) Pages += d->NumberOfPages;
    }
    return Pages;
  };
  uint64_t Before = DataPages();
  void *p = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 64 * 1024, &p), EFI_SUCCESS);
  // 64 KiB is 16 pages of 4 KiB, so the map must grow by at least that much. It may grow by more
  // if the pool needs room of its own.
  EXPECT_GE(DataPages(), Before + 16);
  Bs->FreePool(p);
  EXPECT_EQ(DataPages(), Before);
}

// ---- Fault injection ----

TEST_F(FirmwareTest, FaultsHitTheNthCallOrEveryCall) {
  void *p = nullptr;
  // Counting starts at 1, so the first call passes and the second fails. The fault is then used up
  // and the third call passes again.
  Fw.FailCall(Call::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_SUCCESS);
  Bs->FreePool(p);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &p), EFI_SUCCESS);
  Bs->FreePool(p);
  // The call that failed is counted as well: two successes and one failure make 3.
  EXPECT_EQ(Fw.CallCount(Call::AllocatePool), 3u);

  EFI_HANDLE h = nullptr;
  Fw.Install(&h, kGuidA, &A);
  void *Found = nullptr;
  // No status is given, so the default applies, which is EFI_DEVICE_ERROR. The fault stays armed
  // until ClearFaults().
  Fw.FailAlways(Call::LocateProtocol);
  EXPECT_EQ(Bs->LocateProtocol(&kGuidA, nullptr, &Found), EFI_DEVICE_ERROR);
  EXPECT_EQ(Bs->LocateProtocol(&kGuidA, nullptr, &Found), EFI_DEVICE_ERROR);
  Fw.ClearFaults();
  EXPECT_EQ(Bs->LocateProtocol(&kGuidA, nullptr, &Found), EFI_SUCCESS);

  // The kinds the device models honour are asked through ShouldFail.
  EFI_STATUS Status = EFI_SUCCESS;
  Fw.FailCall(Call::FileRead, 1, EFI_VOLUME_CORRUPTED);
  EXPECT_TRUE(Fw.ShouldFail(Call::FileRead, &Status));
  EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED);
  // Asking counts as a call and uses up the fault, so a device model must ask exactly once per
  // operation. Two questions here leave a call count of 2.
  EXPECT_FALSE(Fw.ShouldFail(Call::FileRead, &Status));
  EXPECT_EQ(Fw.CallCount(Call::FileRead), 2u);
}

// Each service that honours faults fails when asked to, with the status asked for.
TEST_F(FirmwareTest, EveryFirmwareServiceHonoursItsFault) {
  EFI_HANDLE Agent = CreateImage();
  EFI_HANDLE h = nullptr;
  Fw.Install(&h, kGuidA, &A);
  // Gives the variable services something to find, so that without a fault they would succeed and
  // the status below can only come from the injection.
  Fw.SetVariableText(u"V", kVendor, u"1");
  void *Found = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  CHAR16 Name[16] = {};
  UINTN Size = sizeof Name;
  EFI_GUID Vendor{};
  EFI_TIME Time{};
  EFI_INPUT_KEY Key{};
  UINT32 Data = 0;
  UINTN DataSize = sizeof Data;
  Fw.AddTextInputEx(1);
  auto *Ex = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(
      Fw.Interface(Fw.HandlesWith(gEfiSimpleTextInputExProtocolGuid)[0], gEfiSimpleTextInputExProtocolGuid));
  EFI_KEY_DATA KeyData{};
  // One row for each service and the fault kind that governs it. ReadKeyStroke appears twice
  // because the simple and the extended input protocol share that kind.
  struct Case {
    Call Kind;
    std::function<EFI_STATUS()> Run;
  } Cases[] = {
      {Call::AllocatePool, [&] { return Bs->AllocatePool(EfiBootServicesData, 4, &Found); }},
      {Call::LocateHandleBuffer,
       [&] { return Bs->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &Count, &Handles); }},
      {Call::LocateProtocol, [&] { return Bs->LocateProtocol(&kGuidA, nullptr, &Found); }},
      {Call::HandleProtocol, [&] { return Bs->HandleProtocol(h, &kGuidA, &Found); }},
      {Call::OpenProtocol,
       [&] { return Bs->OpenProtocol(h, &kGuidA, &Found, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL); }},
      {Call::CloseProtocol, [&] { return Bs->CloseProtocol(h, &kGuidA, Agent, nullptr); }},
      {Call::InstallMultipleProtocolInterfaces,
       [&] { return Bs->InstallMultipleProtocolInterfaces(&h, &kGuidB, &B, nullptr); }},
      {Call::UninstallMultipleProtocolInterfaces,
       [&] { return Bs->UninstallMultipleProtocolInterfaces(h, &kGuidA, &A, nullptr); }},
      {Call::GetVariable, [&] { return Rt->GetVariable(u"V", &kVendor, nullptr, &DataSize, &Data); }},
      {Call::GetNextVariableName, [&] { return Rt->GetNextVariableName(&Size, Name, &Vendor); }},
      {Call::GetTime, [&] { return Rt->GetTime(&Time, nullptr); }},
      {Call::ReadKeyStroke,
       [&] { return Fw.SystemTable()->ConIn->ReadKeyStroke(Fw.SystemTable()->ConIn, &Key); }},
      {Call::ReadKeyStroke, [&] { return Ex->ReadKeyStrokeEx(Ex, &KeyData); }},
  };
  // A key is waiting, so a read that ignored its fault would succeed and take it. The pending
  // count of 1 after the loop shows that neither read did.
  Fw.QueueEnter();
  for (const Case &c : Cases) {
    // The 1 means the next call after arming, not the first ever made: the second ReadKeyStroke
    // row runs when that kind has already been counted once, and still fails.
    Fw.FailCall(c.Kind, 1, EFI_ABORTED);
    size_t Before = Fw.CallCount(c.Kind);
    // The close row has nothing to close, since the open before it failed. Getting EFI_ABORTED and
    // not EFI_NOT_FOUND shows that the fault is honoured before the lookup.
    EXPECT_EQ(c.Run(), EFI_ABORTED) << "call kind " << static_cast<int>(c.Kind);
    EXPECT_EQ(Fw.CallCount(c.Kind), Before + 1);
  }
  // Nothing changed behind the failed calls.
  EXPECT_EQ(Fw.Interface(h, kGuidA), &A);
  EXPECT_FALSE(Fw.HasProtocol(h, kGuidB));
  EXPECT_EQ(Fw.PendingKeys(), 1u);
  EXPECT_TRUE(Fw.OpenRecords().empty());
  EXPECT_EQ(Fw.Pool().LiveAllocations, 0u);
}

// ---- Variables ----

TEST_F(FirmwareTest, VariablesEnumerateInInsertionOrder) {
  // Four writes make three variables, because name and GUID together form the key. The last write
  // replaces the value of the first and stays at the head of the order.
  Fw.SetVariableText(u"DIAG_DEBUG", kVendor, u"log");
  Fw.SetVariableText(u"Lang", gEfiGlobalVariableGuid, u"eng");
  Fw.SetVariableText(u"DIAG_DEBUG", gEfiGlobalVariableGuid, u"2");
  Fw.SetVariableText(u"DIAG_DEBUG", kVendor, u"off");  // rewriting keeps the place

  std::vector<std::pair<std::u16string, EFI_GUID>> Seen;
  // An empty name starts the enumeration. Each call reads the previous name and GUID from these
  // buffers and overwrites them with the next pair, so they must not be changed between rounds.
  CHAR16 Name[64] = {};
  EFI_GUID Vendor{};
  for (;;) {
    // Set again in every round because the call overwrites it with the size used. After "Lang",
    // which takes 10 bytes, the buffer would otherwise seem too small for the 22 bytes of
    // "DIAG_DEBUG".
    UINTN Size = sizeof Name;
    EFI_STATUS Status = Rt->GetNextVariableName(&Size, Name, &Vendor);
    if (Status == EFI_NOT_FOUND) break;
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Size, (std::u16string(Name).size() + 1) * 2);
    Seen.emplace_back(Name, Vendor);
  }
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0].first, u"DIAG_DEBUG");
  EXPECT_TRUE(GuidEqual(Seen[0].second, kVendor));
  EXPECT_EQ(Seen[1].first, u"Lang");
  EXPECT_TRUE(GuidEqual(Seen[2].second, gEfiGlobalVariableGuid));

  // A buffer too small for the next name says how much it needs and keeps the place.
  Name[0] = 0;
  UINTN Size = 8;
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Name, &Vendor), EFI_BUFFER_TOO_SMALL);
  // Ten characters and the terminator, at two bytes each, make 22.
  EXPECT_EQ(Size, 22u);
  EXPECT_EQ(Name[0], 0);
  // A name that is no variable's is refused.
  std::memcpy(Name, u"Nope", 10);
  // The failed call left 22 here. With the whole buffer offered again, the refusal below is about
  // the name and not about space.
  Size = sizeof Name;
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Name, &Vendor), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, GetVariableReportsSizeAndAbsence) {
  Fw.SetVariableText(u"DIAG_DEBUG", kVendor, u"log");
  UINT8 Data[64];
  UINTN Size = 4;
  UINT32 Attributes = 0;
  EXPECT_EQ(Rt->GetVariable(u"DIAG_DEBUG", &kVendor, &Attributes, &Size, Data), EFI_BUFFER_TOO_SMALL);
  // SetVariableText stores the terminator too: "log" is four units of two bytes. A reader that
  // expects bare text must allow for the extra unit.
  EXPECT_EQ(Size, 8u);
  Size = sizeof Data;
  ASSERT_EQ(Rt->GetVariable(u"DIAG_DEBUG", &kVendor, &Attributes, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(std::memcmp(Data, u"log", 8), 0);
  EXPECT_EQ(Attributes, static_cast<UINT32>(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  // Both halves of the key must match, and names are compared with their case, so neither the
  // other GUID nor the lower-case name finds the variable.
  EXPECT_EQ(Rt->GetVariable(u"DIAG_DEBUG", &gEfiGlobalVariableGuid, nullptr, &Size, Data), EFI_NOT_FOUND);
  EXPECT_EQ(Rt->GetVariable(u"diag_debug", &kVendor, nullptr, &Size, Data), EFI_NOT_FOUND);

  UINT32 Value = 7;
  ASSERT_EQ(Rt->SetVariable(u"X", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof Value, &Value),
            EFI_SUCCESS);
  EXPECT_EQ(Fw.Variable(u"X", kVendor)->size(), 4u);
  // Writing zero bytes deletes the variable; it does not leave an empty one behind.
  EXPECT_EQ(Rt->SetVariable(u"X", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Fw.Variable(u"X", kVendor).has_value());
}

// ---- Clock ----

TEST_F(FirmwareTest, ClockFollowsSimulatedTime) {
  EFI_TIME t{};
  ASSERT_EQ(Rt->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.Year, 2012);
  EXPECT_EQ(t.Month, 10);
  EXPECT_EQ(t.Day, 11);
  EXPECT_EQ(t.Hour, 10);
  EXPECT_EQ(t.Minute, 5);
  EXPECT_EQ(t.Second, 4);

  std::vector<int> Order;
  // Actions are registered here in the reverse of their due order and still run by time. At()
  // takes an absolute time in microseconds, not a delay, which is why the key test adds
  // NowMicroseconds() itself.
  Fw.At(3000000, [&] { Order.push_back(2); });
  Fw.At(1000000, [&] { Order.push_back(1); });
  uint64_t Start = Fw.NowMicroseconds();
  // Stall takes microseconds and moves the simulated clock by exactly that much, running whatever
  // falls due on the way: the action at 1.0 s runs, the one at 3.0 s has to wait.
  EXPECT_EQ(Bs->Stall(1500000), EFI_SUCCESS);
  EXPECT_EQ(Fw.NowMicroseconds(), Start + 1500000);
  EXPECT_EQ(Order, std::vector<int>{1});
  Fw.Advance(86400ull * 1000000);  // a day on: the date rolls over
  EXPECT_EQ(Order, (std::vector<int>{1, 2}));
  ASSERT_EQ(Rt->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.Day, 12);
  // 10:05:04 plus 1.5 s plus a whole day is 10:05:05.5 on the 12th. The half second is dropped,
  // leaving 5.
  EXPECT_EQ(t.Second, 5);

  EFI_TIME NewYear{};
  NewYear.Year = 2023, NewYear.Month = 12, NewYear.Day = 31, NewYear.Hour = 23, NewYear.Minute = 59,
  NewYear.Second = 59;
  // Sets the date without touching the simulated time already passed to At(). One second later,
  // day, month and year all roll over together.
  Fw.SetTime(NewYear);
  Fw.Advance(1000000);
  EXPECT_EQ(Fw.Time().Year, 2024);
  EXPECT_EQ(Fw.Time().Month, 1);

  // Makes the clock itself fail, separately from the fault list, so no call kind has to be armed.
  Fw.SetClockBroken(true);
  EXPECT_EQ(Rt->GetTime(&t, nullptr), EFI_DEVICE_ERROR);
}

TEST_F(FirmwareTest, ResetSystemIsRecordedAndReturns) {
  EXPECT_FALSE(Fw.ShutdownRequested());
  // Real firmware does not come back from this call. Here it returns, so code under test runs on
  // past its reset and must cope with that.
  Rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  EXPECT_TRUE(Fw.ShutdownRequested());
  EXPECT_EQ(Fw.ResetRequest(), EfiResetShutdown);
}

// ---- Console ----

TEST_F(FirmwareTest, ConsoleCapturesTextAndAttributesInOrder) {
  EFI_SYSTEM_TABLE *St = Fw.SystemTable();
  // The two streams are separate devices. If they were one, the text and attribute checks below
  // could not tell them apart.
  ASSERT_NE(St->StdErr, St->ConOut);
  EXPECT_NE(St->StandardErrorHandle, St->ConsoleOutHandle);
  EXPECT_EQ(St->ConOut->Mode->Attribute, EFI_LIGHTGRAY);
  St->ConOut->OutputString(St->ConOut, u"plain ");
  St->ConOut->SetAttribute(St->ConOut, EFI_WHITE);
  St->ConOut->OutputString(St->ConOut, u"white\r\n");
  St->StdErr->SetAttribute(St->StdErr, EFI_LIGHTRED);
  St->StdErr->OutputString(St->StdErr, u"error");
  St->StdErr->SetAttribute(St->StdErr, EFI_LIGHTGRAY);

  EXPECT_EQ(Fw.ConsoleText(), u"plain white\r\n");
  EXPECT_EQ(Fw.StdErrText(), u"error");
  // Setting attributes on the error stream leaves this one alone: the console is still white after
  // StdErr went to light red and back.
  EXPECT_EQ(St->ConOut->Mode->Attribute, EFI_WHITE);
  const auto &Events = Fw.ConsoleEvents();
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[0].What, ConsoleEvent::Output);
  EXPECT_EQ(Events[0].Attribute, static_cast<UINTN>(EFI_LIGHTGRAY));
  EXPECT_EQ(Events[1].What, ConsoleEvent::SetAttribute);
  EXPECT_EQ(Events[1].Attribute, static_cast<UINTN>(EFI_WHITE));
  // An output event carries the attribute in force when it was written, so the colour of a text
  // can be checked without replaying the earlier events.
  EXPECT_EQ(Events[2].Attribute, static_cast<UINTN>(EFI_WHITE));
  auto Writes = Fw.StdErrWrites();
  // StdErrWrites keeps only the outputs, one here, while StdErrEvents also holds the two attribute
  // changes and so has three. The later return to light gray does not alter the recorded write.
  ASSERT_EQ(Writes.size(), 1u);
  EXPECT_EQ(Writes[0].Attribute, static_cast<UINTN>(EFI_LIGHTRED));
  EXPECT_EQ(Fw.StdErrEvents().size(), 3u);
  Fw.ClearConsole();
  EXPECT_TRUE(Fw.ConsoleText().empty());
}

TEST_F(FirmwareTest, MachineWithoutStdErr) {
  // Saved before the removal, because the field in the system table is cleared by it and the old
  // handle could not be checked afterwards.
  EFI_HANDLE Old = Fw.SystemTable()->StandardErrorHandle;
  Fw.RemoveStdErr();
  EXPECT_EQ(Fw.SystemTable()->StdErr, nullptr);
  EXPECT_EQ(Fw.SystemTable()->StandardErrorHandle, nullptr);
  EXPECT_FALSE(Fw.HasProtocol(Old, gEfiSimpleTextOutProtocolGuid));
  // The one text output left is that of the console, so a search by protocol no longer meets the
  // error stream.
  EXPECT_EQ(Fw.HandlesWith(gEfiSimpleTextOutProtocolGuid).size(), 1u);
  EXPECT_TRUE(Fw.StdErrText().empty());
}

// ---- Keys ----

TEST_F(FirmwareTest, KeysComeFromOneQueueAndEmptyPollsMoveTimeOn) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Fw.SystemTable()->ConIn;
  EXPECT_TRUE(Fw.HasProtocol(Fw.SystemTable()->ConsoleInHandle, gEfiSimpleTextInProtocolGuid));
  Fw.AddTextInputEx(4);
  auto ExHandles = Fw.HandlesWith(gEfiSimpleTextInputExProtocolGuid);
  ASSERT_EQ(ExHandles.size(), 4u);
  auto *Ex = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(
      Fw.Interface(ExHandles[2], gEfiSimpleTextInputExProtocolGuid));

  EFI_INPUT_KEY Key{};
  uint64_t Start = Fw.NowMicroseconds();
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  // Each empty poll costs 1000 microseconds of simulated time. Without that, a loop that only
  // polls would never reach a key scheduled for later.
  EXPECT_EQ(Fw.NowMicroseconds(), Start + 1000);

  Fw.QueueKey(SCAN_F8, CHAR_NULL);
  Fw.QueueEnter();
  EFI_KEY_DATA Data{};
  // The extended protocol takes F8 and the simple one then gets Enter. Each key is delivered once,
  // in the order queued, whichever protocol asks first.
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.ScanCode, SCAN_F8);
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ(Fw.PendingKeys(), 0u);

  // A scripted operator answers the third poll; a key due at a time arrives then.
  int Polls = 0;
  // The hook runs before the queue is looked at, so a key queued during the third poll is returned
  // by that same poll. That leaves two empty reads, not three.
  Fw.OnKeyPoll([&] {
    if (++Polls == 3) Fw.QueueKey(SCAN_ESC, CHAR_NULL);
  });
  int Reads = 0;
  while (In->ReadKeyStroke(In, &Key) == EFI_NOT_READY) Reads++;
  EXPECT_EQ(Reads, 2);
  EXPECT_EQ(Key.ScanCode, SCAN_ESC);
  // The hook refers to the local counter Polls, so it must be taken off before that variable goes
  // out of scope.
  Fw.OnKeyPoll(nullptr);
  Fw.At(Fw.NowMicroseconds() + 50000, [&] { Fw.QueueEnter(); });
  Reads = 0;
  while (In->ReadKeyStroke(In, &Key) == EFI_NOT_READY) Reads++;
  // 50000 microseconds at 1000 per empty poll are 50 reads. The fiftieth still finds nothing but
  // moves time to the due moment, and the next one returns Enter.
  EXPECT_EQ(Reads, 50);
  EXPECT_EQ(Key.UnicodeChar, CHAR_CARRIAGE_RETURN);
}

TEST_F(FirmwareTest, PollingWithNobodyToPressAKeyStopsTheRun) {
  // With no key queued, no hook and nothing scheduled, the loop below would spin for ever. The
  // limit turns that into an abort with a message after a few idle polls.
  Fw.SetIdlePollLimit(10);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Fw.SystemTable()->ConIn;
  EFI_INPUT_KEY Key{};
  // The statement runs in a child process, so the abort ends only the child and this scenario's
  // firmware is left as it was.
  EXPECT_DEATH(
      {
        while (In->ReadKeyStroke(In, &Key) == EFI_NOT_READY) {
        }
      },
      "no operator is scripted");
}

// ---- Platform protocols ----

TEST_F(FirmwareTest, UnicodeCollationFoldsLatin1) {
  void *Found = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr, &Found), EFI_NOT_FOUND);
  Fw.AddUnicodeCollation();
  ASSERT_EQ(Bs->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr, &Found), EFI_SUCCESS);
  auto *Uc = static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Found);
  CHAR16 Text[] = u"Quelmar \u00C9t\u00E9 \u00D7\u00F7 \u00FF";
  Uc->StrUpr(Uc, Text);
  EXPECT_EQ(std::u16string(Text), u"QUELMAR \u00C9T\u00C9 \u00D7\u00F7 \u00FF");
  Uc->StrLwr(Uc, Text);
  EXPECT_EQ(std::u16string(Text), u"quelmar \u00E9t\u00E9 \u00D7\u00F7 \u00FF");
  CHAR16 A1[] = u"Port\u00C9", A2[] = u"PORT\u00E9", A3[] = u"PORTF";
  EXPECT_EQ(Uc->StriColl(Uc, A1, A2), 0);
  // The first four letters are equal, so the fifth decides: F is 0x46 and the accented E is 0xC9,
  // which puts PORTF first.
  EXPECT_LT(Uc->StriColl(Uc, A3, A1), 0);
  // The pattern must cover the whole string: * takes a run of characters that may be empty, ?
  // takes exactly one, and [0-9] one from the range. Letters match in either case.
  struct {
    const char16_t *String, *Pattern;
    bool Match;
  } Cases[] = {{u"Quelmar.EFI", u"*.efi", true},  {u"Quelmar.efi", u"q?elmar.*", true},
               {u"Quelmar.efi", u"*.kel", false}, {u"Port3", u"port[0-9]", true},
               {u"PortX", u"port[0-9]", false},   {u"", u"*", true}};
  for (const auto &c : Cases) {
    // The protocol takes pointers that are not const, so the literals are copied into strings that
    // may be written to.
    std::u16string S(c.String), P(c.Pattern);
    EXPECT_EQ(Uc->MetaiMatch(Uc, S.data(), P.data()), c.Match ? TRUE : FALSE)
        << ToUtf8(S) << " " << ToUtf8(P);
  }
}

TEST_F(FirmwareTest, DevicePathToTextRendersThePlatformForms) {
  Fw.AddDevicePathToText();
  void *Found = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &Found), EFI_SUCCESS);
  auto *Dp = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Found);
  std::vector<uint8_t> Path = DevicePathBuilder()
                                  .PciRoot(0)
                                  .Pci(0x1D, 7)
                                  .Usb(6, 0)
                                  .Usb(1, 0)
                                  .Node(BBS_DEVICE_PATH, 1, {0xAB})
                                  .File(u"\\EFI\\x.efi")
                                  .Build();
  auto *p = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  CHAR16 *Text = Dp->ConvertDevicePathToText(p, FALSE, FALSE);
  ASSERT_NE(Text, nullptr);
  // A node type with no form of its own is written as Path(type,subtype,data) with the data in
  // hex, so the BBS node becomes Path(5,1,AB). The file name follows as it is, with no wrapper.
  EXPECT_EQ(std::u16string(Text),
            u"PciRoot(0x0)/Pci(0x1D,0x7)/USB(0x6,0x0)/USB(0x1,0x0)/Path(5,1,AB)/\\EFI\\x.efi");
  EXPECT_TRUE(Fw.IsPoolBuffer(Text));
  Bs->FreePool(Text);
  // The node form converts the first node only and ignores the rest of the path. Its text is a
  // pool buffer too and needs its own free.
  Text = Dp->ConvertDeviceNodeToText(p, FALSE, FALSE);
  EXPECT_EQ(std::u16string(Text), u"PciRoot(0x0)");
  Bs->FreePool(Text);
  // A null path gives null and no text, so there is nothing to free.
  EXPECT_EQ(Dp->ConvertDevicePathToText(nullptr, FALSE, FALSE), nullptr);
}

// ---- Images ----

TEST_F(FirmwareTest, ImageHandleCarriesLoadedImage) {
  EFI_HANDLE Image = Fw.CreateImageHandle(Device, u"\\EFI\\Quelmar.efi", u"-test=USBPortTest", false);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Fw.LoadedImage(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->DeviceHandle, Device);
  EXPECT_EQ(Loaded->SystemTable, Fw.SystemTable());
  // FilePath begins at the file node. The device part is not in it and has to be taken from
  // DeviceHandle.
  auto *Node = reinterpret_cast<FILEPATH_DEVICE_PATH *>(Loaded->FilePath);
  EXPECT_EQ(Node->Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node->Header.SubType, MEDIA_FILEPATH_DP);
  EXPECT_EQ(std::u16string(Node->PathName), u"\\EFI\\Quelmar.efi");
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Loaded->LoadOptions)), u"-test=USBPortTest");
  // The options are 17 characters and a terminator, 18 units of two bytes each, and the size
  // counts the terminator.
  EXPECT_EQ(Loaded->LoadOptionsSize, 36u);

  // Leaving the options out gives a null pointer, whereas an empty string gives a buffer of two
  // bytes that holds just the terminator. Code that reads options has to handle both.
  EXPECT_EQ(Fw.LoadedImage(Fw.CreateImageHandle(Device, u"\\a.efi"))->LoadOptions, nullptr);
  EFI_LOADED_IMAGE_PROTOCOL *Empty = Fw.LoadedImage(Fw.CreateImageHandle(Device, u"\\a.efi", u"", false));
  EXPECT_EQ(Empty->LoadOptionsSize, 2u);
  EXPECT_EQ(static_cast<CHAR16 *>(Empty->LoadOptions)[0], 0);
}

TEST_F(FirmwareTest, LoadImageFindsRegisteredFilesOnTheirDevice) {
  // The registered spelling and the one requested below differ in case and still match. The loaded
  // image keeps the spelling of the request, not that of the registration.
  Fw.RegisterImage(u"\\EFI\\Tools\\Quelmar.efi", QUELMAR_MODULE_PATH);
  EFI_HANDLE Parent = CreateImage();
  std::vector<uint8_t> Path =
      DevicePathBuilder().PciRoot(0).Pci(1, 1).File(u"\\efi\\tools\\QUELMAR.EFI").Build();
  auto *p = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  EFI_HANDLE One = nullptr, Two = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, Parent, p, nullptr, 0, &One), EFI_SUCCESS);
  ASSERT_EQ(Bs->LoadImage(FALSE, Parent, p, nullptr, 0, &Two), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Fw.LoadedImage(One);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->DeviceHandle, Device);
  EXPECT_EQ(Loaded->ParentHandle, Parent);
  EXPECT_EQ(std::u16string(reinterpret_cast<FILEPATH_DEVICE_PATH *>(Loaded->FilePath)->PathName),
            u"\\efi\\tools\\QUELMAR.EFI");
  ASSERT_NE(Fw.ImageModule(One), nullptr);
  // The same file was loaded twice, and the entry point lies at different addresses. Each image
  // has code and globals of its own, so one cannot disturb the other's state.
  EXPECT_NE(Fw.ImageModule(One)->Symbol("KelTestModuleEntryPoint"),
            Fw.ImageModule(Two)->Symbol("KelTestModuleEntryPoint"));

  // An image never started is unloaded without asking it.
  EXPECT_EQ(Bs->UnloadImage(Two), EFI_SUCCESS);
  // Unloading takes both the protocol and the module away. The handle Two is stale from here on,
  // while One goes on working until its own unload.
  EXPECT_EQ(Fw.LoadedImage(Two), nullptr);
  EXPECT_EQ(Fw.ImageModule(Two), nullptr);

  std::vector<uint8_t> Missing = DevicePathBuilder().PciRoot(0).Pci(1, 1).File(u"\\EFI\\Other.efi").Build();
  EFI_HANDLE None = nullptr;
  EXPECT_EQ(Bs->LoadImage(FALSE, Parent, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Missing.data()),
                          nullptr, 0, &None),
            EFI_NOT_FOUND);
  EXPECT_EQ(Bs->UnloadImage(One), EFI_SUCCESS);
}

TEST_F(FirmwareTest, DriverWhoseEntryFailsIsUnloaded) {
  // The name is registered without a leading backslash and is still found through \\Broken.efi.
  // The entry point named here is not in the module, which does not stop LoadImage and only shows
  // at StartImage.
  Fw.RegisterImage(u"Broken.efi", QUELMAR_MODULE_PATH, "NoSuchEntryPoint");
  std::vector<uint8_t> Path = DevicePathBuilder().PciRoot(0).Pci(1, 1).File(u"\\Broken.efi").Build();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr,
                          0, &Image),
            EFI_SUCCESS);
  // Starts at 1, so the 0 seen afterwards was written by the failed start.
  UINTN ExitSize = 1;
  EXPECT_EQ(Bs->StartImage(Image, &ExitSize, nullptr), EFI_LOAD_ERROR);
  EXPECT_EQ(ExitSize, 0u);
  EXPECT_EQ(Fw.LoadedImage(Image), nullptr);
  // The failed start has already unloaded the image, so the handle is stale. Callers must neither
  // start it again nor unload it themselves.
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// ---- Module copies ----

TEST(ModuleTest, EveryCopyHasStateOfItsOwn) {
  Firmware Fw;
  Module One, Two;
  ASSERT_TRUE(One.IsLoaded()) << One.LoadError();
  ASSERT_TRUE(Two.IsLoaded()) << Two.LoadError();
  void *Entry1 = One.Symbol("KelTestModuleEntryPoint"), *Entry2 = Two.Symbol("KelTestModuleEntryPoint");
  ASSERT_NE(Entry1, nullptr);
  // A loader that reused one mapping for both objects would give equal addresses here, and the two
  // would share their globals.
  EXPECT_NE(Entry1, Entry2);
  EXPECT_EQ(One.Symbol("NoSuchSymbol"), nullptr);
  // Once the platform library records the system table, each copy has its own record.
  if (auto **St1 = static_cast<EFI_SYSTEM_TABLE **>(One.Symbol("gST"))) {
    // Symbol() gives the address of the variable and not its value, hence the pointer to a
    // pointer. Comparing St1 with St2 compares the places, comparing *St1 and *St2 the contents.
    auto **St2 = static_cast<EFI_SYSTEM_TABLE **>(Two.Symbol("gST"));
    EXPECT_NE(St1, St2);
    EFI_HANDLE Image = Fw.CreateImageHandle(nullptr, u"\\Quelmar.efi");
    One.Start(Fw, Image);
    EXPECT_EQ(*St1, Fw.SystemTable());
    // Only the first copy was started, so only its variable was filled in. A value here would mean
    // that the copies share data.
    EXPECT_EQ(*St2, nullptr);
  }
  Module Missing("/nonexistent/libnothing.so");
  EXPECT_FALSE(Missing.IsLoaded());
  // Starting a module that did not load reports an error and does not touch the image handle,
  // which is null here.
  EXPECT_EQ(Missing.Start(Fw, nullptr), EFI_LOAD_ERROR);
}

TEST(UtfTest, RoundTripsAndReplacesBadInput) {
  // Covers encoded lengths of one to four bytes. The last character takes two UTF-16 units, so the
  // conversion must join the pair on the way out and split it again on the way back.
  std::u16string Text = u"Port \u00E9\u20AC \U0001F600";
  EXPECT_EQ(ToUtf8(Text), "Port \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(FromUtf8(ToUtf8(Text)), Text);
  // \xFF cannot occur in UTF-8, and \xC3 opens a sequence the string ends before completing. Each
  // becomes one replacement character, and the b between them survives. The literal is split
  // because b would otherwise be read as part of the hex escape.
  EXPECT_EQ(FromUtf8("a\xFF"
                     "b\xC3"),
            u"a\uFFFDb\uFFFD");
  // Half of a surrogate pair has no encoding of its own. It turns into U+FFFD, whose UTF-8 form is
  // these three bytes.
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// The fixture loads a fresh copy that runs against this scenario's firmware.
class ScenarioFixtureTest : public SimScenario {};

TEST_F(ScenarioFixtureTest, StartsAFreshCopyOnTheImageHandle) {
  // StartModule sets both Mod and Image, so it has to come before the checks that use them.
  StartModule(u"-test=USBDeviceTest", false);
  ASSERT_TRUE(Mod->IsLoaded());
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Fw.LoadedImage(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->DeviceHandle, Device);
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Loaded->LoadOptions)), u"-test=USBDeviceTest");
  auto **St = static_cast<EFI_SYSTEM_TABLE **>(Mod->Symbol("gST"));
  // Here the symbol must exist, while the module test skips its check when it is absent. The
  // assertion stops the test before a null pointer is dereferenced.
  ASSERT_NE(St, nullptr);
  // The module's own record points at this scenario's table, so calls it makes through that table
  // reach this fixture's firmware.
  EXPECT_EQ(*St, Fw.SystemTable());
}

}  // namespace
}  // namespace sim
