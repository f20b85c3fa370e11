// Loads a private copy of a module shared object, as firmware loads a fresh image.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "sim/firmware.h"

namespace sim {

namespace {

// Writes Bytes to a new private file in Directory; returns its path or "" on failure.
std::string WriteCopy(const std::string &Directory, const std::vector<char> &Bytes) {
  std::string Template = Directory + "/quelmar-image-XXXXXX";
  std::vector<char> Path(Template.begin(), Template.end());
  Path.push_back('\0');
  int fd = mkstemp(Path.data());
  if (fd < 0) return "";
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t n = write(fd, Bytes.data() + Done, Bytes.size() - Done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Done += static_cast<size_t>(n);
  }
  close(fd);
  if (Done != Bytes.size()) {
    unlink(Path.data());
    return "";
  }
  return Path.data();
}

}  // namespace

Module::Module(const std::string &SharedObject) {
  Load(SharedObject);
}

Module::Module(const std::string &SharedObject, const std::string &Entry) : EntryPoint(Entry) {
  Load(SharedObject);
}

void Module::Load(const std::string &SharedObject) {
  std::ifstream In(SharedObject, std::ios::binary);
  if (!In) {
    Failure = "cannot read " + SharedObject;
    return;
  }
  // One read of the whole file: a character-wise copy costs a fifth of a second per
  // copy under the sanitizers, and scenarios load hundreds of copies.
  In.seekg(0, std::ios::end);
  std::vector<char> Bytes(static_cast<size_t>(std::max<std::streamoff>(In.tellg(), 0)));
  In.seekg(0, std::ios::beg);
  if (!In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()))) {
    Failure = "cannot read " + SharedObject;
    return;
  }
  // A file of its own gives every copy globals of its own. Temporary directories may
  // forbid mapping code, so the shared object's own directory is the fallback.
  std::vector<std::string> Directories;
  if (const char *Tmp = std::getenv("TMPDIR"); Tmp && *Tmp) Directories.push_back(Tmp);
  Directories.push_back("/tmp");
  size_t Slash = SharedObject.find_last_of('/');
  Directories.push_back(Slash == std::string::npos ? "." : SharedObject.substr(0, Slash));
  for (const std::string &Directory : Directories) {
    std::string Copy = WriteCopy(Directory, Bytes);
    if (Copy.empty()) continue;
    Handle = dlopen(Copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    unlink(Copy.c_str());
    if (Handle != nullptr) {
      Failure.clear();
      return;
    }
    const char *Why = dlerror();
    Failure = "cannot load a copy of " + SharedObject + ": " + (Why ? Why : "unknown error");
  }
  if (Failure.empty()) Failure = "cannot write a copy of " + SharedObject;
}

Module::~Module() {
  if (Handle != nullptr) dlclose(Handle);
}

EFI_STATUS Module::Start(Firmware &Fw, EFI_HANDLE Image) {
  auto Entry = Function<EFI_STATUS EFIAPI(EFI_HANDLE, EFI_SYSTEM_TABLE *)>(EntryPoint.c_str());
  if (Entry == nullptr) return EFI_LOAD_ERROR;
  return Entry(Image, Fw.SystemTable());
}

EFI_STATUS Module::Unload(Firmware &Fw, EFI_HANDLE Image) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Fw.LoadedImage(Image);
  if (Loaded == nullptr || Loaded->Unload == nullptr) return EFI_UNSUPPORTED;
  return Loaded->Unload(Image);
}

void *Module::Symbol(const char *Name) const {
  if (Handle == nullptr || Name == nullptr) return nullptr;
  return dlsym(Handle, Name);
}

}  // namespace sim
