// Fuzz target of device paths from any bytes: walking, size and text, whole and node by
// node, in our own rendering and in the firmware's.
//
// Input: the path's bytes. A device path carries no size of its own, so the bytes are
// made into a chain that firmware could hand over: a node whose length runs past the
// bytes is cut to what is left, and an end node follows. Everything else (types, sub-types,
// odd and short lengths, instance separators) stays as the input has it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/harness.h"
#include "platform/lib/device_path_lib.h"
#include "platform/lib/pool.h"

namespace {

constexpr size_t kHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// The bytes as a chain of nodes ending in an end node.
std::vector<uint8_t> Chain(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Path(Data, Data + Size);
  size_t At = 0;
  while (Path.size() - At >= kHeader) {
    size_t Length = Path[At + 2] | Path[At + 3] << 8;
    if (Length < kHeader) {
      break;  // a node this short ends the walk where it stands
    }
    if (Path[At] == END_DEVICE_PATH_TYPE && Path[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      break;
    }
    if (Length > Path.size() - At) {
      Length = Path.size() - At;
      Path[At + 2] = static_cast<uint8_t>(Length);
      Path[At + 3] = static_cast<uint8_t>(Length >> 8);
    }
    At += Length;
  }
  // Bytes too few for a header are dropped; an end node follows, so that every walk
  // stops inside the block.
  if (Path.size() - At < kHeader) {
    Path.resize(At);
  }
  const uint8_t End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, kHeader, 0};
  Path.insert(Path.end(), End, End + sizeof(End));
  return Path;
}

void CheckText(CHAR16 *Text) {
  fuzz::Require(Text != nullptr, "no device-path text");
  PoolPtr<CHAR16> Owned(Text);
  // Reading it to its end is the check: the sanitizer catches a missing terminator.
  size_t Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::DevicePathToText);
  std::vector<uint8_t> Bytes = Chain(Data, Size);
  // The path in a block of exactly its size.
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Bytes.size()]);
  std::memcpy(Block.get(), Bytes.data(), Bytes.size());
  const EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Block.get());

  size_t Nodes = 0;
  size_t Walked = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    fuzz::Require(DevicePathNodeLength(Node) >= kHeader, "walked onto a node shorter than its header");
    Walked += DevicePathNodeLength(Node);
    fuzz::Require(Walked + kHeader <= Bytes.size(), "walked past the path");
    CheckText(DevicePathNodeToText(Node));
    CheckText(DevicePathNodeToTextBuiltIn(Node));
    Nodes++;
  }
  fuzz::Require(GetDevicePathSize(Path) == Walked + kHeader, "GetDevicePathSize differs from the walk");
  CheckText(DevicePathToText(Path));
  CheckText(DevicePathToTextBuiltIn(Path));

  M.CheckClean();
  return 0;
}
