/*
 * Checks the fake camera. Once expectImages arms a count, collectImages yields that many pictures,
 * and picture k matches picture(k) while neighbouring pictures differ. Results queued in
 * script.collectImages are returned first, in order, and then the armed count applies again. A
 * failure queued in script.setExposure answers one call before the default success does. Every
 * call's name and arguments stay recorded in call order.
 */
#include "FakeCameraControl.h"

#include <gtest/gtest.h>

namespace Ondara::TestSupport {
namespace {

TEST(FakeCameraControlTest, CollectDeliversTheArmedCountOfDistinctPicturesUnlessScripted) {
  FakeCameraControl camera;
  ASSERT_TRUE(camera.expectImages(3).has_value());
  const auto pictures = camera.collectImages();
  ASSERT_TRUE(pictures.has_value());
  ASSERT_EQ(pictures->size(), 3u);
  for (std::size_t k = 0; k < pictures->size(); ++k) {
    EXPECT_TRUE(FakeCameraControl::samePixels((*pictures)[k], FakeCameraControl::picture(k)));
  }
  EXPECT_FALSE(FakeCameraControl::samePixels(FakeCameraControl::picture(0), FakeCameraControl::picture(1)));

  camera.script.collectImages.push(FakeCameraControl::Pictures{FakeCameraControl::picture(7)});
  camera.script.collectImages.push(tl::make_unexpected(std::wstring(L"Wrong number of images acquired")));
  EXPECT_EQ(camera.collectImages()->size(), 1u);
  EXPECT_EQ(camera.collectImages().error(), L"Wrong number of images acquired");
  // Both queued entries are used up, so this third collect falls back to the armed count of 3.
  EXPECT_EQ(camera.collectImages()->size(), 3u);

  EXPECT_EQ(camera.expectImagesCalls(), std::vector<std::size_t>{3});
  // Scripted and fallback answers are logged alike: four collectImages calls in all.
  EXPECT_EQ(camera.calls.count("collectImages"), 4u);
}

TEST(FakeCameraControlTest, ScriptedFailuresAndRecordedArguments) {
  FakeCameraControl camera;
  camera.script.setExposure.push(tl::make_unexpected(std::wstring(L"exposure refused")));
  EXPECT_EQ(camera.setExposure(1013.0).error(), L"exposure refused");
  EXPECT_TRUE(camera.setExposure(5.0).has_value());
  EXPECT_EQ(camera.setExposureCalls(), (std::vector<double>{1013.0, 5.0}));
  EXPECT_TRUE(camera.setGain(80, false).has_value());
  ASSERT_EQ(camera.setGainCalls().size(), 1u);
  EXPECT_EQ(camera.setGainCalls()[0].hardwareGain, 80u);
  EXPECT_EQ(camera.calls.names(), (std::vector<std::string>{"setExposure", "setExposure", "setGain"}));
}

}  // namespace
}  // namespace Ondara::TestSupport
