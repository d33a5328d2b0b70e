#include "capture/smb2/counts.h"

namespace nbl {

CountLine TreeCounts(const Tracking& t) {
  return {.counts = {
              {u"trees let go: with their connection ", t.treesEndedWithConnection},
              {u", idlest for room ", t.treesLetGoForRoom},
              {u"; tree connects never answered ", t.treeConnectsUnanswered},
              {u"; trees not followed for room ", t.treesNotFollowed},
          }};
}

CountLine WireIdentityCounts(const WireIdentities& ids) {
  const WireIdentityCounters& u = ids.counters();
  return {.counts = {
              {u"wire identities bound ", u.bound},
              {u" (without a user ", u.boundNoUser},
              {u"); pending dropped ", u.pendingDropped},
              {u", still pending ", ids.pendingCount()},
              {u"; evicted ", u.evicted},
              {u", expired ", u.expired},
              {u", not kept for room ", u.notKept},
              {u"; security blobs unreadable ", u.unreadable},
          }};
}

CountLine UserCounts(const Tracking& t) {
  return {.counts = {
              {u"rows without a user ", t.rowsWithoutUser},
              {u" (sessions ", t.unnamedSessions.size()},
              {u"); sessions forgotten for room ", t.directory.evicted()},
          }};
}

CountLines ServerListCounts(FileServer* server) {
  if (server == nullptr) return {};
  const ServerList<ServerSession>& sessions = server->Sessions();
  const ServerList<ServerOpenFile>& files = server->OpenFiles();
  const ServerList<ServerTreeConnect>* listed = server->TreeConnects();
  const ServerList<ServerTreeConnect> none;
  const ServerList<ServerTreeConnect>& trees = listed != nullptr ? *listed : none;
  if (sessions.takes + files.takes == 0) return {};
  // The last take's length: what a list costs on this server.
  return {{.counts =
               {
                   {u"server lists taken: sessions ", sessions.takes},
                   {u" (failed ", sessions.failedTakes},
                   {u", last ", sessions.tookMs},
                   {u" ms), tree connects ", trees.takes},
                   {u" (failed ", trees.failedTakes},
                   {u", last ", trees.tookMs},
                   {u" ms), open files ", files.takes},
                   {u" (failed ", files.failedTakes},
                   {u", last ", files.tookMs},
               },
           .tail = u" ms)",
           .toErrorLog = sessions.failedTakes + trees.failedTakes + files.failedTakes > 0}};
}

}  // namespace nbl
