// Scenarios of the host's run-time query through the test module protocol.
#include <string>
#include <vector>

#include "platform/efi/runtime_services.h"
#include "tests/sim/option_scenario.h"

namespace sim {
namespace {

class RunTimeQuery : public OptionScenario {
 protected:
  UINT32 Query(const std::u16string &Options, UINT32 Initial = 77) {
    std::u16string Copy = Options;
    UINT32 RunTime = Initial;
    EXPECT_EQ(Protocol->KelGetTestRunTime(5, Copy.data(), &RunTime), EFI_SUCCESS);
    return RunTime;
  }
};

TEST_F(RunTimeQuery, EstimatesBySelectedTest) {
  struct Case {
    std::u16string Options;
    UINT32 RunTime;
  };
  const std::vector<Case> Cases = {
      {u"-test=InteractivePortTest", 60},
      {u"-test=USBPortTest -IniFile=x.ini", 1},
      {u"-test=MouseDescriptorTest -Retries=3", 1},
      {u"-test=usbdevicetest", 1},
      // Options that select no test leave the host's value alone.
      {u"-test=foo", 77},
      {u"-Retries=1", 77},
      {u"", 77},
      {u"-version", 77},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Options));
    FreshModule();
    EXPECT_EQ(Query(C.Options), C.RunTime);
  }
}

// The query selects the test for the calls that follow it.
TEST_F(RunTimeQuery, SelectsTheTestForLaterCalls) {
  EXPECT_EQ(Query(u"-test=interactiveporttest"), 60u);
  EXPECT_EQ(Parse(u"-PortCount=2"), 0u);
  EXPECT_EQ(CurrentTest(), 3u);
  EXPECT_TRUE(Validate());
  EXPECT_EQ(Query(u"-ExecutionMode=field"), 60u);
  EXPECT_EQ(Query(u"-test=usbporttest -IniFile=a"), 1u);
}

TEST_F(RunTimeQuery, NullOptionsAndNullRunTime) {
  EXPECT_EQ(Protocol->KelGetTestRunTime(0, nullptr, nullptr), EFI_SUCCESS);
  std::u16string Options = u"-test=usbporttest";
  EXPECT_EQ(Protocol->KelGetTestRunTime(0, Options.data(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(CurrentTest(), 2u);
}

// With traces on, the call is traced with its parameter and options.
TEST_F(RunTimeQuery, TracesTheCall) {
  Fw.SetVariableText(u"DIAG_DEBUG", gEfiGlobalVariableGuid, u"2");
  FreshModule();
  EXPECT_EQ(Query(u"-test=usbporttest -IniFile=x.ini"), 1u);
  EXPECT_EQ(
      Out().rfind("KelGetTestRunTime() called with parm 5, and options -test=usbporttest -IniFile=x.ini.\r\n",
                  0),
      0u)
      << Out();
}

}  // namespace
}  // namespace sim
