/*
 * Checks that CameraSdkFactory gives the camera driver a simulated camera only when KELVO_SIMULATE
 * holds a non-empty value. Each test sets the variable through EnvironmentVariable for its scope
 * before building the factory. It then drives LibHal::CameraControl over factory.create(),
 * expecting either the driver's no-camera error or a full-size first picture.
 */
#include "sim/CameraSdkFactory.h"

#include "sim/SimulationSwitch.h"

#include "EnvironmentVariable.h"

#include <hal/CameraControl.h>
#include <libutils/Text.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace Ondara::Sim {
namespace {

using TestSupport::EnvironmentVariable;

// Shared by both tests, so init sees the same timings with and without the switch.
constexpr LibKelvoController::CameraTimings timings{3, 2, 30};

TEST(CameraSdkFactoryTest, WithoutTheSwitchTheDriverFindsNoCamera) {
  // Both an unset variable (the empty optional) and one set to an empty string count as no switch.
  for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const EnvironmentVariable simulate("KELVO_SIMULATE", value);
    EXPECT_FALSE(simulationRequested());
    const CameraSdkFactory factory;
    EXPECT_EQ(factory.simulatedCamera(), nullptr);
    LibHal::CameraControl camera(factory.create());
    // The driver's error text is compared exactly, so the run must fail at camera detection and
    // not later.
    EXPECT_EQ(camera.init(timings).error(), L"0 camera detected there should be just one");
  }
}

TEST(CameraSdkFactoryTest, WithTheSwitchTheDriverRunsOnTheSimulatedCamera) {
  const EnvironmentVariable simulate("KELVO_SIMULATE", std::string("1"));
  EXPECT_TRUE(simulationRequested());
  const CameraSdkFactory factory;
  ASSERT_NE(factory.simulatedCamera(), nullptr);
  LibHal::CameraControl camera(factory.create());
  const auto initialised = camera.init(timings);
  ASSERT_TRUE(initialised.has_value()) << LibUtils::toString(initialised.error());
  const auto dark = camera.acquireImage();
  ASSERT_TRUE(dark.has_value()) << LibUtils::toString(dark.error());
  EXPECT_EQ(dark->width(), 1280u);
  EXPECT_EQ(dark->height(), 1024u);
  // The single acquireImage call is the only frame the simulated camera counts.
  EXPECT_EQ(factory.simulatedCamera()->framesTaken(), 1u);
}

}  // namespace
}  // namespace Ondara::Sim
