// Scenarios of the test parameter record as a run through the host fills it, each on a
// freshly started module: values and defaults per test, the given marks, text limits,
// the INI file path and the section named by the board.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/usb_scenario.h"

namespace {

using usb_scenario::UsbScenario;

std::u16string Text(const CHAR16 *Field) {
  return std::u16string(Field);
}

class TestParametersTest : public UsbScenario {};

TEST_F(TestParametersTest, MouseTest) {
  Start();
  Run(u"-test=MouseDescriptorTest -PortCheck -ControllerCheck=YES -USBController=0 -USBMouse=1");
  const USB_TEST_PARAMETERS &P = Params();
  EXPECT_EQ(P.UsbMouse, 1);
  EXPECT_EQ(P.UsbMousePort, -1);
  EXPECT_EQ(P.UsbController, 0);
  EXPECT_FALSE(P.PortCheck);  // without a value it takes its default, false
  EXPECT_TRUE(P.ControllerCheck);
  EXPECT_EQ(P.Prompt, 60);
  EXPECT_EQ(P.RetryPrompt, 61);
  EXPECT_FALSE(P.DisplayPrompt);
  EXPECT_EQ(P.Retries, 2);  // the run passed at once
}

TEST_F(TestParametersTest, DeviceTestDefaultsAndWhatEarlierRunsLeft) {
  Start();
  Run(u"-test=MouseDescriptorTest -USBMouse=1 -Prompt=7");
  Run(u"-test=USBDeviceTest");
  const USB_TEST_PARAMETERS &P = Params();
  EXPECT_FALSE(P.DevicePathGiven);
  EXPECT_FALSE(P.UsbControllerAndPortNumberGiven);
  EXPECT_EQ(Text(P.UsbControllerAndPortNumber), u"0:1");
  EXPECT_EQ(Text(P.DevicePath), u"");
  EXPECT_EQ(P.MinNumberOfUsbDevice, 1);
  EXPECT_EQ(P.RetryPrompt, 86);
  EXPECT_EQ(P.Retries, 2);
  // Fields of the mouse test keep what its run wrote.
  EXPECT_EQ(P.UsbMouse, 1);
  EXPECT_EQ(P.Prompt, 7);
}

TEST_F(TestParametersTest, DevicePathIsCutAt511Characters) {
  Start();
  const std::u16string Long(600, u'p');
  Run(u"-test=USBDeviceTest -Retries=0 -DevicePath=" + Long);
  EXPECT_TRUE(Params().DevicePathGiven);
  EXPECT_EQ(Text(Params().DevicePath), Long.substr(0, 511));
}

TEST_F(TestParametersTest, PortTestTakesTheSectionFromTheBoard) {
  Start();  // the default machine's board is BoardX; the image is \EFI\BOOT\Quelmar.efi
  Run(u"-test=USBPortTest -IniFile=missing.ini");
  const USB_TEST_PARAMETERS &P = Params();
  EXPECT_EQ(Text(P.IniFile), u"\\EFI\\BOOT\\missing.ini");
  EXPECT_EQ(Text(P.IniSection), u"BoardX");  // in its SMBIOS case
  EXPECT_TRUE(Saw(u"Quelmar: System ID = BoardX\r\n"));
  EXPECT_TRUE(Saw(u"Loading option for USB Port Test ...\r\n"));
  EXPECT_EQ(Text(P.ExecutionMode), u"AllAtOnce");
  EXPECT_EQ(P.TimeOut, 1000);
  EXPECT_TRUE(P.RemoveDevice);
  EXPECT_EQ(P.Retries, 0);
}

TEST_F(TestParametersTest, PortTestWithItsOwnSectionAndPath) {
  Start();
  Run(u"-test=USBPortTest -IniFile=\\cfg\\..\\.\\p.ini -IniSection=MyBoard -ExecutionMode=OneByOne "
      u"-TimeOut=0x10 "
      u"-RemoveDevice=no -Retries=3");
  const USB_TEST_PARAMETERS &P = Params();
  EXPECT_EQ(Text(P.IniFile), u"\\p.ini");
  EXPECT_EQ(Text(P.IniSection), u"myboard");  // the option string is lower-cased as a whole
  EXPECT_FALSE(SawPart(u"System ID"));
  EXPECT_EQ(Text(P.ExecutionMode), u"onebyone");
  EXPECT_EQ(P.TimeOut, 16);
  EXPECT_FALSE(P.RemoveDevice);
  EXPECT_EQ(P.Retries, 3);
}

TEST_F(TestParametersTest, ResolvedIniPathHasRoomBeyond127Characters) {
  Start();
  // 120 characters as given, 130 once the image's directory is in front.
  const std::u16string Name = std::u16string(116, u'n') + u".ini";
  Run(u"-test=USBPortTest -IniSection=s -IniFile=" + Name);
  EXPECT_EQ(Text(Params().IniFile), u"\\EFI\\BOOT\\" + Name);
  // A name longer than its own limit is cut to 127 characters before it is resolved.
  const std::u16string Longer(200, u'm');
  Run(u"-test=USBPortTest -IniSection=s -IniFile=" + Longer);
  EXPECT_EQ(Text(Params().IniFile), u"\\EFI\\BOOT\\" + Longer.substr(0, 127));
}

TEST_F(TestParametersTest, BoardWithoutProductString) {
  UseMachine(nlohmann::json{{"smbios", {{"baseboard_product", ""}}}});
  Start();
  Run(u"-test=USBPortTest -IniFile=x.ini");
  EXPECT_EQ(Text(Params().IniSection), u"<null string>");
  EXPECT_TRUE(Saw(u"Quelmar: System ID = <null string>\r\n"));
}

TEST_F(TestParametersTest, InteractivePortTest) {
  Start();
  Run(u"-test=InteractivePortTest");
  EXPECT_EQ(Text(Params().ExecutionMode), u"Customer");
  EXPECT_EQ(Params().PortCount, 1);
  EXPECT_EQ(Params().Retries, 2);  // the test declares no -Retries
  Run(u"-test=InteractivePortTest -ExecutionMode=Field -PortCount=3");
  EXPECT_EQ(Text(Params().ExecutionMode), u"field");
  EXPECT_EQ(Params().PortCount, 3);
}

}  // namespace
