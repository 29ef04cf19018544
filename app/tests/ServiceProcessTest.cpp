// The KelvoController program as a process: each start-up failure ends with its exit code and
// report, and SIGINT or SIGTERM end a running service through its ordinary shutdown with exit 0,
// also in the middle of a scan on the simulated instrument.

#include "RestTestServer.h"
#include "ServiceProcess.h"
#include "SimulatedChipLayout.h"
#include "TempFolder.h"

#include <sim/SimulatedMcu1Board.h>
#include <sim/SimulatedMcu2Board.h>

#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ondara::Service {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using TestSupport::ServiceProcess;

// Generous: the program runs under the sanitizers, on a loaded machine.
constexpr auto exitDeadline = 60s;
// Only a hang should reach it: the simulated start renders the instrument's calibration pictures,
// which takes over a minute in a ThreadSanitizer build on a busy machine.
constexpr auto readyDeadline = 300s;
constexpr int startUpFailure = 255;
constexpr int exceptionFailure = 1;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Holds a TCP port on 127.0.0.1 listening, so that nobody else can listen on it.
class OccupiedPort {
 public:
  OccupiedPort() : descriptor(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    occupied = descriptor >= 0 && ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(descriptor, 1) == 0 &&
               ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    number = ntohs(address.sin_port);
  }
  ~OccupiedPort() {
    if (descriptor >= 0) ::close(descriptor);
  }
  OccupiedPort(const OccupiedPort&) = delete;
  OccupiedPort& operator=(const OccupiedPort&) = delete;

  int descriptor;
  bool occupied = false;
  unsigned short number = 0;
};

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home); }

  /// The service's environment: a profile folder of the test's own, no display (the service picks
  /// the offscreen platform itself), no simulation, and port names that lead nowhere, so that no
  /// device of this machine is ever opened.
  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"HOME", home.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"KELVO_SIMULATE", std::nullopt},
            {"KELVO_COM1", (work.path / "absent-com1").string()},
            {"KELVO_COM2", (work.path / "absent-com2").string()},
            {"LSAN_OPTIONS", std::string("suppressions=") + KELVO_LSAN_SUPPRESSIONS}};
  }

  /// Started by its bare name from the test's folder: the setting folder is "calib" there.
  std::unique_ptr<ServiceProcess> start(std::vector<std::string> arguments,
                                        std::map<std::string, std::optional<std::string>> environment) const {
    return std::make_unique<ServiceProcess>(ServiceProcess::Options{
        KELVO_CONTROLLER_PROGRAM, "KelvoController", std::move(arguments), work.path, std::move(environment)});
  }

  std::unique_ptr<ServiceProcess> startSimulated(unsigned short port) const {
    auto variables = environment();
    variables["KELVO_SIMULATE"] = "1";
    return start({"--ip", "127.0.0.1", "--port", std::to_string(port)}, variables);
  }

  std::string logs() const { return TestSupport::readPlainLogs(logFolder); }

  TestSupport::TempFolder work{true};
  fs::path home = work.path / "home";
  fs::path logFolder = home / "Ondara" / "KelvoController";
};

TEST_F(ServiceProcessTest, WithoutProfileFolderOneLineOnStandardErrorAndNoLogFolder) {
  auto variables = environment();
  variables["HOME"] = std::nullopt;
  auto service = start({"--ip", "127.0.0.1", "--port", "1"}, variables);

  ASSERT_EQ(service->waitForExit(exitDeadline), startUpFailure) << service->standardError();
  EXPECT_EQ(service->standardError(), "Failed to get environement variable HOME\n");
  EXPECT_FALSE(fs::exists(work.path / "Ondara"));
  EXPECT_FALSE(fs::exists(home / "Ondara"));
}

TEST_F(ServiceProcessTest, LoggingThatCannotBeSetUpEndsWithOneLineOnStandardError) {
  const auto notAFolder = work.path / "profile-file";
  std::ofstream(notAFolder.string()) << "a file where the profile folder should be";
  auto variables = environment();
  variables["HOME"] = notAFolder.string();
  auto service = start({"--ip", "127.0.0.1", "--port", "1"}, variables);

  ASSERT_EQ(service->waitForExit(exitDeadline), exceptionFailure) << service->standardError();
  const auto error = service->standardError();
  EXPECT_EQ(error.rfind("Failed to set up logging: ", 0), 0u) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

TEST_F(ServiceProcessTest, EachStartUpFailureEndsWithItsExitCodeAndLogLines) {
  // Boards that answer, so that a control built on them goes as quickly as on the instrument.
  auto mcu1Board = Sim::SimulatedMcu1Board::create();
  auto mcu2Board = Sim::SimulatedMcu2Board::create();
  ASSERT_TRUE(mcu1Board && mcu2Board);
  const std::string com1Path = (*mcu2Board)->devicePath();
  const std::string com2Path = (*mcu1Board)->devicePath();
  const OccupiedPort busy;
  ASSERT_TRUE(busy.occupied);

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::function<void(std::map<std::string, std::optional<std::string>>&)> prepare;
    int exitCode;
    /// In this order.
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
  };
  const auto withPorts = [&](bool mcu1Present, bool mcu2Present, bool calibPresent) {
    return [=, this](std::map<std::string, std::optional<std::string>>& variables) {
      if (mcu1Present) variables["KELVO_COM2"] = com2Path;
      if (mcu2Present) variables["KELVO_COM1"] = com1Path;
      if (calibPresent) fs::create_directories(work.path / "calib");
    };
  };
  const std::vector<std::string> ipAndPort{"--ip", "127.0.0.1", "--port", "1"};
  const std::string starting = "Starting KelvoController - 1.1.4.3";
  const auto invalidPort = [](const std::string& port) {
    return Case{"port " + port,
                {"--ip", "127.0.0.1", "--port", port},
                [](auto&) {},
                exceptionFailure,
                {"[ERROR]           | Main error : the argument ('" + port + "') for option '--port' is invalid"},
                {"Opening directory", "serial port", "REST server"}};
  };
  const Case cases[] = {
      {"no port option",
       {"--ip", "127.0.0.1"},
       withPorts(true, true, true),
       exceptionFailure,
       {"log initialized in " + logFolder.string(), starting,
        "[ERROR]           | Main error : the option '--port' is required but missing"},
       {"Opening directory", "serial port"}},
      {"undeclared option",
       {"--ip", "127.0.0.1", "--port", "1", "--verbose"},
       withPorts(true, true, true),
       exceptionFailure,
       {"Main error : unrecognised option '--verbose'"},
       {"Opening directory"}},
      {"COM2 missing",
       ipAndPort,
       withPorts(false, true, true),
       startUpFailure,
       {"[ERROR]           | Couldn't start mcu1 serial port: Failed to init the serial port COM2"},
       {"mcu2 serial port", "Opening directory"}},
      {"COM1 missing",
       ipAndPort,
       withPorts(true, false, true),
       startUpFailure,
       // The MCU1 control is deleted before the program ends: it shuts its board down.
       {"[ERROR]           | Couldn't start mcu2 serial port: Failed to init the serial port COM1",
        "mcu1      | Shutting down"},
       {"serial port COM2", "Opening directory"}},
      {"setting folder missing",
       ipAndPort,
       withPorts(true, true, false),
       startUpFailure,
       {"Opening directory calib", "[ERROR]           | No such file or directory calib"},
       {"Main error", "REST server"}},
      // A port the listener cannot take as given would be cut to 16 bits and served elsewhere.
      invalidPort("99999"),
      invalidPort("http"),
      invalidPort("0"),
      {"REST port in use",
       {"--ip", "127.0.0.1", "--port", std::to_string(busy.number)},
       [](auto& variables) { variables["KELVO_SIMULATE"] = "1"; },
       exceptionFailure,
       {"[ERROR]           | Main error : "},
       {"KelvoController is ready"}},
  };

  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home);
    fs::remove_all(work.path / "calib");
    auto variables = environment();
    row.prepare(variables);
    auto service = start(row.arguments, variables);
    // A simulated start renders the calibration pictures before it reaches the failure.
    const auto deadline = variables["KELVO_SIMULATE"].has_value() ? readyDeadline : exitDeadline;
    EXPECT_EQ(service->waitForExit(deadline), row.exitCode) << service->standardError();
    const auto logged = logs();
    std::size_t from = 0;
    for (const auto& line : row.logged) {
      const auto found = logged.find(line, from);
      EXPECT_NE(found, std::string::npos) << line << "\n" << logged;
      if (found != std::string::npos) from = found + line.size();
    }
    for (const auto& line : row.notLogged) EXPECT_FALSE(contains(logged, line)) << line << "\n" << logged;
    EXPECT_FALSE(contains(service->standardError(), "Sanitizer")) << service->standardError();
  }
}

TEST_F(ServiceProcessTest, SigintAndSigtermEndARunningServiceThroughItsShutdownWithExitZero) {
  for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    fs::remove_all(home);
    auto service = startSimulated(TestSupport::freeLocalPort());
    ASSERT_TRUE(TestSupport::waitForLogLine(logFolder, "KelvoController is ready", readyDeadline)) << logs();

    service->sendSignal(signal);
    EXPECT_EQ(service->waitForExit(exitDeadline), 0) << service->standardError();
    const auto logged = logs();
    const auto received = logged.find(std::string("Received ") + name + ", quitting");
    const auto quitting = logged.find("KelvoController is about to quit");
    const auto ended = logged.find("KelvoController has successfully shutdown");
    EXPECT_NE(received, std::string::npos) << logged;
    EXPECT_LT(received, quitting);
    EXPECT_LT(quitting, ended);
    EXPECT_NE(ended, std::string::npos) << logged;
    EXPECT_FALSE(contains(service->standardError(), "Sanitizer")) << service->standardError();
  }
}

/// A client of the service's REST API.
class RestClient {
 public:
  explicit RestClient(unsigned short port) : port(port) {}

  TestSupport::HttpReply send(const std::string& method, const std::string& path, const std::string& body = {},
                              const std::string& contentType = {}) const {
    return TestSupport::sendRequest(port, method, "/kelvo_controller/v1.0" + path, body, contentType);
  }

  std::string state() const {
    const auto reply = send("GET", "/instrument_state");
    return web::json::value::parse(reply.body).at("message").as_string();
  }

  bool waitForState(const std::string& wanted, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (state() != wanted) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

 private:
  unsigned short port;
};

// The controller's threads (the scan on the board's threads, its processing, the barcode and
// move-repetition threads) must all have ended before the drivers go: a thread left over would
// touch a released driver, which the sanitizers report, or keep the process from ending.
TEST_F(ServiceProcessTest, SigtermInTheMiddleOfAScanEndsWithExitZeroAndAnOrderlyShutdown) {
  const auto port = TestSupport::freeLocalPort();
  auto service = startSimulated(port);
  ASSERT_TRUE(TestSupport::waitForLogLine(logFolder, "KelvoController is ready", readyDeadline)) << logs();
  RestClient client(port);

  ASSERT_EQ(client.send("POST", "/init").status, 200);
  ASSERT_TRUE(client.waitForState("Ready", 60s)) << logs();
  ASSERT_EQ(client.send("POST", "/open_tray").status, 200);
  ASSERT_TRUE(client.waitForState("TrayOpen", 60s)) << logs();
  ASSERT_EQ(client.send("POST", "/close_tray").status, 200);
  ASSERT_TRUE(client.waitForState("Ready", 60s)) << logs();
  ASSERT_EQ(client.send("PUT", "/set_layout", TestSupport::simulatedChipLayoutText(), "text/plain").status, 200);
  const std::string scan = R"({"chamber": "A1", "z_value": 0.6, "exposure_times": {"0": 20, "2": 20, "4": 20}})";
  ASSERT_EQ(client.send("POST", "/scan/start", scan, "application/json").status, 200);
  // The first tile's pictures are on their way: the scan runs on the board's and the workflow's threads.
  ASSERT_TRUE(TestSupport::waitForLogLine(logFolder, "Heatsink temperature", 60s)) << logs();
  ASSERT_EQ(client.state(), "Scanning");

  service->sendSignal(SIGTERM);
  EXPECT_EQ(service->waitForExit(exitDeadline), 0) << service->standardError();
  EXPECT_EQ(service->terminatingSignal(), std::nullopt);
  const auto logged = logs();
  const auto quitting = logged.find("KelvoController is about to quit");
  const auto mcu2Released = logged.find("Bye bye MCU2");
  const auto ended = logged.find("KelvoController has successfully shutdown");
  ASSERT_NE(quitting, std::string::npos) << logged;
  EXPECT_LT(quitting, mcu2Released);
  EXPECT_LT(mcu2Released, ended);
  EXPECT_NE(ended, std::string::npos) << logged;
  EXPECT_FALSE(contains(service->standardError(), "Sanitizer")) << service->standardError();
}

}  // namespace
}  // namespace Ondara::Service
