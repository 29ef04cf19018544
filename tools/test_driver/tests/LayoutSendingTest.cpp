/*
 * Checks sendLayout and readLayoutText. Without a path a built-in default layout goes to the
 * controller. With a path the file is read, parsed and sent, and a refusal from the controller is
 * passed back as the error. readLayoutText turns the opened file's bytes into wide text or passes
 * an open error through.
 */
#include "test_driver/LayoutSending.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "FakeKelvoController.h"
#include "LogCapture.h"
#include "TempFolder.h"

namespace {

using namespace Ondara;
using namespace Ondara::TestDriver;
namespace fs = boost::filesystem;

// A complete layout file. The test reads back its well count and droplet motion wait to show that
// the file's values, not the defaults, were sent.
const char* const plateLayout =
    "<?xml version=\"1.0\"?>\n<Rack Version=\"2\">\n  <Layout WellType=\"Rectangle\" OffsetXMm=\"10.5\" "
    "OffsetYMm=\"-2.25\" NofWellsX=\"4\" NofWellsY=\"2\" WellDistXMm=\"9\" WellDistYMm=\"9.5\" WellSizeXMm=\"7.5\" "
    "WellSizeYMm=\"8.25\" DropletMotionWaitInMinutes=\"10\"/>\n</Rack>\n";

TEST(LayoutSendingTest, WithoutAPathTheDefaultLayoutIsSent) {
  TestSupport::FakeKelvoController controller;
  TestSupport::LogCapture log;
  ASSERT_TRUE(sendLayout(controller, {}));
  ASSERT_EQ(controller.layouts.size(), 1U);
  const auto& layout = controller.layouts[0];
  EXPECT_EQ(layout.offsetXMm, 14.5);
  EXPECT_EQ(layout.offsetYMm, 8.5);
  EXPECT_EQ(layout.nofWellsX, 3U);
  EXPECT_EQ(layout.nofWellsY, 4U);
  EXPECT_EQ(layout.wellSizeXMm, 23.0);
  EXPECT_EQ(layout.wellSizeYMm, 16.0);
  EXPECT_EQ(layout.wellDistXMm, 40.0);
  EXPECT_EQ(layout.wellDistYMm, 18.0);
  // The default layout carries no droplet motion wait.
  EXPECT_FALSE(layout.dropletMotionWaitInMinutes.has_value());
  EXPECT_EQ(log.messages(LibUtils::Log::general),
            (std::vector<std::wstring>{L"Send Layout!", L"using default layout"}));
}

TEST(LayoutSendingTest, ALayoutFileIsReadParsedAndSent) {
  TestSupport::TempFolder folder(true);
  const auto path = folder.path / "plate.rudex";
  std::ofstream(path.string(), std::ios::binary) << plateLayout;
  TestSupport::FakeKelvoController controller;
  TestSupport::LogCapture log;

  ASSERT_TRUE(sendLayout(controller, path.string()));
  ASSERT_EQ(controller.layouts.size(), 1U);
  EXPECT_EQ(controller.layouts[0].nofWellsX, 4U);
  EXPECT_EQ(controller.layouts[0].dropletMotionWaitInMinutes, 10);
  EXPECT_TRUE(log.contains(L"loading layout from " + path.wstring()));

  controller.script.setLayout.push(tl::make_unexpected(std::wstring(L"busy")));
  const auto refused = sendLayout(controller, path.string());
  ASSERT_FALSE(refused);
  // The refusal text from the fake comes back unchanged as the error.
  EXPECT_EQ(refused.error(), L"busy");
  // Writing again truncates the file to a lone unclosed element, and sending that fails.
  std::ofstream(path.string(), std::ios::binary) << "<Rack>";
  EXPECT_FALSE(sendLayout(controller, path.string()));
  // Of the three sends, only two layouts reached the fake.
  EXPECT_EQ(controller.layouts.size(), 2U);
}

TEST(LayoutSendingTest, EveryByteBecomesOneCharacterAndOpenErrorsPassUnchanged) {
  TestSupport::TempFolder folder(true);
  const auto path = folder.path / "bytes.rudex";
  std::ofstream(path.string(), std::ios::binary) << std::string("A\xE9\xC3\xA9\n", 5);
  std::ifstream file(path.string(), std::ios::binary);
  TestSupport::LogCapture log;

  auto text = readLayoutText(std::move(file));
  ASSERT_TRUE(text);
  // Each byte becomes one wide character of the same value, with no multi-byte decoding.
  EXPECT_EQ(*text, (std::wstring{L'A', wchar_t(0xE9), wchar_t(0xC3), wchar_t(0xA9), L'\n'}));
  EXPECT_TRUE(log.contains(*text));

  auto failed = readLayoutText(tl::make_unexpected(std::wstring(L"no such file")));
  // An error passed in comes back unchanged.
  EXPECT_EQ(failed, (tl::expected<std::wstring, std::wstring>(tl::unexpect, L"no such file")));
}

}  // namespace
