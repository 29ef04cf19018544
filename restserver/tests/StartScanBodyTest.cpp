/*
 * Tests how a POST to /scan/start turns a JSON body either into the scan parameters the fake
 * facade receives or into the error text the client gets back. Each case goes through the
 * fixture's post helper. It clears the facade's record, sends the body through the test server,
 * and returns either the single recorded scan or the reply body. The cases cover the focus taken
 * from z_value, the rules for exposures and channel names, and malformed bodies. They also cover
 * chamber names that are refused or escaped, and how long request texts are cut in the REST log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RestTestFixture.h"

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using LibKelvoController::ChannelIndex;

class StartScanBody : public RestTestFixture {
 protected:
  /// The scan request the facade received for the body, or the error the client was given.
  tl::expected<LibKelvoController::StartScanParameters, std::string> post(
      const std::string& body, const std::string& contentType = "application/json") {
    // Clearing first means scans() holds only what this one request produced, not scans left over
    // from an earlier case.
    controller.clearCalls();
    const HttpReply reply = server.send("POST", "/scan/start", body, contentType);
    const auto scans = controller.scans();
    // Success needs both a 200 reply and exactly one recorded scan. Any other outcome must have
    // left the facade with no scan at all, and the reply body then stands as the error.
    if (reply.status == 200 && scans.size() == 1) return scans[0];
    EXPECT_TRUE(scans.empty());
    return tl::make_unexpected(reply.body);
  }

  // Splices the z_value token into the body unquoted, so the parser sees it exactly as written,
  // e.g. withFocus("1e300") sends the number 1e300.
  static std::string withFocus(const std::string& zValue) {
    return R"({"chamber":"B3","z_value":)" + zValue + R"(,"exposure_times":{"0":100}})";
  }
  // Uses z_value 1, which the log tests expect to appear as Focus: 1000.
  static std::string withExposures(const std::string& exposures) {
    return R"({"chamber":"B3","z_value":1,"exposure_times":)" + exposures + "}";
  }
  // Builds the refusal reply: code 500 with the message inserted verbatim, with no JSON escaping
  // applied to it.
  static std::string error(const std::string& message) { return R"({"code":500,"message":")" + message + "\"}"; }
};

// Failures met while reading fields start with this text. A body that is not a JSON object gets
// "Unable to parse parameters" without it.
const std::string prefix = "Unable to parse start_scan parameters : ";

TEST_F(StartScanBody, FocusIsMillimetresTimesThousandTruncatedAndOutOfRangeIsRefused) {
  // Focus is z_value times 1000, cut toward zero: -2.7 gives -2700, and -0.0009 gives 0, not -1.
  // 1.001 gives 1000 because the double nearest 1.001 lies just below it. The accepted range is
  // int32 exactly: 2147483.647 passes and 2147483.648 is refused.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases{
      {"1.5", 1500},
      {"0.0009", 0},
      {"-2.7", -2700},
      {"2", 2000},
      {"1.001", 1000},
      {"-0.0009", 0},
      {"2147483.647", 2147483647},
      {"-2147483.648", -2147483648LL},
      {"2147483.648", {}},
      {"-2147483.649", {}},
      {"1e300", {}},
      {"-1e300", {}},
      {"1e400", {}},
      {"4294967.296", {}},
  };
  for (const auto& [zValue, focus] : cases) {
    SCOPED_TRACE(zValue);
    const auto result = post(withFocus(zValue));
    if (focus) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->focus, *focus);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), error(prefix + "z_value out of range"));
    }
  }
}

TEST_F(StartScanBody, ExposuresAreWholeNumbersUpToInt32MaxAndNothingIsTruncatedOrWrapped) {
  // A whole number written as a decimal (5.0, 1e3) is that number exactly; only a value that is no
  // whole number in range is refused.
  const std::string refused = error(prefix + "Unknown exception");
  // Only the value under channel "2" varies. Values above INT32_MAX, such as 2147483648 or
  // 4294967346, are refused rather than wrapped. 2147483647.0 counts as 2147483647, but 5.000001
  // does not count as 5.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"0", 0},
      {"100", 100},
      {"2147483647", 2147483647},
      {"2147483648", {}},
      {"4294967346", {}},
      {"-5", {}},
      {"-1", {}},
      {"12.7", {}},
      {"5.0", 5},
      {"1.0", 1},
      {"1e3", 1000},
      {"0.0", 0},
      {"2147483647.0", 2147483647},
      {"2147483648.0", {}},
      {"-5.0", {}},
      {"5.000001", {}},
      {"1e300", {}},
      {"18446744073709551615", {}},
      {"-9223372036854775808", {}},
  };
  for (const auto& [exposure, value] : cases) {
    SCOPED_TRACE(exposure);
    const auto result = post(withExposures(R"({"2":)" + exposure + "}"));
    if (value) {
      ASSERT_TRUE(result.has_value()) << result.error();
      const std::map<ChannelIndex, std::int64_t> expected{{ChannelIndex{2}, *value}};
      EXPECT_EQ(result->exposures, expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), refused);
    }
  }
}

TEST_F(StartScanBody, ChannelNamesReadAsDecimalNumbers) {
  // Channel names are read as unsigned decimals: a leading space, a plus sign and trailing letters
  // are tolerated, and "-1" wraps to 18446744073709551615. Names that read as the same number
  // collapse into one entry.
  const std::vector<std::pair<std::string, std::map<ChannelIndex, std::int64_t>>> cases{
      // The library yields members in name order ("03" before "3"): the later one wins.
      {R"({"3":1,"03":2})", {{ChannelIndex{3}, 1}}},
      {R"({"04":1,"4":2})", {{ChannelIndex{4}, 2}}},
      {R"({" 4":1})", {{ChannelIndex{4}, 1}}},
      {R"({"+1":1})", {{ChannelIndex{1}, 1}}},
      {R"({"2abc":1})", {{ChannelIndex{2}, 1}}},
      {R"({"-1":1})", {{ChannelIndex{18446744073709551615ULL}, 1}}},
      {R"({})", {}},
  };
  for (const auto& [exposures, expected] : cases) {
    SCOPED_TRACE(exposures);
    const auto result = post(withExposures(exposures));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->exposures, expected);
  }
}

TEST_F(StartScanBody, MalformedBodiesGiveTheParseErrors) {
  // Each row holds a trace name, the body, its content type and the exact reply expected. The last
  // row sends valid JSON under a non-textual type, so it fails at extraction rather than at
  // parsing.
  const std::vector<std::tuple<const char*, std::string, std::string, std::string>> cases{
      {"empty body", "", "application/json", error("Unable to parse parameters")},
      {"array", "[1,2]", "application/json", error("Unable to parse parameters")},
      {"number", "42", "application/json", error("Unable to parse parameters")},
      {"missing z_value", R"({"chamber":"B3","exposure_times":{}})", "application/json",
       error(prefix + "Key not found")},
      {"chamber a number", R"({"chamber":3,"z_value":1,"exposure_times":{}})", "application/json",
       error(prefix + "not a string")},
      {"z_value a string", R"({"chamber":"B3","z_value":"1","exposure_times":{}})", "application/json",
       error(prefix + "not a number")},
      {"exposure_times an array", R"({"chamber":"B3","z_value":1,"exposure_times":[]})", "application/json",
       error(prefix + "not an object")},
      {"exposure a string", withExposures(R"({"1":"5"})"), "application/json", error(prefix + "not a number")},
      {"channel name without digits", withExposures(R"({"x":5})"), "application/json",
       error(prefix + "invalid stoull argument")},
      {"channel name beyond 64 bits", withExposures(R"({"18446744073709551616":5})"), "application/json",
       error(prefix + "stoull argument out of range")},
      {"not JSON as a text type", withFocus("1"), "image/png",
       error(prefix + "Incorrect Content-Type: must be textual to extract_string, JSON to extract_json.")},
  };
  for (const auto& [name, body, contentType, expected] : cases) {
    SCOPED_TRACE(name);
    const auto result = post(body, contentType);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected);
  }
}

TEST_F(StartScanBody, NameThatIsNoChamberIsRefusedBeforeItIsLoggedOrEchoed) {
  // 3000 characters is far beyond the two a chamber ID has, so the refusal shows only the first 16
  // of them plus the length.
  const std::string name(3000, 'x');
  const auto result = post(R"({"chamber":")" + name + R"(","z_value":1,"exposure_times":{"0":100}})");
  ASSERT_FALSE(result.has_value());
  const std::string refusal = "Can not convert chamber position from ID : " + std::string(16, 'x') +
                              "... (3000 characters): a chamber ID is one row letter and one column digit";
  EXPECT_EQ(result.error(), error(refusal));
  // No facade call, and the only REST log line is the error, so no startScan line ever carried the
  // long raw name.
  EXPECT_TRUE(controller.calls().empty());
  EXPECT_EQ(restLines(), std::vector<std::wstring>{L"REST: Error  : " + std::wstring(refusal.begin(), refusal.end())});
  // A short name keeps the whole text clients have always been given.
  EXPECT_EQ(post(R"({"chamber":"B","z_value":1,"exposure_times":{}})").error(),
            error("Can not convert chamber position from ID : B: a chamber ID is one row letter and one column digit"));
}

TEST_F(StartScanBody, LoggedRequestTextsAreCutToABoundedLength) {
  std::string exposures;
  // 100 channels make the startScan log line long enough to be cut. Channel 0 comes first, so the
  // uncut start of the line still shows its entry.
  for (int channel = 0; channel < 100; ++channel) {
    exposures += std::string(channel == 0 ? "" : ",") + "\"" + std::to_string(channel) + "\":1";
  }
  ASSERT_TRUE(post(withExposures("{" + exposures + "}")).has_value());
  const std::wstring longError(3000, L'e');
  // A 3000-character facade error on the image request: the client receives it whole, while its
  // log line is cut.
  controller.script([&](FakeScript& s) { s.imagesResult = tl::unexpected<std::wstring>(longError); });
  const HttpReply image = server.send("GET", "/scan/image/B3?channel_id=0");
  EXPECT_EQ(image.body, error(std::string(longError.begin(), longError.end())));

  const auto lines = restLines();
  // The first of the three lines is the startScan call and the last is the image error.
  ASSERT_EQ(lines.size(), 3U);
  const std::wstring scanLine =
      L"REST calling: startScan with parameters Chamber: B3\nFocus: 1000\nCH: 0 - exposition(ms) : 1\n";
  EXPECT_EQ(lines[0].rfind(scanLine, 0), 0U);
  // 1100 characters bounds every line, both the cut request text and the cut error.
  for (const auto& line : lines) EXPECT_LE(line.size(), 1100U);
  EXPECT_NE(lines[0].find(L"... ("), std::wstring::npos);
  EXPECT_EQ(lines[2].rfind(L"REST: Error  : eeee", 0), 0U);
  EXPECT_NE(lines[2].find(L"... (3000 characters)"), std::wstring::npos);
}

// A name that passes for a chamber (a letter-like first character and a digit) may still hold a
// control character; the scan request's log line showed it raw.
TEST_F(StartScanBody, ControlCharacterInAChamberNameIsEscapedInTheLogLineOnly) {
  struct Case {
    std::string sent;
    std::wstring chamber;
    std::wstring logged;
  };
  // Each row holds the JSON escape sent, the wide chamber the facade must receive, and the escaped
  // form expected in the log. Each name passes as a chamber, a non-digit followed by a digit, so
  // it reaches the facade unchanged.
  const std::vector<Case> cases{
      {"\\u007f1",
       L"\x7f"
       L"1",
       L"\\x7f1"},
      {"\\u00851",
       L"\x85"
       L"1",
       L"\\x851"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.sent);
    // Counting the lines first picks out the line this request adds, whatever earlier rows logged.
    const std::size_t before = restLines().size();
    const auto result = post(R"({"chamber":")" + row.sent + R"(","z_value":1,"exposure_times":{"0":100}})");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->chamber, row.chamber);
    EXPECT_EQ(restLines().at(before), L"REST calling: startScan with parameters Chamber: " + row.logged +
                                          L"\nFocus: 1000\nCH: 0 - exposition(ms) : 100\n");
  }
}

TEST_F(StartScanBody, ChamberNamesCrossAsUtf8) {
  // The chamber is sent as raw UTF-8 bytes; the expectation shows them arriving as one wide
  // character followed by 1.
  const auto result = post(
      "{\"chamber\":\"\xc3\x84"
      "1\",\"z_value\":0,\"exposure_times\":{}}");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->chamber, L"\u00c41");
}

}  // namespace
}  // namespace Ondara::LibRestServer
