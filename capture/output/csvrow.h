// The access log's CSV text of one row. Fields are not quoted unless they
// must be: a field holding a comma, a double quote, CR or LF is quoted with
// its quotes doubled (RFC 4180), so every reader splits the row where it
// was joined; rows without such texts read as they always did. Texts a
// client chose (computer and user names, share and file names) that a
// spreadsheet would take for a formula (=, +, -, @ first) are quoted behind
// an apostrophe, so the spreadsheet shows them as text.
//
// Every text field has a bound, so a row always fits kCsvRowCap: a file name
// longer than kCsvNameUnits is cut there and ends in "<cut>" (a name never
// holds '<' or '>' on the server's side); the JSON Lines row keeps it whole.
// A file row whose share is not known starts its path with "<unknown share>\".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/output/accessrow.h"

namespace nbl {

inline constexpr size_t kCsvTextUnits = 511;  // bound of one name or share text
inline constexpr size_t kCsvNameUnits = 511;  // bound of a file name after its share
// Fixed fields take under 300 units; five texts, each at most doubled by
// quoting, take the rest.
inline constexpr size_t kCsvRowCap = 6144;
inline constexpr std::u16string_view kCutMark = u"<cut>";
inline constexpr std::u16string_view kUnknownShare = u"<unknown share>\\";

// Forms the row's text, with its line end, into buf (cap units with the
// terminator); timeText is the row second's "%Y%m%d %H:%M:%S". Returns its
// length in units.
size_t FormatCsvRow(const AccessRow& row, std::u16string_view timeText, U16* buf, size_t cap);

// The longest row FormatPlainCsvRow forms, in bytes: five texts at their
// bounds, two addresses and a time text of at most 64 units, and the fixed
// fields.
inline constexpr size_t kPlainCsvRowCap = 4096;

// The connection's columns of the last plain row (Process ID to Exists), as
// bytes: on a busy server row after row comes from one session and tree,
// whose columns are then formed once. Kept only for a span that was plain,
// and used only for a row whose every value in that span is the same.
class PlainConnectionMemo {
 public:
  bool Holds(const AccessRow& row) const;
  void Keep(const AccessRow& row, const char* bytes, size_t n);
  const std::string& bytes() const { return bytes_; }

 private:
  bool kept_ = false;
  bool showsTree_ = false;
  uint32_t processId_ = 0;
  uint64_t sessionId_ = 0;
  uint32_t treeId_ = 0;
  uint16_t serverPort_ = 0;
  uint16_t clientPort_ = 0;
  uint64_t idleTime_ = 0;
  uint64_t sessionTime_ = 0;
  std::u16string serverIp_, clientIp_, clientName_, userName_;
  std::string bytes_;
};

// The same row as FormatCsvRow, as bytes, when it is plain: every unit ASCII
// (which code page 932 holds as it is) and no field that must be quoted. Most
// rows are; they need neither the UTF-16 text nor its encoding. Into buf (at
// least kPlainCsvRowCap bytes); the length in bytes, or 0 when the row is not
// plain (FormatCsvRow and the code page then form it).
// The connection's columns are taken from memo when it holds them, and kept
// there when they were formed (memo may be null).
size_t FormatPlainCsvRow(const AccessRow& row, std::u16string_view timeText, char* buf,
                         PlainConnectionMemo* memo = nullptr);

// True when a field with this text is quoted (guard: a text a client chose).
bool CsvNeedsQuotes(std::u16string_view text, bool guard);

}  // namespace nbl
