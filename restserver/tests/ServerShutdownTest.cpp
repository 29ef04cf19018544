#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FakeKelvoController.h"
#include "LogCapture.h"
#include "RestTestFixture.h"
#include "RestTestServer.h"
#include "TestLatch.h"

// The service's quit closes the REST server and then releases the instrument behind the facade.
// A route call still running at that moment must keep the close from completing.
//
// The held call is let go only after the close has had time to return and has not: a close that
// went on without waiting would otherwise usually see the call end before the release anyway.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using namespace std::chrono_literals;
using ::testing::AnyOfArray;
using ::testing::ElementsAre;

struct HeldRoute {
  const char* name;
  std::string method;
  std::string path;
  std::string body;
  std::string contentType;
  /// The facade operation the request is held in.
  std::string operation;
  /// What the close may log of the calls it waits for.
  std::vector<std::wstring> waitingLines;
};

TEST(ServerShutdown, ClosingWaitsForRouteCallsInFlightBeforeTheFacadeIsReleased) {
  // Far longer than a close that does not wait takes to return after its log line, even on a
  // busy machine; a close that waits passes it whatever the machine's load.
  constexpr auto closeGivenTimeToReturn = 1s;
  const std::wstring oneCall = L"REST: Waiting for 1 request(s) in progress";
  // The listener's handler that handed the call to the server's threads leaves a moment after it
  // did: the close may meet both inside.
  const std::wstring handedOver = L"REST: Waiting for 2 request(s) in progress";
  const std::string scanBody = R"({"chamber":"B3","z_value":1,"exposure_times":{"0":100}})";
  const std::vector<HeldRoute> routes{
      // On the server's own threads for calls that wait.
      {"tilt query", "GET", "/inclinometer", "", "", "measureTilt", {oneCall, handedOver}},
      // On the listener's threads, once the body has arrived.
      {"layout", "PUT", "/set_layout", validLayoutXml(), "application/xml", "setLayout", {oneCall}},
      {"scan start", "POST", "/scan/start", scanBody, "application/json", "startScan", {oneCall}},
  };
  for (const HeldRoute& route : routes) {
    SCOPED_TRACE(route.name);
    LogCapture log;
    TestLatch latch;
    auto facade = std::make_unique<FakeKelvoController>();
    FakeKelvoController* const inner = facade.get();
    std::atomic<bool> released{false};
    std::atomic<bool> returnedBeforeRelease{false};
    facade->script([&](FakeScript& s) {
      s.onCall = [&, inner](const std::string& operation) {
        if (operation != route.operation) return;
        latch.arriveAndWait();
        returnedBeforeRelease = !released;
        // As the real facade does once the instrument has answered: it goes on with its own state.
        // Not once it is gone, which the check above has reported already.
        if (returnedBeforeRelease) {
          EXPECT_FALSE(inner->calls().empty());
        }
      };
    });
    RestTestServer server(*facade);
    const std::string target = RestTestServer::basePath() + route.path;
    auto request = std::async(
        std::launch::async, [&] { return server.sendRawRequest(route.method, target, route.body, route.contentType); });
    ASSERT_TRUE(latch.waitArrived(1));

    // The quit's order: the REST server closes, then what the facade uses goes.
    auto quit = std::async(std::launch::async, [&] {
      server.close();
      released = true;
      facade.reset();
    });
    // The close counts the calls inside as it begins, and says so before it waits for them.
    EXPECT_TRUE(log.waitFor(L"REST: Waiting for ", 20s));
    EXPECT_THAT(log.messagesStartingWith(L"REST: Waiting for "), ElementsAre(AnyOfArray(route.waitingLines)));
    // The call is still held: a close that waits for it cannot return meanwhile, and one that
    // does not wait has returned long before the time it is given here.
    EXPECT_EQ(quit.wait_for(closeGivenTimeToReturn), std::future_status::timeout)
        << "The close returned while a route call was still running";
    latch.open();
    quit.get();
    EXPECT_TRUE(returnedBeforeRelease);
    request.get();
  }
}

}  // namespace
}  // namespace Ondara::LibRestServer
