#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace Ondara::Dorvish::Testing {

/// The one Qt application object of a test program, made before the first test and destroyed
/// after the last one, while Qt's own state is still whole (a static one would go after it).
/// Register it from a global of the test file:
///   const auto* const qtApplication = testing::AddGlobalTestEnvironment(
///       new QtApplicationEnvironment<QCoreApplication>());
template <typename Application>
class QtApplicationEnvironment : public testing::Environment {
 public:
  /// before runs first, for what must be settled before Qt starts (environment variables).
  explicit QtApplicationEnvironment(std::function<void()> before = {}) : before(std::move(before)) {}

  void SetUp() override {
    if (before) before();
    application = std::make_unique<Application>(argc, argv);
  }
  void TearDown() override { application.reset(); }

 private:
  std::function<void()> before;
  int argc = 1;
  char name[16] = "service_files";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<Application> application;
};

}  // namespace Ondara::Dorvish::Testing
