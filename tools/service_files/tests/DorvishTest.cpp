/*
 * Tests the Dorvish back end end to end. Each test sets up a bench install and home folder and
 * runs generateServiceFile on a worker thread, with a copy of the bench's uninstall list. It then
 * waits for the success or failure signal through QSignalSpy. The list factory can hold a
 * generation at a gate, which lets tests overlap requests or destroy the back end mid-run, and the
 * fixed clock makes getDate predictable.
 */
#include "service_files/Dorvish.h"

#include "QtApplicationEnvironment.h"
#include "ServiceFileBench.h"
#include "ZipInspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>
#include <QHostInfo>
#include <QSignalSpy>
#include <QUrl>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

using namespace Ondara::Dorvish;
using namespace Ondara::Dorvish::Testing;
using testing::ElementsAre;
namespace fs = boost::filesystem;

namespace {

constexpr int signalTimeoutMs = 10000;

// tm_mon is zero-based, so 2 is March, and getDate shows 2021-3-7-9-5-3 without leading zeros.
std::tm exampleTime() {
  std::tm time{};
  time.tm_year = 2021 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 7;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 3;
  return time;
}

const auto* const qtApplication = testing::AddGlobalTestEnvironment(new QtApplicationEnvironment<QCoreApplication>());

class DorvishTest : public testing::Test {
 protected:
  /// A back end whose generations read a copy of the bench's uninstall list, each copy made
  /// only after gate (when given) lets the worker go on.
  std::unique_ptr<Dorvish> makeBackEnd(std::shared_future<void> gate = {}) {
    // The copy is taken when the back end is made, so later changes to the bench do not reach it.
    auto list = std::make_shared<MemoryUninstallList>(bench.uninstallList);
    auto reached = std::make_shared<Reached>();
    // Each call replaces entered, so it tracks only the newest back end.
    entered = reached->promise.get_future().share();
    return std::make_unique<Dorvish>(
        [list, gate, reached]() -> std::unique_ptr<IUninstallList> {
          // call_once stops a second generation on the same back end from setting the promise
          // again, which would throw.
          std::call_once(reached->once, [&] { reached->promise.set_value(); });
          // A gate not released within ten seconds gives a null list, which the generation reports
          // as a failure instead of hanging.
          if (gate.valid() && gate.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return nullptr;
          return std::make_unique<MemoryUninstallList>(*list);
        },
        exampleTime);
  }

  /// A Kelvo installation whose folders all exist.
  void installKelvo() {
    const fs::path install = bench.install("Kelvo Controller", "kelvo");
    bench.folder.writeFile(install / "calib" / "settings.ini", "s");
    bench.folder.writeFile("home/Ondara/KelvoController/logs/today.log", "l");
  }

  /// The chosen file as the window hands it over: a file URL, escapes and all.
  QString chosenUrl() const { return QUrl::fromLocalFile(QString::fromStdString(archive.string())).toString(); }

  ServiceFileBench bench;
  const fs::path archive = bench.folder.path() / "out" / "service #1.zip";
  /// Ready once a generation of the last back end made has started.
  std::shared_future<void> entered;

 private:
  struct Reached {
    std::promise<void> promise;
    std::once_flag once;
  };
};

}  // namespace

TEST_F(DorvishTest, RunEndsWithExactlyOneSuccessSignal) {
  installKelvo();
  auto dorvish = makeBackEnd();
  QSignalSpy success(dorvish.get(), &Dorvish::generationSuccess);
  QSignalSpy fail(dorvish.get(), &Dorvish::generationFail);

  // The chosen name holds '#', which a file URL escapes as %23; the path must be decoded for the
  // archive to land where the test looks.
  ASSERT_TRUE(chosenUrl().contains("%23"));
  dorvish->generateServiceFile(chosenUrl());
  ASSERT_TRUE(success.wait(signalTimeoutMs));
  // Joining and processing events first lets any stray second signal arrive before the counts are
  // checked.
  dorvish->waitForGeneration();
  QCoreApplication::processEvents();
  EXPECT_EQ(success.count(), 1);
  EXPECT_EQ(fail.count(), 0);
  EXPECT_THAT(zipEntries(archive),
              ElementsAre("OndaraServiceFiles/soft_report.xml", "OndaraServiceFiles/KelvoController/calib/settings.ini",
                          "OndaraServiceFiles/KelvoController/logs/today.log"));
}

TEST_F(DorvishTest, MissingProfileFolderFailsOnceAfterCalibWasPacked) {
  const fs::path install = bench.install("Kelvo Controller", "kelvo");
  bench.folder.writeFile(install / "calib" / "settings.ini", "s");
  auto dorvish = makeBackEnd();
  QSignalSpy success(dorvish.get(), &Dorvish::generationSuccess);
  QSignalSpy fail(dorvish.get(), &Dorvish::generationFail);

  dorvish->generateServiceFile(chosenUrl());
  ASSERT_TRUE(fail.wait(signalTimeoutMs));
  dorvish->waitForGeneration();
  QCoreApplication::processEvents();
  ASSERT_EQ(fail.count(), 1);
  EXPECT_EQ(success.count(), 0);
  // The setting folder exists and went in first; the run stops at the profile folder.
  EXPECT_EQ(fail.front().front().toString().toStdWString(),
            L"directory: " + (bench.profile / "Ondara" / "KelvoController").wstring() + L" doesn't exist");
  // The failed run's partial zip is removed, so nothing is left at the chosen path.
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(DorvishTest, SecondRequestWhileOneRunsIsRefusedAndTheFirstStillEnds) {
  installKelvo();
  std::promise<void> release;
  auto dorvish = makeBackEnd(release.get_future().share());
  QSignalSpy success(dorvish.get(), &Dorvish::generationSuccess);
  QSignalSpy fail(dorvish.get(), &Dorvish::generationFail);

  dorvish->generateServiceFile(chosenUrl());
  // The second request comes while the first waits at the gate, so it is refused at once, before
  // returning.
  dorvish->generateServiceFile(chosenUrl());
  ASSERT_EQ(fail.count(), 1);
  EXPECT_EQ(fail.front().front().toString(), QString("A service file is already being generated"));
  release.set_value();
  ASSERT_TRUE(success.wait(signalTimeoutMs));
  EXPECT_EQ(fail.count(), 1);

  // Once the outcome has arrived, the next request runs.
  dorvish = makeBackEnd();
  QSignalSpy again(dorvish.get(), &Dorvish::generationSuccess);
  dorvish->generateServiceFile(chosenUrl());
  ASSERT_TRUE(again.wait(signalTimeoutMs));
  dorvish->generateServiceFile(chosenUrl());
  EXPECT_TRUE(again.wait(signalTimeoutMs));
}

TEST_F(DorvishTest, ClosingWaitsForTheRunningGenerationToFinishItsFile) {
  installKelvo();
  std::promise<void> release;
  auto dorvish = makeBackEnd(release.get_future().share());
  dorvish->generateServiceFile(chosenUrl());
  // Waiting until the worker reaches the factory makes sure the reset happens while a generation
  // is running.
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  // The destructor joins the worker, so the archive is complete by the time testArchive checks it.
  dorvish.reset();
  const CommandResult tested = testArchive(archive);
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
}

TEST_F(DorvishTest, InvokablesGiveVersionDateAndHostName) {
  auto dorvish = makeBackEnd();
  EXPECT_EQ(dorvish->getVersion(), QString("1.1.4.3"));
  EXPECT_EQ(dorvish->getDate(), QString("2021-3-7-9-5-3"));
  EXPECT_EQ(dorvish->getHostname(), QHostInfo::localHostName());
  EXPECT_FALSE(dorvish->getHostname().isEmpty());
}

TEST(DorvishPathTest, ChosenFileUrlBecomesTheAbsoluteLocalPathWithEscapesDecoded) {
  struct Case {
    const char* text;
    const char* path;
  };
  const Case cases[] = {
      {"file:///home/user/Desktop/service.zip", "/home/user/Desktop/service.zip"},
      {"file:///home/user/a%23b%20c.zip", "/home/user/a#b c.zip"},
      {"file:///home/user/%C3%A9t%C3%A9.zip", "/home/user/\xC3\xA9t\xC3\xA9.zip"},
      {"/home/user/plain.zip", "/home/user/plain.zip"},
  };
  // Each case maps a file URL or a plain path to the expected bytes of the local path.
  for (const Case& c : cases) EXPECT_EQ(Dorvish::localPath(QString(c.text)).string(), c.path) << c.text;
}
