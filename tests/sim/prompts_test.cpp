// Scenarios of the operator prompts and progress reports on a freshly started module:
// shown from the message file and answered with keys, or handed to the host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "include/diag_result.h"
#include "include/kel_manager_protocol.h"
#include "sim/smbios.h"
#include "sim/volume.h"
#include "tests/sim/scenario.h"

namespace {

using ShowMessageFn = EFI_STATUS(UINT32, const CHAR16 *);
using UpdateProgressFn = EFI_STATUS(UINT32, UINT32, DIAG_RESULT *);

// Both paths lie in the image's directory. Scenarios pass the bare name u"quelmar.msg.xml", and
// the module resolves it against \EFI\Tools.
const char *const kMessageFile = "\\EFI\\Tools\\quelmar.msg.xml";
// Same name with an x_ prefix. The module turns to it when the named file does not give the
// message.
const char *const kAlternateFile = "\\EFI\\Tools\\x_quelmar.msg.xml";
// Last line of a standalone prompt, after the message and an empty line.
const std::u16string kPrompt = u"Press Enter to Continue\r\n";
// The standalone text for Progress(2, 0, ...), the arguments most of the polling scenarios use.
const std::u16string kProgress = u"progress 2%, time remaining 0s\r\n";
// Vendor under which DIAG_DEBUG is set. The debug switch is found by its name, so this GUID only
// has to be a valid vendor.
constexpr EFI_GUID kSomeVendor = {
    0x3C1D8E2A, 0x11B0, 0x4C5E, {0x9A, 0x61, 0x0D, 0x27, 0x4F, 0x88, 0xB3, 0x05}};

// ---- A host that records what the module hands it ----
struct ProgressCall {
  UINT32 Percent;
  UINT32 Seconds;
  // Kept as the raw pointer, so a scenario can check that the host receives the caller's own
  // location and not a copy.
  UINT32 *Interrupt;
};
struct MessageCall {
  UINT32 Number;
  // Copied during the call, so the checks do not depend on how long the module's path buffer
  // lives.
  std::u16string File;
};
struct HostRecord {
  std::vector<std::u16string> Texts;
  std::vector<ProgressCall> Progress;
  std::vector<MessageCall> Messages;
  // RecordMessage answers with this; set it before Show to see what the module makes of the host's
  // status.
  EFI_STATUS MessageStatus = EFI_SUCCESS;
  EFI_STATUS ProgressStatus = EFI_SUCCESS;
};
// The protocol's callbacks carry no context argument, so they reach the current fixture through
// this global. They use it unchecked: it must point at a live record whenever the module can call
// the host.
HostRecord *Recording = nullptr;

EFI_STATUS EFIAPI RecordProgress(UINT32 Percent, UINT32 Seconds, UINT32 *Interrupt) {
  Recording->Progress.push_back({Percent, Seconds, Interrupt});
  return Recording->ProgressStatus;
}
EFI_STATUS EFIAPI RecordText(CHAR16 *Text) {
  Recording->Texts.push_back(Text);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RecordMessage(UINT32 Number, CHAR16 *File) {
  Recording->Messages.push_back({Number, File});
  return Recording->MessageStatus;
}
// Initialized by position: progress, text and message are the first, third and fifth members. The
// two null slots must not be called in these scenarios.
KEL_MANAGER_PROTOCOL RecordingHost = {RecordProgress, nullptr, RecordText, nullptr, RecordMessage};

// A machine with the image's volume (\EFI\Tools), an SMBIOS table and the host's
// manager protocol, with the recording interface or without any.
class PromptsTest : public sim::SimScenario {
 protected:
  PromptsTest() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char Template[] = "/tmp/quelmar-prompts-XXXXXX";
    Directory = mkdtemp(Template);
    std::filesystem::create_directories(Directory + "/EFI/Tools");
    Vol = std::make_unique<sim::Volume>(Fw, Directory);
    Table = std::make_unique<sim::Smbios>(Fw, sim::SmbiosDescription{});
    // The image handle is created once from Device, so the volume has to be set here, before
    // StartModule runs.
    Device = Vol->Handle();
    Recording = &Recorded;
  }
  ~PromptsTest() override {
    // Runs after TearDown has unloaded the module, so no callback can still need the record.
    Recording = nullptr;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code Ignored;
    std::filesystem::remove_all(Directory, Ignored);
  }

  void TearDown() override {
    // Unload first: files the module closes only while unloading must not count as left open.
    sim::SimScenario::TearDown();
    EXPECT_EQ(Vol->OpenFileCount(), 0u) << "file handles left open";
  }

  // Starts the module; DebugLevel 2 shows the interrupt notices on the console.
  void Start(bool WithHost, bool Traces = false) {
    EFI_HANDLE Handle = nullptr;
    // The protocol is installed in both modes, because start-up fails with EFI_NOT_FOUND without
    // it. A null interface is what makes the module use its own console and keyboard.
    ASSERT_EQ(Fw.Install(&Handle, gKelManagerProtocolGuid, WithHost ? &RecordingHost : nullptr), EFI_SUCCESS);
    // Has to precede StartModule, since the level is taken from the variable during start-up.
    if (Traces) Fw.SetVariableText(u"DIAG_DEBUG", kSomeVendor, u"2");
    ASSERT_EQ(StartModule(), EFI_SUCCESS);
    // These are mangled C++ names, so they encode the parameter types: changing a signature in the
    // module changes the string needed here.
    Show = Mod->Function<ShowMessageFn>("_Z11ShowMessagejPKDs");
    // The last parameter is encoded as a pointer to unsigned int, which is how DIAG_RESULT *
    // appears in the link name.
    Progress = Mod->Function<UpdateProgressFn>("_Z14UpdateProgressjjPj");
    ASSERT_NE(Show, nullptr);
    ASSERT_NE(Progress, nullptr);
    // Drops what start-up printed or handed over, such as the banner texts, so that scenarios can
    // compare whole outputs.
    Fw.ClearConsole();
    Recorded.Texts.clear();
  }

  void WriteMessages(const char *VolumePath, const std::string &Body) {
    // Body holds just the Message elements; the wrapper supplies the root and the language element
    // around them.
    Vol->WriteHostFile(VolumePath, "<Messages><eng>" + Body + "</eng></Messages>");
  }

  std::string Directory;
  // Vol and Table are built on Fw, a base class member, so they are destroyed before it.
  std::unique_ptr<sim::Volume> Vol;
  std::unique_ptr<sim::Smbios> Table;
  HostRecord Recorded;
  // Both pointers lead into the loaded module and are null until Start has succeeded.
  ShowMessageFn *Show = nullptr;
  UpdateProgressFn *Progress = nullptr;
};

TEST_F(PromptsTest, ShowsTheMessageAndWaitsForEnter) {
  Start(false);
  // Written after Start, which shows that the file is read when the message is asked for and not
  // at start-up.
  WriteMessages(kMessageFile, "<Message ID=\"1000\">Connect a USB mouse.</Message>");
  // Keys before Enter are dropped, F8 and Esc included; what follows Enter stays queued.
  Fw.QueueKey(SCAN_NULL, u'a');
  Fw.QueueKey(SCAN_F8, 0);
  Fw.QueueKey(SCAN_ESC, 0);
  Fw.QueueEnter();
  Fw.QueueKey(SCAN_NULL, u'b');

  EXPECT_EQ(Show(1000, u"quelmar.msg.xml"), EFI_SUCCESS);
  std::vector<std::u16string> Lines;
  for (const sim::ConsoleWrite &W : Fw.ConsoleWrites()) Lines.push_back(W.Text);
  // Three separate writes are expected: the message, the empty line and the prompt.
  EXPECT_EQ(Lines, (std::vector<std::u16string>{u"Connect a USB mouse.\r\n", u"\r\n", kPrompt}));
  // Five keys were queued; a, F8, Esc and Enter are consumed, and b is left.
  EXPECT_EQ(Fw.PendingKeys(), 1u);
  EXPECT_TRUE(Recorded.Messages.empty());
  std::string Log = Vol->ReadHostFile("\\EFI\\Tools\\Debug.log").value_or("");
  // The message also goes to the log, stamped with the simulated clock's time.
  EXPECT_NE(Log.find("10/11/2012 10:05:04  Connect a USB mouse.\r\n"), std::string::npos) << Log;
}

TEST_F(PromptsTest, ReportsAMessageItCannotFindAndStillWaits) {
  struct Case {
    const char *Name;
    const char *Primary;    // null: no file
    const char *Alternate;  // null: no file
    // The expected return value. When both files fail it is the alternate's status: a broken
    // alternate gives EFI_UNSUPPORTED although the named file merely lacks the message.
    EFI_STATUS Status;
    std::u16string First;
  };
  // The report names the primary file even when the alternate was tried last; each case appends
  // the status text in parentheses.
  const std::u16string Missing =
      u"Unable to get Message 1001 from Message File \\EFI\\Tools\\quelmar.msg.xml. ";
  const Case Cases[] = {
      {"neither file", nullptr, nullptr, EFI_NOT_FOUND, Missing + u"(Not Found)\r\n"},
      {"the named file lacks it, the alternate is broken", "<Message ID=\"1000\">x</Message>", "<a></b>",
       EFI_UNSUPPORTED, Missing + u"(Unsupported)\r\n"},
      {"only the alternate holds it", "<Message ID=\"1000\">x</Message>",
       "<Message ID=\"1001\">From x_.</Message>", EFI_SUCCESS, u"From x_.\r\n"},
  };
  Start(false);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Both files go before each case, or a file from the previous case would answer this one.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(Directory + "/EFI/Tools/quelmar.msg.xml");
    std::filesystem::remove(Directory + "/EFI/Tools/x_quelmar.msg.xml");
    if (C.Primary) WriteMessages(kMessageFile, C.Primary);
    if (C.Alternate) {
      // A prefix test: message elements get the usual wrapper, while the malformed text is written
      // as it is so that the whole file fails to parse.
      if (std::string(C.Alternate).rfind("<Message", 0) == 0) {
        WriteMessages(kAlternateFile, C.Alternate);
      } else {
        Vol->WriteHostFile(kAlternateFile, C.Alternate);
      }
    }
    Fw.ClearConsole();
    Fw.QueueKey(SCAN_NULL, u'x');
    // Enter is needed in the failing cases too, because the module waits for the operator after
    // the error text as well.
    Fw.QueueEnter();
    EXPECT_EQ(Show(1001, u"quelmar.msg.xml"), C.Status);
    EXPECT_EQ(Fw.ConsoleText(), C.First + u"\r\n" + kPrompt);
    EXPECT_EQ(Fw.PendingKeys(), 0u);
  }
}

TEST_F(PromptsTest, GoesOnWhenTheKeyboardFails) {
  Start(false);
  WriteMessages(kMessageFile, "<Message ID=\"7\">Remove the device.</Message>");
  // No Enter is queued: the read error itself has to end the wait.
  Fw.FailAlways(sim::Call::ReadKeyStroke, EFI_DEVICE_ERROR);
  EXPECT_EQ(Show(7, u"quelmar.msg.xml"), EFI_SUCCESS);
  EXPECT_EQ(Fw.ConsoleText(), u"Remove the device.\r\n\r\n" + kPrompt);
  // Exactly one read: the wait gives up on the first device error instead of retrying.
  EXPECT_EQ(Fw.CallCount(sim::Call::ReadKeyStroke), 1u);
}

TEST_F(PromptsTest, HandsThePromptToTheHost) {
  Start(true);
  WriteMessages(kMessageFile, "<Message ID=\"1006\">Unplug.</Message>");
  // A key the module would consume if it waited itself; it must still be pending at the end.
  Fw.QueueEnter();
  // Start-up may open files, so only opens after this point count.
  const size_t Opens = Fw.CallCount(sim::Call::FileOpen);
  // Number 1006 alone exists in the file, yet every case reaches the host: the module does not
  // look the message up first. Relative names are resolved against \EFI\Tools, so
  // "..\Other\.\prompts.xml" becomes \EFI\Other\prompts.xml; a name with a leading backslash is
  // kept.
  struct {
    UINT32 Number;
    const char16_t *Name;
    EFI_STATUS HostStatus;
    std::u16string File;
  } const Cases[] = {
      {1006, u"quelmar.msg.xml", EFI_SUCCESS, u"\\EFI\\Tools\\quelmar.msg.xml"},
      {1007, u"quelmar.msg.xml", EFI_ABORTED, u"\\EFI\\Tools\\quelmar.msg.xml"},
      {1008, u"quelmar.msg.xml", EFI_DEVICE_ERROR, u"\\EFI\\Tools\\quelmar.msg.xml"},
      {5, u"..\\Other\\.\\prompts.xml", EFI_SUCCESS, u"\\EFI\\Other\\prompts.xml"},
      {6, u"\\msg\\m.xml", EFI_NOT_FOUND, u"\\msg\\m.xml"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Number);
    Recorded.Messages.clear();
    Recorded.MessageStatus = C.HostStatus;
    // The host's status comes back unchanged, and even EFI_NOT_FOUND does not make the module show
    // the prompt itself.
    EXPECT_EQ(Show(C.Number, C.Name), C.HostStatus);
    ASSERT_EQ(Recorded.Messages.size(), 1u);
    EXPECT_EQ(Recorded.Messages[0].Number, C.Number);
    EXPECT_EQ(Recorded.Messages[0].File, C.File);
  }
  // The host shows and waits: nothing printed, no key read, the file left alone.
  EXPECT_TRUE(Recorded.Texts.empty());
  EXPECT_TRUE(Fw.ConsoleText().empty());
  EXPECT_EQ(Fw.PendingKeys(), 1u);
  EXPECT_EQ(Fw.CallCount(sim::Call::FileOpen), Opens);
}

TEST_F(PromptsTest, PollsTheInterruptKeysOnce) {
  struct Case {
    const char *Name;
    UINT16 Scan;  // SCAN_NULL with Char 0: no key at all
    CHAR16 Char;
    // Stored on every poll that has a location, so without a key the caller reads "in progress".
    DIAG_RESULT Result;
    std::u16string Notice;
  };
  // Only F8 and Esc interrupt. The scan code just after F8 checks that the comparison is exact.
  const Case Cases[] = {
      {"no key", SCAN_NULL, 0, DIAG_RESULT_IN_PROGRESS, u""},
      {"F8", SCAN_F8, 0, DIAG_RESULT_FAILED, u"progress update user interrupt: failed\r\n"},
      {"Esc", SCAN_ESC, 0, DIAG_RESULT_CANCELLED, u"progress update user interrupt: cancel\r\n"},
      {"Enter", SCAN_NULL, CHAR_CARRIAGE_RETURN, DIAG_RESULT_IN_PROGRESS, u""},
      {"a letter", SCAN_NULL, u'q', DIAG_RESULT_IN_PROGRESS, u""},
      {"another scan code", SCAN_F8 + 1, 0, DIAG_RESULT_IN_PROGRESS, u""},
  };
  Start(false, true);
  for (const Case &C : Cases) {
    // Without a location the key is still consumed and the notice still shown; only the store is
    // skipped.
    for (bool WithResult : {true, false}) {
      SCOPED_TRACE(std::string(C.Name) + (WithResult ? ", with a result location" : ", without"));
      Fw.ClearConsole();
      const bool Pressed = C.Scan != SCAN_NULL || C.Char != 0;
      if (Pressed) {
        Fw.QueueKey(C.Scan, C.Char);
        Fw.QueueKey(SCAN_ESC, 0);  // a second key stays queued
      }
      // A marker value: it has to be overwritten when the location is passed and stay when it is
      // not.
      DIAG_RESULT Result = 77;
      EXPECT_EQ(Progress(2, 0, WithResult ? &Result : nullptr), EFI_SUCCESS);
      EXPECT_EQ(Result, WithResult ? C.Result : 77u);
      EXPECT_EQ(Fw.ConsoleText(), kProgress + C.Notice);
      // One poll takes one key. The loop below polls the remaining Esc away, so the next round
      // starts with an empty queue.
      EXPECT_EQ(Fw.PendingKeys(), Pressed ? 1u : 0u);
      while (Fw.PendingKeys() > 0) Progress(2, 0, nullptr);
    }
  }
  Fw.ClearConsole();
  EXPECT_EQ(Progress(40, 125, nullptr), EFI_SUCCESS);
  // The time is printed as plain seconds, with no conversion to minutes.
  EXPECT_EQ(Fw.ConsoleText(), u"progress 40%, time remaining 125s\r\n");
}

TEST_F(PromptsTest, InterruptNoticesFollowTheDebugLevel) {
  Start(false);  // DebugLevel 0: no notice anywhere
  Fw.QueueKey(SCAN_F8, 0);
  DIAG_RESULT Result = 77;
  EXPECT_EQ(Progress(2, 0, &Result), EFI_SUCCESS);
  // The level silences the notice only; the key still sets the result.
  EXPECT_EQ(Result, DIAG_RESULT_FAILED);
  EXPECT_EQ(Fw.ConsoleText(), kProgress);
  std::string Log = Vol->ReadHostFile("\\EFI\\Tools\\Debug.log").value_or("");
  EXPECT_EQ(Log.find("interrupt"), std::string::npos) << Log;
}

TEST_F(PromptsTest, HandsProgressToTheHost) {
  Start(true);
  // Stays queued throughout: with a host interface the module leaves interrupt keys to the host.
  Fw.QueueKey(SCAN_F8, 0);
  DIAG_RESULT Result = 77;
  struct {
    UINT32 Percent;
    UINT32 Seconds;
    DIAG_RESULT *Location;
    EFI_STATUS HostStatus;
  } const Cases[] = {
      {2, 0, nullptr, EFI_SUCCESS},
      {50, 30, &Result, EFI_SUCCESS},
      {2, 0, &Result, EFI_DEVICE_ERROR},  // the host's status is not passed on
  };
  for (const auto &C : Cases) {
    Recorded.Progress.clear();
    Recorded.ProgressStatus = C.HostStatus;
    // Success in all three cases, unlike ShowMessage, which returns the host's status.
    EXPECT_EQ(Progress(C.Percent, C.Seconds, C.Location), EFI_SUCCESS);
    ASSERT_EQ(Recorded.Progress.size(), 1u);
    EXPECT_EQ(Recorded.Progress[0].Percent, C.Percent);
    EXPECT_EQ(Recorded.Progress[0].Seconds, C.Seconds);
    // Compared by address: the host gets the caller's location itself, null included.
    EXPECT_EQ(Recorded.Progress[0].Interrupt, C.Location);
  }
  EXPECT_EQ(Result, 77u);  // the module stores nothing; the host may
  EXPECT_EQ(Fw.PendingKeys(), 1u);
  EXPECT_EQ(Fw.CallCount(sim::Call::ReadKeyStroke), 0u);
  EXPECT_TRUE(Recorded.Texts.empty());
  EXPECT_TRUE(Fw.ConsoleText().empty());
}

}  // namespace
