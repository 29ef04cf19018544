/*
 * Runs the Mcu1 implementation against a simulated board and compares the exact write requests it
 * sends for velocity profiles, LED positions, LED currents and axis scales, together with the
 * logged lines and the error texts. SetUp stores the simulated configuration, so every written
 * value comes from it. Clearing the recorder before a call limits the compared requests to that
 * call. Faults that refuse one chosen write show where each writer stops and how it words the
 * failure. A written profile is cached, so it is sent again only when another profile is in force.
 */
#include "Mcu1TestBench.h"

#include <gtest/gtest.h>

#include <functional>

namespace Ondara::LibKelvoController {
namespace {

using namespace std::chrono_literals;
using Sim::Fault;
using Sim::FaultRule;
using TestSupport::ascii;
using TestSupport::BoardRequest;
using TestSupport::Mcu1TestBench;
using TestSupport::profileWrites;
using TestSupport::writeOf;
using Requests = std::vector<BoardRequest>;
using Profile = Impl::Mcu1Control::VelocityProfile;

// Makes the board refuse writes to one object. The tests below expect that refusal to surface as
// "System in wrong state or command not found".
FaultRule refusedWrite(std::uint32_t address) { return FaultRule::on(7, address, Fault::reply(7, 0x04000000), 0); }

class Mcu1BoardConfigurationTest : public ::testing::Test {
 protected:
  // The expected values, such as 1100, 501 and 1000001, all come from this stored configuration.
  void SetUp() override { bench.impl->storeConfiguration(TestSupport::simulatedMcu1Configuration()); }

  // Returns how many requests one profile write sent, so 0 means the cached profile made the write
  // unnecessary.
  std::size_t writeProfile(Profile profile) {
    bench.board->recorder().clear();
    const auto written = bench.impl->writeVelocityProfile(profile);
    EXPECT_TRUE(written) << ascii(written.error());
    return bench.requests().size();
  }

  Mcu1TestBench bench{Mcu1TestBench::Mode::implementation};
};

TEST_F(Mcu1BoardConfigurationTest, ProfileIsWrittenOnlyWhenAnotherIsInForce) {
  // No profile is cached before the first write, so the first write sends the full list.
  EXPECT_FALSE(bench.impl->currentVelocityProfile());
  bench.board->recorder().clear();
  ASSERT_TRUE(bench.impl->writeVelocityProfile(Profile::imaging));
  EXPECT_EQ(bench.requests(), profileWrites(Profile::imaging));
  EXPECT_EQ(bench.impl->currentVelocityProfile(), Profile::imaging);
  // The same profile again sends nothing; switching to another profile, or back, sends all 12
  // writes.
  EXPECT_EQ(writeProfile(Profile::imaging), 0u);
  EXPECT_EQ(writeProfile(Profile::positioning), 12u);
  EXPECT_EQ(writeProfile(Profile::imaging), 12u);
  EXPECT_TRUE(bench.logs.contains(L"Setting motor 3 deceleration to 2204 micro-meter.s-2"));
  EXPECT_TRUE(bench.logs.contains(L"Setting motor 0 velocity to 2001 micro-meter.s-1"));

  bench.board->recorder().clear();
  // A profile value the writer does not support is refused before anything is sent, and even the
  // unfiltered request list stays empty.
  const auto unknown = bench.impl->writeVelocityProfile(static_cast<Profile>(2));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), L"Profile not supported");
  EXPECT_TRUE(bench.requests(true).empty());
}

TEST_F(Mcu1BoardConfigurationTest, RefusedWriteEndsTheProfile) {
  bench.board->addFault(refusedWrite(0x332012));  // axis 3 acceleration
  bench.board->recorder().clear();
  const auto written = bench.impl->writeVelocityProfile(Profile::imaging);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), L"Failed to set axis 2 acceleration: System in wrong state or command not found");
  const Requests profile = profileWrites(Profile::imaging);
  // The refused write is the eighth request of the profile, so only those eight go out plus one
  // repeat of the last; nothing after it is sent.
  Requests expected(profile.begin(), profile.begin() + 8);
  expected.push_back(expected.back());  // the refused write is repeated once
  EXPECT_EQ(bench.requests(), expected);
}

// A profile written only in part used to leave the previous one cached: the next move then wrote
// nothing and ran with the imaging velocities of the axes already changed.
TEST_F(Mcu1BoardConfigurationTest, FailedProfileWriteForgetsTheCachedProfile) {
  // Positioning is cached here, so a later positioning write would send 0 requests if the failed
  // imaging write left the cache intact; 12 shows it was cleared.
  ASSERT_EQ(writeProfile(Profile::positioning), 12u);
  bench.board->addFault(refusedWrite(0x332012));
  ASSERT_FALSE(bench.impl->writeVelocityProfile(Profile::imaging));
  EXPECT_FALSE(bench.impl->currentVelocityProfile());
  bench.board->clearFaults();
  EXPECT_EQ(writeProfile(Profile::positioning), 12u);
}

TEST_F(Mcu1BoardConfigurationTest, LedPositionsCurrentsAndScalesGoToTheirObjects) {
  bench.board->recorder().clear();
  ASSERT_TRUE(bench.impl->writeLedPositions());
  // The negative position -1600 goes out as its 32-bit two's-complement pattern, while the log
  // shows it signed.
  EXPECT_EQ(bench.requests(), (Requests{writeOf(0x112011, 1100), writeOf(0x112012, 1200), writeOf(0x112013, 1300),
                                        writeOf(0x112014, 1400), writeOf(0x112015, 1500),
                                        writeOf(0x112016, static_cast<std::uint32_t>(-1600)), writeOf(0x112020, 250),
                                        writeOf(0x112030, 7)}));
  EXPECT_TRUE(bench.logs.contains(L"Setting LED 5 position to -1600 micro-meter"));

  bench.board->recorder().clear();
  ASSERT_TRUE(bench.impl->writeLedCurrents());
  EXPECT_EQ(bench.requests(),
            (Requests{writeOf(0x212021, 501), writeOf(0x212022, 502), writeOf(0x212023, 503), writeOf(0x212024, 504),
                      writeOf(0x212025, 505), writeOf(0x212026, 506), writeOf(0x212027, 507), writeOf(0x212047, 77),
                      writeOf(0x112040, 3), writeOf(0x112041, 4)}));

  bench.board->recorder().clear();
  ASSERT_TRUE(bench.impl->writeAxisScales());
  // Axis scale objects step by 0x10000 per axis, starting at 0x312031 for axis 0.
  EXPECT_EQ(bench.requests(), (Requests{writeOf(0x312031, 1000001), writeOf(0x322031, 1000002),
                                        writeOf(0x332031, 1000003), writeOf(0x342031, 1000004)}));
  EXPECT_TRUE(bench.logs.contains(L"Setting axis 3 scale to 1000004 ppm"));
}

TEST_F(Mcu1BoardConfigurationTest, WriterErrorsCarryTheirDescriptions) {
  struct Case {
    std::uint32_t address;
    std::function<tl::expected<void, std::wstring>()> write;
    const wchar_t* description;
  };
  auto& impl = *bench.impl;
  // Channels are counted from 0 at the first object, so 0x112013 is position channel 2 and
  // 0x212024 is LED 3. Each case clears earlier faults so only its own write is refused.
  const Case cases[] = {
      {0x112013, [&] { return impl.writeLedPositions(); }, L"Failed to set position for channel 2: "},
      {0x112020, [&] { return impl.writeLedPositions(); }, L"Failed to set Led sensor offset: "},
      {0x112030, [&] { return impl.writeLedPositions(); }, L"Failed to set optical channel 7: "},
      {0x212024, [&] { return impl.writeLedCurrents(); }, L"Set led 3current failed: "},
      {0x212047, [&] { return impl.writeLedCurrents(); }, L"Flash time channel failed: "},
      {0x112040, [&] { return impl.writeLedCurrents(); }, L"Failed to set pre holdoff: "},
      {0x112041, [&] { return impl.writeLedCurrents(); }, L"Failed to set post holdoff: "},
      {0x322031, [&] { return impl.writeAxisScales(); }, L"Failed to set axis 1 scale: "},
  };
  for (const Case& c : cases) {
    bench.board->clearFaults();
    bench.board->addFault(refusedWrite(c.address));
    const auto written = c.write();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::wstring(c.description) + L"System in wrong state or command not found");
  }
}

TEST(Mcu1FocusLimitTest, TargetsUpTo2000Pass) {
  // Only the upper bound of 2000 is checked, and it is inclusive; a target of -5000 also passes.
  EXPECT_TRUE(Impl::Mcu1Control::checkFocusLimit(2000));
  EXPECT_TRUE(Impl::Mcu1Control::checkFocusLimit(-5000));
  const auto refused = Impl::Mcu1Control::checkFocusLimit(2001);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), L"focus 2001 is beyond maximum authorized focus 2000");
}

}  // namespace
}  // namespace Ondara::LibKelvoController
