#pragma once

#include <cstdint>

namespace Ondara::LibKelvoController {

/// The command numbers MCU2 understands (the address field of a frame). A register family adds an
/// index (fan, sensor or LED) to its base number.
enum class Mcu2Command : std::uint32_t {
  Status = 0x01,
  UserRole = 0x02,
  EraseFlash = 0x06,
  FanSpeed = 0x10,
  Events = 0x20,
  Temperature = 0x40,
  EepromAddress = 0x50,
  EepromData = 0x51,
  ReadBarcode = 0x100,
  ConfigureBarcodeReader = 0x101,
  Led = 0x201,
  FirmwareMajor = 0x1001,
  FirmwareMinor = 0x1002,
  FirmwarePatch = 0x1003,
  SerialNumber0 = 0x1005,
  SerialNumber1 = 0x1006,
  SerialNumber2 = 0x1007,
  SerialNumber3 = 0x1008,
};

/// The last byte of the status register.
enum class Mcu2Status : std::uint8_t {
  NotReady = 0,
  Ready = 1,
  FlashError = 2,
  BarcodeReaderError = 3,
  UnknownError = 15,
};

}  // namespace Ondara::LibKelvoController
