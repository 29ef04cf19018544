/*
 * Checks the fake MCU2 board. Emit helpers deliver signals on a thread other than the test's, and
 * a slot there may call back into the board, which records the call. Files put into the fake can
 * be read back, while a missing file gives an error text. A queued readBarcode result is returned
 * before the fallback barcode.
 */
#include "FakeMcu2Control.h"

#include <gtest/gtest.h>

#include <thread>

namespace Ondara::TestSupport {
namespace {

using namespace LibKelvoController;

TEST(FakeMcu2ControlTest, SignalsComeOnAnotherThreadWhoseSlotsMayCallTheBoard) {
  FakeMcu2Control mcu2;
  std::thread::id slotThread;
  mcu2.hatchOpened.connect([&] {
    slotThread = std::this_thread::get_id();
    EXPECT_TRUE(mcu2.setLed(LedCommand{2, 0xBB}).has_value());
  });
  std::vector<VoltageAlert> alerts;
  mcu2.voltageAlert.connect([&](VoltageAlert alert) { alerts.push_back(alert); });

  // Each emit returns only after its slots have run, since their effects are checked right
  // afterwards.
  ASSERT_TRUE(mcu2.emitHatchOpened());
  ASSERT_TRUE(mcu2.emitVoltageAlert(VoltageAlert::Plm5VAlert));
  EXPECT_NE(slotThread, std::this_thread::get_id());
  ASSERT_EQ(mcu2.setLedCalls().size(), 1u);
  EXPECT_EQ(mcu2.setLedCalls()[0].value, 0xBB);
  EXPECT_EQ(alerts, std::vector<VoltageAlert>{VoltageAlert::Plm5VAlert});
}

TEST(FakeMcu2ControlTest, FilesAndScriptedResults) {
  FakeMcu2Control mcu2;
  mcu2.putFile("Config.xml", {1, 2, 3});
  EXPECT_EQ(*mcu2.readFile("Config.xml"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(mcu2.readFile("Calib.xml").error(), L"Unable to open file on disk : Calib.xml does not exist");

  mcu2.script.readBarcode.push(tl::make_unexpected(std::wstring(L"No barcode detected by barcode scanner")));
  EXPECT_EQ(mcu2.readBarcode().error(), L"No barcode detected by barcode scanner");
  EXPECT_EQ(*mcu2.readBarcode(), L"BARCODE");
  EXPECT_EQ(mcu2.calls.count("readBarcode"), 2u);
}

}  // namespace
}  // namespace Ondara::TestSupport
