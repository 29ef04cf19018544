/*
 * Exercises the process-wide StepRegistry. A StepGuard marks a step name as running for its scope,
 * mark says whether a name is new, clear ends the running state, and NameHash is 64-bit FNV-1a
 * over the name's UTF-16LE bytes. Each test uses a name of its own because the shared instance
 * keeps whatever earlier tests left in it.
 */
#include <controller/StepGuard.h>
#include <controller/StepRegistry.h>

#include <gtest/gtest.h>

using namespace Ondara::LibKelvoController;

TEST(StepRegistryTest, GuardMarksItsStepForItsScopeAndANestedGuardDoesNotClearIt) {
  const std::wstring name = L"Step registry test outer";
  {
    const StepGuard outer(name);
    // The outer guard's mark must survive the inner guard's destruction, so only the guard that
    // first marked the name clears it.
    EXPECT_TRUE(StepRegistry::instance().isRunning(name));
    { const StepGuard inner(name); }
    EXPECT_TRUE(StepRegistry::instance().isRunning(name));
  }
  EXPECT_FALSE(StepRegistry::instance().isRunning(name));
}

TEST(StepRegistryTest, MarkAnswersTrueOnlyForANameNotYetKnown) {
  auto& registry = StepRegistry::instance();
  const std::wstring name = L"Step registry test mark";
  EXPECT_TRUE(registry.mark(name));
  EXPECT_FALSE(registry.mark(name));
  registry.clear(name);
  EXPECT_FALSE(registry.isRunning(name));
  // The name stays known after clear: mark answers false and does not make it run again.
  EXPECT_FALSE(registry.mark(name));
  EXPECT_FALSE(registry.isRunning(name));
}

TEST(StepRegistryTest, HashIsFnv1aOverUtf16CodeUnits) {
  const StepRegistry::NameHash hash;
  // FNV-1a of the bytes 'A', 0 (the UTF-16LE code unit of "A").
  std::uint64_t expected = 14695981039346656037ULL;
  for (const std::uint8_t byte : {std::uint8_t{0x41}, std::uint8_t{0x00}}) {
    expected ^= byte;
    expected *= 1099511628211ULL;
  }
  EXPECT_EQ(hash(L"A"), static_cast<std::size_t>(expected));
  EXPECT_EQ(hash(L""), static_cast<std::size_t>(14695981039346656037ULL));
  // A code point beyond the basic plane hashes as its surrogate pair.
  EXPECT_NE(hash(std::wstring(1, static_cast<wchar_t>(0x1F600))), hash(std::wstring(1, static_cast<wchar_t>(0xF600))));
}
