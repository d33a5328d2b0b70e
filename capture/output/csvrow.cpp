#include "capture/output/csvrow.h"

#include <cstring>

namespace nbl {
namespace {

// A row's text, put together piece by piece: the row templates have fixed
// fields only, so no template is read per row. Never more than cap units
// with the terminator, and a row cut short still ends with its line end.
class RowText {
 public:
  RowText(U16* buf, size_t cap) : buf_(buf), cap_(cap) {}
  RowText& operator<<(std::u16string_view s) {
    const size_t room = len_ + 1 < cap_ ? cap_ - 1 - len_ : 0;
    const size_t n = s.size() < room ? s.size() : room;
    if (n > 0) std::memcpy(buf_ + len_, s.data(), n * sizeof(char16_t));
    len_ += s.size();  // counted whole, as Put counts, so that a cut is seen
    return *this;
  }
  RowText& operator<<(char16_t c) {
    Put(c);
    return *this;
  }
  // Decimal, at least `digits` digits (%d, %u, %llu, and %.6d for digits 6).
  RowText& Number(int64_t v, int digits = 1) {
    if (v < 0) {
      Put(u'-');
      return Unsigned(0 - static_cast<uint64_t>(v), digits);
    }
    return Unsigned(static_cast<uint64_t>(v), digits);
  }
  RowText& Unsigned(uint64_t v, int digits = 1) {
    // Two digits per division: a row holds some forty of them.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char16_t d[20];
    int n = 20;
    while (v >= 100) {
      const size_t pair = static_cast<size_t>(v % 100) * 2;
      v /= 100;
      d[--n] = static_cast<char16_t>(kPairs[pair + 1]);
      d[--n] = static_cast<char16_t>(kPairs[pair]);
    }
    if (v >= 10) {
      d[--n] = static_cast<char16_t>(kPairs[v * 2 + 1]);
      d[--n] = static_cast<char16_t>(kPairs[v * 2]);
    } else {
      d[--n] = static_cast<char16_t>(u'0' + v);
    }
    for (int i = 20 - n; i < digits; ++i) Put(u'0');
    return *this << std::u16string_view(d + n, static_cast<size_t>(20 - n));
  }
  // A text field of up to three parts, each cut to its bound, quoted where
  // it must be.
  RowText& Field(std::u16string_view a, std::u16string_view b = {}, std::u16string_view c = {},
                 bool guard = false) {
    if (!NeedsQuotes(a, b, c, guard)) return *this << a << b << c;
    Put(u'"');
    if (guard && StartsFormula(a.empty() ? (b.empty() ? c : b) : a)) Put(u'\'');
    Quoted(a);
    Quoted(b);
    Quoted(c);
    Put(u'"');
    return *this;
  }
  // Terminates; the length in units.
  size_t End() {
    size_t len = len_ < cap_ - 1 ? len_ : cap_ - 1;
    if (len_ > cap_ - 1 && cap_ > 2) {  // cut: the line end goes back on
      len = (len < 2 ? 2 : len) - 2;
      buf_[len++] = u'\r';
      buf_[len++] = u'\n';
    }
    buf_[len] = 0;
    return len;
  }

  static bool StartsFormula(std::u16string_view s) {
    if (s.empty()) return false;
    const char16_t c = s.front();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
  }
  static bool HasSpecial(std::u16string_view s) {
    // All four lie at or below ',': one comparison for nearly every unit.
    for (char16_t c : s)
      if (c <= u',' && (c == u',' || c == u'"' || c == u'\r' || c == u'\n')) return true;
    return false;
  }
  static bool NeedsQuotes(std::u16string_view a, std::u16string_view b, std::u16string_view c,
                          bool guard) {
    if (guard && StartsFormula(a.empty() ? (b.empty() ? c : b) : a)) return true;
    return HasSpecial(a) || HasSpecial(b) || HasSpecial(c);
  }

 private:
  void Put(char16_t c) {
    if (len_ + 1 < cap_) buf_[len_] = c;
    ++len_;
  }
  void Quoted(std::u16string_view s) {
    for (char16_t c : s) {
      if (c == u'"') Put(u'"');
      Put(c);
    }
  }
  U16* buf_;
  size_t cap_;
  size_t len_ = 0;
};

std::u16string_view Bounded(std::u16string_view s, size_t units) {
  return s.size() > units ? s.substr(0, units) : s;
}

}  // namespace

bool CsvNeedsQuotes(std::u16string_view text, bool guard) {
  return RowText::NeedsQuotes(text, {}, {}, guard);
}

size_t FormatCsvRow(const AccessRow& r, std::u16string_view timeText, U16* buf, size_t cap) {
  // Time,Action,Process ID,Session ID,Tree ID,Server IP,Server Port,Client IP,
  // Client Port,Client Computer Name,Client User Name,Idle Time,Exists,
  // Attributes,Access Status,Share Path; a Connect row has no Tree ID, a tree
  // row no Attributes nor Access Status, a DisConnect row no Share Path.
  RowText t(buf, cap);
  t << timeText << u'.';
  t.Number(r.usec, 6) << u',' << ActionWord(r.action) << u',';
  t.Unsigned(r.processId) << u',';
  t.Unsigned(r.sessionId) << u',';
  if (r.fileAccess || r.action != RowAction::kConnect) t.Unsigned(r.treeId);
  t << u',' << r.serverIp << u',';
  t.Number(r.serverPort) << u',' << r.clientIp << u',';
  t.Number(r.clientPort) << u',';
  t.Field(Bounded(r.clientName, kCsvTextUnits), {}, {}, true) << u',';
  t.Field(Bounded(r.userName, kCsvTextUnits), {}, {}, true) << u',';
  t.Unsigned(r.idleTime) << u',';
  t.Unsigned(r.sessionTime) << u',';
  if (r.fileAccess) {
    U16 attributes[kAttrTextCap];
    FileAttributesStatusDataSum(r.attributes, attributes);
    t << U16View(attributes, kAttrTextCap) << u',' << StatusWord(r.status) << u',';
    const bool cut = r.name.size() > kCsvNameUnits;
    t.Field(r.shareKnown ? Bounded(r.sharePath, kCsvTextUnits) : kUnknownShare,
            Bounded(r.name, kCsvNameUnits), cut ? kCutMark : std::u16string_view(), true);
  } else {
    t << u',';
    if (r.action != RowAction::kDisConnect)
      t.Field(Bounded(r.sharePath, kCsvTextUnits), {}, {}, true);
  }
  t << u'\r' << u'\n';
  return t.End();
}

}  // namespace nbl
