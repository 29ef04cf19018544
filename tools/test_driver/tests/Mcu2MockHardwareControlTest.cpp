/*
 * Pins the behaviour of Mcu2MockHardwareControl. Each request returns either one fixed error text
 * or the success text, and the identity and temperature readings stay the same on every call.
 * Connecting to its signals, calling it and destroying it neither fires a signal nor writes a log
 * line. Results are compared by their text through errorOf.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ExpectedText.h"
#include "LogCapture.h"
#include "test_driver/Mcu2MockHardwareControl.h"

namespace Ondara::LibKelvoController {
namespace {

using TestSupport::errorOf;
using TestSupport::succeededText;

TEST(Mcu2MockHardwareControlTest, AnswersEveryRequestWithItsFixedResult) {
  Mcu2MockHardwareControl mock;
  const std::wstring noReader = L"No barcode reader in Mock";
  // Each row pairs the operation's name with its actual and expected text, so all requests run as
  // the table is built, in row order.
  const struct {
    const char* operation;
    std::wstring result;
    std::wstring expected;
  } rows[] = {
      {"init", errorOf(mock.init()), succeededText},
      {"getStatus", errorOf(mock.getStatus()), succeededText},
      {"readBarcode", errorOf(mock.readBarcode()), noReader},
      {"configureBarcodeScanner", errorOf(mock.configureBarcodeScanner("\x16M\r")), noReader},
      {"setUserRole", errorOf(mock.setUserRole()), succeededText},
      {"setLed", errorOf(mock.setLed({2, 0xFF})), succeededText},
      {"writeEeprom", errorOf(mock.writeEeprom(-1, {1, 2, 3})), succeededText},
      {"readEeprom", errorOf(mock.readEeprom(0, 4)), L"No EEPROM to read here"},
      {"setFanSpeed above 100", errorOf(mock.setFanSpeed(150, 1)), succeededText},
      {"readFanSpeed", errorOf(mock.readFanSpeed(0)), L"No fan on the mock"},
      {"eraseFlash", errorOf(mock.eraseFlash()), L"No flash to format on the mock"},
  };
  // Streaming the operation name makes a failing row name itself in the report.
  for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.operation;
}

TEST(Mcu2MockHardwareControlTest, IdentifiesItselfAndReadsRoomTemperatureOnEveryCall) {
  Mcu2MockHardwareControl mock;
  // Two rounds show that repeated calls return the same values, not an answer given only on the
  // first call.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(mock.getFirmwareVersion(), std::wstring(L"1.2.3"));
    EXPECT_EQ(mock.getSerialNumber(), std::wstring(L"123456789"));
    const auto temperatures = mock.readTemperatures();
    ASSERT_EQ(temperatures.size(), 4U);
    for (const auto& reading : temperatures) {
      ASSERT_TRUE(reading);
      EXPECT_EQ(*reading, 20.0F);
    }
  }
}

TEST(Mcu2MockHardwareControlTest, NeverEmitsASignalNorLogsEvenWhenDestroyed) {
  TestSupport::LogCapture log;
  int emissions = 0;
  {
    // Held in a unique_ptr so reset below destroys the mock while the connected slots and the log
    // capture are still alive and watching.
    auto mock = std::make_unique<Mcu2MockHardwareControl>();
    mock->ejectPressed.connect([&] { ++emissions; });
    mock->hatchOpened.connect([&] { ++emissions; });
    mock->monitorError.connect([&](const std::wstring&) { ++emissions; });
    mock->voltageAlert.connect([&](VoltageAlert) { ++emissions; });
    mock->housingTemperatureAlert.connect([&](const std::wstring&) { ++emissions; });
    (void)mock->init();
    (void)mock->getStatus();
    (void)mock->readTemperatures();
    (void)mock->readBarcode();
    mock.reset();
  }
  EXPECT_EQ(emissions, 0);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace Ondara::LibKelvoController
