// Path helpers, settings file, program start and stop rules of the wrapper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "service/entries.h"
#include "service/launch.h"
#include "service/paths.h"
#include "service/settings.h"

namespace corvane {
namespace {

// Shift-JIS characters whose second byte is 0x5C, the value of a backslash.
#define HYO "\x95\x5C"  // 表
#define SO "\x83\x5C"   // ソ
// JI has no 0x5C byte; it is mixed in to show that double-byte pairs are stepped over as whole
// units.
#define JI "\x8E\xA6"   // 示

// Lead bytes are exactly 0x81 to 0x9F and 0xE0 to 0xFC; each edge is checked from both sides.
TEST(Iskanji, LeadByteRanges) {
  struct {
    unsigned char ch;
    int want;
  } cases[] = {{0x00, 0}, {'\\', 0}, {0x80, 0}, {0x81, 1}, {0x9F, 1}, {0xA0, 0},
               {0xDF, 0}, {0xE0, 1}, {0xFC, 1}, {0xFD, 0}, {0xFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(iskanji(c.ch), c.want) << static_cast<int>(c.ch);
}

// extract_directory cuts the buffer in place, so the input is first copied into a PATH_BYTES
// buffer.
std::string Directory(const char* path) {
  char buf[PATH_BYTES];
  std::snprintf(buf, sizeof buf, "%s", path);
  extract_directory(buf);
  return buf;
}

// The last backslash is dropped along with what follows it. A trailing backslash leaves the folder
// itself, and a file at a drive root leaves the bare drive.
TEST(ExtractDirectory, CutsAtLastBackslash) {
  EXPECT_EQ(Directory("C:\\tools\\prog.exe"), "C:\\tools");
  EXPECT_EQ(Directory("C:\\prog.exe"), "C:");
  EXPECT_EQ(Directory("C:\\tools\\"), "C:\\tools");
  EXPECT_EQ(Directory("\\\\srv\\share\\a.exe"), "\\\\srv\\share");
}

// Only a backslash separates here: a slash or a drive colon does not, and without a backslash the
// path stays whole.
TEST(ExtractDirectory, LeavesPathWithoutBackslashWhole) {
  EXPECT_EQ(Directory("prog.exe"), "prog.exe");
  EXPECT_EQ(Directory("C:prog.exe"), "C:prog.exe");
  EXPECT_EQ(Directory("C:/tools/prog.exe"), "C:/tools/prog.exe");
  EXPECT_EQ(Directory(""), "");
}

TEST(ExtractDirectory, SecondByte5CIsNoSeparator) {
  // The 0x5C inside HYO is a trail byte, so the cut falls at the backslash before prog.exe.
  EXPECT_EQ(Directory("C:\\" HYO JI "\\prog.exe"), "C:\\" HYO JI);
  EXPECT_EQ(Directory("C:\\dir\\" HYO), "C:\\dir");
  EXPECT_EQ(Directory("C:\\" SO "\\" HYO), "C:\\" SO);
  // Two 0x5C bytes with no real separator, so nothing is cut.
  EXPECT_EQ(Directory(HYO SO), HYO SO);
  // A lead byte cut off by the end of the string does not read past it.
  EXPECT_EQ(Directory("C:\\ab\\\x95"), "C:\\ab");
}

// Filling the buffer with 'x' first means any part of the result left unwritten, the terminator
// included, shows up as extra x's instead of passing as zeros.
std::string NameOnly(const char* path) {
  char name[PATH_BYTES];
  std::memset(name, 'x', sizeof name);
  extract_name_only(name, path);
  return name;
}

// The name is the final component up to its first dot. Unlike extract_directory, a drive colon
// ends the folder part here, so "C:prog.exe" gives "prog". A leading dot gives an empty name.
TEST(ExtractNameOnly, FileNameUpToFirstDot) {
  EXPECT_EQ(NameOnly("C:\\tools\\my.prog.exe"), "my");
  EXPECT_EQ(NameOnly("C:\\tools\\Nimbrel.exe"), "Nimbrel");
  EXPECT_EQ(NameOnly("C:prog.exe"), "prog");
  EXPECT_EQ(NameOnly("prog.exe"), "prog");
  EXPECT_EQ(NameOnly("prog"), "prog");
  EXPECT_EQ(NameOnly("C:\\tools.d\\prog"), "prog");
  EXPECT_EQ(NameOnly("C:\\tools\\.hidden.exe"), "");
}

TEST(ExtractNameOnly, EmptyCases) {
  EXPECT_EQ(NameOnly(""), "");
  EXPECT_EQ(NameOnly("C:\\tools\\"), "");
  // A bare drive has no final component after its colon.
  EXPECT_EQ(NameOnly("C:"), "");
}

TEST(ExtractNameOnly, SecondByte5CIsNoSeparator) {
  EXPECT_EQ(NameOnly("C:\\dir\\" HYO ".exe"), HYO);
  // The folder's trail 0x5C is skipped, and SO's own 0x5C stays in the name.
  EXPECT_EQ(NameOnly("C:\\" HYO JI "\\" SO "ft.exe"), SO "ft");
  EXPECT_EQ(NameOnly(SO HYO ".exe"), SO HYO);
}

std::string Ext(const char* path) {
  return extract_ext(path);
}

// Here a slash also separates: with "C:/tools.d/prog" the dot sits in a folder, so there is no
// extension. A final dot with nothing after it gives an empty extension.
TEST(ExtractExt, LastDotOfFinalComponent) {
  EXPECT_EQ(Ext("C:\\tools\\prog.EXE"), "EXE");
  EXPECT_EQ(Ext("C:\\tools\\my.prog.exe"), "exe");
  EXPECT_EQ(Ext("C:\\tools.d\\prog"), "");
  EXPECT_EQ(Ext("C:/tools.d/prog"), "");
  EXPECT_EQ(Ext("C:prog"), "");
  EXPECT_EQ(Ext("prog."), "");
  EXPECT_EQ(Ext("a.b.c"), "c");
}

// The result points into the argument: one byte past the last dot (path + 10 is the "e" of "exe"),
// or at the terminating NUL when there is no extension.
TEST(ExtractExt, PointsIntoThePath) {
  const char path[] = "C:\\x\\prog.exe";
  EXPECT_EQ(extract_ext(path), path + 10);
  const char none[] = "C:\\x.d\\prog";
  EXPECT_EQ(extract_ext(none), none + std::strlen(none));
  const char empty[] = "";
  EXPECT_EQ(extract_ext(empty), empty);
}

// The final component's extension must be exactly three letters matching "exe" in any case; a dot
// in a folder or a later ".bak" does not count.
TEST(IsExePath, AnyLetterCase) {
  EXPECT_EQ(is_exe_path("C:\\p\\a.exe"), 1);
  EXPECT_EQ(is_exe_path("C:\\p\\a.EXE"), 1);
  EXPECT_EQ(is_exe_path("a.eXe"), 1);
  EXPECT_EQ(is_exe_path("C:\\p\\a.com"), 0);
  EXPECT_EQ(is_exe_path("C:\\p\\a"), 0);
  EXPECT_EQ(is_exe_path("C:\\p.exe\\a"), 0);
  EXPECT_EQ(is_exe_path("a.exe.bak"), 0);
  EXPECT_EQ(is_exe_path("a.ex"), 0);
  EXPECT_EQ(is_exe_path("a.exee"), 0);
  EXPECT_EQ(is_exe_path(""), 0);
}

// Faults are checked in this order: empty name, name over 246 bytes, program not .exe, command too
// long; the first one found is returned. exe200 is 3 + 192 + 4 = 199 bytes, so program and option
// may take 258 bytes together, with the joining space on top.
TEST(CheckEntries, FirstFaultInDialogOrder) {
  const std::string name246(246, 'n'), name247(247, 'n');
  const std::string exe200 = "C:\\" + std::string(192, 'p') + ".exe";  // 199 bytes
  const std::string opt59(59, 'o'), opt60(60, 'o');
  struct {
    std::string name, exe, option;
    entry_fault want;
  } cases[] = {
      {"", "", "", entry_fault::service_name_empty},
      {"", "C:\\a.exe", "SC", entry_fault::service_name_empty},
      {name247, "", "SC", entry_fault::service_name_too_long},
      {name246, "C:\\a.exe", "SC", entry_fault::none},
      {"svc", "", "SC", entry_fault::program_not_exe},
      {"svc", "C:\\a.com", "SC", entry_fault::program_not_exe},
      {"svc", "C:\\a", "SC", entry_fault::program_not_exe},
      {"svc", "C:\\A.EXE", "", entry_fault::none},
      {"svc", exe200, opt59, entry_fault::none},              // 258 bytes together
      {"svc", exe200, opt60, entry_fault::command_too_long},  // 259
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_entries(c.name.c_str(), c.exe.c_str(), c.option.c_str()), c.want)
        << c.name.size() << " " << c.exe << " " << c.option.size();
}

// The command line is program, space, option; the working directory is what extract_directory
// leaves.
TEST(ProgramStart, CommandLineAndWorkingDirectory) {
  program_start p;
  ASSERT_TRUE(plan_program_start("C:\\Nimbrel\\Nimbrel.exe", "SC", END_SYSCOMMAND_CLOSE, &p));
  EXPECT_STREQ(p.command_line, "C:\\Nimbrel\\Nimbrel.exe SC");
  EXPECT_STREQ(p.work_dir, "C:\\Nimbrel");
  EXPECT_EQ(p.creation_flags, 0x04000000u);
  EXPECT_FALSE(p.own_console);
}

TEST(ProgramStart, EmptyOptionKeepsTheSpace) {
  program_start p;
  ASSERT_TRUE(plan_program_start("C:\\Nimbrel\\Nimbrel.exe", "", END_WM_CLOSE, &p));
  // Even an empty option is preceded by its space.
  EXPECT_STREQ(p.command_line, "C:\\Nimbrel\\Nimbrel.exe ");
}

// Quotes are added only when the program path has a space, and only on the command line; the
// working directory stays unquoted.
TEST(ProgramStart, PathWithSpaceIsQuoted) {
  program_start p;
  ASSERT_TRUE(plan_program_start("C:\\Program Files\\x.exe", "SC", END_WM_CLOSE, &p));
  EXPECT_STREQ(p.command_line, "\"C:\\Program Files\\x.exe\" SC");
  EXPECT_STREQ(p.work_dir, "C:\\Program Files");
}

TEST(ProgramStart, PathWithoutBackslashIsTheWholeWorkingDirectory) {
  program_start p;
  ASSERT_TRUE(plan_program_start("prog.exe", "a b", END_WM_CLOSE, &p));
  EXPECT_STREQ(p.command_line, "prog.exe a b");
  // With no backslash, extract_directory returns the whole path, so the working directory is the
  // program name itself.
  EXPECT_STREQ(p.work_dir, "prog.exe");
}

TEST(ProgramStart, WorkingDirectoryKeepsDoubleByteNames) {
  program_start p;
  ASSERT_TRUE(plan_program_start("C:\\" HYO "\\x.exe", "SC", END_WM_CLOSE, &p));
  EXPECT_STREQ(p.work_dir, "C:\\" HYO);
}

// Only END_CTRL_BREAK adds 0x200 to the flags and gives the program its own console. Every other
// value tried, in range or not, gets the plain flags.
TEST(ProgramStart, CtrlBreakMethodGetsNewGroupAndConsole) {
  program_start p;
  ASSERT_TRUE(plan_program_start("C:\\x.exe", "SC", END_CTRL_BREAK, &p));
  EXPECT_EQ(p.creation_flags, 0x04000200u);
  EXPECT_TRUE(p.own_console);
  for (int32_t other : {0, 1, 2, -1, 4}) {
    ASSERT_TRUE(plan_program_start("C:\\x.exe", "SC", other, &p));
    EXPECT_EQ(p.creation_flags, 0x04000000u) << other;
    EXPECT_FALSE(p.own_console) << other;
  }
}

// The program is 3 + 200 + 4 = 207 bytes. 207 + 1 + (MAX_COMMAND_TEXT - 207) equals PATH_BYTES -
// 1, the longest line that fits with its terminator. One byte more is refused, not cut.
TEST(ProgramStart, RefusesCommandLineThatDoesNotFit) {
  program_start p;
  const std::string exe = "C:\\" + std::string(200, 'p') + ".exe";  // 207 bytes
  const std::string fits(MAX_COMMAND_TEXT - exe.size(), 'o');
  ASSERT_TRUE(plan_program_start(exe.c_str(), fits.c_str(), END_WM_CLOSE, &p));
  EXPECT_EQ(std::strlen(p.command_line), static_cast<size_t>(PATH_BYTES - 1));
  EXPECT_EQ(std::string(p.command_line), exe + " " + fits);
  const std::string too_long = fits + "o";
  EXPECT_FALSE(plan_program_start(exe.c_str(), too_long.c_str(), END_WM_CLOSE, &p));
}

// A space in the path costs the two quotes, so the limit drops by 2. check_entries applies the
// same limit, so the dialog refuses what start would refuse.
TEST(ProgramStart, QuotesCountAgainstTheCommandLine) {
  program_start p;
  const std::string exe = "C:\\my dir\\" + std::string(200, 'p') + ".exe";
  EXPECT_EQ(command_text_limit(exe.c_str()), MAX_COMMAND_TEXT - 2);
  const std::string fits(MAX_COMMAND_TEXT - 2 - exe.size(), 'o');
  ASSERT_TRUE(plan_program_start(exe.c_str(), fits.c_str(), END_WM_CLOSE, &p));
  EXPECT_EQ(std::strlen(p.command_line), static_cast<size_t>(PATH_BYTES - 1));
  EXPECT_FALSE(plan_program_start(exe.c_str(), (fits + "o").c_str(), END_WM_CLOSE, &p));
  EXPECT_EQ(check_entries("svc", exe.c_str(), (fits + "o").c_str()), entry_fault::command_too_long);
}

TEST(BinaryPath, QuotedOnlyWithASpace) {
  // Two bytes beyond PATH_BYTES leave room for the quotes around a path of full length.
  char out[PATH_BYTES + 2];
  format_binary_path("C:\\Corvane\\Corvane.exe", out);
  EXPECT_STREQ(out, "C:\\Corvane\\Corvane.exe");
  format_binary_path("C:\\Program Files\\Corvane\\Corvane.exe", out);
  EXPECT_STREQ(out, "\"C:\\Program Files\\Corvane\\Corvane.exe\"");
  const std::string longest = "C:\\a b\\" + std::string(251, 'c');  // 259 bytes
  format_binary_path(longest.c_str(), out);
  EXPECT_EQ(std::string(out), "\"" + longest + "\"");
}

// "$$Corvane$$" and the closing "$$" add 13 bytes. 246 + 13 = 259, the longest name that fits
// PATH_BYTES, which is why MAX_SERVICE_NAME is 246.
TEST(MutexName, FormedFromServiceName) {
  char name[PATH_BYTES];
  ASSERT_TRUE(format_mutex_name("Nimbrel", name));
  EXPECT_STREQ(name, "$$Corvane$$Nimbrel$$");
  EXPECT_EQ(MAX_SERVICE_NAME, 246);
  const std::string longest(246, 's');
  ASSERT_TRUE(format_mutex_name(longest.c_str(), name));
  EXPECT_EQ(std::strlen(name), 259u);
  EXPECT_FALSE(format_mutex_name((longest + "s").c_str(), name));
}

// Each message is written as four hex digits of the message, a slash and four of wparam, separated
// by single spaces.
std::string Messages(const stop_request& r) {
  std::string s;
  for (int i = 0; i < r.count; ++i) {
    char one[40];
    std::snprintf(one, sizeof one, "%s%04X/%04X", i ? " " : "", r.messages[i].message,
                  r.messages[i].wparam);
    s += one;
  }
  return s;
}

// End values 0 to 2 send window messages, and 3 sends a console break with no messages. Values out
// of range, -1 and 4, fall back to end 0's single message.
TEST(StopRequest, MessagesOfEachEndMethod) {
  struct {
    int32_t end;
    stop_kind kind;
    std::string messages;
  } cases[] = {
      {0, stop_kind::window_messages, "0010/0000"},
      {1, stop_kind::window_messages, "0112/F060 0010/0000"},
      {2, stop_kind::window_messages, "0112/F060"},
      {3, stop_kind::console_break, ""},
      {-1, stop_kind::window_messages, "0010/0000"},
      {4, stop_kind::window_messages, "0010/0000"},
  };
  for (const auto& c : cases) {
    stop_request r = plan_stop_request(c.end, 1234);
    EXPECT_EQ(r.kind, c.kind) << c.end;
    EXPECT_EQ(Messages(r), c.messages) << c.end;
  }
}

// A second argument of 0 plans nothing for any end value.
TEST(StopRequest, NothingBeforeTheProgramHasStarted) {
  for (int32_t end : {0, 1, 2, 3, -1}) {
    stop_request r = plan_stop_request(end, 0);
    EXPECT_EQ(r.kind, stop_kind::none) << end;
    EXPECT_EQ(r.count, 0) << end;
  }
}

// The checkpoint is whole seconds elapsed plus one (2500 ms gives 3), and it keeps counting after
// the forced end starts at 30000 ms.
TEST(StopProgress, CheckPointsAdvanceWithinTheWaitHintUntilTheForcedEnd) {
  struct {
    uint32_t elapsed_ms;
    uint32_t checkpoint;
    bool forced;
  } cases[] = {
      {0, 1, false},      {999, 1, false},   {1000, 2, false},  {2500, 3, false},
      {29999, 30, false}, {30000, 31, true}, {45000, 46, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stop_checkpoint(c.elapsed_ms), c.checkpoint) << c.elapsed_ms;
    EXPECT_EQ(stop_forces_end(c.elapsed_ms), c.forced) << c.elapsed_ms;
  }
  // The service manager gives up on a check point older than its wait hint.
  EXPECT_LT(STOP_REPORT_EVERY_MS, STOP_WAIT_HINT_MS);
}

// Each test gets a fresh folder from mkdtemp with the settings file inside. TearDown removes only
// that file, so rmdir succeeds only if nothing else was left there.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::snprintf(dir_, sizeof dir_, "%s/corvane_XXXXXX", ::testing::TempDir().c_str());
    ASSERT_NE(mkdtemp(dir_), nullptr);
    s_ = {};
    const std::string ini = std::string(dir_) + "/Corvane.ini";
    // The path plus its terminator must fit ini_name, since it is copied in whole with memcpy.
    ASSERT_LT(ini.size(), sizeof s_.ini_name);
    std::memcpy(s_.ini_name, ini.c_str(), ini.size() + 1);
  }
  void TearDown() override {
    std::remove(s_.ini_name);
    rmdir(dir_);
  }
  std::string FileText() {
    std::ifstream in(s_.ini_name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteFile(const std::string& text) {
    std::ofstream out(s_.ini_name, std::ios::binary);
    out << text;
  }
  char dir_[PATH_BYTES];
  corvane_settings s_;
};

// Reading a missing file overwrites earlier values with the defaults: empty program and name,
// option "SC", end 1, auto 1, desktop 1.
TEST_F(SettingsFile, MissingFileGivesDefaultsAndIsNotCreated) {
  std::snprintf(s_.exe_name, PATH_BYTES, "left over");
  s_.end_pattern = 7;
  get_inifile(s_);
  EXPECT_STREQ(s_.exe_name, "");
  EXPECT_STREQ(s_.option_name, "SC");
  EXPECT_STREQ(s_.service_name, "");
  EXPECT_EQ(s_.end_pattern, 1);
  EXPECT_EQ(s_.auto_flag, 1);
  EXPECT_EQ(s_.desktop_flag, 1);
  EXPECT_NE(access(s_.ini_name, F_OK), 0);
}

TEST_F(SettingsFile, WritesSixKeysInOrder) {
  std::snprintf(s_.exe_name, PATH_BYTES, "C:\\Nimbrel\\Nimbrel.exe");
  std::snprintf(s_.option_name, PATH_BYTES, "SC");
  std::snprintf(s_.service_name, PATH_BYTES, "Nimbrel");
  s_.end_pattern = -1;
  s_.auto_flag = 0;
  s_.desktop_flag = 1;
  set_inifile(s_);
  EXPECT_EQ(FileText(),
            "[Corvane]\n"
            "exe=C:\\Nimbrel\\Nimbrel.exe\n"
            "option=SC\n"
            "name=Nimbrel\n"
            "end=-1\n"
            "auto=0\n"
            "desktop=1\n");

  // Reading into zeroed settings shows every written value comes back, -1 included.
  corvane_settings back = {};
  std::snprintf(back.ini_name, PATH_BYTES, "%s", s_.ini_name);
  get_inifile(back);
  EXPECT_STREQ(back.exe_name, "C:\\Nimbrel\\Nimbrel.exe");
  EXPECT_STREQ(back.option_name, "SC");
  EXPECT_STREQ(back.service_name, "Nimbrel");
  EXPECT_EQ(back.end_pattern, -1);
  EXPECT_EQ(back.auto_flag, 0);
  EXPECT_EQ(back.desktop_flag, 1);
}

// Keys already present are rewritten where they stand (name before exe here). Missing keys are
// added after them in the fixed order, and other sections are left untouched.
TEST_F(SettingsFile, RewriteKeepsOtherLinesAndKeyPlaces) {
  WriteFile("[Other]\nx=1\n[Corvane]\nname=old\nexe=C:\\old.exe\n");
  std::snprintf(s_.exe_name, PATH_BYTES, "C:\\new.exe");
  s_.option_name[0] = 0;
  std::snprintf(s_.service_name, PATH_BYTES, "new");
  s_.end_pattern = 0;
  s_.auto_flag = 1;
  s_.desktop_flag = 0;
  set_inifile(s_);
  EXPECT_EQ(FileText(),
            "[Other]\nx=1\n[Corvane]\nname=new\nexe=C:\\new.exe\noption=\nend=0\nauto=1\n"
            "desktop=0\n");
}

// Only a missing key takes the "SC" default; a key present with an empty value stays empty.
TEST_F(SettingsFile, EmptyOptionIsKeptAndNotReplacedByDefault) {
  WriteFile("[Corvane]\noption=\n");
  get_inifile(s_);
  EXPECT_STREQ(s_.option_name, "");
}

// Longer values are cut to fit the PATH_BYTES buffer with its terminator.
TEST_F(SettingsFile, LongTextIsCutTo259Bytes) {
  WriteFile("[Corvane]\nexe=" + std::string(300, 'e') + "\n");
  get_inifile(s_);
  EXPECT_EQ(std::string(s_.exe_name), std::string(259, 'e'));
}

// The file and section are created on first write, and values are written as signed decimal, up to
// INT_MAX.
TEST_F(SettingsFile, WritePrivateProfileIntWritesDecimal) {
  WritePrivateProfileInt("Corvane", "end", -1, s_.ini_name);
  WritePrivateProfileInt("Corvane", "auto", 2147483647, s_.ini_name);
  EXPECT_EQ(FileText(), "[Corvane]\nend=-1\nauto=2147483647\n");
}

// The settings file is "Corvane.ini" in the executable's folder, whatever the executable is
// called.
TEST(ModulePaths, DirectoryAndSettingsFileBesideTheExecutable) {
  corvane_settings s = {};
  ASSERT_TRUE(set_module_paths(s, "C:\\Corvane\\Corvane.exe"));
  EXPECT_STREQ(s.module_name, "C:\\Corvane\\Corvane.exe");
  EXPECT_STREQ(s.execute_path, "C:\\Corvane");
  EXPECT_STREQ(s.ini_name, "C:\\Corvane\\Corvane.ini");
}

TEST(ModulePaths, RootOfADriveGivesTheBareDrive) {
  corvane_settings s = {};
  ASSERT_TRUE(set_module_paths(s, "D:\\Corvane.exe"));
  EXPECT_STREQ(s.execute_path, "D:");
  EXPECT_STREQ(s.ini_name, "D:\\Corvane.ini");
}

// The deep path's folder is 251 bytes; adding "\Corvane.ini" (12 bytes) gives 263, over 259, so it
// is refused even though the executable path itself fits. The folder in fits is 247 bytes: 247 +
// 12 = 259.
TEST(ModulePaths, RefusedWhenTheSettingsPathDoesNotFit) {
  corvane_settings s = {};
  // A renamed executable with a shorter name than the settings file's.
  const std::string deep = "C:\\" + std::string(248, 'd') + "\\C.exe";  // 257 bytes
  EXPECT_FALSE(set_module_paths(s, deep.c_str()));
  const std::string fits = "C:\\" + std::string(244, 'd') + "\\C.exe";
  EXPECT_TRUE(set_module_paths(s, fits.c_str()));
  EXPECT_EQ(std::strlen(s.ini_name), 259u);
  const std::string too_long = "C:\\" + std::string(260, 'd') + "\\Corvane.exe";
  EXPECT_FALSE(set_module_paths(s, too_long.c_str()));
}

}  // namespace
}  // namespace corvane
