#include "sim/FaultInjector.h"

#include <gtest/gtest.h>

namespace Ondara::Sim {
namespace {

BoardFrame frame(std::uint8_t functionCode, std::uint32_t address, std::uint32_t value = 0) {
  BoardFrame request;
  request.functionCode = functionCode;
  request.address = address;
  request.value = value;
  return request;
}

TEST(FaultInjectorTest, RulesFireOnTheirNthMatchingRequest) {
  FaultInjector injector;
  FaultRule second;
  second.match.functionCode = 6;
  second.match.address = 0x413011;
  second.occurrence = 2;
  second.fault = Fault::badCrc();
  injector.add(second);
  FaultRule everyScan;
  everyScan.match.actionId = 0x22;
  everyScan.occurrence = 0;
  everyScan.fault = Fault::noReply();
  injector.add(everyScan);

  EXPECT_TRUE(injector.faultsFor(frame(6, 0x413012)).empty());  // other address: not counted
  EXPECT_TRUE(injector.faultsFor(frame(6, 0x413011)).empty());
  const auto fired = injector.faultsFor(frame(6, 0x413011));
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].kind, Fault::Kind::badCrc);
  EXPECT_TRUE(injector.faultsFor(frame(6, 0x413011)).empty());

  EXPECT_EQ(injector.faultsFor(frame(10, 0x111001, 0x22)).size(), 1u);
  EXPECT_EQ(injector.faultsFor(frame(10, 0x111001, 0x22)).size(), 1u);
  EXPECT_TRUE(injector.faultsFor(frame(10, 0x111001, 0x21)).empty());
  EXPECT_TRUE(injector.faultsFor(frame(7, 0x111001, 0x22)).empty());  // not an action request

  injector.clear();
  EXPECT_TRUE(injector.faultsFor(frame(10, 0x111001, 0x22)).empty());
}

}  // namespace
}  // namespace Ondara::Sim
