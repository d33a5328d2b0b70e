// Request names resolved as the server resolves them.
#include "capture/fileaccess/pathname.h"

#include <gtest/gtest.h>

#include <string>

#include "capture/fileaccess/openfiles.h"
#include "tests/support/fake_server.h"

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

// The share's folder and the name joined into a fixed buffer: cut at its
// room, the terminator always written, and the name's backslashes turned into
// this system's separator only after a local root.
TEST(PathName, JoinSharePathCutsAtItsRoom) {
  test::FakeFileSystem files;
  struct Case {
    std::u16string root, name;
    size_t cap;
    std::u16string want;
  } cases[] = {
      {u"/srv/data/", u"docs\\a.txt", 64, u"/srv/data/docs/a.txt"},
      {u"\\\\fs\\data\\", u"docs\\a.txt", 64, u"\\\\fs\\data\\docs\\a.txt"},
      {u"/srv/data/", u"docs\\a.txt", 15, u"/srv/data/docs"},
      {u"/srv/data/", u"docs\\a.txt", 8, u"/srv/da"},
      {u"/srv/data/", u"", 64, u"/srv/data/"},
      {u"", u"a\\b", 1, u""},
  };
  for (const Case& c : cases) {
    std::u16string out(c.cap + 1, u'#');
    JoinSharePath(files, c.root, c.name, out.data(), c.cap);
    EXPECT_EQ(std::u16string(U16View(out.data(), c.cap)), c.want) << c.cap;
    EXPECT_EQ(out[c.cap], u'#') << "written beyond its room";
  }
}

}  // namespace
}  // namespace nbl
