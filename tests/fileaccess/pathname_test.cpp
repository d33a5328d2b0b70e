// Request names resolved as the server resolves them.
#include "capture/fileaccess/pathname.h"

#include <gtest/gtest.h>

#include <string>

namespace nbl {
namespace {

TEST(PathName, DotComponentsAreResolvedInsideTheShare) {
  struct Case {
    std::u16string sent;
    NameResolution want;
    std::u16string name;
  } cases[] = {
      {u"docs\\a.txt", NameResolution::kAsSent, u"docs\\a.txt"},
      {u"a..b\\.hidden\\x.", NameResolution::kAsSent, u"a..b\\.hidden\\x."},
      {u"samr\\..\\X", NameResolution::kResolved, u"X"},
      {u"a\\..\\a\\..\\a\\..\\X", NameResolution::kResolved, u"X"},
      {u".\\docs\\.\\a.txt", NameResolution::kResolved, u"docs\\a.txt"},
      {u"docs\\\\a.txt", NameResolution::kResolved, u"docs\\a.txt"},
      {u"docs/sub/../a.txt", NameResolution::kResolved, u"docs\\a.txt"},
      {u"\\docs\\a.txt", NameResolution::kResolved, u"docs\\a.txt"},
      {u"docs\\..", NameResolution::kResolved, u""},
      {u"..\\etc\\passwd", NameResolution::kClimbs, u"..\\etc\\passwd"},
      {u"a\\..\\..\\b", NameResolution::kClimbs, u"a\\..\\..\\b"},
      {u"a/../../b", NameResolution::kClimbs, u"a/../../b"},
  };
  for (const Case& c : cases) {
    std::u16string name = c.sent;
    EXPECT_EQ(ResolveDotComponents(name), c.want) << std::string(c.sent.begin(), c.sent.end());
    EXPECT_EQ(name, c.name) << std::string(c.sent.begin(), c.sent.end());
  }
}

}  // namespace
}  // namespace nbl
