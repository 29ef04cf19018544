// The start chain's checks and refusals, the heat-foil wait and the tilt check.

#include "WorkflowFixture.h"

#include <LogCapture.h>
#include <libutils/ChannelLogger.h>
#include <libutils/StopSource.h>

#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <thread>

using namespace Ondara;
using namespace Ondara::LibKelvoController;
using namespace Ondara::TestSupport;

namespace {

// Builds a failed heat-foil check result of the given kind and message, for scripting the fake
// board's `checkHeatfoilTemperature` answers.
tl::expected<void, HeatfoilCheckError> heatfoil(HeatfoilCheckError::Kind kind, std::wstring message) {
  return tl::make_unexpected(HeatfoilCheckError{kind, std::move(message)});
}

}  // namespace

TEST(ImageAcquisitionStartTest, ExposureBelowFiveMsIsRefusedBeforeTheHeatfoilWait) {
  // Each of 4, 0 and -1 ms is below the 5 ms floor. Each gets a fresh fixture, so the zero
  // heat-foil check count proves the refusal comes before the wait starts.
  for (const std::int64_t exposure : {4, 0, -1}) {
    WorkflowFixture fixture;
    fixture.configure(false);
    const auto started = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}, {2, exposure}}));
    ASSERT_FALSE(started) << exposure;
    EXPECT_EQ(started.error(), L"Given exposure time is bellow 5ms");
    EXPECT_EQ(fixture.volpi.calls.count("checkHeatfoilTemperature"), 0U);
  }
  WorkflowFixture fixture;
  fixture.configure(false);
  // An exposure of exactly 5 ms is accepted, so the floor itself is allowed.
  EXPECT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 5}, {1, 1500}})));
}

TEST(ImageAcquisitionStartTest, ChamberNameThatIsNoChamberIsRefusedBeforeAnyFolderIsTouched) {
  // Traversal names, a trailing slash, an empty name and B12 must all be refused. Each gets a
  // fresh fixture with flat folders on, so nothing on disk or on the board may show a trace of the
  // attempt.
  for (const std::wstring chamber : {L"../../x", L"..", L"A/", L"", L"B12"}) {
    WorkflowFixture fixture;
    fixture.configure(true);
    const auto started = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}, chamber));
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().empty());
    EXPECT_TRUE(fixture.profile.flatFolders().empty());
    // The relative parts of "../../x" must not have produced any folder named x under the profile
    // root.
    EXPECT_FALSE(boost::filesystem::exists(fixture.profile.root / "x"));
    EXPECT_EQ(fixture.volpi.calls.count("checkHeatfoilTemperature"), 0U);
    EXPECT_EQ(fixture.volpi.calls.count("prepareScan"), 0U);
  }
}

TEST(ImageAcquisitionStartTest, HeatfoilThatNeverSettlesGivesUpAfterSixMinutesWithOneWarningPerCheck) {
  WorkflowFixture fixture;
  fixture.configure(false);
  // With this fallback every check answers not stable, so the wait can only end by running out of
  // time.
  fixture.volpi.script.checkHeatfoilTemperature.setFallback(
      heatfoil(HeatfoilCheckError::notStable, L"Heatfoil temperature 30"));
  LogCapture log;
  const auto start = fixture.clock.now();
  const auto started = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), L"Heatsink temperature is not stabilized at 40 degrees");
  // The virtual clock advances only through the wait's own sleeps, so exactly six minutes pass.
  // With 360 checks that is one check per second, each logging one warning line.
  EXPECT_EQ(fixture.clock.now() - start, std::chrono::minutes(6));
  EXPECT_EQ(fixture.volpi.calls.count("checkHeatfoilTemperature"), 360U);
  EXPECT_EQ(log.messagesStartingWith(L"Waiting for the heatfoil to stabilize: Heatfoil temperature 30").size(), 360U);
  EXPECT_EQ(fixture.volpi.calls.count("prepareScan"), 0U);
}

TEST(ImageAcquisitionStartTest, HeatfoilFailureEndsTheWaitAtOnceAndASettlingHeatfoilPasses) {
  WorkflowFixture fixture;
  fixture.configure(false);
  // A failure kind, unlike not stable, ends the wait at the first check and returns the board's
  // own text.
  fixture.volpi.script.checkHeatfoilTemperature.push(heatfoil(HeatfoilCheckError::failure, L"Read failed"));
  const auto refused = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), L"Read failed");
  EXPECT_EQ(fixture.volpi.calls.count("checkHeatfoilTemperature"), 1U);

  // Three not-stable answers are queued. With no fallback set, the fourth check of this wait
  // succeeds, giving 1 + 3 + 1 = 5 checks in total.
  fixture.volpi.script.checkHeatfoilTemperature.push(heatfoil(HeatfoilCheckError::notStable, L"t"), 3);
  // Called directly with a default stop token, so nothing but the heat-foil answers can end the
  // wait.
  EXPECT_TRUE(fixture.workflow->waitForHeatfoilTemperature({}));
  EXPECT_EQ(fixture.volpi.calls.count("checkHeatfoilTemperature"), 5U);
}

TEST(ImageAcquisitionStartTest, TiltAboveTheLimitIsRefusedWithBothAnglesAndATiltAtTheLimitPasses) {
  WorkflowFixture fixture;
  fixture.configure(false);
  const double limit = fixture.volpi.getSettings().maximumAngles.roll;
  // The inclinometer is fed angles divided by this factor, and the refusal prints them back as 2.1
  // and -0.5 degrees, formatted with six decimals.
  fixture.volpi.script.measureInclination.push(InclinometerData{2.1 / 57.29577951307855, -0.5 / 57.29577951307855});
  const auto refused = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), L"Instrument is too tilted, roll: 2.100000 degrees and pitch: -0.500000 degrees");
  EXPECT_EQ(fixture.volpi.calls.count("startScan"), 0U);

  // Roll exactly at the settings' limit and pitch at its negative pass, so reaching the limit is
  // not refused.
  fixture.volpi.script.measureInclination.push(InclinometerData{limit, -limit});
  EXPECT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
}

// Each case scripts one chain step to fail with "E". The start must return that text unchanged and
// never reach the board's `startScan`.
TEST(ImageAcquisitionStartTest, StartChainStepsRunInOrderAndTheirErrorsAreReturned) {
  struct Case {
    const char* failing;
    std::function<void(FakeVolpiControl&)> script;
  };
  const std::vector<Case> cases = {
      {"prepareScan", [](FakeVolpiControl& v) { v.script.prepareScan.push(tl::make_unexpected(std::wstring(L"E"))); }},
      {"acquireImage",
       [](FakeVolpiControl& v) { v.script.acquireImage.push(tl::make_unexpected(std::wstring(L"E"))); }},
      {"getHeatsinkTemperature",
       [](FakeVolpiControl& v) { v.script.getHeatsinkTemperature.push(tl::make_unexpected(std::wstring(L"E"))); }},
      {"measureInclination",
       [](FakeVolpiControl& v) { v.script.measureInclination.push(tl::make_unexpected(std::wstring(L"E"))); }},
  };
  for (const auto& testCase : cases) {
    WorkflowFixture fixture;
    fixture.configure(false);
    testCase.script(fixture.volpi);
    const auto started = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
    ASSERT_FALSE(started) << testCase.failing;
    EXPECT_EQ(started.error(), L"E");
    EXPECT_EQ(fixture.volpi.calls.count("startScan"), 0U);
  }
  WorkflowFixture fixture;
  fixture.configure(false);
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  const auto names = fixture.volpi.calls.names();
  // Only the first eight calls are compared, because a successful start goes on to call the board
  // further. `getSettings` appears twice: once at the head of the chain and again just before the
  // tilt check.
  const std::vector<std::string> chain(names.begin(), names.begin() + 8);
  EXPECT_EQ(chain,
            (std::vector<std::string>{"getSettings", "checkHeatfoilTemperature", "prepareScan", "acquireImage",
                                      "getHeatsinkTemperature", "getSettings", "measureInclination", "startScan"}));
}

TEST(ImageAcquisitionStartTest, DarkFrameTheFactoryRefusesIsReportedAndKeepsTheFormerCorrector) {
  WorkflowFixture fixture;
  fixture.configure(false);
  // A first dark frame that succeeds installs a corrector for the later refusal to keep.
  EXPECT_TRUE(fixture.workflow->acquireDark());
  // The empty image makes the dark factory refuse the next frame.
  fixture.volpi.script.acquireImage.push(Ondara::ImageProcessing::Image());
  const auto refused = fixture.workflow->acquireDark();
  ASSERT_FALSE(refused);
  // `rfind` from position 0 tests that the error starts with the factory prefix, whatever detail
  // follows.
  EXPECT_EQ(refused.error().rfind(L"Unable to initialize dark field corrector':", 0), 0U);
  EXPECT_TRUE(fixture.workflow->correctDarkField(Ondara::ImageProcessing::Image({32, 24}, 0.5)));
}

TEST(ImageAcquisitionStartTest, AbortDuringTheHeatfoilWaitStopsTheStartChain) {
  // In manual mode virtual time moves only through `advance`. Waiting for one waiter ensures the
  // caller is asleep inside the heat-foil wait before the abort.
  WorkflowFixture fixture(true, VirtualClock::Mode::manual);
  fixture.configure(false);
  fixture.volpi.script.checkHeatfoilTemperature.setFallback(heatfoil(HeatfoilCheckError::notStable, L"t"));
  tl::expected<void, std::wstring> started;
  std::thread caller([&] { started = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})); });
  ASSERT_TRUE(fixture.clock.waitForWaiters(1));
  EXPECT_TRUE(fixture.workflow->abort());
  // The test still advances one second before joining the caller.
  fixture.clock.advance(std::chrono::seconds(1));
  caller.join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), L"Scan aborted");
  // No `prepareScan` proves the chain stopped at the wait rather than after it.
  EXPECT_EQ(fixture.volpi.calls.count("prepareScan"), 0U);
}

// An abort that comes once a scan has been announced, before its start, belongs to that scan: its
// start gives up at its first step. A scan started later without notice forgets it.
TEST(ImageAcquisitionStartTest, AbortAfterTheAnnouncementStopsTheAnnouncedStartAtItsFirstStep) {
  WorkflowFixture fixture;
  fixture.configure(false);
  (void)fixture.workflow->announceScan();
  // Abort succeeds even though no start has begun yet, because a scan has been announced.
  ASSERT_TRUE(fixture.workflow->abort());
  const auto started = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), L"Scan aborted");
  EXPECT_EQ(fixture.volpi.calls.count("checkHeatfoilTemperature"), 0U);
  EXPECT_EQ(fixture.volpi.calls.count("prepareScan"), 0U);

  // This start had no announcement, so the earlier abort does not apply. It completes with one
  // result.
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
}

TEST(ImageAcquisitionStartTest, CallersStopEndsTheHeatfoilWaitOfAnInitialisationAtOnceAndSparesLaterWaits) {
  WorkflowFixture fixture(true, VirtualClock::Mode::manual);
  fixture.configure(false);
  fixture.volpi.script.checkHeatfoilTemperature.setFallback(heatfoil(HeatfoilCheckError::notStable, L"t"));
  tl::expected<void, std::wstring> waited;
  const LibUtils::StopSource initialisation;
  // The caller's own stop token is passed; the workflow's abort is not used here.
  std::thread caller([&] { waited = fixture.workflow->waitForHeatfoilTemperature(initialisation.token()); });
  ASSERT_TRUE(fixture.clock.waitForWaiters(1));
  // Virtual time stands still: only the caller's stop can end the wait.
  initialisation.requestStop();
  caller.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), L"Scan aborted");
  // Only the first check ran, since the stop ended the first sleep of the wait.
  EXPECT_EQ(fixture.volpi.calls.count("checkHeatfoilTemperature"), 1U);

  // One not-stable answer is queued, then the fallback is cleared to success. After one second of
  // virtual time the second check passes, showing the earlier stop does not carry over to a fresh
  // token.
  fixture.volpi.script.checkHeatfoilTemperature.push(heatfoil(HeatfoilCheckError::notStable, L"t"));
  fixture.volpi.script.checkHeatfoilTemperature.setFallback({});
  std::thread next([&] { waited = fixture.workflow->waitForHeatfoilTemperature(LibUtils::StopSource().token()); });
  ASSERT_TRUE(fixture.clock.waitForWaiters(1));
  fixture.clock.advance(std::chrono::seconds(1));
  next.join();
  EXPECT_TRUE(waited);
}

TEST(ImageAcquisitionStartTest, DestroyingTheWorkflowDuringTheHeatfoilWaitEndsTheWaitAndTheCall) {
  WorkflowFixture fixture(true, VirtualClock::Mode::manual);
  fixture.configure(false);
  fixture.volpi.script.checkHeatfoilTemperature.setFallback(heatfoil(HeatfoilCheckError::notStable, L"t"));
  tl::expected<void, std::wstring> started;
  std::thread caller([&] { started = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})); });
  ASSERT_TRUE(fixture.clock.waitForWaiters(1));
  // The workflow is destroyed while the caller sleeps in its heat-foil wait. Destruction must end
  // that wait, so the join returns and the call reports an abort.
  fixture.workflow.reset();
  caller.join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), L"Scan aborted");
}

TEST(ImageAcquisitionStartTest, WithoutRawFolderNeitherFreeSpaceNorFlatFolderIsTouched) {
  // Built with false and configured with true, a scan still completes but creates no flat folder.
  WorkflowFixture fixture(false);
  fixture.configure(true);
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
  EXPECT_TRUE(fixture.profile.flatFolders().empty());
}

// The folder's exception text came out behind the processing tasks' "Tile processing failed: ".
TEST(ImageAcquisitionStartTest, FlatFolderThatCannotBeCreatedKeepsItsOwnErrorText) {
  WorkflowFixture fixture;
  fixture.configure(true);
  // A file where the folder of the flat folders belongs.
  boost::filesystem::ofstream(fixture.profile.root / "flat") << "in the way";
  const auto started = fixture.workflow->startScan(WorkflowFixture::request({{0, 100}}));
  ASSERT_FALSE(started);
  const std::wstring prefix = L"Failed to create the directory of flat image: ";
  EXPECT_EQ(started.error().substr(0, prefix.size()), prefix);
  // Text beyond the prefix must exist, carrying the filesystem's own reason.
  EXPECT_GT(started.error().size(), prefix.size());
  EXPECT_EQ(started.error().find(L"Tile processing failed"), std::wstring::npos)
      << std::string(started.error().begin(), started.error().end());
  EXPECT_EQ(fixture.volpi.calls.count("prepareScan"), 0U);
}

TEST(ImageAcquisitionStartTest, ChamberBeyondTheStageOrMemoryIsRefusedBeforeAnythingMoves) {
  struct Case {
    const char* what;
    std::function<void(RackLayout&)> layout;
    std::wstring chamber;
    std::uint64_t memoryBytes;
    std::wstring error;
  };
  // A 2 x 2 chamber of one picture per tile (64 x 48 raw pixels, 4 bytes each) takes 49152 bytes.
  const std::vector<Case> cases = {
      {"a well a kilometre wide", [](RackLayout& l) { l.wellSizeXMm = 1e6; }, L"A1", 1ULL << 30,
       L"Chamber pictures do not fit in memory: chamber A1, 16276042 tiles of 1 pictures need 200000004096 bytes, "
       L"1073741824 bytes available"},
      {"a well a kilometre high", [](RackLayout& l) { l.wellSizeYMm = 1e6; }, L"A1", 1ULL << 30,
       L"Chamber pictures do not fit in memory: chamber A1, 21701390 tiles of 1 pictures need 266666680320 bytes, "
       L"1073741824 bytes available"},
      {"a chamber no board target can reach", [](RackLayout& l) { l.wellDistXMm = 1e6; }, L"A7", 1ULL << 40,
       L"Chamber is beyond the stage's travel: chamber A7, Tile centre (6000010.076800, 20.057600) mm is out of reach "
       L"of the axes"},
      {"pictures beyond the memory", [](RackLayout&) {}, L"A1", 49151,
       L"Chamber pictures do not fit in memory: chamber A1, 4 tiles of 1 pictures need 49152 bytes, 49151 bytes "
       L"available"},
  };
  // Each tile needs 64 × 48 × 4 = 12288 bytes per picture, and the need is tiles × pictures ×
  // 12288. For example, 16276042 tiles give 200000004096 bytes, and 4 tiles give 49152 bytes, one
  // byte over the 49151 allowed.
  for (const auto& testCase : cases) {
    WorkflowFixture fixture;
    ImageAcquisitionSettings settings;
    settings.pictureMemoryBytes = testCase.memoryBytes;
    // Each case replaces the fixture's workflow with one using the case's picture memory. It then
    // connects and configures it, in that order, before setting the layout.
    fixture.workflow = std::make_unique<ImageAcquisition>(fixture.volpi, fixture.darkFactory, fixture.flatFactory,
                                                          fixture.saturatedFactory, fixture.stitcher,
                                                          fixture.profile.rawImages(), fixture.clock, settings);
    fixture.connect();
    fixture.configure(false);
    RackLayout layout = WorkflowFixture::twoByTwoLayout();
    testCase.layout(layout);
    ASSERT_TRUE(fixture.workflow->setLayout(layout));
    const auto request = WorkflowFixture::request({{0, 100}}, testCase.chamber);
    // `checkScanPlan` must give the same text as `startScan` for the same request. The loop below
    // then shows neither call reached the board.
    const auto checked = fixture.workflow->checkScanPlan(request);
    ASSERT_FALSE(checked) << testCase.what;
    EXPECT_EQ(checked.error(), testCase.error) << testCase.what;
    const auto started = fixture.workflow->startScan(request);
    ASSERT_FALSE(started) << testCase.what;
    EXPECT_EQ(started.error(), testCase.error) << testCase.what;
    for (const char* step : {"checkHeatfoilTemperature", "prepareScan", "acquireImage", "moveTo", "startScan"}) {
      EXPECT_EQ(fixture.volpi.calls.count(step), 0U) << testCase.what << ": " << step;
    }
  }
  // The same chamber within the stage and the memory is accepted.
  WorkflowFixture fixture;
  ImageAcquisitionSettings settings;
  // Exactly the 49152 bytes four tiles need; an amount equal to the need is accepted.
  settings.pictureMemoryBytes = 49152;
  fixture.workflow = std::make_unique<ImageAcquisition>(fixture.volpi, fixture.darkFactory, fixture.flatFactory,
                                                        fixture.saturatedFactory, fixture.stitcher,
                                                        fixture.profile.rawImages(), fixture.clock, settings);
  fixture.connect();
  fixture.configure(false);
  EXPECT_TRUE(fixture.workflow->checkScanPlan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.workflow->startScan(WorkflowFixture::request({{0, 100}})));
  ASSERT_TRUE(fixture.outcomes.waitFor(1));
  EXPECT_EQ(fixture.outcomes.results().size(), 1U);
}
