// The verdict of a machine run read from the host's transcript: the runner's exit code and
// JUnit XML with one test case per run (the same rules as tools/verdict.py).
#pragma once

#include <string>
#include <vector>

namespace quelmar {

// Exit codes of ./quelmar vm and ./quelmar sim.
enum ExitCode {
  kExitPassed = 0,       // every run passed or was skipped
  kExitRunnerFault = 1,  // the machine did not finish, a script step was left, ...
  kExitUsage = 2,        // bad arguments
  kExitFailed = 3,
  kExitCancelled = 4,
  kExitNotAvailable = 5,
  kExitSoftwareError = 6,  // also any other result kind, and a module the host could not run
};

struct RunVerdict {
  int Number = 0;
  std::string Options;
  int Kind = -1;  // -1: no RESULT line, the run never ended
  std::string KindName, Error, Status;
  std::string LastLine;             // the module's last line of the run
  std::vector<std::string> Reason;  // the host's REASON lines after its RESULT line
};

struct TranscriptVerdict {
  std::vector<RunVerdict> Runs;
  std::string Fault;  // the host's line that says the module did not run (or refused to), or empty
};

// Reads the runs of a transcript. A RESULT line outside a run (its RUN line lost) is a
// run of its own, number 0, so that its verdict still counts.
TranscriptVerdict ReadVerdict(const std::string &Transcript);

// Text for XML: markup characters escaped, and every character XML 1.0 does not allow
// (control characters, U+FFFE, U+FFFF, surrogates, bytes that are no UTF-8) as '?'.
std::string XmlText(const std::string &Text);

// The worst verdict of the finished runs.
int VerdictExitCode(const TranscriptVerdict &V);

// JUnit XML of the runs; Unfinished is the runner's reason for runs that never ended.
std::string VerdictJUnit(const TranscriptVerdict &V, const std::string &Suite, const std::string &Unfinished);

}  // namespace quelmar
