// What clients send reaches the service's log only as text of one line: a chamber name with a line
// feed wrote a forged record into the plain log, and NUL bytes from requests made it binary to grep.
// The replies keep the texts clients have always been given.
#include "LogDecipher.h"
#include "RestTestServer.h"
#include "SimulatedInstrumentBench.h"
#include "TempFolder.h"

#include <libutils/Log.h>
#include <libutils/Text.h>

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
namespace fs = boost::filesystem;
namespace Log = LibUtils::Log;

class ClientTextInLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LibUtils::toString(bench.startError()), "");
    Log::init(logFolder.path, L"kelvo_controller");
    server = std::make_unique<RestTestServer>(bench.controller());
  }
  void TearDown() override {
    server.reset();
    Log::shutdown();
  }

  /// The plain log, whole; logging is shut down first so that everything has been written.
  std::string plainLog() {
    Log::shutdown();
    std::string text;
    for (const auto& entry : fs::directory_iterator(logFolder.path / "logs"))
      text += LibUtils::TestSupport::readFile(entry.path());
    return text;
  }

  /// The "message" of a JSON error reply, as wide text.
  static std::wstring replyMessage(const HttpReply& reply) {
    return LibUtils::toWString(web::json::value::parse(reply.body).at("message").as_string());
  }

  TempFolder logFolder{true};
  SimulatedInstrumentBench bench;
  std::unique_ptr<RestTestServer> server;
};

TEST_F(ClientTextInLogTest, ControlCharactersFromClientsAreEscapedInTheLogAndKeptInTheReplies) {
  ASSERT_EQ(server->send("POST", "/init").status, 200);
  ASSERT_TRUE(bench.waitForState(LibKelvoController::InstrumentState::Ready))
      << LibUtils::toString(bench.controller().error().value_or(L""));

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    std::wstring replied;
    std::wstring logged;
  };
  const std::vector<Case> cases{
      {"chamber name with a line feed", "POST", "/scan/start",
       R"({"chamber": "Q9\n2099-01-01 FORGED", "z_value": 1.0, "exposure_times": {"0": 5}})",
       L"Can not convert chamber position from ID : Q9\n2099-01-01 FO... (20 characters): a chamber ID is one row "
       L"letter and one column digit",
       L"REST: Error  : Can not convert chamber position from ID : Q9\\n2099-01-01 FO... (20 characters): a "
       L"chamber ID is one row letter and one column digit"},
      {"image chamber with a line feed", "GET", "/scan/image/Q9%0A2099-01-01%20FORGED?channel_id=0", "",
       L"Unable to find images for chamber Q9\n2099-01-01 FORGED",
       L"REST: Error  : Unable to find images for chamber Q9\\n2099-01-01 FORGED"},
      {"image chamber with a NUL and a carriage return", "GET", "/scan/image/A%00%0D1?channel_id=0", "",
       L"Unable to find images for chamber A" + std::wstring(1, L'\0') + L"\r1",
       L"REST: Error  : Unable to find images for chamber A\\x00\\r1"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const HttpReply reply = server->send(row.method, row.path, row.body, row.body.empty() ? "" : "application/json");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(replyMessage(reply), row.replied);
  }

  const std::string log = plainLog();
  EXPECT_EQ(log.find('\0'), std::string::npos) << "a NUL byte in the plain log";
  // Every line of the plain log is the start of a record of its own.
  const std::regex recordStart(R"(\d{4}-\d{2}-\d{2}, \d{2}:\d{2}:\d{2}\.\d{6} .*)");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, recordStart)) << "a line that is no record: " << line;
  }
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(log.find(LibUtils::toString(row.logged) + "\n"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace Ondara::LibRestServer
