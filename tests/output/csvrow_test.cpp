// The access log's CSV: rows without special texts read as they always did;
// a text a client chose can neither shift the columns nor become a formula,
// and a name of any length gives a row that says it was cut.
#include "capture/output/csvrow.h"

#include <gtest/gtest.h>

#include <string>

namespace nbl {
namespace {

AccessRow FileRow(std::u16string user, std::u16string client, std::u16string name) {
  AccessRow r;
  r.fileAccess = true;
  r.usec = 7;
  r.processId = 65279;
  r.sessionId = 4369;
  r.treeId = 5;
  r.serverIp = u"10.99.0.1";
  r.serverPort = 445;
  r.clientIp = u"10.99.0.2";
  r.clientPort = 49152;
  r.clientName = std::move(client);
  r.userName = std::move(user);
  r.idleTime = 2;
  r.sessionTime = 30;
  r.attributes = 0x20;
  r.status = kStatusView;
  r.sharePath = u"\\\\srv\\share\\";
  r.name = std::move(name);
  return r;
}

std::string Csv(const AccessRow& r) {
  U16 buf[kCsvRowCap];
  const size_t n = FormatCsvRow(r, u"20261211 09:30:05", buf, kCsvRowCap);
  std::string out;
  for (size_t i = 0; i < n; ++i) out += buf[i] < 0x80 ? static_cast<char>(buf[i]) : '?';
  return out;
}

const std::string kHead =
    "20261211 09:30:05.000007,Access,65279,4369,5,10.99.0.1,445,10.99.0.2,49152,";

TEST(CsvRow, FieldsAreQuotedOnlyWhereTheyMustBe) {
  struct Case {
    const char* what;
    std::u16string user, client, name;
    std::string want;  // from the computer name on
  } cases[] = {
      {"plain texts read as always", u"labuser", u"PC1", u"a.txt",
       "PC1,labuser,2,30,A,View,\\\\srv\\share\\a.txt\r\n"},
      {"a comma in a file name", u"labuser", u"PC1", u"Budget, 2026.xlsx",
       "PC1,labuser,2,30,A,View,\"\\\\srv\\share\\Budget, 2026.xlsx\"\r\n"},
      {"a workstation that would shift the user", u"labuser", u"PC1,administrator", u"a.txt",
       "\"PC1,administrator\",labuser,2,30,A,View,\\\\srv\\share\\a.txt\r\n"},
      {"quotes are doubled", u"lab\"user", u"PC1", u"say \"hi\".txt",
       "PC1,\"lab\"\"user\",2,30,A,View,\"\\\\srv\\share\\say \"\"hi\"\".txt\"\r\n"},
      {"a line end in a name the client sent", u"lab\r\nuser", u"PC1", u"a.txt",
       "PC1,\"lab\r\nuser\",2,30,A,View,\\\\srv\\share\\a.txt\r\n"},
      {"formulas are shown as text", u"=cmd|'/c calc'!A1", u"@SUM(1)", u"a.txt",
       "\"'@SUM(1)\",\"'=cmd|'/c calc'!A1\",2,30,A,View,\\\\srv\\share\\a.txt\r\n"},
      {"plus and minus too", u"+1", u"-2", u"a.txt",
       "\"'-2\",\"'+1\",2,30,A,View,\\\\srv\\share\\a.txt\r\n"},
      {"a formula sign inside a text is harmless", u"a=b", u"P-C", u"x+y.txt",
       "P-C,a=b,2,30,A,View,\\\\srv\\share\\x+y.txt\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Csv(FileRow(c.user, c.client, c.name)), kHead + c.want);
  }
}

TEST(CsvRow, LongNamesAreCutAndSaySo) {
  AccessRow r = FileRow(u"labuser", u"PC1", std::u16string(kCsvNameUnits, u'n'));
  EXPECT_EQ(Csv(r), kHead + "PC1,labuser,2,30,A,View,\\\\srv\\share\\" +
                        std::string(kCsvNameUnits, 'n') + "\r\n");
  r.name += u"n";
  EXPECT_EQ(Csv(r), kHead + "PC1,labuser,2,30,A,View,\\\\srv\\share\\" +
                        std::string(kCsvNameUnits, 'n') + "<cut>\r\n");
  // Every text at its bound and all of it quoted still fits the row.
  const std::u16string quotes(4000, u'"');
  AccessRow worst = FileRow(quotes, quotes, quotes);
  worst.sharePath = quotes;
  const std::string text = Csv(worst);
  EXPECT_LT(text.size(), kCsvRowCap);
  EXPECT_EQ(text.substr(text.size() - 8), "<cut>\"\r\n");
}

TEST(CsvRow, AnUnknownShareIsNamed) {
  AccessRow r = FileRow(u"labuser", u"PC1", u"docs\\a.txt");
  r.shareKnown = false;
  r.sharePath.clear();
  EXPECT_EQ(Csv(r), kHead + "PC1,labuser,2,30,A,View,<unknown share>\\docs\\a.txt\r\n");
}

TEST(CsvRow, TreeRowsQuoteTheShareAClientAskedFor) {
  AccessRow r = FileRow(u"labuser", u"PC1", u"");
  r.fileAccess = false;
  r.action = RowAction::kConnect;
  r.sharePath = u"\\\\srv\\a,b\\";
  EXPECT_EQ(Csv(r),
            "20261211 09:30:05.000007,Connect,65279,4369,,10.99.0.1,445,10.99.0.2,49152,PC1,"
            "labuser,2,30,,\"\\\\srv\\a,b\\\"\r\n");
  r.action = RowAction::kDisConnect;
  EXPECT_EQ(Csv(r),
            "20261211 09:30:05.000007,DisConnect,65279,4369,5,10.99.0.1,445,10.99.0.2,49152,PC1,"
            "labuser,2,30,,\r\n");
}

}  // namespace
}  // namespace nbl

namespace nbl {
namespace {

// Numbers are written two digits at a time: every length, the padded
// microseconds and the largest values come out whole.
TEST(CsvRow, NumbersOfEveryLength) {
  struct Case {
    int32_t usec;
    uint64_t session;
    uint32_t process;
    uint64_t idle;
    std::string want;
  } cases[] = {
      {0, 0, 0, 0, ".000000,Access,0,0,"},
      {9, 9, 10, 99, ".000009,Access,10,9,"},
      {100, 100, 101, 1000, ".000100,Access,101,100,"},
      {999999, 18446744073709551615ull, 4294967295u, 12345,
       ".999999,Access,4294967295,18446744073709551615,"},
      {-5, 1234567890, 65279, 7, ".-000005,Access,65279,1234567890,"},
  };
  for (const Case& c : cases) {
    AccessRow r = FileRow(u"u", u"c", u"a");
    r.usec = c.usec;
    r.sessionId = c.session;
    r.processId = c.process;
    r.idleTime = c.idle;
    const std::string text = Csv(r);
    EXPECT_EQ(text.substr(17, c.want.size()), c.want) << text;
    EXPECT_NE(text.find(",c,u," + std::to_string(c.idle) + ",30,"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace nbl

namespace nbl {
namespace {

// A plain row is formed as bytes directly: it must be FormatCsvRow's row
// byte for byte, and any row that is not plain (a unit beyond ASCII, a text
// to quote, a formula sign, an address too long to bound) is left to it.
TEST(CsvRow, APlainRowIsTheSameRowInBytes) {
  const std::u16string longName(kCsvNameUnits + 40, u'n');
  struct Case {
    const char* what;
    std::u16string user, client, name;
    bool plain;       // the whole row
    bool plainNames;  // the user and the computer name (all a DisConnect row shows)
  } cases[] = {
      {"plain", u"labuser", u"PC1", u"docs\\a.txt", true, true},
      {"empty texts", u"", u"", u"", true, true},
      {"a long name, cut", u"labuser", u"PC1", longName, true, true},
      {"texts of every length around a step of eight", u"abcdefg", u"abcdefgh", u"abcdefghi", true,
       true},
      {"a comma", u"labuser", u"PC1", u"Budget, 2026.xlsx", false, true},
      {"a quote after eight units", u"labuser", u"PC1", u"12345678\"", false, true},
      {"a line end", u"lab\nuser", u"PC1", u"a.txt", false, false},
      {"a formula", u"=1+1", u"PC1", u"a.txt", false, false},
      {"a formula sign after the share", u"labuser", u"PC1", u"=cmd.txt", true, true},
      {"a character beyond ASCII early", u"labuser", u"PC1", u"\u65e5\u672c.txt", false, true},
      {"a character beyond ASCII late", u"labuser", u"PC1", u"abcdefghijklmno\u00e9", false, true},
      {"a DEL is ASCII", u"lab\x7fuser", u"PC1", u"a.txt", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int kind = 0; kind < 4; ++kind) {
      AccessRow r = FileRow(c.user, c.client, c.name);
      if (kind == 1) {
        r.shareKnown = false;
        r.sharePath.clear();
      } else if (kind >= 2) {
        r.fileAccess = false;
        r.action = kind == 2 ? RowAction::kConnect : RowAction::kDisConnect;
        r.sharePath = u"\\\\srv\\" + c.name;
      }
      char bytes[kPlainCsvRowCap];
      const size_t n = FormatPlainCsvRow(r, u"20261211 09:30:05", bytes);
      EXPECT_EQ(n > 0, kind == 3 ? c.plainNames : c.plain) << kind;
      if (n > 0) {
        EXPECT_EQ(std::string(bytes, n), Csv(r)) << kind;
      }
    }
  }
  // Every text at its bound still fits; an address past its own bound is
  // left to FormatCsvRow.
  const std::u16string longest(2000, u'x');
  AccessRow r = FileRow(longest, longest, longest);
  r.sharePath = longest;
  r.serverIp = r.clientIp = std::u16string(64, u'1');
  r.sessionId = r.idleTime = r.sessionTime = UINT64_MAX;
  r.attributes = UINT32_MAX;
  char bytes[kPlainCsvRowCap];
  const size_t n = FormatPlainCsvRow(r, u"20261211 09:30:05", bytes);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(bytes, n), Csv(r));
  r.clientIp += u'1';
  EXPECT_EQ(FormatPlainCsvRow(r, u"20261211 09:30:05", bytes), 0u);
}

// The connection's columns kept from the row before are used only when the
// row's every value there is the same: a run of rows, each changing one
// value (or none), reads as each row formed on its own, and a span that was
// not plain is never kept.
TEST(CsvRow, ARowFromTheKeptConnectionIsTheSameRow) {
  using Change = void (*)(AccessRow&);
  const struct {
    const char* what;
    Change change;
  } steps[] = {
      {"the same connection", [](AccessRow&) {}},
      {"another file", [](AccessRow& r) { r.name = u"b.txt"; }},
      {"process", [](AccessRow& r) { ++r.processId; }},
      {"session", [](AccessRow& r) { ++r.sessionId; }},
      {"tree", [](AccessRow& r) { ++r.treeId; }},
      {"server address", [](AccessRow& r) { r.serverIp = u"10.99.0.10"; }},
      {"server port", [](AccessRow& r) { r.serverPort = 139; }},
      {"client address", [](AccessRow& r) { r.clientIp = u"10.99.0.20"; }},
      {"client port", [](AccessRow& r) { ++r.clientPort; }},
      {"computer name", [](AccessRow& r) { r.clientName = u"PC2"; }},
      {"user", [](AccessRow& r) { r.userName = u"other"; }},
      {"idle time", [](AccessRow& r) { ++r.idleTime; }},
      {"session time", [](AccessRow& r) { ++r.sessionTime; }},
      {"a Connect row, whose tree is not shown",
       [](AccessRow& r) {
         r.fileAccess = false;
         r.action = RowAction::kConnect;
       }},
      {"its Access row", [](AccessRow& r) { r.action = RowAction::kAccess; }},
      {"a user to quote", [](AccessRow& r) { r.userName = u"a,b"; }},
      {"the user before it again", [](AccessRow& r) { r.userName = u"other"; }},
      {"a file row again", [](AccessRow& r) { r.fileAccess = true; }},
  };
  PlainConnectionMemo memo;
  AccessRow r = FileRow(u"labuser", u"PC1", u"a.txt");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(r);
    char alone[kPlainCsvRowCap];
    char kept[kPlainCsvRowCap];
    const size_t n = FormatPlainCsvRow(r, u"20261211 09:30:05", alone);
    ASSERT_EQ(FormatPlainCsvRow(r, u"20261211 09:30:05", kept, &memo), n);
    EXPECT_EQ(std::string(kept, n), std::string(alone, n));
    if (n > 0) {
      EXPECT_EQ(std::string(kept, n), Csv(r));
    }
  }
}

}  // namespace
}  // namespace nbl
