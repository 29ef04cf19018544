/*
 * Checks exceedsElementDepth with a limit of two against hand-written markup, once as narrow text
 * and once widened to wide text, so both overloads must agree on every case. Each case says
 * whether the elements reach a third level once comments, CDATA, processing instructions,
 * declarations and quoted attribute values are read as XML markup rather than as tags.
 */
#include "XmlNesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ondara::LibKelvoController {
namespace {

struct NestingCase {
  std::string text;
  // True when some element sits three deep: "<a><b><c/></b></a>" is true, while the siblings in
  // "<a/><b/><c/>" stay at one level.
  bool exceedsTwoLevels;
};

// Markup that hides or imitates tags must be counted the way the XML reader sees it.
TEST(XmlNesting, CountsElementsAsTheReaderSeesThem) {
  const std::vector<NestingCase> cases{
      {"<a><b/></a>", false},
      {"<a><b><c/></b></a>", true},
      {"<a><b></b><b></b></a>", false},
      {"<a><b>text > more</b></a>", false},
      {"<a><!-- <b><c><d> --></a>", false},
      {"<a><![CDATA[<b><c><d>]]></a>", false},
      {"<?pi <b><c><d> ?><a></a>", false},
      {"<!DOCTYPE a [ <!ELEMENT a ANY> ]><a><b></b></a>", false},
      {"<!DOCTYPEa [ ><a><b><c/></b></a>", true},
      {"<a x='/>'><b y=\"/>\"><c/></b></a>", true},
      {"<a x=\"<b>\"><b/></a>", false},
      {"<a/><b/><c/>", false},
      {"<!other <b> ><a><b><c/></b></a>", true},
      {"<!--<a>--><a><b><!-- x --><c/></b></a>", true},
      {"<a><b><c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exceedsElementDepth(c.text, 2), c.exceedsTwoLevels) << c.text;
    // Each char is copied into one wchar_t; all cases are ASCII, so the wide text is the same
    // markup.
    EXPECT_EQ(exceedsElementDepth(std::wstring(c.text.begin(), c.text.end()), 2), c.exceedsTwoLevels) << c.text;
  }
}

TEST(XmlNesting, UnterminatedMarkupEndsTheScan) {
  // Each text opens a comment, CDATA section, processing instruction or quoted value that never
  // closes, so the tags after it stay hidden and no third level is found.
  for (const std::string text : {"<!-- <a><b><c>", "<![CDATA[<a><b><c>", "<? <a><b><c>", "<a x=\"<b><c><d>"}) {
    EXPECT_FALSE(exceedsElementDepth(text, 2)) << text;
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
