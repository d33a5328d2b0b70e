// The file server's own view of who is connected and what is open: the
// session list (NetSessionEnum level 502 on Windows) and the open-file list
// (NetFileEnum level 3). On POSIX the server is Samba and both lists come
// from its status tool.
//
// The lists are taken on threads of their own (ServerListFeed) and handed to
// the capture thread as immutable snapshots: asking for a list never waits on
// the server, however slow or hung it is. Sessions and tree connects are
// taken often; the open files, whose cost grows with their number, apart and
// only as often as their cost allows (OpenFileWaitMs).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nbl {

// One session, with the members of SESSION_INFO_502.
struct ServerSession {
  std::u16string cname;  // the client's address: IPv4 dotted, IPv6 in RFC 5952 text
  std::u16string username;
  uint64_t num_opens = 0;
  uint64_t time = 0;       // seconds since the session was set up
  uint64_t idle_time = 0;  // seconds since it was last used
  uint64_t user_flags = 0;
  std::u16string cltype_name;
  std::u16string transport;
  uint64_t sessionId = 0;  // the wire's SessionId where the server gives it (Samba); 0: unknown
  bool operator==(const ServerSession&) const = default;
};

// One open file.
struct ServerOpenFile {
  uint64_t id = 0;
  std::u16string path;               // the file's local path on the server
  std::u16string shareRelativePath;  // its name under the share (empty where unknown)
  std::u16string clientAddress;      // the client that holds it open (empty where unknown)
  std::u16string username;
  bool operator==(const ServerOpenFile&) const = default;
};

// One tree connect: a client's session connected to a share. Samba names it
// by the wire's SessionId and TreeId; Windows (NetConnectionEnum) names only
// the client and the share, and the share list gives the share's folder.
struct ServerTreeConnect {
  std::u16string share;          // the share's name as the server knows it
  std::u16string clientAddress;  // as ServerSession::cname
  uint64_t sessionId = 0;        // the wire's SessionId; 0 where the server does not say
  uint32_t treeId = 0;           // the wire's TreeId; 0 where the server does not say
  std::u16string localPath;      // the share's folder, where the server says it; else empty
  bool operator==(const ServerTreeConnect&) const = default;
};

// A list as the server gave it. status 0: the list is complete; another
// value is the system's status and the list holds what was read before it.
template <class T>
struct ServerList {
  int status = 0;
  std::vector<T> items;
  uint64_t generation = 0;  // changes whenever the list's content changes
  std::string problem;      // why the last attempt failed, for the error log; empty when it did not
  uint64_t takes = 0;       // lists taken so far, this one included
  uint64_t failedTakes = 0;  // of those, the failed ones (a time-out, a tool out of memory, ...)
  int64_t tookMs = -1;       // how long the take lasted (one take may fill several lists)
};

// The lists of one take, and when it was asked for. Where the open files are
// taken apart, a snapshot holds the lists of its own take only (sessions and
// tree connects, or the open files), and askedAtMs is that take's.
struct ServerLists {
  ServerList<ServerSession> sessions;
  ServerList<ServerOpenFile> files;
  ServerList<ServerTreeConnect> trees;
  int64_t askedAtMs = -1;  // wall clock, milliseconds since 1970; -1: no list yet
};

class FileServer {
 public:
  virtual ~FileServer() = default;
  // The latest session list; never waits for the server. The reference holds
  // until the next call.
  virtual const ServerList<ServerSession>& Sessions() = 0;
  // Asks for a list taken now, without waiting for it (a session the capture
  // does not know yet).
  virtual void RequestRefresh() {}
  // When the latest session list was asked for, in milliseconds since 1970;
  // INT64_MAX for a list that never changes (a recorded one), -1 for none yet.
  virtual int64_t SessionsTakenAtMs() const = 0;
  // The latest open-file list; never waits. The reference holds until the next call.
  virtual const ServerList<ServerOpenFile>& OpenFiles() = 0;
  // The latest tree connects; never waits. nullptr where the server gives
  // none. The pointer holds until the next call.
  virtual const ServerList<ServerTreeConnect>* TreeConnects() { return nullptr; }
  // False until the first lists have been taken (the server is asked on a
  // thread of its own); a server whose lists are at hand says true.
  virtual bool ListsTaken() const { return true; }
};

// The generations of a new enumeration: the previous list's, moved on only
// where the content (or the status) changed, so that a reader can keep what it
// built from an unchanged list.
void CarryGenerations(const ServerLists& before, ServerLists* next);

// Counts the new take, which lasted tookMs, into next's lists: those it
// filled (status 0, or a failure) count a take, a failed one a failure too; a
// take given up for the program's end counts nothing.
void CarryTakeCounts(const ServerLists& before, bool filesTaken, bool othersTaken, bool stopped,
                     int64_t tookMs, ServerLists* next);

// Takes one enumeration into *out; `stop` asks it to give up at once.
using TakeServerListsFn = std::function<void(ServerLists* out, const std::atomic<bool>& stop)>;

// How often the open-file list may be taken. Its cost grows with the number
// of open files (the status tool's, or the system's), so a take is followed
// by a wait of `factor` times its length: the list then costs at most about
// 1/factor of a core. Never more often than floorMs (the session list's
// interval), never less often than ceilingMs.
struct OpenFilePacing {
  int64_t floorMs = 500;
  int64_t ceilingMs = 300000;
  int64_t factor = 10;
};

// The wait after an open-file take that lasted tookMs; failedInARow counts the
// failed takes in a row up to this one (0: it succeeded), and each doubles the
// wait (a time-out's length is what the take lasted).
int64_t OpenFileWaitMs(int64_t tookMs, int failedInARow, const OpenFilePacing& pacing);

// The takes of a server whose open files cost more than its sessions: each on
// a thread of its own, so that a slow open-file list never holds up the
// session list.
struct ServerListTakes {
  TakeServerListsFn sessions;  // fills sessions and trees
  TakeServerListsFn files;     // fills files
};

// The threads that keep the lists. The session thread takes them anew every
// intervalMs while the capture asks for them (traffic flows), at once when
// asked to, and not at all while nobody asks. With a take of its own, the
// open-file list has a thread of its own too: it takes the list while the
// capture asks for it, no sooner than OpenFileWaitMs after the last take (a
// request does not hurry it). A list whose content did not change keeps its
// generation. The take functions must not refer to their owner: a take that
// never returns (a hung system call) is left behind at the stop.
class ServerListFeed {
 public:
  // One take for every list.
  ServerListFeed(TakeServerListsFn take, int64_t intervalMs);
  // The open files apart, paced.
  ServerListFeed(ServerListTakes takes, int64_t intervalMs, OpenFilePacing pacing);
  // Stops the threads; a take in progress is told to give up, and one that has
  // not within kStopWaitMs is left to end on its own.
  ~ServerListFeed();
  ServerListFeed(const ServerListFeed&) = delete;
  ServerListFeed& operator=(const ServerListFeed&) = delete;

  static constexpr int64_t kStopWaitMs = 1000;

  // The latest sessions and trees; the latest open files (the same snapshot
  // with one take).
  std::shared_ptr<const ServerLists> Latest() const;
  std::shared_ptr<const ServerLists> LatestFiles() const;
  void Request();  // a new session list at once
  void Demand();   // the lists are in use: keep them fresh
  // Takes of the session list, of the open-file list.
  uint64_t takes() const;
  uint64_t fileTakes() const;

 private:
  struct Loop;
  struct State;  // shared with the threads, which may outlive the feed
  static void Run(const std::shared_ptr<State>& st, Loop* loop);
  void Start();
  std::shared_ptr<State> state_;
};

// A file server whose lists come from a ServerListFeed: the capture thread
// holds the latest snapshot it was given until its next call.
class FeedFileServer : public FileServer {
 public:
  FeedFileServer(TakeServerListsFn take, int64_t intervalMs) : feed_(std::move(take), intervalMs) {}
  FeedFileServer(ServerListTakes takes, int64_t intervalMs, OpenFilePacing pacing)
      : feed_(std::move(takes), intervalMs, pacing) {}

  const ServerList<ServerSession>& Sessions() override;
  void RequestRefresh() override { feed_.Request(); }
  int64_t SessionsTakenAtMs() const override;
  const ServerList<ServerOpenFile>& OpenFiles() override;
  const ServerList<ServerTreeConnect>* TreeConnects() override;
  bool ListsTaken() const override { return feed_.takes() > 0; }

 private:
  ServerListFeed feed_;
  std::shared_ptr<const ServerLists> heldSessions_;  // what the capture thread reads
  std::shared_ptr<const ServerLists> heldFiles_;
  std::shared_ptr<const ServerLists> heldTrees_;
};

// The server of this machine. iniPath names the program's settings file; the
// POSIX implementation reads its section "Samba" (keys SmbConf, SmbStatus,
// MaxAgeMs, TimeoutMs, MemoryLimitMiB).
std::unique_ptr<FileServer> OpenFileServer(const char* iniPath);

}  // namespace nbl
