#pragma once

#include <hal/McuFunctionCode.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Ondara::Sim {

/// Which requests a fault applies to; every given field must match.
struct FrameMatch {
  std::optional<std::uint8_t> functionCode;
  std::optional<std::uint32_t> address;
  /// The action id of an execute-action request (function code 10, low byte of the value).
  std::optional<std::uint8_t> actionId;
};

/// What goes wrong with the reply to a matching request.
struct Fault {
  enum class Kind {
    noReply,            // the request is never answered
    badCrc,             // the reply's CRC bytes are wrong
    wrongFunctionCode,  // the reply carries `code` as function code (valid CRC)
    replyCode,          // the reply carries `code` as reply code and `value` as value (valid CRC);
                        // a ComError (15) is followed by its second frame unless `secondFrame` is off
    strayBytes,         // `bytes` go out just before the reply
    splitReply,         // the reply goes out in two parts, `gap` apart, split after `splitAt` bytes
    delayReply,         // the reply goes out `gap` later
    unsolicitedBytes,   // `bytes` follow the reply, `gap` after it
    silence,            // from this request on the board answers nothing
    closeLine,          // the board hangs the line up on this request
  };

  Kind kind = Kind::noReply;
  std::uint8_t code = 0;
  std::uint32_t value = 0;
  std::vector<std::uint8_t> bytes;
  std::size_t splitAt = 5;
  std::chrono::milliseconds gap{0};
  bool secondFrame = true;

  static Fault noReply() { return of(Kind::noReply); }
  static Fault badCrc() { return of(Kind::badCrc); }
  static Fault wrongFunctionCode(std::uint8_t functionCode) {
    Fault fault = of(Kind::wrongFunctionCode);
    fault.code = functionCode;
    return fault;
  }
  static Fault reply(std::uint8_t replyCode, std::uint32_t value = 0, bool secondFrame = true) {
    Fault fault = of(Kind::replyCode);
    fault.code = replyCode;
    fault.value = value;
    fault.secondFrame = secondFrame;
    return fault;
  }
  static Fault stray(std::vector<std::uint8_t> bytes) {
    Fault fault = of(Kind::strayBytes);
    fault.bytes = std::move(bytes);
    return fault;
  }
  static Fault split(std::size_t splitAt, std::chrono::milliseconds gap) {
    Fault fault = of(Kind::splitReply);
    fault.splitAt = splitAt;
    fault.gap = gap;
    return fault;
  }
  static Fault delay(std::chrono::milliseconds gap) {
    Fault fault = of(Kind::delayReply);
    fault.gap = gap;
    return fault;
  }
  static Fault unsolicited(std::vector<std::uint8_t> bytes, std::chrono::milliseconds gap) {
    Fault fault = of(Kind::unsolicitedBytes);
    fault.bytes = std::move(bytes);
    fault.gap = gap;
    return fault;
  }
  static Fault silence() { return of(Kind::silence); }
  static Fault closeLine() { return of(Kind::closeLine); }

 private:
  static Fault of(Kind kind) {
    Fault fault;
    fault.kind = kind;
    return fault;
  }
};

/// A fault for the n-th request (counted from 1) that matches, or for every matching request when
/// occurrence is 0.
struct FaultRule {
  FrameMatch match;
  unsigned occurrence = 1;
  Fault fault;

  /// A fault for requests of this function code to this address (object or command number).
  static FaultRule on(std::uint8_t functionCode, std::uint32_t address, Fault fault, unsigned occurrence = 1) {
    FaultRule rule;
    rule.match.functionCode = functionCode;
    rule.match.address = address;
    rule.occurrence = occurrence;
    rule.fault = std::move(fault);
    return rule;
  }
  /// The same with the function code as the drivers name it.
  static FaultRule on(LibKelvoController::McuFunctionCode functionCode, std::uint32_t address, Fault fault,
                      unsigned occurrence = 1) {
    return on(LibKelvoController::functionCodeNumber(functionCode), address, std::move(fault), occurrence);
  }
  /// A fault for execute-action requests of this action.
  static FaultRule onAction(std::uint8_t actionId, Fault fault, unsigned occurrence = 1) {
    FaultRule rule;
    rule.match.actionId = actionId;
    rule.occurrence = occurrence;
    rule.fault = std::move(fault);
    return rule;
  }
};

}  // namespace Ondara::Sim
