// What ./quelmar sim refuses or warns about before a boot, with the same texts as the
// QEMU runner (tools/machine_file.py, tools/vm.py): names the emulator takes as nothing
// but names, volume paths that stay on the volume, the emulator's limits, operator
// steps, and runs that would wait behind prompts nobody sees.
#pragma once

#include <string>
#include <vector>

#include "sim/machine.h"
#include "tools/operator_script.h"

namespace quelmar {

// True when Text is well-formed UTF-8 (tools/utf8_text.h).
bool IsUtf8(const std::string &Text);

// The deepest nesting of arrays and objects in a JSON text (strings skipped), so that a
// machine file nested beyond any use is refused before it is parsed.
size_t JsonDepth(const std::string &Text);
constexpr size_t kMachineFileDepth = 64;

// The folders and name of a volume path: relative ones in EFI\BOOT, one that starts with
// a backslash or '/' from the root. Throws std::invalid_argument "<What> "<name>" ..." for
// a character no FAT name holds, a ".." or no name.
std::vector<std::string> CheckVolumeName(const std::string &Name, const std::string &What);

// The machine file's names, ports and limits. Throws std::invalid_argument naming the key.
void CheckMachineLimits(const sim::MachineDescription &Machine);

// An operator's plug or unplug. Throws std::invalid_argument ("plug: ..." / "unplug: ...").
void CheckOperatorStep(const sim::MachineDescription &Machine, const OperatorStep &Step);

// One warning for each option string whose test may wait for Enter behind prompts the
// module does not show, because an earlier run in the same loaded module switched its
// console off; Settings may hold repeat=.
std::vector<std::string> HiddenPromptWarnings(const std::vector<std::string> &Runs,
                                              const std::vector<std::string> &Settings, bool Standalone);

}  // namespace quelmar
