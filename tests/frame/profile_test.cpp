#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "capture/frame/options.h"
#include "capture/output/diag.h"
#include "tests/support/tempdir.h"

namespace nbl {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The read cases run through both readers: the free functions and a snapshot.
enum class Reader { kFreeFunctions, kSnapshot };

void PrintTo(Reader r, std::ostream* os) {
  *os << (r == Reader::kSnapshot ? "snapshot" : "free functions");
}

class ProfileRead : public ::testing::TestWithParam<Reader> {
 protected:
  int GetInt(const char* section, const char* key, int def, const std::string& file) {
    if (GetParam() == Reader::kSnapshot)
      return ProfileSnapshot::Load(file.c_str()).GetInt(section, key, def);
    return ProfileGetInt(section, key, def, file.c_str());
  }
  size_t GetString(const char* section, const char* key, const char* def, char* out, size_t cap,
                   const std::string& file) {
    if (GetParam() == Reader::kSnapshot)
      return ProfileSnapshot::Load(file.c_str()).GetString(section, key, def, out, cap);
    return ProfileGetString(section, key, def, out, cap, file.c_str());
  }
};

INSTANTIATE_TEST_SUITE_P(Readers, ProfileRead,
                         ::testing::Values(Reader::kFreeFunctions, Reader::kSnapshot),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                           return info.param == Reader::kSnapshot ? "Snapshot" : "FreeFunctions";
                         });

TEST_P(ProfileRead, ReadsWithWindowsSemantics) {
  TempDir dir;
  std::string ini = dir.File("a.ini");
  WriteFile(ini,
            "Before=1\r\n"
            "; comment\r\n"
            "[Other]\r\n"
            "DBGmode=1\r\n"
            "[ option ]\r\n"
            "  dbgMODE  =  3x  \r\n"
            "Neg=-1\r\n"
            "Letters=x\r\n"
            "Empty=\r\n"
            "Quoted=\"ip and tcp \"\r\n"
            "Single='a b'\r\n"
            "Half=\"a\r\n"
            "Path = C:\\log\\a.log \r\n"
            "Twice=1\r\n"
            "TWICE=2\r\n"
            "Minus=-\r\n"
            "Big=99999999999\r\n"
            "; Commented=5\r\n"
            "NoEquals\r\n"
            "[not a header\r\n"
            "AfterBroken=6\r\n"
            "[Option]\r\n"
            "Later=5\r\n"
            "DBGmode=8\r\n");
  struct IntCase {
    const char* key;
    int def, want;
  } ints[] = {{"DBGmode", 4, 3},   {"Neg", 9, -1},     {"Letters", 9, 0},     {"Empty", 9, 9},
              {"Missing", 7, 7},   {"Twice", 9, 1},    {"Minus", 9, 0},       {"Big", 9, -1},
              {"Commented", 9, 9}, {"NoEquals", 9, 9}, {"AfterBroken", 9, 6}, {"Later", 9, 9},
              {"Before", 9, 9}};
  for (const IntCase& c : ints) EXPECT_EQ(GetInt("Option", c.key, c.def, ini), c.want) << c.key;
  EXPECT_EQ(GetInt("Option", "DBGmode", 4, dir.File("none.ini")), 4);
  EXPECT_EQ(GetInt(nullptr, "DBGmode", 4, ini), 4);

  char buf[16];
  EXPECT_EQ(GetString("OPTION", "path", "d", buf, sizeof buf, ini), 12u);
  EXPECT_STREQ(buf, "C:\\log\\a.log");
  GetString("Option", "Quoted", "d", buf, sizeof buf, ini);
  EXPECT_STREQ(buf, "ip and tcp ");
  GetString("Option", "Single", "d", buf, sizeof buf, ini);
  EXPECT_STREQ(buf, "a b");
  GetString("Option", "Half", "d", buf, sizeof buf, ini);
  EXPECT_STREQ(buf, "\"a");
  GetString("Option", "Missing", "default", buf, sizeof buf, ini);
  EXPECT_STREQ(buf, "default");
  EXPECT_EQ(GetString("Option", "Empty", "d", buf, sizeof buf, ini), 0u);
  EXPECT_STREQ(buf, "");
  char small[5];
  EXPECT_EQ(GetString("Option", "Path", "", small, sizeof small, ini), 4u);
  EXPECT_STREQ(small, "C:\\l");
}

TEST(ProfileSnapshot, MissingOrUnreadableFileGivesTheDefaults) {
  TempDir dir;
  for (const std::string& file : {dir.File("none.ini"), dir.path().string()}) {
    ProfileSnapshot ini = ProfileSnapshot::Load(file.c_str());
    EXPECT_EQ(ini.GetInt("Option", "DBGmode", 4), 4) << file;
    char buf[16] = "untouched";
    EXPECT_EQ(ini.GetString("Option", "PacketFilter", " ip ", buf, sizeof buf), 2u) << file;
    EXPECT_STREQ(buf, "ip") << file;
  }
  EXPECT_EQ(ProfileSnapshot::Load(nullptr).GetInt("Option", "DBGmode", 4), 4);
}

TEST(ProfileSnapshot, DoesNotSeeLaterChangesToTheFile) {
  TempDir dir;
  std::string ini = dir.File("d.ini");
  WriteFile(ini, "[Option]\nDBGmode=3\nPacketFilter=tcp\n");
  ProfileSnapshot snap = ProfileSnapshot::Load(ini.c_str());
  ASSERT_TRUE(ProfileWriteString("Option", "DBGmode", "1", ini.c_str()));
  ASSERT_TRUE(ProfileWriteString("Option", "AutoRun", "1", ini.c_str()));
  EXPECT_EQ(ProfileGetInt("Option", "DBGmode", 4, ini.c_str()), 1);
  EXPECT_EQ(snap.GetInt("Option", "DBGmode", 4), 3);
  EXPECT_EQ(snap.GetInt("Option", "AutoRun", 0), 0);
  std::remove(ini.c_str());
  char buf[16];
  snap.GetString("Option", "PacketFilter", "d", buf, sizeof buf);
  EXPECT_STREQ(buf, "tcp");
  EXPECT_EQ(ProfileSnapshot::Load(ini.c_str()).GetInt("Option", "DBGmode", 4), 4);
}

TEST(Profile, WritesInPlaceAndLeavesOtherLinesAlone) {
  TempDir dir;
  std::string ini = dir.File("b.ini");
  WriteFile(ini,
            "; keep me\r\n"
            "[Option]\r\n"
            "AutoRun=0\r\n"
            "DBGmode=4\r\n"
            "\r\n"
            "[Samba]\r\n"
            "x=1\r\n");
  ASSERT_TRUE(ProfileWriteString("option", "autorun", "1", ini.c_str()));
  ASSERT_TRUE(ProfileWriteString("Option", "PrintMode", "0", ini.c_str()));
  ASSERT_TRUE(ProfileWriteString("New", "k", "v", ini.c_str()));
  EXPECT_EQ(ReadFile(ini),
            "; keep me\r\n"
            "[Option]\r\n"
            "autorun=1\r\n"
            "DBGmode=4\r\n"
            "PrintMode=0\r\n"
            "\r\n"
            "[Samba]\r\n"
            "x=1\r\n"
            "[New]\r\n"
            "k=v\r\n");
}

TEST(Profile, WriteCreatesFileAndSection) {
  TempDir dir;
  std::string ini = dir.File("c.ini");
  ASSERT_TRUE(ProfileWriteString("Option", "AutoRun", "1", ini.c_str()));
  EXPECT_EQ(ReadFile(ini), "[Option]\nAutoRun=1\n");
  EXPECT_FALSE(ProfileWriteString("Option", "AutoRun", "1", dir.File("no/such/dir.ini").c_str()));
}

TEST(Options, MenuItemTwoWritesAllKeysInOrder) {
  TempDir dir;
  auto exe = [&](char* out, size_t cap) {
    return static_cast<size_t>(std::snprintf(out, cap, "%s", dir.File("Nimbrel").c_str())) < cap;
  };
  OptionInfo o;
  char iniPath[kPathCap];
  LoadOptions(exe, &o, iniPath);  // no file: the defaults
  o.DeviceSetNo = 3;
  Console con{std::tmpfile(), std::tmpfile()};
  auto diag = std::make_unique<Diag>(DiagSettingsOf(o), con);
  ShowAndWriteOptions(*diag, exe, o);
  std::fclose(con.out);
  std::fclose(con.in);
  EXPECT_EQ(ReadFile(dir.File("Nimbrel.ini")), ReadFile(NBL_TEST_DATA "/ini/all-keys.ini"));

  OptionInfo back;
  LoadOptions(exe, &back, iniPath);
  EXPECT_EQ(back.DeviceSetNo, 3);
  EXPECT_STREQ(back.PacketFilter, "tcp");
}

TEST(Options, UnknownExecutablePathKeepsTheDefaults) {
  OptionInfo o;
  char iniPath[kPathCap];
  LoadOptions([](char*, size_t) { return false; }, &o, iniPath);
  EXPECT_STREQ(o.AccessLogFileFullPath, "Nimbrel.log");
  EXPECT_EQ(o.AccessDataCnt, 40960);
  EXPECT_EQ(o.DBGmode, 4);
  EXPECT_STREQ(iniPath, "");
}

// The text and numeric keys of section "Option", with their fields.
const std::pair<const char*, char (OptionInfo::*)[kPathCap]> kTextFields[] = {
    {"AccessLogFileFullPath", &OptionInfo::AccessLogFileFullPath},
    {"ErrorLogFileFullPath", &OptionInfo::ErrorLogFileFullPath},
    {"DebugLogFileFullPath", &OptionInfo::DebugLogFileFullPath},
    {"PacketFilter", &OptionInfo::PacketFilter}};
const std::pair<const char*, int32_t OptionInfo::*> kIntFields[] = {
    {"AutoRun", &OptionInfo::AutoRun},
    {"PCAP_ReadTimeout", &OptionInfo::PCAP_ReadTimeout},
    {"AccessDataCnt", &OptionInfo::AccessDataCnt},
    {"SessionSetupCnt", &OptionInfo::SessionSetupCnt},
    {"SmbOpenFileCnt", &OptionInfo::SmbOpenFileCnt},
    {"WriteTimeWidth", &OptionInfo::WriteTimeWidth},
    {"DeviceSetNo", &OptionInfo::DeviceSetNo},
    {"PrintBaffuer", &OptionInfo::PrintBaffuer},
    {"FilefflushFlg", &OptionInfo::FilefflushFlg},
    {"printf_sflushFlg", &OptionInfo::printf_sflushFlg},
    {"DBGmode", &OptionInfo::DBGmode},
    {"DBGmodePrt", &OptionInfo::DBGmodePrt},
    {"PrintMode", &OptionInfo::PrintMode},
    {"Logrotate_Date", &OptionInfo::Logrotate_Date},
    {"Logrotate_DayOfWeek", &OptionInfo::Logrotate_DayOfWeek},
    {"Logrotate_Time_Hour", &OptionInfo::Logrotate_Time_Hour},
    {"Logrotate_Time_Min", &OptionInfo::Logrotate_Time_Min},
    {"AplStartLogRotation", &OptionInfo::AplStartLogRotation}};

void ExpectSameOptions(const OptionInfo& got, const OptionInfo& want) {
  for (const auto& [key, field] : kTextFields) EXPECT_STREQ(got.*field, want.*field) << key;
  for (const auto& [key, field] : kIntFields) EXPECT_EQ(got.*field, want.*field) << key;
}

TEST(Options, EveryKeyOfTheFileReachesItsField) {
  TempDir dir;
  auto exe = [&](char* out, size_t cap) {
    return static_cast<size_t>(std::snprintf(out, cap, "%s", dir.File("Nimbrel").c_str())) < cap;
  };
  std::string ini = dir.File("Nimbrel.ini");
  std::string allKeys = ReadFile(NBL_TEST_DATA "/ini/all-keys.ini");
  OptionInfo o, want;
  char iniPath[kPathCap];

  // The file menu item 2 writes: the defaults, with device 3.
  WriteFile(ini, allKeys);
  LoadOptions(exe, &o, iniPath);
  EXPECT_EQ(iniPath, ini);
  SetOptionDefaults(&want);
  want.DeviceSetNo = 3;
  ExpectSameOptions(o, want);

  // Every value changed, and padded or quoted, so each key is seen to land in its own field.
  std::istringstream lines(allKeys);
  std::string line, changed;
  size_t texts = 0, ints = 0;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    std::string key = line.substr(0, eq);
    if (eq == std::string::npos) {
      changed += line + "\n";
    } else if (texts < std::size(kTextFields) && key == kTextFields[texts].first) {
      std::string value = "t" + std::to_string(texts) + " ";
      std::snprintf(want.*kTextFields[texts++].second, kPathCap, "%s", value.c_str());
      changed += key + "= \"" + value + "\"\n";
    } else {
      ASSERT_LT(ints, std::size(kIntFields));
      ASSERT_EQ(key, kIntFields[ints].first);
      want.*kIntFields[ints].second = 100 + static_cast<int32_t>(ints);
      changed += key + "=  " + std::to_string(100 + ints++) + "x\n";
    }
  }
  ASSERT_EQ(texts, std::size(kTextFields));
  ASSERT_EQ(ints, std::size(kIntFields));
  WriteFile(ini, changed);
  LoadOptions(exe, &o, iniPath);
  ExpectSameOptions(o, want);
}

TEST(Options, InstallationPathTooLongIsRefused) {
  std::string deep = "/" + std::string(300, 'd') + "/Nimbrel";
  char out[kPathCap] = "untouched";
  EXPECT_FALSE(MakeIniFileName(
      [&](char* o, size_t cap) {
        return static_cast<size_t>(std::snprintf(o, cap, "%s", deep.c_str())) < cap;
      },
      "Nimbrel.ini", out));
  EXPECT_STREQ(out, "untouched");
}

}  // namespace
}  // namespace nbl
