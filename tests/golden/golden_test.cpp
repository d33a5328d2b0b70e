// The recorded captures through the whole pipeline, compared byte for byte
// with the outputs committed beside this test: the access log, and the error
// log, debug log and console at every trace level (their source line numbers
// and the temporary folder blanked out). A change to any row or trace shows
// up here as a diff. NBL_GOLDEN_UPDATE=1 rewrites the expected files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/nimbrel_fixture.h"
#include "tools/replay/replay.h"

namespace nbl {
namespace {

using test::ReadFile;
using test::TempDir;

// A disk on which every path has a fixed, varied state, so that the rows show
// each access kind: missing, folder, new, viewed and written files.
class HashedFileSystem : public FileSystemView {
 public:
  bool GetAttributes(std::u16string_view path, FileAttributeData* out) override {
    switch (Kind(path)) {
      case 0:
        return false;
      case 1:
        *out = {kAttrDirectory, 1000, 1000, 1000};
        return true;
      case 2:
        *out = {kAttrArchive, 1000, 1000, 1000};
        return true;
      case 3:
        *out = {kAttrArchive | kAttrReadOnly, 1000, 1000, 2000};
        return true;
      default:
        *out = {kAttrArchive, 1000, 4000000000, 2000};
        return true;
    }
  }
  int FindFileOrFolder(std::u16string_view path) override {
    int kind = Kind(path);
    return kind == 0 ? 0 : kind == 1 ? 2 : 1;
  }
  bool IsLocalRoot(std::u16string_view root) const override {
    return !root.empty() && root[0] == u'/';
  }

 private:
  static int Kind(std::u16string_view path) {
    uint32_t h = 2166136261u;
    for (char16_t c : path) h = (h ^ c) * 16777619u;
    return static_cast<int>(h % 5);
  }
};

std::string Normalise(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find(dir)) != std::string::npos;)
    text.replace(at, dir.size(), "<DIR>");
  // "][123]", a source line number, becomes "][#]". Scanned by hand: GCC 12
  // warns about <regex> under the sanitizers, which -Werror turns into a failure.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "][") == 0) {
      size_t end = i + 2;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (end > i + 2 && end < text.size() && text[end] == ']') {
        out += "][#]";
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void Compare(const std::string& name, const std::string& actual) {
  const std::string path = std::string(NBL_GOLDEN_DIR "/") + name;
  if (std::getenv("NBL_GOLDEN_UPDATE") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::string expected = ReadFile(path);
  ASSERT_FALSE(expected.empty()) << path << " is missing";
  if (expected == actual) return;
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  size_t from = expected.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  FAIL() << name << " differs at byte " << at << "\nexpected: " << expected.substr(from, 300)
         << "\nactual:   " << actual.substr(from, 300);
}

class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, OutputsAreUnchanged) {
  const std::string base = std::string(NBL_TEST_DATA "/") + GetParam();
  TempDir dir;
  test::WriteFile(dir.File("Nimbrel.ini"),
                  "[Option]\nDBGmode=5\nDBGmodePrt=5\nPrintMode=1\nAccessDataCnt=64\n"
                  "SessionSetupCnt=16\nSmbOpenFileCnt=16\n");
  ReplayOptions o;
  o.folder = dir.path().string();
  o.capture = base + ".pcap";
  o.sessions = base + ".sessions.json";
  auto app = std::make_unique<Nimbrel>();
  test::ConsoleCapture console;
  app->console.out = console.out();
  app->console.in = nullptr;
  app->now = [] { return test::kFixedNow; };
  app->files = std::make_unique<HashedFileSystem>();
  test::FakeResolver resolver;
  resolver.names["10.99.0.2"] = "labclient";
  app->resolveName = [&resolver](const char* ip, char* host, size_t cap) {
    return resolver(ip, host, cap);
  };
  std::string why;
  ASSERT_EQ(Replay(o, *app, &why), 0) << why;
  app->diag.CloseLogs();
  const std::string folder = dir.path().string();
  const std::string name = GetParam();
  Compare(name + ".log", ReadFile(dir.File("Nimbrel.log")));
  Compare(name + ".err.txt", Normalise(ReadFile(dir.File("NimbrelERR.log")), folder));
  Compare(name + ".dbg.txt", Normalise(ReadFile(dir.File("NimbrelDBG.log")), folder));
  Compare(name + ".console.txt", Normalise(console.Text(), folder));
}

INSTANTIATE_TEST_SUITE_P(Lab, Golden, ::testing::Values("smb2-ts", "smb3-ts", "smb2-nots"));

}  // namespace
}  // namespace nbl
