/*
 * Prints each row to the console as a "> "-prefixed comma-separated line. A row is printed when
 * PrintMode is 1 or when the diag detail level allows it. The print mode and flush flag are held
 * by reference, so later changes to those settings apply to the next row.
 */
#include "capture/output/echo.h"

#include "capture/wire/framevalues.h"

namespace nbl {

void ConsoleEcho::Write(const AccessRow& r) {
  // File rows need detail level 5 and all other rows need level 3. PrintMode 1 prints every row
  // whatever the level.
  if (!(diag_.PrtOn(r.fileAccess ? 5 : 3) || printMode_ == 1)) return;
  U16 time[kTimeTextCap];
  FormTimeText(r.sec, time);
  if (r.fileAccess) {
    U16 attributes[kAttrTextCap];
    FileAttributesStatusDataSum(r.attributes, attributes);
    // File rows always print as Access. The status word, share path and name are joined with no
    // separator.
    diag_.Con(u"> %s.%.6d,Access,%I32u,%llu,%I32u,%s,%d,%s,%d,%s,%s,%llu,%llu,%s,%s,%s%s\n", time,
              r.usec, r.processId, r.sessionId, r.treeId, r.serverIp, r.serverPort, r.clientIp,
              r.clientPort, r.clientName, r.userName, r.idleTime, r.sessionTime, attributes,
              StatusWord(r.status), r.sharePath, r.name);
  } else {
    switch (r.action) {
      case RowAction::kConnect:
        // Connect rows have no tree id yet, so that column is left empty.
        diag_.Con(u"> %s.%.6d,Connect,%I32u,%llu,,%s,%d,%s,%d,%s,%s,%llu,%llu,,%s\n", time, r.usec,
                  r.processId, r.sessionId, r.serverIp, r.serverPort, r.clientIp, r.clientPort,
                  r.clientName, r.userName, r.idleTime, r.sessionTime, r.sharePath);
        break;
      case RowAction::kAccess:
        diag_.Con(u"> %s.%.6d,Access,%I32u,%llu,%I32u,%s,%d,%s,%d,%s,%s,%llu,%llu,%s\n", time,
                  r.usec, r.processId, r.sessionId, r.treeId, r.serverIp, r.serverPort, r.clientIp,
                  r.clientPort, r.clientName, r.userName, r.idleTime, r.sessionTime, r.sharePath);
        break;
      case RowAction::kDisConnect:
        // Disconnect rows end with an empty share-path column, so they keep the same column count.
        diag_.Con(u"> %s.%.6d,DisConnect,%I32u,%llu,%I32u,%s,%d,%s,%d,%s,%s,%llu,%llu,\n", time,
                  r.usec, r.processId, r.sessionId, r.treeId, r.serverIp, r.serverPort, r.clientIp,
                  r.clientPort, r.clientName, r.userName, r.idleTime, r.sessionTime);
        break;
    }
  }
  // A non-zero flag flushes after every row, so each line shows up at once.
  if (flush_ != 0) diag_.FlushConsole();
}

}  // namespace nbl
