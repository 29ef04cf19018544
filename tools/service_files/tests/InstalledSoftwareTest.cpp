/*
 * Tests how listInstalledSoftware walks an uninstall list held in memory. Each entry is opened in
 * turn, its three values are read into a fixed buffer, and the entry is kept only when every value
 * is present and fits. A key that cannot be opened fails the whole call, but each key that did
 * open is still closed. The tests also check how findInstalledProducts maps display names onto the
 * three known products.
 */
#include "service_files/InstalledSoftware.h"

#include "ExpectedText.h"
#include "MemoryUninstallList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Ondara::Dorvish;
using namespace Ondara::Dorvish::Testing;
using Ondara::TestSupport::errorOf;
using testing::ElementsAre;

TEST(InstalledSoftwareTest, ListHoldsEveryCompleteEntryInEnumerationOrder) {
  MemoryUninstallList list;
  // "{B}" is added before "{A}" and is expected first, so the list keeps the enumeration order
  // rather than sorting.
  list.addProgram("{B}", "Kelvo Controller", "2.1", "/opt/kelvo");
  // Missing InstallLocation and missing DisplayVersion each drop the entry, whereas an empty
  // version is kept, as for "{A}".
  list.addEntry("{no-location}", {{"DisplayName", "Ambrel"}, {"DisplayVersion", "1.0"}});
  list.addEntry("{no-version}", {{"DisplayName", "Quorin"}, {"InstallLocation", "/opt/quorin"}});
  list.addProgram("{A}", "Editor \xC3\xA9", "", "/opt/\xC3\xA9");

  const auto software = listInstalledSoftware(list);
  ASSERT_TRUE(software) << errorOf(software).size();
  EXPECT_THAT(*software, ElementsAre(InstalledSoftware{"Kelvo Controller", "2.1", L"/opt/kelvo"},
                                     InstalledSoftware{"Editor \xC3\xA9", "", L"/opt/\x00E9"}));
  // The list key plus the four entries makes 5 opens, and each one is matched by a close.
  EXPECT_EQ(list.openCount(), 5);
  EXPECT_EQ(list.closeCount(), 5);
}

TEST(InstalledSoftwareTest, ValueMustFitTheBufferWithItsTerminatingZero) {
  struct Case {
    std::string stored;
    bool listed;
    std::string text;
  };
  // A 1023-character value fits a 1024-unit buffer with its terminating zero, but 1024 characters
  // do not. A stored trailing zero is not counted, while 1024 characters plus a zero are still too
  // long. Reading stops at the first zero, so "1.0\0junk" gives "1.0".
  const Case cases[] = {
      {std::string(1023, 'v'), true, std::string(1023, 'v')},
      {std::string(1024, 'v'), false, ""},
      {std::string(1023, 'v') + '\0', true, std::string(1023, 'v')},
      {std::string(1024, 'v') + '\0', false, ""},
      {std::string("1.0\0junk", 8), true, "1.0"},
  };
  for (const Case& c : cases) {
    MemoryUninstallList list;
    list.addEntry("{A}", {{"DisplayName", "Kelvo"}, {"DisplayVersion", c.stored}, {"InstallLocation", "/opt"}});
    const auto software = listInstalledSoftware(list);
    ASSERT_TRUE(software);
    // A value that does not fit skips the entry rather than failing the call.
    ASSERT_EQ(software->size(), c.listed ? 1u : 0u) << c.stored.size();
    if (c.listed) {
      EXPECT_EQ(software->front().displayVersion, c.text);
    }
  }
}

TEST(InstalledSoftwareTest, InstallLocationThatIsNoTextSkipsTheEntry) {
  MemoryUninstallList list;
  // The byte 0xFF is not valid UTF-8, so the location cannot be converted to a wide string.
  list.addProgram("{A}", "Kelvo", "1", "/opt/\xFF");
  const auto software = listInstalledSoftware(list);
  ASSERT_TRUE(software);
  EXPECT_TRUE(software->empty());
}

TEST(InstalledSoftwareTest, EntryThatCannotBeOpenedLosesTheWholeListAndClosesEveryKey) {
  MemoryUninstallList list;
  list.addProgram("{A}", "Kelvo", "1", "/opt/a");
  list.addProgram("{B}", "Other", "1", "/opt/b");
  list.addProgram("{C}", "Ambrel", "1", "/opt/c");
  list.failOpening("Uninstall\\{B}");

  // {C} is never reached. The 2 opens are the list key and {A}, the two keys that did open, and
  // both are closed before the error returns.
  EXPECT_EQ(errorOf(listInstalledSoftware(list)), L"Failed to open registery key Uninstall\\{B}");
  EXPECT_EQ(list.openCount(), 2);
  EXPECT_EQ(list.closeCount(), 2);
}

TEST(InstalledSoftwareTest, ListThatCannotBeOpenedNamesItsPath) {
  MemoryUninstallList list;
  list.failOpening("Uninstall");
  EXPECT_EQ(errorOf(listInstalledSoftware(list)), L"Failed to open the registery key Uninstall");
  // Nothing opened, so nothing is closed.
  EXPECT_EQ(list.closeCount(), 0);
}

TEST(InstalledSoftwareTest, ProductsMatchByCaseSensitivePrefixAndTheLastMatchWins) {
  struct Case {
    std::string displayName;
    bool kelvo, ambrel, quorin;
  };
  // Matching is a case-sensitive prefix test: a leading space, "Kelv" or a different case match
  // nothing, and "AmbrelQuorin" matches only Ambrel.
  const Case cases[] = {
      {"Kelvo", true, false, false},        {"Kelvo Controller 2", true, false, false},
      {"kelvo", false, false, false},       {"Kelv", false, false, false},
      {"KELVO", false, false, false},       {"Ambrel Viewer", false, true, false},
      {"Quorin", false, false, true},       {" Quorin", false, false, false},
      {"AmbrelQuorin", false, true, false}, {"", false, false, false},
  };
  for (const Case& c : cases) {
    const InstalledProducts products = findInstalledProducts({{c.displayName, "1", L"/opt"}});
    EXPECT_EQ(products.kelvoController.has_value(), c.kelvo) << c.displayName;
    EXPECT_EQ(products.ambrel.has_value(), c.ambrel) << c.displayName;
    EXPECT_EQ(products.quorin.has_value(), c.quorin) << c.displayName;
  }

  const InstalledProducts products =
      findInstalledProducts({{"Kelvo A", "1", L"/a"}, {"Ambrel", "3", L"/c"}, {"Kelvo B", "2", L"/b"}});
  ASSERT_TRUE(products.kelvoController);
  EXPECT_EQ(*products.kelvoController, (InstalledSoftware{"Kelvo B", "2", L"/b"}));
  EXPECT_FALSE(products.quorin);
}
