// The firmware images' sizes beside the size each must stay within.
#include <sys/stat.h>

#include <cstdio>

// Stats each built image in turn and prints its size against its limit, once for reading and once
// as a BENCH line; an image over its limit shows only as a ratio above 1.
int main() {
  struct Image {
    const char *Arch;
    const char *Path;
    long Goal;  // bytes
  };
  const Image Images[] = {{"ia32", QUELMAR_IMAGE_DIR "/ia32/Quelmar.efi", 64 << 10},
                          {"x64", QUELMAR_IMAGE_DIR "/x64/Quelmar.efi", 72 << 10},
                          {"aa64", QUELMAR_IMAGE_DIR "/aa64/Quelmar.efi", 80 << 10}};
  std::printf("\nImage size: the module's firmware images beside their limits\n");
  for (const Image &I : Images) {
    struct stat Info;
    // The first image that cannot be statted ends the run with status 1, leaving later ones
    // unreported.
    if (stat(I.Path, &Info) != 0) {
      std::fprintf(stderr, "image size: %s is not built\n", I.Path);
      return 1;
    }
    const long Bytes = static_cast<long>(Info.st_size);
    std::printf("  %-5s %7ld bytes (%.1f KiB), limit %ld KiB\n", I.Arch, Bytes, Bytes / 1024.0, I.Goal >> 10);
    // Keeps PrintBench's field order; 49152 bytes against 65536 gives ratio=0.750.
    std::printf(
        "BENCH work=image_size_%s size=%ld peer=limit ratio=%.3f module=%ld peer_value=%ld unit=bytes\n",
        I.Arch, Bytes, static_cast<double>(Bytes) / static_cast<double>(I.Goal), Bytes, I.Goal);
  }
  return 0;
}
