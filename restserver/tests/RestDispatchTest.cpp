/*
 * Tests how the REST server maps a request onto a facade call and what it answers when no route
 * fits. Below the base path, a request target is percent-decoded, stripped of empty segments and
 * of its query, and cut to its first two segments. The method and that path then pick a facade
 * call, and an unrouted request gets a JSON 404 with CORS. Requests outside the base path, and
 * OPTIONS and TRACE below it, are answered by the listener itself, with no CORS header and no REST
 * log line. Facade exceptions and undecodable paths become JSON 500 replies, and the StaticPages
 * fixture builds its own server over HTML files in a fresh temporary folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OpenFiles.h"
#include "RestTestFixture.h"
#include "libutils/Text.h"

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected body of every routed 404; the status appears again inside the JSON.
const std::string notFoundBody = R"({"code":404,"message":"requested URI does not exist."})";

class RestDispatch : public RestTestFixture {};

TEST_F(RestDispatch, PathsAreDecodedAndNormalisedToTwoSegments) {
  const std::string base = RestTestServer::basePath();
  // Each target differs from plain base plus /init only in something the dispatcher must discard:
  // an empty trailing or inner segment, a percent-encoded letter, or a query string.
  const std::vector<std::pair<std::string, std::string>> reachInit{
      {"trailing slash", base + "/init/"},
      {"doubled slash", base + "//init"},
      {"percent-encoded", base + "/%69nit"},
      {"query ignored", base + "/init?x=1"},
  };
  for (const auto& [name, target] : reachInit) {
    SCOPED_TRACE(name);
    // Cleared per case so that ElementsAre sees exactly the one call made by this request.
    controller.clearCalls();
    const HttpReply reply = server.sendRawRequest("POST", target);
    EXPECT_EQ(reply.status, 200);
    // Routes that return no value answer the JSON literal null.
    EXPECT_EQ(reply.body, "null");
    EXPECT_THAT(controller.calls(), ElementsAre("startInitialization"));
  }
  controller.clearCalls();
  // A third segment is dropped, so scan/start/extra dispatches as scan/start; the body is a valid
  // scan so that the call actually reaches the facade.
  EXPECT_EQ(server
                .sendRawRequest("POST", base + "/scan/start/extra",
                                R"({"chamber":"A1","z_value":0,"exposure_times":{}})", "application/json")
                .status,
            200);
  EXPECT_THAT(controller.calls(), ElementsAre("startScan"));
}

TEST_F(RestDispatch, UnroutedRequestsAre404WithTheJsonBodyAndNeverCallTheFacade) {
  // Each pair misses every route for its own reason: an extra segment, the wrong method, an empty
  // or root path, an unknown method, a segment whose case differs, or an unknown name.
  const std::vector<std::pair<std::string, std::string>> cases{{"POST", "/init/extra"},
                                                               {"GET", "/init"},
                                                               {"GET", ""},
                                                               {"GET", "/"},
                                                               {"FOO", "/init"},
                                                               {"DELETE", "/open_tray"},
                                                               {"GET", "/a.b.html"},
                                                               {"GET", "/pages/index.html"},
                                                               {"GET", "/Scan/Image/A1"},
                                                               {"GET", "/no_such_route"},
                                                               {"PUT", "/scan/start"},
                                                               // Methods compare exactly, as sent.
                                                               {"get", "/instrument_state"},
                                                               {"Post", "/init"}};
  for (const auto& [method, path] : cases) {
    SCOPED_TRACE(method + " " + path);
    // sendRawRequest takes the full target, so the base path is prepended here, whereas the
    // fixture's send adds it itself.
    const HttpReply reply = server.sendRawRequest(method, RestTestServer::basePath() + path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, notFoundBody);
    // Routed 404s carry the wildcard CORS header, unlike the listener's 404s in the next test.
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  }
  // No case, including a method spelled in another case, may reach the controller.
  EXPECT_THAT(controller.calls(), IsEmpty());
  // contains only checks that the not-found message was logged at least once.
  EXPECT_TRUE(log.contains(L"REST: Error  : requested URI does not exist."));
  std::string upperBase = RestTestServer::basePath();
  // Passing the char through unsigned char keeps toupper defined for bytes above 127.
  for (char& c : upperBase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The base path matches without regard to case, unlike the route segments after it.
  EXPECT_EQ(server.sendRawRequest("POST", upperBase + "/init").status, 200);
}

TEST_F(RestDispatch, PathsOutsideTheBasePathAreAnswered404ByTheListenerWithoutBodyOrCors) {
  // Outside the base path nothing is routed, whatever follows it; the base compares without case.
  for (const std::string& target : {std::string("/init"), std::string("/leds"),
                                    std::string("/kelvo_controller/v2.0/leds"), std::string("/kelvo_controller/leds"),
                                    std::string("/other/v1.0/init"), "/x" + RestTestServer::basePath() + "/init"}) {
    for (const std::string method : {"GET", "POST", "OPTIONS", "TRACE"}) {
      SCOPED_TRACE(method + " " + target);
      // These targets are sent as given, without the base path that send would add.
      const HttpReply reply = server.sendRawRequest(method, target);
      EXPECT_EQ(reply.status, 404);
      // An empty body and no content-type or CORS header show that the listener answered, not the
      // dispatcher's JSON path.
      EXPECT_EQ(reply.body, "");
      EXPECT_FALSE(reply.hasHeader("access-control-allow-origin"));
      EXPECT_FALSE(reply.hasHeader("content-type"));
    }
  }
  EXPECT_THAT(controller.calls(), IsEmpty());
  // No REST log line at all: none of these requests got as far as dispatch.
  EXPECT_THAT(restLines(), IsEmpty());
}

TEST_F(RestDispatch, OptionsAndTraceBelowTheBasePathAreAnsweredByTheListenerWithoutCors) {
  // Empty, root, routed, unrouted and page-like paths are all answered the same way.
  for (const std::string path : {"", "/", "/init", "/instrument_state", "/scan/image/A1", "/index.html", "/a/b/c"}) {
    const std::string target = RestTestServer::basePath() + path;
    SCOPED_TRACE(target);
    const HttpReply options = server.sendRawRequest("OPTIONS", target);
    EXPECT_EQ(options.status, 200);
    // The listener lists the methods registered with it one by one: its one handler takes all.
    EXPECT_TRUE(options.hasHeader("allow"));
    EXPECT_EQ(options.header("allow"), "");
    EXPECT_EQ(options.body, "");
    EXPECT_FALSE(options.hasHeader("access-control-allow-origin"));

    const HttpReply trace = server.sendRawRequest("TRACE", target);
    EXPECT_EQ(trace.status, 200);
    EXPECT_EQ(trace.header("content-type"), "message/http");
    // rfind at position 0 tests that the echoed body starts with the request line, with the target
    // unchanged.
    EXPECT_EQ(trace.body.rfind("TRACE " + target + " HTTP/1.1\r\n", 0), 0u) << trace.body;
    // The echo also carries the request's own headers, among them the Host line the test client
    // sends.
    EXPECT_NE(trace.body.find("Host: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_FALSE(trace.hasHeader("access-control-allow-origin"));
  }
  EXPECT_THAT(controller.calls(), IsEmpty());
  EXPECT_THAT(restLines(), IsEmpty());
}

TEST_F(RestDispatch, AnExceptionFromTheFacadeIsLoggedAndAnswered500WithTheJsonBodyAndCors) {
  // The hook throws only for openTray, so the serial-number request afterwards still goes through.
  controller.script([](FakeScript& s) {
    s.onCall = [](const std::string& operation) {
      if (operation == "openTray") throw std::runtime_error("board gone");
    };
  });
  const HttpReply reply = server.send("POST", "/open_tray");
  EXPECT_EQ(reply.status, 500);
  // The exception's what() text becomes the JSON message.
  EXPECT_EQ(reply.body, R"({"code":500,"message":"board gone"})");
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  EXPECT_TRUE(log.contains(L"REST: Unhandled exception : board gone"));
  // The decorator's lock was released by the throw.
  EXPECT_EQ(server.send("GET", "/serial_number").status, 200);
}

TEST_F(RestDispatch, AMalformedPathIsAnswered500WithTheJsonBody) {
  // Each path decodes to bytes that are not valid UTF-8, so it cannot be turned into text for
  // routing.
  for (const std::string path : {"/%ff%fe", "/%c0%af"}) {
    SCOPED_TRACE(path);
    const HttpReply reply = server.sendRawRequest("GET", RestTestServer::basePath() + path);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"code":500,"message":"Unable to decode the request path"})");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  }
}

/// Pages in a folder of their own, removed afterwards.
class StaticPages : public ::testing::Test {
 protected:
  // unique_path replaces each % with a random hex digit, so every test gets its own folder under
  // the temp directory.
  StaticPages()
      : folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("rest-pages-%%%%%%%%")) {
    boost::filesystem::create_directories(folder);
    // Both names end in index.html, which lets the test below check substring lookup and list
    // order.
    write("index.html", "<html>index</html>");
    write("second_index.html", "<html>second</html>");
  }
  ~StaticPages() override {
    // The error_code overload keeps the destructor from throwing when removal fails.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
  }
  // Full path as a wide string, the form in which the server's page list is given.
  std::wstring page(const std::string& name) const { return (folder / name).wstring(); }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream((folder / name).string()) << text;
  }

  // Set up in the constructor, before any test builds its own RestTestServer over chosen pages
  // with controller and log.
  boost::filesystem::path folder;
  FakeKelvoController controller;
  LogCapture log;
};

TEST_F(StaticPages, PagesAreFoundBySubstringInListOrderAndServedAsHtml) {
  // gone.html is listed but never written, so any request that picks it fails to open.
  RestTestServer server(controller, {page("index.html"), page("second_index.html"), page("gone.html")});
  // A page is picked when its full path contains the requested path: /dex.html is in both index
  // paths and index.html wins by coming first, /index.html is not in second_index.html, and
  // /missing.html is in none, so it gets 404.
  const std::vector<std::tuple<std::string, int, std::string>> cases{
      {"/index.html", 200, "<html>index</html>"},
      {"/dex.html", 200, "<html>index</html>"},
      {"/second_index.html", 200, "<html>second</html>"},
      {"/missing.html", 404, ""},
  };
  for (const auto& [path, status, body] : cases) {
    SCOPED_TRACE(path);
    // Pages are served for POST as well as GET.
    for (const std::string method : {"GET", "POST"}) {
      const HttpReply reply = server.send(method, path);
      EXPECT_EQ(reply.status, status);
      EXPECT_EQ(reply.body, body);
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
      if (status == 200) {
        // The content type is checked only on success; the 404 here has an empty body.
        EXPECT_EQ(reply.header("content-type"), "text/html");
      }
    }
  }
  // Serving pages writes no REST log line and calls nothing on the facade.
  EXPECT_THAT(log.messagesStartingWith(L"REST"), IsEmpty());
  EXPECT_THAT(controller.calls(), IsEmpty());
}

// Counts this process's open descriptors by listing /proc/self/fd, so it works only where procfs
// exists; the iterator holds one descriptor of its own while counting.
std::size_t openFiles() {
  return static_cast<std::size_t>(
      std::distance(boost::filesystem::directory_iterator("/proc/self/fd"), boost::filesystem::directory_iterator()));
}

TEST_F(StaticPages, ServedPagesAreClosedAgain) {
  RestTestServer server(controller, {page("index.html")});
  ASSERT_EQ(server.send("GET", "/index.html").status, 200);
  // The baseline is taken after one request, so descriptors the server opens only once for its
  // first reply are not counted as growth.
  const std::size_t before = openFiles();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(server.send("GET", "/index.html").status, 200);
    // Closed before the reply is made: the task library's threads, where the file is read, are
    // joined only as the process exits, and a file stream released open there waits for a
    // closing that then never runs.
    EXPECT_FALSE(isOpenHere(folder / "index.html"));
  }
  // A slack of 10 allows for sockets still open, while 50 leaked page files would exceed it.
  EXPECT_LT(openFiles(), before + 10);
}

TEST_F(StaticPages, APageThatCannotBeOpenedIsAnswered500) {
  RestTestServer server(controller, {page("gone.html")});
  const HttpReply reply = server.send("GET", "/gone.html");
  EXPECT_EQ(reply.status, 500);
  // The listener's plain-text error reply, trailing space included, not the dispatcher's JSON
  // error form.
  EXPECT_EQ(reply.body, "INTERNAL ERROR ");
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace Ondara::LibRestServer
