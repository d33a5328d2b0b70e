// The settings file refused before anything is opened: each fault one line
// naming the key, the value as written and what it may be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/frame/menu.h"
#include "capture/frame/nimbrel.h"
#include "capture/frame/run.h"
#include "capture/frame/settingscheck.h"
#include "tests/support/nimbrel_fixture.h"

namespace nbl {
namespace {

using test::NimbrelInDir;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct FileCase {
  const char* name;
  std::string ini;                  // "{file}" stands for the settings path
  std::vector<std::string> faults;  // exactly these lines, in this order
};

// clang-format off
const std::vector<FileCase> kFiles = {
  {"Valid", "[Option]\nDBGmode=5\nAccessDataCnt=64\n[Capture]\nRingKiB=2048\nHeldRowsMax=0\n"
            "RotateAt=00:00\n[Samba]\nMaxAgeMs=500\n", {}},
  {"EmptyValueTakesTheDefault", "[Option]\nDBGmode=\nDeviceSetNo=\n", {}},
  {"SignsAndCommentsAndByteOrderMark", "\xEF\xBB\xBF; settings\n[Option]\n# more\nDBGmode=+3\n"
                                       "PCAP_ReadTimeout=\"1000\"\n", {}},
  {"Garbage", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10),
   {"{file} is not a settings file : it holds bytes no text holds (at offset 0); save it as "
    "plain text"}},
  {"Utf16", std::string("\xFF\xFE[\0O\0", 6),
   {"{file} is not a settings file : it holds bytes no text holds (at offset 3); save it as "
    "plain text"}},
  {"Prose", "[Option]\nAutoRun=1\nplease capture on eth0\n",
   {"{file} is not a settings file : line 3 is no [section], key=value or ;comment : please "
    "capture on eth0"}},
  {"NoOptionSection", "[Capture]\nDeviceName=eth0\n", {"{file} has no [Option] section"}},
  {"HeldRowsMaxNegative", "[Option]\n[Capture]\nHeldRowsMax=-5\n",
   {"[Capture] HeldRowsMax=-5 : not a whole number from 0 to 10000000"}},
  {"HeldRowsMaxLetters", "[Option]\n[Capture]\nHeldRowsMax=abc\n",
   {"[Capture] HeldRowsMax=abc : not a whole number from 0 to 10000000"}},
  {"HeldRowsMaxHuge", "[Option]\n[Capture]\nHeldRowsMax=99999999999\n",
   {"[Capture] HeldRowsMax=99999999999 : not a whole number from 0 to 10000000"}},
  {"RingKiB", "[Option]\n[Capture]\nRingKiB=0\n",
   {"[Capture] RingKiB=0 : not a whole number from 64 to 1048576"}},
  {"RingKiBTwoGiB", "[Option]\n[Capture]\nRingKiB=2147483647\n",
   {"[Capture] RingKiB=2147483647 : not a whole number from 64 to 1048576"}},
  {"AccessDataCntBeyond32Bits", "[Option]\nAccessDataCnt=3000000000\n",
   {"[Option] AccessDataCnt=3000000000 : not a whole number from 1 to 1048576"}},
  {"AccessDataCntBeyond64Bits", "[Option]\nAccessDataCnt=99999999999999999999\n",
   {"[Option] AccessDataCnt=99999999999999999999 : not a whole number from 1 to 1048576"}},
  {"SessionSetupCntLargestInt", "[Option]\nSessionSetupCnt=2147483647\n",
   {"[Option] SessionSetupCnt=2147483647 : not a whole number from 1 to 1048576"}},
  {"DeviceSetNoLetters", "[Option]\nDeviceSetNo=abc\n",
   {"[Option] DeviceSetNo=abc : not a whole number from 0 to 9999"}},
  {"DigitsThenLetters", "[Option]\nDBGmode=3x\n",
   {"[Option] DBGmode=3x : not a whole number from 0 to 5"}},
  {"NotATimeOfDay", "[Option]\n[Capture]\nRotateAt=25:00\n",
   {"[Capture] RotateAt=25:00 : not a time of day from 00:00 to 23:59"}},
  {"SambaAndDirectory", "[Option]\n[Samba]\nTimeoutMs=0\n[Directory]\nWaitMs=-1\n",
   {"[Samba] TimeoutMs=0 : not a whole number from 100 to 600000",
    "[Directory] WaitMs=-1 : not a whole number from 0 to 60000"}},
  {"SambaMemoryLimit", "[Option]\n[Samba]\nMemoryLimitMiB=-1\n",
   {"[Samba] MemoryLimitMiB=-1 : not a whole number from 0 to 1048576"}},
  {"EveryFaultOnALineOfItsOwn", "[Option]\nAutoRun=2\nPrintBaffuer=-1\n",
   {"[Option] AutoRun=2 : not a whole number from 0 to 1",
    "[Option] PrintBaffuer=-1 : not a whole number from 0 to 65536"}},
};
// clang-format on

std::string Expand(std::string text, const std::string& file) {
  for (size_t at; (at = text.find("{file}")) != std::string::npos;) text.replace(at, 6, file);
  return text;
}

class SettingsFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFile, NamesEachFault) {
  const FileCase& c = GetParam();
  TempDir dir;
  const std::string ini = dir.File("Nimbrel.ini");
  WriteFile(ini, c.ini);
  std::vector<std::string> want;
  for (const std::string& f : c.faults) want.push_back(Expand(f, ini));
  EXPECT_EQ(CheckSettingsFile(ini.c_str()), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SettingsFileCheck, AMissingFileTakesTheDefaults) {
  TempDir dir;
  EXPECT_TRUE(CheckSettingsFile(dir.File("Nimbrel.ini").c_str()).empty());
  EXPECT_TRUE(CheckSettingsFile("").empty());
}

TEST(SettingsFileCheck, EveryShippedSettingsFileIsValid) {
  for (const char* file : {NBL_SOURCE_DIR "/packaging/linux/Nimbrel.ini",
                           NBL_SOURCE_DIR "/packaging/windows/Nimbrel.ini",
                           NBL_TEST_DATA "/ini/all-keys.ini"})  // every key at its default
    EXPECT_TRUE(CheckSettingsFile(file).empty()) << file;
  EXPECT_EQ(OptionNumericKeys().size(), 18u);
}

TEST(WholeNumber, SignAndDigitsOnly) {
  struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"0", true, 0},
               {"-5", true, -5},
               {"+7", true, 7},
               {"", false, 0},
               {"-", false, 0},
               {"3x", false, 0},
               {" 3", false, 0},
               {"1e3", false, 0},
               {"0x10", false, 0},
               {"9223372036854775808", false, 0},
               {"99999999999", true, 99999999999}};
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseWholeNumber(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// A faulty file ends the start-up before any log is opened or anything is
// captured, with exit code -1.
TEST(SettingsAtStartUp, AFaultEndsTheStartUpBeforeAnythingIsOpened) {
  TempDir dir;
  NimbrelInDir n(dir);
  NimbrelInDir::WriteAutoRunIni(dir, "HeldRowsMax=5\nDeviceSetNo=abc\n");
  EXPECT_EQ(RunNimbrel(*n.app), -1);
  const std::string con = n.console.Text();
  EXPECT_TRUE(Has(con, "ERROR : [Option] DeviceSetNo=abc : not a whole number from 0 to 9999\n"))
      << con;
  EXPECT_FALSE(Has(con, "listening on")) << con;
  EXPECT_FALSE(std::filesystem::exists(dir.File("NimbrelERR.log")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("Nimbrel.log")));
}

// The capture is said to run only when it does: a table that cannot be had
// ends the program before "listening on".
TEST(SettingsAtStartUp, ListeningIsSaidOnlyWhenTheCaptureRuns) {
  struct Case {
    int32_t OptionInfo::*field;
    int32_t count;
    const char* want;
  } cases[] = {
      {&OptionInfo::SessionSetupCnt, 0, "SessionSetupCnt=0 : every table needs at least one entry"},
      {&OptionInfo::AccessDataCnt, -5, "AccessDataCnt=-5 : every table needs at least one entry"},
      {&OptionInfo::SmbOpenFileCnt, 2147483647, "malloc Error (NBL_SmbOpenFile_ST)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    NimbrelInDir n(dir);
    NimbrelInDir::WriteAutoRunIni(dir);
    ASSERT_FALSE(StartUp(*n.app).has_value());
    n.app->options.*c.field = c.count;  // as a test or a future reader could leave it
    EXPECT_EQ(RunMenu(*n.app), -1);
    const std::string con = n.console.Text();
    EXPECT_TRUE(Has(con, c.want)) << con;
    EXPECT_FALSE(Has(con, "listening on")) << con;
    n.app->diag.CloseLogs();
    EXPECT_FALSE(Has(ReadFile(dir.File("NimbrelDBG.log")), "listening on"));
  }
}

// Where a log cannot be opened the console names its path and the reason;
// the error log and the access log are both needed.
TEST(SettingsAtStartUp, ALogThatCannotBeOpenedIsNamedWithItsReason) {
  struct Case {
    const char* key;
    const char* file;
    std::vector<std::string> want;
    bool listens;
  } cases[] = {
      {"ErrorLogFileFullPath",
       "NimbrelERR.log",
       {"file open error !!  [{path}] : No such file or directory (2)\n",
        "ERROR : the error log cannot be opened : {path}\n"},
       false},
      {"AccessLogFileFullPath",
       "Nimbrel.log",
       {"ERR  : File Open Error.\n",
        "ERROR : access log cannot be opened : {path} : No such file or directory (2)\n"},
       false},
      {"DebugLogFileFullPath",
       "NimbrelDBG.log",
       {"file open error !!  [{path}] : No such file or directory (2)\n"},
       true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    NimbrelInDir n(dir);
    const std::string path = dir.File("missing/") + c.file;
    NimbrelInDir::WriteAutoRunIni(dir, std::string(c.key) + "=" + path + "\n");
    EXPECT_EQ(RunNimbrel(*n.app), c.listens ? 0 : -1) << c.key;
    const std::string con = n.console.Text();
    for (std::string want : c.want) {
      for (size_t at; (at = want.find("{path}")) != std::string::npos;) want.replace(at, 6, path);
      EXPECT_TRUE(Has(con, want)) << c.key << "\n" << con;
    }
    EXPECT_EQ(Has(con, "listening on"), c.listens) << c.key << "\n" << con;
  }
}

// Who opened which file is for the owner and the group: the logs and their
// set-aside copies are 0640 whatever the umask lets through.
TEST(LogFiles, AreReadableByOwnerAndGroupOnly) {
  TempDir dir;
  WriteFile(dir.File("Nimbrel.ini"),
            "[Option]\nAutoRun=1\nDeviceSetNo=1\nAccessDataCnt=64\nSessionSetupCnt=16\n"
            "SmbOpenFileCnt=16\n[Output]\nJsonLogFileFullPath=" +
                dir.File("rows.jsonl") + "\n");
  const mode_t old = ::umask(0);
  {
    NimbrelInDir first(dir, test::kFixedNow - 60);
    EXPECT_EQ(RunNimbrel(*first.app), 0);
  }
  {
    NimbrelInDir second(dir);
    EXPECT_EQ(RunNimbrel(*second.app), 0);
  }
  ::umask(old);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name == "Nimbrel.ini") continue;
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    ++files;
  }
  EXPECT_EQ(files, 7);  // four logs, and the three set aside at the second start
}

}  // namespace
}  // namespace nbl
