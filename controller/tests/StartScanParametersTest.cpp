/*
 * Checks the text formatStartScanParameters builds: a chamber line and a focus line, then one line
 * per exposure in ascending channel order, with empty, zero and negative values printed as given.
 */
#include "controller/StartScanParameters.h"

#include <gtest/gtest.h>

namespace Ondara::LibKelvoController {
namespace {

TEST(StartScanParametersTest, TextHasOneLinePerFieldAndExposure) {
  struct Case {
    StartScanParameters parameters;
    std::wstring text;
  };
  // The first case lists channel 3 before channel 0, so only a sorted output matches.
  const Case cases[] = {
      {{L"B3", 1500, {{ChannelIndex{3}, 2500}, {ChannelIndex{0}, 100}}},
       L"Chamber: B3\nFocus: 1500\nCH: 0 - exposition(ms) : 100\nCH: 3 - exposition(ms) : 2500\n"},
      {{L"", 0, {}}, L"Chamber: \nFocus: 0\n"},
      {{L"A1", -20, {{ChannelIndex{2}, 0}}}, L"Chamber: A1\nFocus: -20\nCH: 2 - exposition(ms) : 0\n"},
      {{L"C2", 7, {{ChannelIndex{5}, -3}}}, L"Chamber: C2\nFocus: 7\nCH: 5 - exposition(ms) : -3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatStartScanParameters(c.parameters), c.text);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
