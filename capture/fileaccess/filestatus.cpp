/*
 * Decides a request's access kind from the file's attributes and its last-write, creation and
 * last-access times, measured against the request's capture second. A failed attribute read gives
 * Delete and a directory gives View. Otherwise View, Write and New are tried in turn. At debug
 * level 4 the times are traced.
 */
#include "capture/fileaccess/filestatus.h"

#include <ctime>

#include "capture/output/diag.h"
#include "platform/clock.h"

namespace nbl {
namespace {

// The calendar fields of a time, as the conversion trace shows them.
void TraceFields(Diag& diag, int64_t t) {
  std::tm tm{};
  LocalTime(t, &tm);
  diag.ToDbg(u" %d %d %d %d %d %d\n", tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min,
             tm.tm_sec);
}

}  // namespace

FileNotifyResult FileNotifyInfo(FileAccess& fa, std::u16string_view fullPath, int64_t in_time) {
  Diag& diag = fa.diag;
  FileNotifyResult r;
  FileAttributeData d;
  bool ok = fa.files->GetAttributes(fullPath, &d);
  if (diag.DbgOn(4)) {
    diag.ToDbg(u"----------------------------\n");
    diag.ToDbg(u"FileNotifyInfo START\n");
    diag.ToDbg(u"GetFileAttributesEx Bool_Ret=%d\n", ok ? 1 : 0);
  }
  if (!ok) {
    diag.Dbg(4, u"----------------------------\n");
    // The file could not be read, so attributes stay 0.
    r.status = kStatusDelete;
    return r;
  }
  r.attributes = d.attributes;
  const int64_t ZLocaTimeLW = d.lastWrite;
  const int64_t ZLocaTimeCR = d.creation;
  const int64_t ZLocaTimeAC = d.lastAccess;
  if (diag.DbgOn(4)) {
    diag.ToDbg(u"FileFile update time\n");
    TraceFields(diag, ZLocaTimeLW);
    diag.ToDbg(u"File make time\n");
    TraceFields(diag, ZLocaTimeCR);
    std::tm now{};
    char text[32] = {0};
    // If LocalTime fails, the zeroed buffer prints as an empty line.
    if (LocalTime(in_time, &now)) std::strftime(text, sizeof text, "[%Y/%m/%d %H:%M:%S]", &now);
    diag.ToDbg(u"現時刻\n");
    diag.ToDbg(u"%hs\n", text);
    diag.ToDbg(u"FileNotifyInfo                                 in_time=%ld\n", in_time);
    diag.ToDbg(u"FileNotifyInfo FILE_ADD(ftLastWriteTime)   ZLocaTimeLW=%ld\n", ZLocaTimeLW);
    diag.ToDbg(u"FileNotifyInfo FILE_NEW(ftCreationTime)    ZLocaTimeCR=%ld\n", ZLocaTimeCR);
    diag.ToDbg(u"FileNotifyInfo FILE_VIEW(ftLastAccessTime) ZLocaTimeAC=%ld\n", ZLocaTimeAC);
  }
  // A directory is View whatever its times say.
  if (d.attributes & kAttrDirectory) {
    diag.PrtDbg(4, u"File view time FILE_ATTRIBUTE_DIRECTORY\n");
    r.status = kStatusView;
    return r;
  }
  // All three rules are tried in this order; a later one that holds wins.
  r.status = kStatusNotFind;
  if (ZLocaTimeLW <= in_time) {
    r.status = kStatusView;
    diag.PrtDbg(4, u"File view time ZLocaTimeLW <= in_time\n");
  }
  const int32_t width = fa.WriteTimeWidth;
  // An access at or after in_time also counts, since only the lower bound is checked.
  if (ZLocaTimeAC > in_time - width) {
    r.status = kStatusWrite;
    diag.PrtDbg(4, u"File update time (ZLocaTimeAC > (in_time - %d)\n", width);
  }
  // Equal times make the file New even when they lie long before in_time.
  if (ZLocaTimeCR == ZLocaTimeAC && ZLocaTimeLW == ZLocaTimeAC && ZLocaTimeCR == ZLocaTimeLW) {
    r.status = kStatusNew;
    diag.PrtDbg(4,
                u"File add time (ZLocaTimeCR == ZLocaTimeAC) && (ZLocaTimeLW == ZLocaTimeAC) && "
                u"(ZLocaTimeCR == ZLocaTimeLW)\n");
  }
  diag.Dbg(4, u"----------------------------\n");
  return r;
}

}  // namespace nbl
