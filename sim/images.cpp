// Image handles: Loaded Image protocols, the registry of loadable files, LoadImage,
// StartImage and UnloadImage.
#include <dlfcn.h>

#include <cstring>

#include "sim/firmware_state.h"

namespace sim {

namespace {

// Manages image handles and the code behind them. CreateImageHandle makes an image without code,
// while Machine::LoadImage matches the file name in a device path against the registry filled by
// RegisterImage and loads the shared object found. Both keep an ImageRecord in Images and publish
// its Loaded member as the Loaded Image protocol, so the record has to outlive the protocol.
// StartImage runs the code once; Discard then removes applications and failed images, and
// UnloadImage removes the others on request.
std::vector<uint8_t> FilePathNode(const std::u16string &Path) {
  // The 4-byte header, the characters and their null: six characters give 4 + 7 * 2 = 18, and the
  // end node makes the buffer 22.
  size_t Length = 4 + (Path.size() + 1) * sizeof(CHAR16);
  std::vector<uint8_t> Out(Length + 4);
  Out[0] = MEDIA_DEVICE_PATH;
  Out[1] = MEDIA_FILEPATH_DP;
  Out[2] = static_cast<uint8_t>(Length);
  Out[3] = static_cast<uint8_t>(Length >> 8);
  std::memcpy(Out.data() + 4, Path.c_str(), (Path.size() + 1) * sizeof(CHAR16));
  uint8_t End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(Out.data() + Length, End, 4);
  return Out;
}

std::u16string LastComponent(const std::u16string &Path) {
  size_t Cut = Path.find_last_of(u"\\/");
  return Cut == std::u16string::npos ? Path : Path.substr(Cut + 1);
}

bool SameFileName(const std::u16string &A, const std::u16string &B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); i++)
    if (ToUpperLatin1(A[i]) != ToUpperLatin1(B[i])) return false;
  return true;
}

// The path string of the last media file path node of Path, if it has one.
std::optional<std::u16string> LastFileName(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  const UINT8 *p = reinterpret_cast<const UINT8 *>(Path);
  std::optional<std::u16string> Found;
  for (size_t Offset = 0; Offset + 4 <= Size;) {
    size_t Length = p[Offset + 2] | (p[Offset + 3] << 8);
    // Any end node stops the search, so only the first instance of a path is looked at.
    if (p[Offset] == END_DEVICE_PATH_TYPE) break;
    if (p[Offset] == MEDIA_DEVICE_PATH && p[Offset + 1] == MEDIA_FILEPATH_DP) {
      std::u16string Name;
      // Needs two whole bytes for a character, so an odd last byte is ignored.
      for (size_t i = Offset + 4; i + 1 < Offset + Length; i += 2) {
        CHAR16 c = static_cast<CHAR16>(p[i] | (p[i + 1] << 8));
        if (c == 0) break;
        Name.push_back(c);
      }
      Found = Name;
    }
    // Moves forward only because the caller measured the path with DevicePathBytes, which refuses
    // lengths under 4.
    Offset += Length;
  }
  return Found;
}

}  // namespace

EFI_HANDLE Firmware::CreateImageHandle(EFI_HANDLE Device, const std::u16string &FilePath,
                                       const std::u16string &LoadOptions, bool NoOptions) {
  auto r = std::make_unique<ImageRecord>();
  r->FilePath = FilePathNode(FilePath);
  r->Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  r->Loaded.SystemTable = &S->St;
  r->Loaded.DeviceHandle = Device;
  r->Loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(r->FilePath.data());
  r->Loaded.ImageCodeType = EfiBootServicesCode;
  r->Loaded.ImageDataType = EfiBootServicesData;
  ImageRecord *Raw = r.get();
  S->Images.push_back(std::move(r));
  S->Handles.Install(&Raw->Handle, gEfiLoadedImageProtocolGuid, &Raw->Loaded);
  // Without NoOptions, empty options still publish a lone null character, a size of 2 bytes.
  if (!(NoOptions && LoadOptions.empty())) SetLoadOptions(Raw->Handle, LoadOptions);
  return Raw->Handle;
}

EFI_LOADED_IMAGE_PROTOCOL *Firmware::LoadedImage(EFI_HANDLE Image) const {
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface(Image, gEfiLoadedImageProtocolGuid));
}

void Firmware::SetLoadOptions(EFI_HANDLE Image, const std::u16string &Options) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImage(Image);
  ImageRecord *r = S->Image(Image);
  if (Loaded == nullptr || r == nullptr) return;
  r->Options = Options;
  // The protocol holds a bare pointer, so the text lives in the record and the pointer is taken
  // after the assignment, which may move the buffer.
  Loaded->LoadOptions = r->Options.data();
  Loaded->LoadOptionsSize = static_cast<UINT32>((Options.size() + 1) * sizeof(CHAR16));
}

void Firmware::RegisterImage(const std::u16string &FileName, const std::string &SharedObject,
                             const std::string &EntryPoint, bool Application) {
  // Directories are dropped here and in LoadImage, so an image is found by file name alone.
  S->Registry.push_back(RegisteredImage{LastComponent(FileName), SharedObject, EntryPoint, Application});
}

Module *Firmware::ImageModule(EFI_HANDLE Image) const {
  ImageRecord *r = S->Image(Image);
  return r ? r->Code.get() : nullptr;
}

EFI_STATUS Machine::LoadImage(EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *Path,
                              EFI_HANDLE *ImageHandle) {
  if (ImageHandle == nullptr || Path == nullptr) return EFI_INVALID_PARAMETER;
  if (Parent != nullptr && Handles.Protocol(Parent, gEfiLoadedImageProtocolGuid) == nullptr)
    return EFI_INVALID_PARAMETER;
  size_t Size = DevicePathBytes(Path);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  auto Name = LastFileName(Path, Size);
  if (!Name) return EFI_NOT_FOUND;
  const RegisteredImage *File = nullptr;
  // There is no break: of two registrations with the same name the later one is used.
  for (const RegisteredImage &i : Registry)
    if (SameFileName(i.FileName, LastComponent(*Name))) File = &i;
  if (File == nullptr) return EFI_NOT_FOUND;

  // The device is the volume the path leads to, or failing that any device on its way.
  const EFI_DEVICE_PATH_PROTOCOL *Rest = Path;
  EFI_HANDLE Device = nullptr;
  // On success Rest is moved past the device's nodes, leaving the file part for Loaded.FilePath.
  // With no device found, the whole path is kept and Device stays null.
  if (EFI_ERROR(Handles.LocateDevicePath(gEfiSimpleFileSystemProtocolGuid, &Rest, &Device))) {
    Rest = Path;
    if (EFI_ERROR(Handles.LocateDevicePath(gEfiDevicePathProtocolGuid, &Rest, &Device))) Rest = Path;
  }

  auto r = std::make_unique<ImageRecord>();
  r->Code = std::make_unique<Module>(File->SharedObject, File->EntryPoint);
  // Failing here adds nothing to the machine, since the record is not yet in Images and has no
  // handle.
  if (!r->Code->IsLoaded()) {
    Error("LoadImage: " + r->Code->LoadError());
    return EFI_LOAD_ERROR;
  }
  r->Application = File->Application;
  const UINT8 *RestBytes = reinterpret_cast<const UINT8 *>(Rest);
  // A copy, so the image does not depend on the caller's path staying in memory.
  r->FilePath.assign(RestBytes, RestBytes + DevicePathBytes(Rest));
  r->Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  r->Loaded.ParentHandle = Parent;
  r->Loaded.SystemTable = &St;
  r->Loaded.DeviceHandle = Device;
  r->Loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(r->FilePath.data());
  Dl_info Info{};
  // dladdr yields the load address of the shared object that holds the entry symbol.
  if (void *Entry = r->Code->Symbol(File->EntryPoint.c_str()); Entry && dladdr(Entry, &Info))
    r->Loaded.ImageBase = Info.dli_fbase;
  r->Loaded.ImageCodeType = r->Application ? EfiLoaderCode : EfiBootServicesCode;
  r->Loaded.ImageDataType = r->Application ? EfiLoaderData : EfiBootServicesData;
  ImageRecord *Raw = r.get();
  Images.push_back(std::move(r));
  Handles.Install(&Raw->Handle, gEfiLoadedImageProtocolGuid, &Raw->Loaded);
  *ImageHandle = Raw->Handle;
  return EFI_SUCCESS;
}

namespace {

// Takes an image out of the machine: what it opened, its Loaded Image and its copy.
void Discard(Machine &M, ImageRecord *r) {
  // Order matters: both calls read r, and erasing it from Images frees the record, so r is not
  // usable after this.
  M.Handles.CloseAllBy(r->Handle);
  M.Handles.Uninstall(r->Handle, gEfiLoadedImageProtocolGuid, &r->Loaded);
  for (auto it = M.Images.begin(); it != M.Images.end(); ++it) {
    if (it->get() == r) {
      M.Images.erase(it);
      return;
    }
  }
}

}  // namespace

EFI_STATUS Machine::StartImage(EFI_HANDLE ImageHandle) {
  ImageRecord *r = Image(ImageHandle);
  if (r == nullptr || !r->Code || r->Started) return EFI_INVALID_PARAMETER;
  // Set before the code runs, so a nested StartImage on the same handle is refused.
  r->Started = true;
  EFI_STATUS Status = r->Code->Start(*Owner, ImageHandle);
  // A driver that succeeds stays resident; an application is finished once it returns.
  if (r->Application || EFI_ERROR(Status)) Discard(*this, r);
  return Status;
}

EFI_STATUS Machine::UnloadImage(EFI_HANDLE ImageHandle) {
  ImageRecord *r = Image(ImageHandle);
  if (r == nullptr) return EFI_INVALID_PARAMETER;
  // An image loaded but not started can go at once; otherwise its Unload function must exist and
  // succeed.
  if (r->Started || !r->Code) {
    if (r->Loaded.Unload == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS Status = r->Loaded.Unload(ImageHandle);
    if (EFI_ERROR(Status)) return Status;
  }
  Discard(*this, r);
  return EFI_SUCCESS;
}

}  // namespace sim
