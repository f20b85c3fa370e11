// Shared parts of the benchmark programs: the file sizes, a timer that takes the median of
// repeated calls, a table of time per call with growth and ratios, and a simulated machine
// whose volume is a temporary host directory.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lib/driver_lib.h"
#include "sim/firmware.h"
#include "sim/volume.h"
#include "support/output.h"

namespace bench {

// The sizes every benchmark runs at, in bytes of generated input.
inline const std::vector<size_t> kSizes = {10u << 10, 100u << 10, 1u << 20, 10u << 20};

inline std::string SizeName(size_t Bytes) {
  char Text[32];
  if (Bytes >= (1u << 20)) {
    std::snprintf(Text, sizeof Text, "%zu MB", Bytes >> 20);
  } else {
    std::snprintf(Text, sizeof Text, "%zu KB", Bytes >> 10);
  }
  return Text;
}

// Median seconds per call of Call: one warm-up call, then calls until Budget seconds have
// passed (at least three, or one when a single call takes longer than the budget).
inline double TimePerCall(const std::function<void()> &Call, double Budget = 0.5) {
  using Clock = std::chrono::steady_clock;
  auto Seconds = [](Clock::duration D) { return std::chrono::duration<double>(D).count(); };
  Clock::time_point Start = Clock::now();
  Call();
  const double WarmUp = Seconds(Clock::now() - Start);
  const size_t Minimum = WarmUp > Budget ? 1 : 3;
  std::vector<double> Samples;
  Start = Clock::now();
  while (Samples.size() < Minimum || (Seconds(Clock::now() - Start) < Budget && Samples.size() < 5000)) {
    Clock::time_point T0 = Clock::now();
    Call();
    Samples.push_back(Seconds(Clock::now() - T0));
  }
  std::sort(Samples.begin(), Samples.end());
  return Samples[Samples.size() / 2];
}

inline std::string TimeText(double Seconds) {
  char Text[32];
  if (Seconds < 0) {
    std::snprintf(Text, sizeof Text, "skipped");
  } else if (Seconds < 1e-3) {
    std::snprintf(Text, sizeof Text, "%.1f us", Seconds * 1e6);
  } else if (Seconds < 1) {
    std::snprintf(Text, sizeof Text, "%.2f ms", Seconds * 1e3);
  } else {
    std::snprintf(Text, sizeof Text, "%.2f s", Seconds);
  }
  return Text;
}

// One implementation measured at every size: its name and a call that does the work once
// on the input of a given size.
struct Contender {
  std::string Name;
  std::function<std::function<void()>(size_t Size)> Prepare;  // the call for one size
};

// Measures every contender at every size and prints, per size, the time per call and the
// growth from the size before (a factor near the size factor of 10 is linear growth), then
// the ratio of the first contender (ours) to each peer. A contender whose next size is
// estimated, from its growth so far, to take longer than Limit seconds per call is skipped.
inline void RunTable(const std::string &Title, const std::vector<Contender> &Contenders, double Limit = 60) {
  std::printf("\n%s\n", Title.c_str());
  std::vector<std::vector<double>> Times(Contenders.size());
  for (size_t C = 0; C < Contenders.size(); C++) {
    for (size_t S = 0; S < kSizes.size(); S++) {
      std::vector<double> &T = Times[C];
      if (S >= 1 && T[S - 1] < 0) {
        T.push_back(-1);
        continue;
      }
      if (S >= 2 && T[S - 2] > 0) {
        const double Estimate = T[S - 1] * (T[S - 1] / T[S - 2]);
        if (Estimate > Limit) {
          T.push_back(-1);
          continue;
        }
      }
      std::function<void()> Call = Contenders[C].Prepare(kSizes[S]);
      T.push_back(TimePerCall(Call));
    }
  }

  std::printf("  %-8s", "size");
  for (const Contender &C : Contenders) std::printf(" | %-12s %8s", C.Name.c_str(), "growth");
  for (size_t C = 1; C < Contenders.size(); C++) {
    std::printf(" | %s/%s", Contenders[0].Name.c_str(), Contenders[C].Name.c_str());
  }
  std::printf("\n");
  for (size_t S = 0; S < kSizes.size(); S++) {
    std::printf("  %-8s", SizeName(kSizes[S]).c_str());
    for (size_t C = 0; C < Contenders.size(); C++) {
      const double T = Times[C][S];
      char Growth[16] = "";
      if (S > 0 && T > 0 && Times[C][S - 1] > 0) {
        std::snprintf(Growth, sizeof Growth, "x%.1f", T / Times[C][S - 1]);
      }
      std::printf(" | %-12s %8s", TimeText(T).c_str(), Growth);
    }
    for (size_t C = 1; C < Contenders.size(); C++) {
      const std::string Label = Contenders[0].Name + "/" + Contenders[C].Name;
      if (Times[0][S] > 0 && Times[C][S] > 0) {
        std::printf(" | %*.1f", static_cast<int>(Label.size()), Times[0][S] / Times[C][S]);
      } else {
        std::printf(" | %*s", static_cast<int>(Label.size()), "-");
      }
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

inline std::string ReadHostFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Bytes;
  Bytes << In.rdbuf();
  return Bytes.str();
}

// A simulated machine whose image, \EFI\Tools\Quelmar.efi, lives on a volume backed by a
// temporary host directory; the module's library and file access are set up on it.
class Machine {
 public:
  Machine() {
    char Template[] = "/tmp/quelmar-bench-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    Root = Template;
    std::filesystem::create_directories(Root + "/EFI/Tools");
    Disk = std::make_unique<sim::Volume>(Fw, Root);
    EFI_HANDLE Image = Fw.CreateImageHandle(Disk->Handle(), u"\\EFI\\Tools\\Quelmar.efi");
    if (EfiInitializeDriverLib(Image, Fw.SystemTable()) != EFI_SUCCESS ||
        DebugLogInit(Image, Fw.SystemTable()) != EFI_SUCCESS) {
      std::fprintf(stderr, "the simulated machine did not start\n");
      std::exit(1);
    }
    Baseline = Fw.Pool().LiveAllocations;
  }
  ~Machine() {
    Disk.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(Root, Ignored);
  }
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Writes a file in \EFI\Tools; returns its host path for the peers.
  std::string Write(const std::string &Name, const std::string &Bytes) {
    Disk->WriteHostFile("\\EFI\\Tools\\" + Name, Bytes);
    return Root + "/EFI/Tools/" + Name;
  }

  // Fails the run when the module left pool memory or file handles behind.
  void CheckClean() const {
    if (Fw.Pool().LiveAllocations != Baseline || Disk->OpenFileCount() != 0) {
      std::fprintf(stderr, "leak: %zu pool allocations, %zu open files\n",
                   Fw.Pool().LiveAllocations - Baseline, Disk->OpenFileCount());
      std::exit(1);
    }
  }

  sim::Firmware Fw;
  std::string Root;
  std::unique_ptr<sim::Volume> Disk;
  size_t Baseline = 0;
};

}  // namespace bench
