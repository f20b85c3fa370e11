// Fuzz target of the option string: parsing, the general switches and validation.
//
// Parsing with its general switches (usage, version and the catalogue, to the console or
// to a file), then validation and typed values of any of the four tests, over several
// calls as the host makes them one after the other. A string that validates also loads
// the test parameters and, but for the port test (which waits for devices to be plugged
// in), runs through the host's run call on a machine with a mouse and a keyboard behind
// a hub, every prompt answered with Enter.
//
// Input: a settings byte (bit 0: characters are little-endian byte pairs, bit 1: the
// first string goes through the host's run-time query, bit 2: the host gives its
// interface, which takes the texts, prompts and progress reports; bit 3: its slots
// return an error), then up to four option strings
// separated by line feeds, each handled as one call of the host. Every input starts from
// the state of a freshly loaded module.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/module_runs.h"
#include "include/diag_result.h"
#include "include/option_table.h"
#include "module/test_module_slots.h"
#include "module/version.h"
#include "options/option_parser.h"
#include "options/option_validation.h"
#include "options/option_values.h"
#include "options/test_table.h"
#include "usbtests/test_parameters.h"

namespace {

constexpr size_t kCalls = 4;

// After a successful validation every option of the test has a record of its type, and
// every number lies within the option's limits.
void CheckValidated() {
  fuzz::Require(CurrentTest < TEST_TABLE_COUNT, "validated without a selected test");
  for (const DIAG_OPTION *Option = TestTable[CurrentTest].Options; Option->Name != nullptr; ++Option) {
    for (UINT32 Occurrence = 0;; ++Occurrence) {
      const DIAG_OPTION_VALUE *Record = FindOptionValue(Option->Name, Occurrence);
      if (Record == nullptr) {
        fuzz::Require(Occurrence > 0, "validated option without a record");
        break;
      }
      fuzz::Require(Option->Type == OPTION_TYPE_NONE || Record->Type == Option->Type,
                    "validated record of another type");
      INT64 Value = 0;
      if (Record->Type == OPTION_TYPE_INTEGER) {
        Value = Record->Value.Integer;
      } else if (Record->Type == OPTION_TYPE_BOOLEAN) {
        fuzz::Require(Record->Value.Boolean <= 1, "boolean neither 0 nor 1");
        continue;
      } else {
        continue;
      }
      fuzz::Require(Option->Low == nullptr || Value >= StrToInteger(Option->Low, nullptr, FALSE),
                    "validated number below its minimum");
      fuzz::Require(Option->High == nullptr || Value <= StrToInteger(Option->High, nullptr, FALSE),
                    "validated number above its maximum");
    }
  }
  fuzz::Require(GetTestOption(TestTable[CurrentTest].Options[0].Name) != nullptr, "GetTestOption");
}

// Loads the parameters of the validated test and runs it as the host would.
void Run(fuzz::Machine &M, CHAR16 *Options) {
  LoadUsbTestParameters();
  if (CurrentTest == TEST_INDEX_USB_PORT) {
    return;
  }
  UINT32 Result = 0, Error = 0;
  EFI_STATUS Status = KelRunTest(0, Options, &Result, &Error);
  (void)Status;
  fuzz::Require(Result <= DIAG_RESULT_SOFTWARE_ERROR, "run result kind");
  fuzz::Require(M.Fw().PendingKeys() == 0, "a key press left for the next run");
}

// The strings of the input, split at line feeds.
std::vector<std::u16string> Calls(const uint8_t *Bytes, size_t Count, bool Wide) {
  std::vector<std::u16string> Out(1);
  size_t Step = Wide ? 2 : 1;
  for (size_t K = 0; K + Step <= Count; K += Step) {
    char16_t C = Wide ? static_cast<char16_t>(Bytes[K] | Bytes[K + 1] << 8) : Bytes[K];
    if (C == u'\n' && Out.size() < kCalls) {
      Out.emplace_back();
      continue;
    }
    Out.back().push_back(C);
  }
  // The host hands over terminated strings: each ends at its first zero character.
  for (std::u16string &S : Out) {
    S = S.substr(0, S.find(u'\0'));
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Machine M(fuzz::Machine::Volume | fuzz::Machine::Keys | fuzz::Machine::UsbDevices);
  static bool Versioned = [] {
    BuildVersionString(ModuleInfo.Version, sizeof(ModuleInfo.Version), QUELMAR_MAJOR_VERSION,
                       QUELMAR_MINOR_VERSION, BuildTimestamp);
    return true;
  }();
  (void)Versioned;
  fuzz::Input In(Data, Size);
  uint8_t Settings = In.Byte();
  size_t Taken = 0;
  const uint8_t *Rest = In.Rest(&Taken);
  std::vector<std::u16string> Strings = Calls(Rest, Taken, (Settings & 1) != 0);
  fuzz::Machine::UseHost((Settings & 4) != 0, (Settings & 8) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS);

  fuzz::OnSmallStack([&] {
    for (size_t K = 0; K < Strings.size(); K++) {
      fuzz::Text Options(Strings[K]);
      if (K == 0 && (Settings & 2) != 0) {
        UINT32 RunTime = 77;
        fuzz::Require(KelGetTestRunTime(0, Options.Get(), &RunTime) == EFI_SUCCESS, "KelGetTestRunTime");
        fuzz::Require(RunTime == 77 || RunTime == 1 || RunTime == 60, "run time");
        continue;
      }
      UINT32 Parsed = ParseTestOptions(Options.Get());
      fuzz::Require(Parsed <= PARSE_OPTIONS_REFUSED, "ParseTestOptions result");
      fuzz::Require(OptionValueCount <= OPTION_VALUE_CAPACITY, "more records than room");
      fuzz::Require(CurrentTestName[OPTION_NAME_CAPACITY - 1] == 0, "test name unterminated");
      if (Parsed != PARSE_OPTIONS_READY) {
        continue;
      }
      fuzz::Require(CurrentTest < TEST_TABLE_COUNT, "ready without a selected test");
      if (ValidateTestOptions(&ModuleInfo, CurrentTestName)) {
        CheckValidated();
        Run(M, Options.Get());
      }
    }
  });

  // As the image's unload leaves it, then as a fresh load finds it.
  fuzz::ForgetRuns();
  fuzz::Machine::UseHost(false);
  M.CheckClean();
  return 0;
}
