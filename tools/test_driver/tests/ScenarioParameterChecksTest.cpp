/*
 * Tests checkScenarioParameters, which either returns the options to use or logs exactly one fatal
 * message and returns nothing. It also checks the log lines written by checkScenarioParameters and
 * logScenarioParameters. The table test fixes the check order and the inclusive bounds. The two
 * later tests cover chamber case folding and the default exposures used when none is given.
 */
#include "test_driver/ScenarioParameterChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"

namespace {

using namespace Ondara;
using namespace Ondara::TestDriver;
using LibUtils::Log::severity_level;

// Keeps only fatal lines so other log output does not affect the comparison.
std::vector<std::wstring> fatalMessages(const TestSupport::LogCapture& log) {
  std::vector<std::wstring> messages;
  for (const auto& line : log.lines()) {
    if (line.severity == severity_level::fatal) messages.push_back(line.message);
  }
  return messages;
}

struct Case {
  const char* name;
  // An empty entry leaves that channel unset in the options.
  std::array<std::optional<std::int32_t>, 6> exposures;
  std::int32_t focus;
  std::int32_t gain;
  std::string chamber;
  /// The one fatal message, or empty when the parameters pass.
  std::wstring refusal;
};

/// The checks run in a fixed order and stop at the first failure, so each row with several faults
/// shows which one wins.
TEST(ScenarioParameterChecksTest, TheFirstFailingCheckIsReportedAlone) {
  // Expected message texts; exposure failures append the channel number counted from one, so index
  // 0 reports CH1.
  const std::optional<std::int32_t> none;
  const std::wstring ch1 = L"CHA 1 (FAM) should always be activated";
  const std::wstring exposure = L"Exposure time outside [5;3000] for CH";
  const std::wstring focus = L"Focus (z) value outside in um [-3000;3000].";
  const std::wstring gain = L"Camera gain outside [0;100].";
  const std::wstring chamber = L"Chamber Id format is not correct";
  // The rows show the order: channel 1 present, then each exposure in channel order, then focus,
  // gain and chamber. Every bound is inclusive, so 5, 3000 and ±3000 pass while 4, 3001 and ±3001
  // fail. In the first-wrong-channel row both CH3 (4) and CH5 (0) are out of range, and only CH3
  // is named.
  const std::vector<Case> cases = {
      {"only channel 2, every other value wrong too", {none, 100, none, none, none, none}, 9000, 101, "7B", ch1},
      {"lowest exposure", {5, none, none, none, none, none}, 200, 100, "A1", L""},
      {"highest exposure", {3000, none, none, none, none, none}, 200, 100, "A1", L""},
      {"below the help text's 50 ms", {20, none, none, none, none, none}, 200, 100, "A1", L""},
      {"exposure 4", {4, none, none, none, none, none}, 200, 100, "A1", exposure + L"1"},
      {"exposure 3001", {3001, none, none, none, none, none}, 200, 100, "A1", exposure + L"1"},
      {"first wrong channel", {100, none, 4, none, 0, none}, 9000, 101, "AB", exposure + L"3"},
      {"focus -3000", {100, none, none, none, none, none}, -3000, 0, "A1", L""},
      {"focus 3000", {100, none, none, none, none, none}, 3000, 0, "A1", L""},
      {"focus 3001 before gain", {100, none, none, none, none, none}, 3001, 101, "AB", focus},
      {"focus -3001", {100, none, none, none, none, none}, -3001, 0, "A1", focus},
      {"gain 101 before chamber", {100, none, none, none, none, none}, 0, 101, "AB", gain},
      {"negative gain", {100, none, none, none, none, none}, 0, -1, "A1", gain},
      {"two letters", {100, none, none, none, none, none}, 0, 0, "AB", chamber},
      {"three characters", {100, none, none, none, none, none}, 0, 0, "A10", chamber},
      {"digit first", {100, none, none, none, none, none}, 0, 0, "7B", chamber},
      {"empty chamber", {100, none, none, none, none, none}, 0, 0, "", chamber},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ControllerTestOptions options;
    for (std::size_t channel = 0; channel < 6; ++channel) {
      if (testCase.exposures[channel]) options.exposures[channel] = *testCase.exposures[channel];
    }
    options.focus = testCase.focus;
    options.gain = testCase.gain;
    options.chamber = testCase.chamber;
    // A new capture per row keeps each row's fatal messages apart.
    TestSupport::LogCapture log;
    const auto checked = checkScenarioParameters(options);
    // A result is returned exactly when no refusal is expected.
    EXPECT_EQ(checked.has_value(), testCase.refusal.empty());
    const auto expected = testCase.refusal.empty() ? std::vector<std::wstring>{} : std::vector{testCase.refusal};
    EXPECT_EQ(fatalMessages(log), expected);
  }
}

TEST(ScenarioParameterChecksTest, AChamberInLowerCaseIsUsedInUpperCase) {
  ControllerTestOptions options;
  options.exposures[0] = 100;
  options.chamber = "b7";
  const auto checked = checkScenarioParameters(options);
  ASSERT_TRUE(checked);
  // A lower-case letter passes the chamber check and is returned upper-cased.
  EXPECT_EQ(checked->chamber, "B7");
  // The capture starts after the check, so only logScenarioParameters' lines are compared; boost
  // is logged as 0, and only set channels appear.
  TestSupport::LogCapture log;
  logScenarioParameters(*checked);
  EXPECT_EQ(
      log.messages(LibUtils::Log::general),
      (std::vector<std::wstring>{L"Starting tests with following parameters:", L"\t -Chamber: B7", L"\t -Focus: 0",
                                 L"\t -Camera gain: 0", L"\t -Camera boost: 0", L"\t -Exposure CH1 : 100"}));
}

TEST(ScenarioParameterChecksTest, WithoutAnyExposureTheDefaultsAreUsedAndLogged) {
  ControllerTestOptions options;
  options.chamber = "A1";
  TestSupport::LogCapture log;
  const auto checked = checkScenarioParameters(options);
  ASSERT_TRUE(checked);
  // Without any exposure every channel gets its own default, from CH1 250 through CH6 1000, each
  // logged after the notice line.
  const std::array<std::int32_t, 6> defaults = {250, 350, 500, 400, 350, 1000};
  for (std::size_t channel = 0; channel < 6; ++channel) {
    // hasValue is checked first so value() is read only when set.
    ASSERT_TRUE(checked->exposures[channel].hasValue());
    EXPECT_EQ(checked->exposures[channel].value(), defaults[channel]);
  }
  EXPECT_EQ(log.messages(LibUtils::Log::general),
            (std::vector<std::wstring>{L"No channel expo specified, using a default configuration", L"CH1_expo: 250",
                                       L"CH2_expo: 350", L"CH3_expo: 500", L"CH4_expo: 400", L"CH5_expo: 350",
                                       L"CH6_expo: 1000"}));
}

}  // namespace
