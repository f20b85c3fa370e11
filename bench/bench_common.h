// Shared parts of the benchmark programs: contenders measured side by side (alternating
// within each size, in time or, under callgrind, in instructions), the printed table with
// growth and ratios, the BENCH lines, and a simulated machine on a temporary directory.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QUELMAR_BENCH_CALLGRIND 1
#else
#define QUELMAR_BENCH_CALLGRIND 0
#endif

#include "platform/lib/driver_lib.h"
#include "sim/firmware.h"
#include "sim/volume.h"
#include "support/output.h"

#ifndef QUELMAR_BENCH_FLAGS
#define QUELMAR_BENCH_FLAGS "(unknown)"
#endif

namespace bench {

// ---- Sizes ----

inline std::string SizeName(size_t Size, const char *Unit = "B") {
  char Text[32];
  if (Size >= (1u << 20) && Size % (1u << 20) == 0) {
    std::snprintf(Text, sizeof Text, "%zu M%s", Size >> 20, Unit);
  } else if (Size >= (1u << 10) && Size % (1u << 10) == 0) {
    std::snprintf(Text, sizeof Text, "%zu K%s", Size >> 10, Unit);
  } else {
    std::snprintf(Text, sizeof Text, "%zu %s", Size, Unit);
  }
  return Text;
}

// ---- Counting: time per call, or instructions per call under callgrind ----

// True when the program runs under valgrind: figures are then instructions of one
// call, counted by callgrind (started by `./quelmar bench --instructions`).
inline bool CountingInstructions() {
#if QUELMAR_BENCH_CALLGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

inline const char *UnitName() {
  return CountingInstructions() ? "instructions" : "ns";
}

// Instructions of one call of Call. Collection is off outside the call
// (--collect-atstart=no); the dump callgrind writes after it is read back and removed.
// QUELMAR_CALLGRIND_OUT is the --callgrind-out-file given to valgrind, without ".%p".
inline double CountInstructions(const std::function<void()> &Call) {
#if QUELMAR_BENCH_CALLGRIND
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  Call();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS;
  const char *Base = std::getenv("QUELMAR_CALLGRIND_OUT");
  if (Base == nullptr) {
    std::fprintf(stderr, "bench: QUELMAR_CALLGRIND_OUT is not set (run ./quelmar bench --instructions)\n");
    std::exit(1);
  }
  // Dumps are <base>.<pid>.<n>; each is removed once read, so there is only one.
  const std::filesystem::path BasePath(Base);
  const std::string Prefix = BasePath.filename().string() + "." + std::to_string(getpid()) + ".";
  for (const auto &Entry : std::filesystem::directory_iterator(BasePath.parent_path())) {
    const std::string Name = Entry.path().filename().string();
    if (Name.compare(0, Prefix.size(), Prefix) != 0) continue;
    std::ifstream In(Entry.path());
    std::string Line;
    double Count = -1;
    while (std::getline(In, Line)) {
      if (Line.compare(0, 8, "summary:") == 0) Count = std::strtod(Line.c_str() + 8, nullptr);
    }
    In.close();
    // QUELMAR_CALLGRIND_KEEP names a directory that keeps every dump, for
    // callgrind_annotate; the dumps are numbered in the order the figures are taken.
    if (const char *Keep = std::getenv("QUELMAR_CALLGRIND_KEEP")) {
      static unsigned Kept = 0;
      const std::string Name = std::to_string(getpid()) + "." + std::to_string(++Kept);
      std::filesystem::copy_file(Entry.path(), std::filesystem::path(Keep) / Name);
    }
    std::filesystem::remove(Entry.path());
    if (Count >= 0) return Count;
  }
  std::fprintf(stderr, "bench: no callgrind dump found for %s*\n", Prefix.c_str());
  std::exit(1);
#else
  (void)Call;
  return -1;
#endif
}

// The samples of one contender at one size.
struct Figure {
  double Median = -1;  // ns or instructions per call; -1: not measured
  double Low = 0, High = 0;
  size_t Samples = 0;
};

inline Figure Summarise(std::vector<double> Samples) {
  Figure F;
  if (Samples.empty()) return F;
  std::sort(Samples.begin(), Samples.end());
  const size_t N = Samples.size();
  F.Median = N % 2 ? Samples[N / 2] : (Samples[N / 2 - 1] + Samples[N / 2]) / 2;
  F.Low = Samples.front();
  F.High = Samples.back();
  F.Samples = N;
  return F;
}

// One call of the work, and what must happen untimed before each sample (a log file
// emptied, for instance).
struct Work {
  std::function<void()> Call;
  std::function<void()> Reset;
};

inline constexpr size_t kMinimumSamples = 7;
inline constexpr size_t kMaximumSamples = 101;
inline constexpr double kBudgetSeconds = 1.5;     // per size, all contenders together
inline constexpr double kSampleSeconds = 100e-6;  // calls are batched up to this

// Measures every work of Works side by side: one warm-up call each, then rounds in
// which every contender takes one sample, the order turning with each round so that
// none always follows the same one. Time: at least kMinimumSamples rounds, more while
// the budget lasts; a sample of a short call is a batch of calls. Instructions: one
// counted call each, after the warm-up (callgrind counts the same every time).
inline std::vector<Figure> MeasureSideBySide(const std::vector<Work> &Works) {
  using Clock = std::chrono::steady_clock;
  auto Seconds = [](Clock::duration D) { return std::chrono::duration<double>(D).count(); };
  const size_t N = Works.size();
  std::vector<size_t> Batch(N, 1);
  for (size_t C = 0; C < N; C++) {
    if (Works[C].Reset) Works[C].Reset();
    Clock::time_point T0 = Clock::now();
    Works[C].Call();
    const double Once = Seconds(Clock::now() - T0);
    if (!CountingInstructions() && !Works[C].Reset && Once < kSampleSeconds) {
      Batch[C] = static_cast<size_t>(kSampleSeconds / std::max(Once, 1e-9)) + 1;
    }
  }
  std::vector<std::vector<double>> Samples(N);
  const Clock::time_point Start = Clock::now();
  const size_t Rounds = CountingInstructions() ? 1 : kMaximumSamples;
  for (size_t Round = 0; Round < Rounds; Round++) {
    if (Round >= kMinimumSamples && Seconds(Clock::now() - Start) > kBudgetSeconds) break;
    for (size_t K = 0; K < N; K++) {
      const size_t C = (Round + K) % N;
      if (Works[C].Reset) Works[C].Reset();
      if (CountingInstructions()) {
        Samples[C].push_back(CountInstructions(Works[C].Call));
        continue;
      }
      Clock::time_point T0 = Clock::now();
      for (size_t I = 0; I < Batch[C]; I++) Works[C].Call();
      Samples[C].push_back(Seconds(Clock::now() - T0) * 1e9 / static_cast<double>(Batch[C]));
    }
  }
  std::vector<Figure> Figures;
  for (auto &S : Samples) Figures.push_back(Summarise(std::move(S)));
  return Figures;
}

inline std::string ValueText(double Value) {
  char Text[32];
  if (Value < 0) {
    std::snprintf(Text, sizeof Text, "-");
  } else if (CountingInstructions()) {
    if (Value >= 1e9) {
      std::snprintf(Text, sizeof Text, "%.2f G", Value / 1e9);
    } else if (Value >= 1e6) {
      std::snprintf(Text, sizeof Text, "%.2f M", Value / 1e6);
    } else if (Value >= 1e3) {
      std::snprintf(Text, sizeof Text, "%.1f K", Value / 1e3);
    } else {
      std::snprintf(Text, sizeof Text, "%.0f", Value);
    }
  } else if (Value < 1e3) {
    std::snprintf(Text, sizeof Text, "%.0f ns", Value);
  } else if (Value < 1e6) {
    std::snprintf(Text, sizeof Text, "%.1f us", Value / 1e3);
  } else if (Value < 1e9) {
    std::snprintf(Text, sizeof Text, "%.2f ms", Value / 1e6);
  } else {
    std::snprintf(Text, sizeof Text, "%.2f s", Value / 1e9);
  }
  return Text;
}

// ---- Tables ----

// One implementation measured at every size. Ours are the module's (Work names the
// figure in the BENCH lines); the others are the peers each of ours is compared with.
struct Contender {
  Contender(std::string N, std::function<Work(size_t Size)> P, bool O = false, std::string W = "")
      : Name(std::move(N)), Prepare(std::move(P)), Ours(O), WorkName(std::move(W)) {}
  std::string Name;
  std::function<Work(size_t Size)> Prepare;  // the work for one size
  bool Ours;
  std::string WorkName;  // ours only
};

// The contenders of one table with whatever they run on (a simulated machine, say),
// built afresh for a given pool kind.
struct Setup {
  std::shared_ptr<void> Keep;
  std::vector<Contender> Contenders;
};
enum class PoolKind { Plain, Accounted };

struct TableSpec {
  std::string Title;
  std::vector<size_t> Sizes;
  const char *SizeUnit = "B";  // of the size column: "B" bytes, "ch" characters, ...
  std::function<Setup(PoolKind)> Make;
};

inline void PrintBench(const std::string &Work, size_t Size, const std::string &Peer, double Module,
                       double PeerValue, const char *Unit) {
  char Ratio[32] = "-";
  if (Module >= 0 && PeerValue > 0) std::snprintf(Ratio, sizeof Ratio, "%.3f", Module / PeerValue);
  std::printf("BENCH work=%s size=%zu peer=%s ratio=%s module=%.0f peer_value=%.0f unit=%s\n", Work.c_str(),
              Size, Peer.c_str(), Ratio, Module, PeerValue, Unit);
}

// Ours on the simulated firmware's accounted pool (fill, block records, checked frees),
// in a child process so that its heap leaves nothing behind for the fair figures: one
// median per size and contender of ours, in order.
inline std::vector<std::vector<double>> MeasureAccounted(const TableSpec &Spec) {
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  const pid_t Child = fork();
  if (Child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (Child == 0) {
    close(Pipe[0]);
    Setup S = Spec.Make(PoolKind::Accounted);
    std::vector<double> Values;
    for (size_t Size : Spec.Sizes) {
      for (const Contender &C : S.Contenders) {
        if (!C.Ours) continue;
        Values.push_back(MeasureSideBySide({C.Prepare(Size)})[0].Median);
      }
    }
    const size_t Bytes = Values.size() * sizeof(double);
    if (write(Pipe[1], Values.data(), Bytes) != static_cast<ssize_t>(Bytes)) _exit(1);
    S = Setup{};
    _exit(0);
  }
  close(Pipe[1]);
  std::vector<double> Values;
  double Value;
  while (read(Pipe[0], &Value, sizeof Value) == sizeof Value) Values.push_back(Value);
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    std::fprintf(stderr, "bench: the accounted-pool run failed\n");
    std::exit(1);
  }
  std::vector<std::vector<double>> BySize;
  const size_t PerSize = Values.size() / Spec.Sizes.size();
  for (size_t S = 0; S < Spec.Sizes.size(); S++) {
    BySize.emplace_back(Values.begin() + S * PerSize, Values.begin() + (S + 1) * PerSize);
  }
  return BySize;
}

// Measures the table's contenders at every size on the plain pool, side by side, and
// prints per size each contender's median (with its spread, (max - min) / median, and
// its growth from the size before: a factor near the size factor is linear growth),
// then the ratio of each of ours to each peer; then one BENCH line per figure, and the
// same for ours on the accounted pool (work <name>_accounted_pool, against the peers'
// plain-pool figures).
inline void RunTable(const TableSpec &Spec) {
  const std::vector<std::vector<double>> Accounted = MeasureAccounted(Spec);
  Setup S = Spec.Make(PoolKind::Plain);
  const std::vector<Contender> &Cs = S.Contenders;
  std::vector<std::vector<Figure>> Figures;  // by size, then contender
  for (size_t Size : Spec.Sizes) {
    std::vector<Work> Works;
    for (const Contender &C : Cs) Works.push_back(C.Prepare(Size));
    Figures.push_back(MeasureSideBySide(Works));
  }

  const bool Instructions = CountingInstructions();
  std::printf("\n%s\n  %s per call, %s; module and simulated firmware built with %s\n", Spec.Title.c_str(),
              Instructions ? "instructions" : "time",
              Instructions ? "one call counted after a warm-up"
                           : "median of alternating samples, spread (max-min)/median",
              QUELMAR_BENCH_FLAGS);
  std::printf("  %-8s", "size");
  for (const Contender &C : Cs) std::printf(" | %-16s %6s %6s", C.Name.c_str(), "spread", "growth");
  std::vector<std::pair<size_t, size_t>> Pairs;
  for (size_t O = 0; O < Cs.size(); O++) {
    for (size_t P = 0; P < Cs.size(); P++) {
      if (Cs[O].Ours && !Cs[P].Ours) Pairs.push_back({O, P});
    }
  }
  for (auto &P : Pairs) std::printf(" | %s/%s", Cs[P.first].Name.c_str(), Cs[P.second].Name.c_str());
  std::printf("\n");
  for (size_t Z = 0; Z < Spec.Sizes.size(); Z++) {
    std::printf("  %-8s", SizeName(Spec.Sizes[Z], Spec.SizeUnit).c_str());
    for (size_t C = 0; C < Cs.size(); C++) {
      const Figure &F = Figures[Z][C];
      char Spread[16] = "", Growth[16] = "";
      if (F.Samples > 1 && F.Median > 0) {
        std::snprintf(Spread, sizeof Spread, "%.0f%%", 100 * (F.High - F.Low) / F.Median);
      }
      if (Z > 0 && F.Median > 0 && Figures[Z - 1][C].Median > 0) {
        std::snprintf(Growth, sizeof Growth, "x%.1f", F.Median / Figures[Z - 1][C].Median);
      }
      std::printf(" | %-16s %6s %6s", ValueText(F.Median).c_str(), Spread, Growth);
    }
    for (auto &P : Pairs) {
      const int Width = static_cast<int>(Cs[P.first].Name.size() + Cs[P.second].Name.size() + 1);
      const double A = Figures[Z][P.first].Median, B = Figures[Z][P.second].Median;
      if (A > 0 && B > 0) {
        std::printf(" | %*.2f", Width, A / B);
      } else {
        std::printf(" | %*s", Width, "-");
      }
    }
    std::printf("\n");
  }

  for (size_t Z = 0; Z < Spec.Sizes.size(); Z++) {
    for (auto &P : Pairs) {
      PrintBench(Cs[P.first].WorkName, Spec.Sizes[Z], Cs[P.second].Name, Figures[Z][P.first].Median,
                 Figures[Z][P.second].Median, UnitName());
    }
  }
  for (size_t Z = 0; Z < Spec.Sizes.size(); Z++) {
    size_t Ours = 0;
    for (size_t O = 0; O < Cs.size(); O++) {
      if (!Cs[O].Ours) continue;
      const double Value = Z < Accounted.size() && Ours < Accounted[Z].size() ? Accounted[Z][Ours] : -1;
      Ours++;
      for (size_t P = 0; P < Cs.size(); P++) {
        if (Cs[P].Ours) continue;
        PrintBench(Cs[O].WorkName + "_accounted_pool", Spec.Sizes[Z], Cs[P].Name, Value, Figures[Z][P].Median,
                   UnitName());
      }
    }
  }
  std::fflush(stdout);
}

// A host file opened for a peer's one plain read: its size from fstat, then its bytes with
// read(2) straight into the buffer the peer parses (a regular file comes in one call; the
// loop only guards against a short read).
class HostFile {
 public:
  explicit HostFile(const std::string &Path) : Fd(open(Path.c_str(), O_RDONLY)) {
    struct stat Info;
    if (Fd < 0 || fstat(Fd, &Info) != 0) {
      std::perror(Path.c_str());
      std::exit(1);
    }
    Bytes = static_cast<size_t>(Info.st_size);
  }
  ~HostFile() { close(Fd); }
  HostFile(const HostFile &) = delete;
  HostFile &operator=(const HostFile &) = delete;

  size_t Size() const { return Bytes; }
  // Reads the whole file into Buffer, which has room for Size() bytes.
  void ReadInto(void *Buffer) const {
    size_t Done = 0;
    while (Done < Bytes) {
      const ssize_t Got = read(Fd, static_cast<char *>(Buffer) + Done, Bytes - Done);
      if (Got <= 0) {
        std::perror("read");
        std::exit(1);
      }
      Done += static_cast<size_t>(Got);
    }
  }

 private:
  int Fd;
  size_t Bytes = 0;
};

// A temporary host directory, removed with everything in it.
class TempDirectory {
 public:
  TempDirectory() {
    char Template[] = "/tmp/quelmar-bench-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    Path = Template;
  }
  ~TempDirectory() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  TempDirectory(const TempDirectory &) = delete;
  TempDirectory &operator=(const TempDirectory &) = delete;
  std::string Path;
};

// A simulated machine whose image, \EFI\Tools\Quelmar.efi, lives on a volume backed by a
// temporary host directory; the module's library and file access are set up on it.
class Machine {
 public:
  explicit Machine(PoolKind Pool = PoolKind::Plain) {
    if (Pool == PoolKind::Plain) Fw.UsePlainPool();
    std::filesystem::create_directories(Dir.Path + "/EFI/Tools");
    Disk = std::make_unique<sim::Volume>(Fw, Dir.Path);
    EFI_HANDLE Image = Fw.CreateImageHandle(Disk->Handle(), u"\\EFI\\Tools\\Quelmar.efi");
    if (EfiInitializeDriverLib(Image, Fw.SystemTable()) != EFI_SUCCESS ||
        DebugLogInit(Image, Fw.SystemTable()) != EFI_SUCCESS) {
      std::fprintf(stderr, "the simulated machine did not start\n");
      std::exit(1);
    }
    Baseline = Fw.Pool().LiveAllocations;
  }
  ~Machine() { Disk.reset(); }
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Writes a file in \EFI\Tools; returns its host path for the peers.
  std::string Write(const std::string &Name, const std::string &Bytes) {
    Disk->WriteHostFile("\\EFI\\Tools\\" + Name, Bytes);
    return Dir.Path + "/EFI/Tools/" + Name;
  }

  // Fails the run when the module left pool memory or file handles behind.
  void CheckClean() const {
    if (Fw.Pool().LiveAllocations != Baseline || Disk->OpenFileCount() != 0) {
      std::fprintf(stderr, "leak: %zu pool allocations, %zu open files\n",
                   Fw.Pool().LiveAllocations - Baseline, Disk->OpenFileCount());
      std::exit(1);
    }
  }

  TempDirectory Dir;  // first member: outlives the volume
  sim::Firmware Fw;
  std::unique_ptr<sim::Volume> Disk;
  size_t Baseline = 0;
};

}  // namespace bench
