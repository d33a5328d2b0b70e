#include "capture/output/csvrow.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nbl {
namespace {

// The decimal digits of v, written backwards to end at `end`; returns where
// they start (at most 20 digits).
char* Digits(uint64_t v, char* end) {
  // Two digits per division: a row holds some forty of them.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  while (v >= 100) {
    const size_t pair = static_cast<size_t>(v % 100) * 2;
    v /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (v >= 10) {
    *--p = kPairs[v * 2 + 1];
    *--p = kPairs[v * 2];
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

bool StartsFormula(std::u16string_view s) {
  if (s.empty()) return false;
  const char16_t c = s.front();
  return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// A unit that makes its field quoted. All four lie at or below ',': one
// comparison for nearly every unit.
bool IsSpecial(char16_t c) {
  return c <= u',' && (c == u',' || c == u'"' || c == u'\r' || c == u'\n');
}

bool HasSpecial(std::u16string_view s) {
  for (char16_t c : s)
    if (IsSpecial(c)) return true;
  return false;
}

// A guarded field's text that a spreadsheet would read as a formula: its
// first part that is not empty.
bool GuardedFormula(std::u16string_view a, std::u16string_view b, std::u16string_view c) {
  return StartsFormula(a.empty() ? (b.empty() ? c : b) : a);
}

bool NeedsQuotes(std::u16string_view a, std::u16string_view b, std::u16string_view c, bool guard) {
  if (guard && GuardedFormula(a, b, c)) return true;
  return HasSpecial(a) || HasSpecial(b) || HasSpecial(c);
}

// A row's text, put together piece by piece: the row templates have fixed
// fields only, so no template is read per row. Never more than cap units
// with the terminator, and a row cut short still ends with its line end.
class RowText {
 public:
  RowText(U16* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void Raw(std::u16string_view s) {
    const size_t room = len_ + 1 < cap_ ? cap_ - 1 - len_ : 0;
    const size_t n = s.size() < room ? s.size() : room;
    if (n > 0) std::memcpy(buf_ + len_, s.data(), n * sizeof(char16_t));
    len_ += s.size();  // counted whole, as Put counts, so that a cut is seen
  }
  void Put(char16_t c) {
    if (len_ + 1 < cap_) buf_[len_] = c;
    ++len_;
  }
  void Ascii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(static_cast<char16_t>(s[i]));
  }
  // A text field of up to three parts, each cut to its bound, quoted where
  // it must be.
  void Field(std::u16string_view a, std::u16string_view b, std::u16string_view c, bool guard) {
    if (!NeedsQuotes(a, b, c, guard)) {
      Raw(a);
      Raw(b);
      Raw(c);
      return;
    }
    Put(u'"');
    if (guard && GuardedFormula(a, b, c)) Put(u'\'');
    Quoted(a);
    Quoted(b);
    Quoted(c);
    Put(u'"');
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

 private:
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

// The same row as bytes, for a row that is plain: every unit ASCII, which
// code page 932 and UTF-8 both hold as it is, and no field to quote. A text
// that is not plain writes nothing and marks the row (plain() false); the
// caller's buffer holds the longest plain row (see FormatPlainCsvRow).
class PlainRow {
 public:
  explicit PlainRow(char* buf) : start_(buf), p_(buf) {}
  void Raw(std::u16string_view s) { Copy(s, false); }
  void Put(char16_t c) { *p_++ = static_cast<char>(c); }
  void Ascii(const char* s, size_t n) {
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void Field(std::u16string_view a, std::u16string_view b, std::u16string_view c, bool guard) {
    if (guard && GuardedFormula(a, b, c)) plain_ = false;
    Copy(a, true);
    Copy(b, true);
    Copy(c, true);
  }
  bool plain() const { return plain_; }
  size_t Length() const { return static_cast<size_t>(p_ - start_); }

 private:
  // The text narrowed to bytes; nothing when a unit is not ASCII or, in a
  // field, is one that would make it quoted.
  void Copy(std::u16string_view s, bool field) {
    const char16_t* in = s.data();
    const size_t n = s.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      __m128i bad =
          _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero), _mm_set1_epi16(-1));
      if (field) {
        bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, _mm_set1_epi16(',')));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, _mm_set1_epi16('"')));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, _mm_set1_epi16('\r')));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')));
      }
      if (_mm_movemask_epi8(bad) != 0) {
        plain_ = false;
        return;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p_ + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i < n; ++i) {
      const char16_t c = in[i];
      if (c >= 0x80 || (field && IsSpecial(c))) {
        plain_ = false;
        return;
      }
      p_[i] = static_cast<char>(c);
    }
    p_ += n;
  }
  char* start_;
  char* p_;
  bool plain_ = true;
};

std::u16string_view Bounded(std::u16string_view s, size_t units) {
  return s.size() > units ? s.substr(0, units) : s;
}

// Decimal, at least `digits` digits (%d, %u, %llu, and %.6d for digits 6),
// through either writer. Declared inline so that it is folded into the row
// (a call for each of a row's numbers costs a tenth of the plain row).
template <class Out>
inline void Unsigned(Out& t, uint64_t v, int digits = 1) {
  char d[20];
  char* const end = d + sizeof d;
  const char* first = Digits(v, end);
  for (auto i = end - first; i < digits; ++i) t.Put(u'0');
  t.Ascii(first, static_cast<size_t>(end - first));
}
template <class Out>
inline void Number(Out& t, int64_t v, int digits = 1) {
  if (v < 0) {
    t.Put(u'-');
    Unsigned(t, 0 - static_cast<uint64_t>(v), digits);
    return;
  }
  Unsigned(t, static_cast<uint64_t>(v), digits);
}

// The row's fields in their order, through either writer:
// Time,Action,Process ID,Session ID,Tree ID,Server IP,Server Port,Client IP,
// Client Port,Client Computer Name,Client User Name,Idle Time,Exists,
// Attributes,Access Status,Share Path; a Connect row has no Tree ID, a tree
// row no Attributes nor Access Status, a DisConnect row no Share Path.
// In three spans: the event (Time, Action), the connection (Process ID to
// Exists, each followed by its comma) and what was done.
template <class Out>
void FormEvent(const AccessRow& r, std::u16string_view timeText, Out& t) {
  t.Raw(timeText);
  t.Put(u'.');
  Number(t, r.usec, 6);
  t.Put(u',');
  t.Raw(ActionWord(r.action));
  t.Put(u',');
}

bool ShowsTree(const AccessRow& r) {
  return r.fileAccess || r.action != RowAction::kConnect;
}

template <class Out>
void FormConnection(const AccessRow& r, Out& t) {
  Unsigned(t, r.processId);
  t.Put(u',');
  Unsigned(t, r.sessionId);
  t.Put(u',');
  if (ShowsTree(r)) Unsigned(t, r.treeId);
  t.Put(u',');
  t.Raw(r.serverIp);
  t.Put(u',');
  Number(t, r.serverPort);
  t.Put(u',');
  t.Raw(r.clientIp);
  t.Put(u',');
  Number(t, r.clientPort);
  t.Put(u',');
  t.Field(Bounded(r.clientName, kCsvTextUnits), {}, {}, true);
  t.Put(u',');
  t.Field(Bounded(r.userName, kCsvTextUnits), {}, {}, true);
  t.Put(u',');
  Unsigned(t, r.idleTime);
  t.Put(u',');
  Unsigned(t, r.sessionTime);
  t.Put(u',');
}

template <class Out>
void FormDone(const AccessRow& r, Out& t) {
  if (r.fileAccess) {
    U16 attributes[kAttrTextCap];
    FileAttributesStatusDataSum(r.attributes, attributes);
    t.Raw(U16View(attributes, kAttrTextCap));
    t.Put(u',');
    t.Raw(StatusWord(r.status));
    t.Put(u',');
    const bool cut = r.name.size() > kCsvNameUnits;
    t.Field(r.shareKnown ? Bounded(r.sharePath, kCsvTextUnits) : kUnknownShare,
            Bounded(r.name, kCsvNameUnits), cut ? kCutMark : std::u16string_view(), true);
  } else {
    t.Put(u',');
    if (r.action != RowAction::kDisConnect)
      t.Field(Bounded(r.sharePath, kCsvTextUnits), {}, {}, true);
  }
  t.Put(u'\r');
  t.Put(u'\n');
}

template <class Out>
void FormRow(const AccessRow& r, std::u16string_view timeText, Out& t) {
  FormEvent(r, timeText, t);
  FormConnection(r, t);
  FormDone(r, t);
}

// A plain row's unbounded texts (the addresses, the time) longer than this
// are left to FormatCsvRow, so that the longest plain row is known.
constexpr size_t kPlainLooseUnits = 64;

}  // namespace

bool CsvNeedsQuotes(std::u16string_view text, bool guard) {
  return NeedsQuotes(text, {}, {}, guard);
}

size_t FormatCsvRow(const AccessRow& r, std::u16string_view timeText, U16* buf, size_t cap) {
  RowText t(buf, cap);
  FormRow(r, timeText, t);
  return t.End();
}

bool PlainConnectionMemo::Holds(const AccessRow& r) const {
  return kept_ && processId_ == r.processId && sessionId_ == r.sessionId &&
         showsTree_ == ShowsTree(r) && treeId_ == (showsTree_ ? r.treeId : 0) &&
         serverPort_ == r.serverPort && clientPort_ == r.clientPort && idleTime_ == r.idleTime &&
         sessionTime_ == r.sessionTime && U16Same(serverIp_, r.serverIp) &&
         U16Same(clientIp_, r.clientIp) && U16Same(clientName_, r.clientName) &&
         U16Same(userName_, r.userName);
}

void PlainConnectionMemo::Keep(const AccessRow& r, const char* bytes, size_t n) {
  kept_ = true;
  processId_ = r.processId;
  sessionId_ = r.sessionId;
  showsTree_ = ShowsTree(r);
  treeId_ = showsTree_ ? r.treeId : 0;
  serverPort_ = r.serverPort;
  clientPort_ = r.clientPort;
  idleTime_ = r.idleTime;
  sessionTime_ = r.sessionTime;
  serverIp_ = r.serverIp;
  clientIp_ = r.clientIp;
  clientName_ = r.clientName;
  userName_ = r.userName;
  bytes_.assign(bytes, n);
}

size_t FormatPlainCsvRow(const AccessRow& r, std::u16string_view timeText, char* buf,
                         PlainConnectionMemo* memo) {
  if (timeText.size() > kPlainLooseUnits || r.serverIp.size() > kPlainLooseUnits ||
      r.clientIp.size() > kPlainLooseUnits)
    return 0;
  PlainRow t(buf);
  FormEvent(r, timeText, t);
  if (memo != nullptr && memo->Holds(r)) {
    t.Ascii(memo->bytes().data(), memo->bytes().size());
  } else {
    const size_t from = t.Length();
    FormConnection(r, t);
    // Only a span that is plain is kept: a row that is not is formed whole
    // by FormatCsvRow.
    if (memo != nullptr && t.plain()) memo->Keep(r, buf + from, t.Length() - from);
  }
  FormDone(r, t);
  return t.plain() ? t.Length() : 0;
}

}  // namespace nbl
