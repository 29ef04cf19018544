#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeKelvoController.h"
#include "LogCapture.h"
#include "RestTestServer.h"

namespace Ondara::TestSupport {

/// A real server over a scripted facade, with the log captured.
class RestTestFixture : public ::testing::Test {
 protected:
  explicit RestTestFixture(std::vector<std::wstring> pages = {}) : server(controller, std::move(pages)) {}

  /// The "REST" lines logged so far.
  std::vector<std::wstring> restLines() const { return log.messagesStartingWith(L"REST"); }

  LogCapture log;
  FakeKelvoController controller;
  RestTestServer server;
};

/// A plate layout that the layout reader accepts.
std::string validLayoutXml();

}  // namespace Ondara::TestSupport
