// The state machine's log lines hold error texts that may quote what a client sent (a chamber
// name in a scan's error): each stays on its record's line, while the error text itself, which
// clients are given, stays as it was.
#include "LogCapture.h"
#include "StateMachineBench.h"

#include <gtest/gtest.h>

#include <chrono>

namespace Ondara::LibKelvoController {
namespace {

using TestSupport::StateMachineBench;
using namespace std::chrono_literals;

TEST(StateMachineLogLineTest, ErrorQuotingAClientsChamberNameIsLoggedWithItsControlCharactersEscaped) {
  StateMachineBench bench;
  ASSERT_TRUE(bench.reachReady());
  TestSupport::LogCapture log;
  const std::wstring error = L"No tile to scan in chamber Q9\n2099-01-01 FORGED\x7F";
  const std::wstring logged = L"No tile to scan in chamber Q9\\n2099-01-01 FORGED\\x7f";
  ASSERT_TRUE(bench.workflow.emitError(error));
  ASSERT_TRUE(bench.waitForState(InstrumentState::Offline));
  EXPECT_TRUE(log.waitFor(L"Instrument is going offline: " + logged, 10s));
  EXPECT_TRUE(log.contains(L"State Machine error : " + logged));
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find(L'\n'), std::wstring::npos) << line.message;
  EXPECT_EQ(*bench.machine().error(), error);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
