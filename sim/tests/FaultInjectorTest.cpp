/*
 * Checks FaultInjector's counting: each rule counts only the requests it matches and fires on its
 * given match number, or on every match when given 0. faultsFor returns the faults firing for one
 * request, and clear removes every rule.
 */
#include "sim/FaultInjector.h"

#include "RawLineClient.h"

#include <gtest/gtest.h>

namespace Ondara::Sim {
namespace {

using TestSupport::request;

TEST(FaultInjectorTest, RulesFireOnTheirNthMatchingRequest) {
  FaultInjector injector;
  injector.add(FaultRule::on(6, 0x413011, Fault::badCrc(), 2));  // the second match only
  injector.add(FaultRule::onAction(0x22, Fault::noReply(), 0));  // every match

  EXPECT_TRUE(injector.faultsFor(request(6, 0x413012)).empty());  // other address: not counted
  EXPECT_TRUE(injector.faultsFor(request(6, 0x413011)).empty());
  const auto fired = injector.faultsFor(request(6, 0x413011));
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].kind, Fault::Kind::badCrc);
  EXPECT_TRUE(injector.faultsFor(request(6, 0x413011)).empty());

  // The onAction rule matches on the third request argument, and with count 0 it fires on each
  // repeat.
  EXPECT_EQ(injector.faultsFor(request(10, 0x111001, 0x22)).size(), 1u);
  EXPECT_EQ(injector.faultsFor(request(10, 0x111001, 0x22)).size(), 1u);
  EXPECT_TRUE(injector.faultsFor(request(10, 0x111001, 0x21)).empty());
  EXPECT_TRUE(injector.faultsFor(request(7, 0x111001, 0x22)).empty());  // not an action request

  injector.clear();
  EXPECT_TRUE(injector.faultsFor(request(10, 0x111001, 0x22)).empty());
}

}  // namespace
}  // namespace Ondara::Sim
