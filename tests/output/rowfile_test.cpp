/*
 * Checks the access-log file writer. Rows whose write fails are kept in order up to a limit and
 * written once the file takes them again. Rows past that limit, or still kept at close, are
 * counted as dropped. A reopen after the file or its folder was moved starts a new file with the
 * header, and a set-aside rename never replaces a file that exists. A row cut short at the end of
 * a file being opened is trimmed. A full disk is imitated by lowering RLIMIT_FSIZE to the file's
 * present size.
 */
#include "capture/output/rowfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "tests/support/tempdir.h"

namespace nbl {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Makes every write that would grow a file past its present size fail (EFBIG),
// as a full disk does, until the guard ends. SIGXFSZ is ignored meanwhile.
class FullDisk {
 public:
  // The limit is set to the file's present size, so any write that grows it fails with EFBIG;
  // SIGXFSZ is ignored, otherwise it would end the test process.
  explicit FullDisk(const std::string& file) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit full = old_;
    full.rlim_cur = std::filesystem::file_size(file);
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() { End(); }
  // A test may call End early and the destructor calls it again; ended_ makes the second call do
  // nothing.
  void End() {
    if (ended_) return;
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
    ended_ = true;
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ended_ = false;
};

struct OpenRowFile {
  // limit is how many rows may be kept while writes fail; the header is what the tests below
  // expect at the head of each new file.
  explicit OpenRowFile(const std::string& path, uint64_t limit = 100) {
    file.SetKeptLimit(limit);
    file.SetRetryInterval(0);  // every write tries the file
    file.SetHeader("Title\r\n");
    int err = 0;
    EXPECT_TRUE(file.Open(path.c_str(), &err)) << err;
  }
  RowFile file;
};

TEST(RowFile, RowsKeptWhileTheDiskIsFullAreWrittenOnceInOrder) {
  TempDir dir;
  const std::string path = dir.File("Nimbrel.log");
  OpenRowFile f(path);
  // Write takes the bytes and the number of rows they hold, so kept, late and dropped counts are
  // all in rows.
  EXPECT_TRUE(f.file.Write("a\r\n", 1).written);
  FullDisk full(path);
  RowWriteResult r = f.file.Write("b\r\n", 1);
  EXPECT_FALSE(r.written);
  EXPECT_TRUE(r.began);
  EXPECT_EQ(r.err, EFBIG);
  // began is set only on the write where writing stopped; rowsKept then sums the rows of every
  // failed write, 1 and then 3.
  EXPECT_EQ(r.rowsKept, 1u);
  r = f.file.Write("c\r\nd\r\n", 2);
  EXPECT_FALSE(r.began);  // said once, when writing stopped
  EXPECT_EQ(r.rowsKept, 3u);
  EXPECT_EQ(ReadFile(path), "a\r\n");  // nothing half written
  full.End();
  r = f.file.Write("e\r\n", 1);
  EXPECT_TRUE(r.written);
  EXPECT_TRUE(r.recovered);
  // b, c and d go out ahead of e, and the three of them are counted as written late.
  EXPECT_EQ(r.rowsWrittenLate, 3u);
  EXPECT_EQ(ReadFile(path), "a\r\nb\r\nc\r\nd\r\ne\r\n");
  EXPECT_EQ(f.file.rowsDropped(), 0u);
  // size() follows the bytes actually on disk, not those kept.
  EXPECT_EQ(f.file.size(), ReadFile(path).size());
}

TEST(RowFile, RowsBeyondTheLimitAreDroppedAndCounted) {
  TempDir dir;
  const std::string path = dir.File("Nimbrel.log");
  // With a limit of 2 rows, a and b are kept and c is the first row dropped.
  OpenRowFile f(path, 2);
  FullDisk full(path);
  EXPECT_EQ(f.file.Write("a\r\n", 1).droppedNow, 0u);
  EXPECT_EQ(f.file.Write("b\r\n", 1).droppedNow, 0u);
  EXPECT_EQ(f.file.Write("c\r\n", 1).droppedNow, 1u);
  full.End();
  // Retry writes the kept rows without a new row to carry them.
  EXPECT_TRUE(f.file.Retry().recovered);
  EXPECT_EQ(ReadFile(path), "a\r\nb\r\n");
  EXPECT_EQ(f.file.rowsDropped(), 1u);
}

TEST(RowFile, ClosingWithRowsTheFileCannotTakeCountsThem) {
  TempDir dir;
  const std::string path = dir.File("Nimbrel.log");
  OpenRowFile f(path);
  FullDisk full(path);
  f.file.Write("a\r\n", 1);
  f.file.Write("b\r\n", 1);
  // Rows still kept when the file closes are reported as dropped, both in Close's result and in
  // the running total.
  EXPECT_EQ(f.file.Close().droppedNow, 2u);
  EXPECT_EQ(f.file.rowsDropped(), 2u);
}

TEST(RowFile, ReopenAfterAMoveBeginsANewFileWithTheHeader) {
  TempDir dir;
  const std::string path = dir.File("Nimbrel.log");
  OpenRowFile f(path);
  f.file.Write("a\r\n", 1);
  std::filesystem::rename(path, dir.File("Nimbrel.log.1"));
  f.file.Write("b\r\n", 1);  // still the moved file, as logrotate expects until the signal
  int err = 0;
  EXPECT_TRUE(f.file.Reopen(&err));
  f.file.Write("c\r\n", 1);
  EXPECT_EQ(ReadFile(dir.File("Nimbrel.log.1")), "a\r\nb\r\n");
  // The new file at the old path begins with the header; the moved file keeps every row written
  // before the reopen.
  EXPECT_EQ(ReadFile(path), "Title\r\nc\r\n");
}

TEST(RowFile, ReopenOfAFileThatLogrotateCreatedEmptyWritesTheHeader) {
  TempDir dir;
  const std::string path = dir.File("Nimbrel.log");
  OpenRowFile f(path);
  f.file.Write("a\r\n", 1);
  std::filesystem::rename(path, dir.File("Nimbrel.log.1"));
  WriteFile(path, "");  // logrotate's "create"
  int err = 0;
  EXPECT_TRUE(f.file.Reopen(&err));
  f.file.Write("b\r\n", 1);
  // An empty file at the path counts as new, so the header is written before b.
  EXPECT_EQ(ReadFile(path), "Title\r\nb\r\n");
}

TEST(RowFile, AFolderThatIsGoneKeepsTheRowsUntilItIsBack) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("logs"));
  const std::string path = dir.File("logs/Nimbrel.log");
  OpenRowFile f(path);
  f.file.Write("a\r\n", 1);
  std::filesystem::rename(dir.File("logs"), dir.File("old"));
  int err = 0;
  // While the folder is gone, the reopen fails with ENOENT and the next row is kept; once the
  // folder is back, a write creates the file with its header and then writes b and c in order.
  EXPECT_FALSE(f.file.Reopen(&err));
  EXPECT_EQ(err, ENOENT);
  RowWriteResult r = f.file.Write("b\r\n", 1);
  EXPECT_TRUE(r.began);
  EXPECT_EQ(r.rowsKept, 1u);
  std::filesystem::create_directory(dir.File("logs"));
  r = f.file.Write("c\r\n", 1);
  EXPECT_TRUE(r.recovered);
  EXPECT_EQ(ReadFile(dir.File("old/Nimbrel.log")), "a\r\n");
  EXPECT_EQ(ReadFile(path), "Title\r\nb\r\nc\r\n");
}

TEST(RowFile, SetAsideRenamesAndBeginsANewFile) {
  TempDir dir;
  const std::string path = dir.File("Nimbrel.log");
  OpenRowFile f(path);
  f.file.Write("a\r\n", 1);
  int err = 0;
  // SetAside renames the open file to the given name and continues in a new file at the original
  // path, with its header.
  EXPECT_TRUE(f.file.SetAside(dir.File("Nimbrel261211093005.log").c_str(), &err));
  f.file.Write("b\r\n", 1);
  EXPECT_EQ(ReadFile(dir.File("Nimbrel261211093005.log")), "a\r\n");
  EXPECT_EQ(ReadFile(path), "Title\r\nb\r\n");
  // A name that is taken is never replaced: the file goes on as it was.
  EXPECT_FALSE(f.file.SetAside(dir.File("Nimbrel261211093005.log").c_str(), &err));
  f.file.Write("c\r\n", 1);
  EXPECT_EQ(ReadFile(path), "Title\r\nb\r\nc\r\n");
  EXPECT_EQ(ReadFile(dir.File("Nimbrel261211093005.log")), "a\r\n");
}

// CutPartialRow returns the bytes removed after the last line end: 9 for "b,cut sho". A file
// ending in a line end, or an empty one, loses nothing, and a file with no line end loses all of
// it.
TEST(RowFile, ARowCutShortAtTheEndIsCutOff) {
  const struct {
    const char* content;
    long cut;
    const char* left;
  } cases[] = {
      {"T\r\na\r\nb,cut sho", 9, "T\r\na\r\n"},
      {"T\r\na\r\n", 0, "T\r\na\r\n"},
      {"", 0, ""},
      {"no line end at all", 18, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    const std::string path = dir.File("Nimbrel.log");
    WriteFile(path, c.content);
    RowFile f;
    int err = 0;
    ASSERT_TRUE(f.Open(path.c_str(), &err));
    EXPECT_EQ(f.CutPartialRow(), c.cut);
    // The next row must start right after the last whole row.
    f.Write("z\r\n", 1);
    f.Close();
    EXPECT_EQ(ReadFile(path), std::string(c.left) + "z\r\n");
  }
}

}  // namespace
}  // namespace nbl
