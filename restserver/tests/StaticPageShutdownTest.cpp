#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "FakeKelvoController.h"
#include "HeldTaskScheduler.h"
#include "LogCapture.h"
#include "OpenFiles.h"
#include "RestTestServer.h"

// A static page is opened, read and closed on the task library's threads, which are joined only as
// the process exits. A page file still open when they stop is closed by a task that never runs,
// and whichever thread releases it then waits for that closing for good: the process never ends.
// The server's close therefore waits until every page it began serving is closed again.
//
// A program of its own: the task library takes the scheduler that holds its tasks once per process.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;

/// The program's tasks, held while a test says so; made before any task is.
HeldTaskScheduler& heldTasks() {
  static HeldTaskScheduler tasks;
  return tasks;
}

class StaticPageShutdown : public ::testing::Test {
 protected:
  StaticPageShutdown()
      : tasks(heldTasks()),
        folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("rest-pages-%%%%%%%%")) {
    boost::filesystem::create_directories(folder);
    std::ofstream((folder / "index.html").string()) << "<html>index</html>";
  }
  ~StaticPageShutdown() override {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
  }

  HeldTaskScheduler& tasks;
  boost::filesystem::path folder;
  FakeKelvoController controller;
};

TEST_F(StaticPageShutdown, ClosingWaitsUntilAPageBeingServedIsClosed) {
  struct HeldStep {
    const char* name;
    /// The page's tasks that run before the rest are held.
    std::size_t passing;
  };
  const HeldStep steps[]{{"its opening", 0}, {"what follows its opening: the page is open", 1}};
  for (const HeldStep& step : steps) {
    SCOPED_TRACE(step.name);
    LogCapture log;
    RestTestServer server(controller, {(folder / "index.html").wstring()});
    // Lets the held tasks go however the case ends, before the server closes for good.
    struct ReleaseAtEnd {
      HeldTaskScheduler& tasks;
      ~ReleaseAtEnd() { tasks.release(); }
    } releaseAtEnd{tasks};
    tasks.hold(step.passing);
    auto request = std::async(std::launch::async,
                              [&] { return server.sendRawRequest("GET", RestTestServer::basePath() + "/index.html"); });
    ASSERT_TRUE(tasks.waitHeld(1));
    auto closing = std::async(std::launch::async, [&] { server.close(); });
    EXPECT_TRUE(log.waitFor(L"REST: Waiting for", std::chrono::milliseconds(eventBoundMs)));
    tasks.release();
    closing.get();
    EXPECT_FALSE(isOpenHere(folder / "index.html"));
    // The close ended the connection, whatever the client got on it.
    request.get();
  }
}

}  // namespace
}  // namespace Ondara::LibRestServer
