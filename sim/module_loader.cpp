// Loads a private copy of a module shared object, as firmware loads a fresh image.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/firmware.h"

namespace sim {

namespace {

// Writes all of Bytes to fd; false on a short write.
bool WriteAll(int fd, const std::vector<char> &Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t n = write(fd, Bytes.data() + Done, Bytes.size() - Done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Done += static_cast<size_t>(n);
  }
  return true;
}

// Writes Bytes to a new private file in Directory; returns its path or "" on failure.
std::string WriteCopy(const std::string &Directory, const std::vector<char> &Bytes) {
  std::string Template = Directory + "/quelmar-image-XXXXXX";
  std::vector<char> Path(Template.begin(), Template.end());
  Path.push_back('\0');
  int fd = mkstemp(Path.data());
  if (fd < 0) return "";
  const bool Written = WriteAll(fd, Bytes);
  close(fd);
  if (!Written) {
    unlink(Path.data());
    return "";
  }
  return Path.data();
}

// Loads Bytes from an anonymous memory file: no disk writes, and a file of its own per
// copy. The descriptor stays open in *Fd while the copy is loaded (the loader tells
// loaded objects by path, and /proc/self/fd/N names whatever N is now). nullptr where
// the system has no memory files or forbids mapping code from them.
void *LoadFromMemoryFile(const std::vector<char> &Bytes, int *Fd) {
  int fd = memfd_create("quelmar-image", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void *Handle = nullptr;
  if (WriteAll(fd, Bytes)) {
    const std::string Path = "/proc/self/fd/" + std::to_string(fd);
    Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (Handle == nullptr) {
    close(fd);
    return nullptr;
  }
  *Fd = fd;
  return Handle;
}

// The bytes of a shared object, read once per process while its size and time stay the
// same: scenarios load hundreds of copies of the same file.
const std::vector<char> *ImageBytes(const std::string &SharedObject) {
  struct Cached {
    off_t Size;
    struct timespec Time;
    std::vector<char> Bytes;
  };
  static std::map<std::string, Cached> Cache;
  struct stat Info = {};
  if (stat(SharedObject.c_str(), &Info) != 0) return nullptr;
  auto Found = Cache.find(SharedObject);
  if (Found != Cache.end() && Found->second.Size == Info.st_size &&
      Found->second.Time.tv_sec == Info.st_mtim.tv_sec &&
      Found->second.Time.tv_nsec == Info.st_mtim.tv_nsec) {
    return &Found->second.Bytes;
  }
  std::ifstream In(SharedObject, std::ios::binary);
  if (!In) return nullptr;
  In.seekg(0, std::ios::end);
  std::vector<char> Bytes(static_cast<size_t>(std::max<std::streamoff>(In.tellg(), 0)));
  In.seekg(0, std::ios::beg);
  if (!In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()))) return nullptr;
  Cached &Entry = Cache[SharedObject];
  Entry = Cached{Info.st_size, Info.st_mtim, std::move(Bytes)};
  return &Entry.Bytes;
}

}  // namespace

Module::Module(const std::string &SharedObject) {
  Load(SharedObject);
}

Module::Module(const std::string &SharedObject, const std::string &Entry) : EntryPoint(Entry) {
  Load(SharedObject);
}

void Module::Load(const std::string &SharedObject) {
  const std::vector<char> *Bytes = ImageBytes(SharedObject);
  if (Bytes == nullptr) {
    Failure = "cannot read " + SharedObject;
    return;
  }
  // A file of its own gives every copy globals of its own: a memory file, or else a
  // file in a temporary directory. Temporary directories may forbid mapping code, so
  // the shared object's own directory is the last resort.
  Handle = LoadFromMemoryFile(*Bytes, &ImageFd);
  if (Handle != nullptr) return;
  std::vector<std::string> Directories;
  if (const char *Tmp = std::getenv("TMPDIR"); Tmp && *Tmp) Directories.push_back(Tmp);
  Directories.push_back("/tmp");
  size_t Slash = SharedObject.find_last_of('/');
  Directories.push_back(Slash == std::string::npos ? "." : SharedObject.substr(0, Slash));
  for (const std::string &Directory : Directories) {
    std::string Copy = WriteCopy(Directory, *Bytes);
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
  if (ImageFd >= 0) close(ImageFd);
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
