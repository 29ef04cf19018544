/*
 * Sends each REST route through the fixture's server to a scripted fake controller and checks the
 * status, JSON body, CORS and content-type headers, the facade calls made and the REST log lines
 * written. The table test resets the fake's script and call list before every case, and it
 * compares only log lines written after its count taken before the request, so cases cannot leak
 * into each other. Further tests map every state value to its name and check that scan and layout
 * bodies reach the facade with their fields parsed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RestTestFixture.h"
#include "libutils/Text.h"

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using LibKelvoController::InstrumentState;
using LibKelvoController::LedDescription;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RestRoutes : public RestTestFixture {};

// One table row: the request, a script that sets the fake's results (empty keeps the defaults),
// the expected reply, the facade calls in order, and the REST log messages in order.
struct RouteCase {
  const char* name;
  std::string method;
  std::string path;
  std::function<void(FakeScript&)> script;
  std::string body;
  std::string contentType;
  int status;
  std::string replyBody;
  std::vector<std::string> calls;
  std::vector<std::wstring> restLines;
};

// Shared refusal text that the fake returns for calls made in the wrong state.
const std::wstring notInState = L"not in the required state";

// Builds the error side of a tl::expected, so a script can make one facade call fail with the
// given text.
tl::unexpected<std::wstring> fails(const std::wstring& text) { return tl::unexpected<std::wstring>(text); }

TEST_F(RestRoutes, EveryRouteAnswersItsValueOrItsErrorWithCorsAndLogsIt) {
  const std::string scanBody = R"({"chamber":"B3","z_value":1.5,"exposure_times":{"0":100,"3":2500}})";
  const std::vector<RouteCase> cases{
      {"init",
       "POST",
       "/init",
       {},
       "ignored body",
       "text/plain",
       200,
       "null",
       {"startInitialization"},
       {L"REST calling:/init"}},
      {"init refused",
       "POST",
       "/init",
       [](FakeScript& s) { s.initResult = fails(notInState); },
       "",
       "",
       500,
       R"({"code":500,"message":"not in the required state"})",
       {"startInitialization"},
       {L"REST: Error  : not in the required state"}},
      {"serial number",
       "GET",
       "/serial_number",
       {},
       "",
       "",
       200,
       R"({"message":"SN-0001"})",
       {"getSerialNumber"},
       {L"REST calling:/serial_number"}},
      {"serial number before initialisation",
       "GET",
       "/serial_number",
       [](FakeScript& s) { s.serialNumberResult = fails(L"Instrument not initialized."); },
       "",
       "",
       500,
       R"({"code":500,"message":"Instrument not initialized."})",
       {"getSerialNumber"},
       {L"REST: Error  : Instrument not initialized."}},
      {"open tray", "POST", "/open_tray", {}, "", "", 200, "null", {"openTray"}, {L"REST calling:/open_tray"}},
      {"open tray refused",
       "POST",
       "/open_tray",
       [](FakeScript& s) { s.openTrayResult = fails(notInState); },
       "",
       "",
       500,
       R"({"code":500,"message":"not in the required state"})",
       {"openTray"},
       {L"REST: Error  : not in the required state"}},
      {"close tray", "POST", "/close_tray", {}, "", "", 200, "null", {"closeTray"}, {L"REST calling:/close_tray"}},
      {"close tray refused",
       "POST",
       "/close_tray",
       [](FakeScript& s) { s.closeTrayResult = fails(notInState); },
       "",
       "",
       500,
       R"({"code":500,"message":"not in the required state"})",
       {"closeTray"},
       {L"REST: Error  : not in the required state"}},
      {"instrument state is polled without a log line",
       "GET",
       "/instrument_state",
       {},
       "",
       "",
       200,
       R"({"message":"Ready"})",
       {"getState"},
       {}},
      {"leds",
       "GET",
       "/leds",
       [](FakeScript& s) {
         // The expected JSON lists each object's keys as hexa, index, name and keeps the colour
         // strings exactly as given, case included.
         s.ledsResult = std::vector<LedDescription>{{0, L"Blue", L"#2F39C0"}, {3, L"Yellow", L"#f0E23A"}};
       },
       "",
       "",
       200,
       R"({"message":[{"hexa":"#2F39C0","index":0,"name":"Blue"},{"hexa":"#f0E23A","index":3,"name":"Yellow"}]})",
       {"getLeds"},
       {L"REST calling:/leds"}},
      {"chip ids in the facade's order, non-ASCII as UTF-8",
       "GET",
       "/chip_ids",
       [](FakeScript& s) {
         // An empty id stays as an empty string in its place, and the non-ASCII letter must arrive
         // as its two UTF-8 bytes.
         s.chipIdsResult = std::array<std::wstring, 4>{L"chip-1", L"", L"h\u00f6lder", L"4"};
       },
       "",
       "",
       200,
       "{\"message\":[\"chip-1\",\"\",\"h\xc3\xb6lder\",\"4\"]}",
       {"getChipIds"},
       {L"REST calling:/chip_ids"}},
      {"inclinometer in degrees by the fixed factor",
       "GET",
       "/inclinometer",
       [](FakeScript& s) {
         // Readings are multiplied by 180/pi: 1.0 becomes 57.29577951307855 and 0.0 stays 0; the
         // first value lands on roll and the second on pitch.
         s.tiltResult = LibKelvoController::InclinometerData{1.0, 0.0};
       },
       "",
       "",
       200,
       R"({"message":{"pitch":0,"roll":57.29577951307855}})",
       {"measureTilt"},
       {L"REST calling:/inclinometer"}},
      {"inclinometer time-out",
       "GET",
       "/inclinometer",
       [](FakeScript& s) { s.tiltResult = fails(L"Timeout"); },
       "",
       "",
       500,
       R"({"code":500,"message":"Timeout"})",
       {"measureTilt"},
       {L"REST: Error  : Timeout"}},
      {"set layout",
       "PUT",
       "/set_layout",
       {},
       validLayoutXml(),
       "application/xml",
       200,
       "null",
       {"setLayout"},
       {L"REST calling: setLayout with parameters", L"REST calling:/set_layout"}},
      {"set layout refused by the facade",
       "PUT",
       "/set_layout",
       [](FakeScript& s) { s.layoutResult = fails(L"layout refused"); },
       validLayoutXml(),
       "text/xml",
       500,
       R"({"code":500,"message":"layout refused"})",
       {"setLayout"},
       {L"REST calling: setLayout with parameters", L"REST: Error  : layout refused"}},
      {"set layout that does not parse",
       "PUT",
       "/set_layout",
       {},
       "<Rack Version=\"3\"/>",
       "text/plain",
       500,
       R"({"code":500,"message":"Unable to parse Rudex : Invalid RUDEX version"})",
       {},
       {L"REST: Error  : Unable to parse Rudex : Invalid RUDEX version"}},
      {"empty layout gives the XML reader's error",
       "PUT",
       "/set_layout",
       {},
       "",
       "application/xml",
       500,
       R"({"code":500,"message":"Unable to parse Rudex : Unable to parse rudex xml: <unspecified file>(1): )"
       R"(unexpected end of data"})",
       {},
       {L"REST: Error  : Unable to parse Rudex : Unable to parse rudex xml: <unspecified file>(1): unexpected end of "
        L"data"}},
      {"layout without a content type reads as empty",
       "PUT",
       "/set_layout",
       {},
       validLayoutXml(),
       "",
       500,
       R"({"code":500,"message":"Unable to parse Rudex : Unable to parse rudex xml: <unspecified file>(1): )"
       R"(unexpected end of data"})",
       {},
       {L"REST: Error  : Unable to parse Rudex : Unable to parse rudex xml: <unspecified file>(1): unexpected end of "
        L"data"}},
      {"start scan",
       "POST",
       "/scan/start",
       {},
       scanBody,
       "application/json",
       200,
       "null",
       {"startScan"},
       {L"REST calling: startScan with parameters Chamber: B3\nFocus: 1500\nCH: 0 - exposition(ms) : 100\n"
        L"CH: 3 - exposition(ms) : 2500\n",
        L"REST calling:/scan/start"}},
      {"start scan refused by the facade",
       "POST",
       "/scan/start",
       [](FakeScript& s) { s.scanResult = fails(L"Invalid channel scan requested"); },
       scanBody,
       "application/json",
       500,
       R"({"code":500,"message":"Invalid channel scan requested"})",
       {"startScan"},
       {L"REST calling: startScan with parameters Chamber: B3\nFocus: 1500\nCH: 0 - exposition(ms) : 100\n"
        L"CH: 3 - exposition(ms) : 2500\n",
        L"REST: Error  : Invalid channel scan requested"}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting to a default FakeScript first stops an earlier case's failure from staying in
    // effect.
    controller.script([&](FakeScript& s) {
      s = FakeScript{};
      if (c.script) c.script(s);
    });
    controller.clearCalls();
    // The capture is not cleared between cases, so earlier lines are skipped by their count.
    const auto logged = log.lines().size();
    const HttpReply reply = server.send(c.method, c.path, c.body, c.contentType);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.replyBody);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    // Every route answers with the JSON content type, errors included.
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(controller.calls(), c.calls);
    std::vector<std::wstring> rest;
    const auto lines = log.lines();
    for (auto line = lines.begin() + logged; line != lines.end(); ++line) {
      // rfind at position 0 is a prefix test: only messages beginning with REST are compared.
      if (line->message.rfind(L"REST", 0) == 0) {
        // Error lines as well as calls are logged at info level on the general channel.
        EXPECT_EQ(line->severity, LibUtils::Log::info);
        EXPECT_EQ(line->channel, LibUtils::Log::general);
        rest.push_back(line->message);
      }
    }
    EXPECT_EQ(rest, c.restLines);
  }
}

TEST_F(RestRoutes, StateNamesCountTheDropletWaitAsScanningAndUnknownValuesAsOffline) {
  // Values 6 and 7 share the Scanning name; 10 and -1, outside 0 to 9, fall back to Offline.
  const std::vector<std::pair<int, std::string>> cases{{0, "Offline"},     {1, "Initializing"}, {2, "Ready"},
                                                       {3, "TrayOpening"}, {4, "TrayOpen"},     {5, "TrayClosing"},
                                                       {6, "Scanning"},    {7, "Scanning"},     {8, "MeasuringTilt"},
                                                       {9, "Errored"},     {10, "Offline"},     {-1, "Offline"}};
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(value);
    // The script sets a raw enum value, out-of-range ones included.
    controller.script([&](FakeScript& s) { s.stateResult = static_cast<InstrumentState>(value); });
    const HttpReply reply = server.send("GET", "/instrument_state");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"message\":\"" + name + "\"}");
  }
  // The state route writes no REST log line, however often it is polled.
  EXPECT_THAT(restLines(), IsEmpty());
}

TEST_F(RestRoutes, ScanRequestReachesTheFacadeAsParsed) {
  ASSERT_EQ(server
                .send("POST", "/scan/start", R"({"chamber":"A1","z_value":-2.7,"exposure_times":{"5":0,"2":7}})",
                      "application/json")
                .status,
            200);
  const auto scans = controller.scans();
  ASSERT_EQ(scans.size(), 1U);
  EXPECT_EQ(scans[0].chamber, L"A1");
  // z_value is scaled by 1000 into an integer focus: -2.7 becomes -2700, as 1.5 became 1500 in the
  // log above.
  EXPECT_EQ(scans[0].focus, -2700);
  // The channel keys arrive as JSON strings and are compared as a map, so the body's order of 5
  // before 2 does not matter.
  const std::map<LibKelvoController::ChannelIndex, std::int64_t> exposures{{{2}, 7}, {{5}, 0}};
  EXPECT_EQ(scans[0].exposures, exposures);
}

TEST_F(RestRoutes, LayoutReachesTheFacadeAsParsed) {
  ASSERT_EQ(server.send("PUT", "/set_layout", validLayoutXml(), "application/xml").status, 200);
  const auto layouts = controller.layouts();
  ASSERT_EQ(layouts.size(), 1U);
  // The expected values are the ones held in the text of validLayoutXml.
  EXPECT_EQ(layouts[0].nofWellsX, 4U);
  EXPECT_EQ(layouts[0].wellDistYMm, 9.5);
  EXPECT_EQ(layouts[0].dropletMotionWaitInMinutes, 10);
}

}  // namespace
}  // namespace Ondara::LibRestServer
