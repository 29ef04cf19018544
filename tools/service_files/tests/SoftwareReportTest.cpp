/*
 * Tests that buildReport and serialiseReport produce XML with an encoding declaration and a root
 * element. The root holds the three products always in the same order, indented by four spaces per
 * level, with each line ended by CR LF. A product that was not found gets only a name of "Not
 * installed".
 */
#include "service_files/SoftwareReport.h"

#include <gtest/gtest.h>

using namespace Ondara::Dorvish;

TEST(SoftwareReportTest, ReportOfInstalledProgramsIsIndentedXmlWithCrLfLineEnds) {
  InstalledProducts products;
  // The ampersand must come out escaped as &amp;.
  products.kelvoController = InstalledSoftware{"Kelvo Controller", "2.1.0", L"/opt/kelvo & co"};
  // The empty version becomes the self-closing <Version/>, and the wide install path is written as
  // UTF-8 bytes.
  products.quorin = InstalledSoftware{"Quorin", "", L"/opt/qu\x00F6rin"};

  EXPECT_EQ(serialiseReport(buildReport(products)),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<Ondara>\r\n"
            "    <KelvoController>\r\n"
            "        <name>Kelvo Controller</name>\r\n"
            "        <Version>2.1.0</Version>\r\n"
            "        <InstallPath>/opt/kelvo &amp; co</InstallPath>\r\n"
            "    </KelvoController>\r\n"
            "    <Ambrel>\r\n"
            "        <name>Not installed</name>\r\n"
            "    </Ambrel>\r\n"
            "    <Quorin>\r\n"
            "        <name>Quorin</name>\r\n"
            "        <Version/>\r\n"
            "        <InstallPath>/opt/qu\xC3\xB6rin</InstallPath>\r\n"
            "    </Quorin>\r\n"
            "</Ondara>\r\n");
}

TEST(SoftwareReportTest, NothingInstalledGivesThreeProductsNotInstalled) {
  // Even with nothing found, all three products are written.
  EXPECT_EQ(serialiseReport(buildReport(InstalledProducts{})),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<Ondara>\r\n"
            "    <KelvoController>\r\n"
            "        <name>Not installed</name>\r\n"
            "    </KelvoController>\r\n"
            "    <Ambrel>\r\n"
            "        <name>Not installed</name>\r\n"
            "    </Ambrel>\r\n"
            "    <Quorin>\r\n"
            "        <name>Not installed</name>\r\n"
            "    </Quorin>\r\n"
            "</Ondara>\r\n");
}
