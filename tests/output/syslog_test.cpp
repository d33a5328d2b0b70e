// Syslog: the message and its framing field by field, then the sink against
// a collector on loopback that stalls, refuses, and cuts a message short.
// Nothing may go missing without a count: every row either reaches the
// collector whole and in order, or is counted as dropped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame/outputs.h"
#include "capture/frame/settingscheck.h"
#include "capture/output/jsonlines.h"
#include "capture/output/syslogmsg.h"
#include "capture/output/syslogsink.h"
#include "tests/support/nimbrel_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/tempdir.h"

namespace nbl {
namespace {

using test::ConnectRequest;
using test::ConnectResponse;
using test::CreateRequest;
using test::kFixedNow;
using test::ProgramRun;
using test::ReadFile;
using test::TempDir;

// A file row with every connection field set and an answer seen; only the access status and the
// name vary between uses.
AccessRow FileRow(int32_t status, std::u16string name) {
  AccessRow row;
  row.fileAccess = true;
  row.sec = kFixedNow;
  row.usec = 123456;
  row.sessionId = 0x11;
  row.treeId = 3;
  row.serverIp = u"10.99.0.1";
  row.serverPort = 445;
  row.clientIp = u"10.99.0.2";
  row.clientPort = 50412;
  row.userName = u"alice";
  row.sharePath = u"/srv/data/";
  row.shareName = u"data";
  row.name = std::move(name);
  row.status = status;
  row.attributes = 0x20;
  row.answered = true;
  return row;
}

// Tree rows carry only the action, the time and the share; with no tree id, a Connect row's JSON
// shows "tree_id" as null.
AccessRow TreeRow(RowAction action) {
  AccessRow row;
  row.action = action;
  row.sec = kFixedNow;
  row.usec = 5;
  row.sharePath = u"\\\\10.99.0.1\\data\\";
  row.shareName = u"data";
  return row;
}

// An alert with every field set; its usec of 42 gives the ".000042" fraction in the header.
AlertRecord Alert() {
  AlertRecord a;
  a.kind = AlertKind::kRenames;
  a.phase = AlertPhase::kRaised;
  a.sec = kFixedNow;
  a.usec = 42;
  a.firstSec = kFixedNow - 10;
  a.user = u"alice";
  a.share = u"data";
  a.count = 50;
  a.windowSec = 10;
  a.threshold = 50;
  a.total = 50;
  a.firstFile = u"/srv/data/a.docx";
  a.lastFile = u"/srv/data/b.docx";
  a.extension = u".locked";
  return a;
}

// The local time zone for one case; the tests run with TZ=UTC.
class Zone {
 public:
  // A null zone leaves TZ as it is, which is UTC in these tests.
  explicit Zone(const char* tz) {
    if (tz != nullptr) Set(tz);
  }
  // UTC is put back whatever the case set, so the cases and tests after it read times in UTC.
  ~Zone() { Set("UTC"); }

 private:
  // tzset makes the C library read TZ again; without it, local-time conversion would keep using
  // the zone it had read before.
  static void Set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

// Raw cases check only how each transport frames a message. Row and alert cases also build the
// message, which must be the expected header followed by the JSON Lines object for the same
// record.
TEST(SyslogMessage, HeaderFramingAndBodyOfEveryKindOfRecord) {
  enum class Kind { kRow, kAlert, kRaw };
  struct Case {
    const char* what;
    SyslogTransport transport;
    int facility;
    const char* tz;
    Kind kind;
    AccessRow row;
    std::string raw;     // kRaw: the message itself
    std::string wire;    // what the transport carries, exactly; "" to build it from header + JSON
    std::string header;  // "<PRI>1 TIMESTAMP HOSTNAME APP PROCID MSGID SD "
    std::string body;    // bytes the JSON object must hold ("" none)
  };
  const std::string jp = "\xe5\xa0\xb1\xe5\x91\x8a.txt";  // 報告.txt in UTF-8
  // PRI is facility times 8 plus severity. Informational rows (6) give 134 for local0, 14 for
  // user, 6 for kern and 190 for local7. The alert's severity 1 gives 129 for local0 and 33 for
  // auth. In a POSIX TZ value a positive offset lies west of UTC, so JST-9 shows +09:00 and
  // XST+03:30 shows -03:30.
  const Case cases[] = {
      {"udp: a datagram is the bare message",
       SyslogTransport::kUdp,
       16,
       nullptr,
       Kind::kRaw,
       {},
       "<134>1 - h nimbrel 1 - - {}",
       "<134>1 - h nimbrel 1 - - {}",
       "",
       ""},
      {"tcp: octet-counted, LEN SP MSG",
       SyslogTransport::kTcp,
       16,
       nullptr,
       Kind::kRaw,
       {},
       "<134>1 - h nimbrel 1 - - {}",
       "27 <134>1 - h nimbrel 1 - - {}",
       "",
       ""},
      {"tls: the same framing",
       SyslogTransport::kTls,
       16,
       nullptr,
       Kind::kRaw,
       {},
       "abc",
       "3 abc",
       "",
       ""},
      {"LEN counts bytes, not characters",
       SyslogTransport::kTcp,
       16,
       nullptr,
       Kind::kRaw,
       {},
       "\xe6\x97\xa5\xe6\x9c\xac",
       "6 \xe6\x97\xa5\xe6\x9c\xac",
       "",
       ""},
      {"local: the bare message",
       SyslogTransport::kLocal,
       16,
       nullptr,
       Kind::kRaw,
       {},
       "x y",
       "x y",
       "",
       ""},
      {"View row, local0 informational", SyslogTransport::kTcp, 16, nullptr, Kind::kRow,
       FileRow(kStatusView, u"a.txt"), "", "",
       "<134>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 View - ", "\"name\":\"a.txt\""},
      {"Write row, facility user", SyslogTransport::kUdp, 1, nullptr, Kind::kRow,
       FileRow(kStatusWrite, u"a.txt"), "", "",
       "<14>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 Write - ", ""},
      {"New row, facility kern", SyslogTransport::kTcp, 0, nullptr, Kind::kRow,
       FileRow(kStatusNew, u"a.txt"), "", "",
       "<6>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 New - ", ""},
      {"Delete row, local7", SyslogTransport::kTcp, 23, nullptr, Kind::kRow,
       FileRow(kStatusDelete, u"a.txt"), "", "",
       "<190>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 Delete - ", ""},
      {"Open row", SyslogTransport::kTcp, 16, nullptr, Kind::kRow, FileRow(kStatusOpen, u"a.txt"),
       "", "", "<134>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 Open - ", ""},
      {"Rename row", SyslogTransport::kTcp, 16, nullptr, Kind::kRow,
       FileRow(kStatusRename, u"a.txt"), "", "",
       "<134>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 Rename - ", ""},
      {"NotFind row", SyslogTransport::kTcp, 16, nullptr, Kind::kRow,
       FileRow(kStatusNotFind, u"a.txt"), "", "",
       "<134>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 NotFind - ", ""},
      {"Denied row", SyslogTransport::kTcp, 16, nullptr, Kind::kRow,
       FileRow(kStatusDenied, u"a.txt"), "", "",
       "<134>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 Denied - ", ""},
      {"Connect row", SyslogTransport::kTcp, 16, nullptr, Kind::kRow, TreeRow(RowAction::kConnect),
       "", "", "<134>1 2026-12-11T09:30:05.000005+00:00 fs1 nimbrel 4242 Connect - ",
       "\"tree_id\":null"},
      {"tree Access row", SyslogTransport::kTcp, 16, nullptr, Kind::kRow,
       TreeRow(RowAction::kAccess), "", "",
       "<134>1 2026-12-11T09:30:05.000005+00:00 fs1 nimbrel 4242 Access - ", ""},
      {"DisConnect row", SyslogTransport::kTcp, 16, nullptr, Kind::kRow,
       TreeRow(RowAction::kDisConnect), "", "",
       "<134>1 2026-12-11T09:30:05.000005+00:00 fs1 nimbrel 4242 DisConnect - ", ""},
      {"the local time and its offset", SyslogTransport::kTcp, 16, "JST-9", Kind::kRow,
       FileRow(kStatusView, u"a.txt"), "", "",
       "<134>1 2026-12-11T18:30:05.123456+09:00 fs1 nimbrel 4242 View - ",
       "\"time\":\"2026-12-11T18:30:05.123456+09:00\""},
      {"a negative offset", SyslogTransport::kTcp, 16, "XST+03:30", Kind::kRow,
       FileRow(kStatusView, u"a.txt"), "", "",
       "<134>1 2026-12-11T06:00:05.123456-03:30 fs1 nimbrel 4242 View - ", ""},
      {"a Japanese name, UTF-8 in the JSON", SyslogTransport::kTcp, 16, nullptr, Kind::kRow,
       FileRow(kStatusNew, u"\u5831\u544a.txt"), "", "",
       "<134>1 2026-12-11T09:30:05.123456+00:00 fs1 nimbrel 4242 New - ",
       "\"name\":\"" + jp + "\""},
      {"the alert record, severity alert",
       SyslogTransport::kTcp,
       16,
       nullptr,
       Kind::kAlert,
       {},
       "",
       "",
       "<129>1 2026-12-11T09:30:05.000042+00:00 fs1 nimbrel 4242 Alert - ",
       "\"type\":\"alert\",\"time\":\"2026-12-11T09:30:05.000042+00:00\""},
      {"the alert over udp, facility auth",
       SyslogTransport::kUdp,
       4,
       nullptr,
       Kind::kAlert,
       {},
       "",
       "",
       "<33>1 2026-12-11T09:30:05.000042+00:00 fs1 nimbrel 4242 Alert - ",
       "\"extension\":\".locked\""},
  };
  // The origin supplies HOSTNAME, PROCID and a default facility; each case overrides the facility.
  const SyslogOrigin origin{"fs1", 4242, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One Zone per case: its destructor puts UTC back before the next case.
    Zone zone(c.tz);
    SyslogOrigin o = origin;
    o.facility = c.facility;
    std::string message;
    std::string json;
    if (c.kind == Kind::kRaw) message = c.raw;
    if (c.kind == Kind::kRow) {
      AppendSyslogRow(c.row, o, &message);
      AppendJsonRow(c.row, &json);
    }
    if (c.kind == Kind::kAlert) {
      AppendSyslogAlert(Alert(), o, &message);
      AppendJsonAlert(Alert(), &json);
    }
    // SyslogWireBytes adds "LEN SP" in front only for tcp and tls; udp and local carry the message
    // as it is. "27 " is the byte count of the 27-byte message in the tcp case.
    const std::string wire = SyslogWireBytes(c.transport, message);
    if (c.kind == Kind::kRaw) {
      EXPECT_EQ(wire, c.wire);
      continue;
    }
    // MSG is the JSON Lines object without its line end, after the header.
    ASSERT_EQ(json.back(), '\n');
    // The syslog MSG must match the JSON Lines object byte for byte once its trailing '\n' is
    // removed.
    json.pop_back();
    EXPECT_EQ(message, c.header + json);
    const bool stream =
        c.transport == SyslogTransport::kTcp || c.transport == SyslogTransport::kTls;
    // LEN is message.size(), a count of bytes, so UTF-8 names count by their bytes.
    EXPECT_EQ(wire, stream ? std::to_string(message.size()) + " " + message : message);
    // No line end may appear anywhere in the message, including inside the JSON.
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_NE(message.substr(c.header.size()).find(c.body), std::string::npos);
    // json::accept checks that the rest of the message is valid JSON without throwing.
    EXPECT_TRUE(nlohmann::json::accept(message.substr(c.header.size())));
  }
}

// SyslogMsgId turns a word into a MSGID: empty becomes the nil value "-", a space or any character
// outside printable ASCII becomes '_', and at most 32 characters are kept. The hostname in the
// header is checked against the same rule.
TEST(SyslogMessage, FieldsStayWithinWhatTheHeaderAllows) {
  struct Case {
    const char* what;
    std::u16string word;
    std::string hostname;
    std::string expectMsgId;
    std::string expectHost;
  };
  const Case cases[] = {
      {"empty MSGID and host are the nil value", u"", "", "-", "-"},
      {"non-ASCII and spaces become '_'", u"a b\u00e9", "fs 1\x01", "a_b_", "fs_1_"},
      {"MSGID at most 32 characters", std::u16string(40, u'x'), "h", std::string(32, 'x'), "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SyslogMsgId(c.word), c.expectMsgId);
    AccessRow row = FileRow(kStatusView, u"a");
    std::string message;
    AppendSyslogRow(row, SyslogOrigin{c.hostname, 7, 16}, &message);
    // PRI 134 comes from facility 16 with the informational severity of a View row.
    const std::string prefix = "<134>1 2026-12-11T09:30:05.123456+00:00 " + c.expectHost + " ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  }
  // Facilities by name and number; anything else is refused.
  const std::pair<const char*, int> facilities[] = {
      {"kern", 0},    {"USER", 1}, {"auth", 4}, {"authpriv", 10}, {"local0", 16},
      {"Local7", 23}, {"0", 0},    {"23", 23},  {"16", 16},
  };
  // Facility names match in any case (USER, Local7). Numbers from 0 to 23 are read as plain
  // decimal; "007", 24, -1, 1.5, local8 and kernel are refused.
  for (const auto& [text, number] : facilities) {
    int f = -1;
    EXPECT_TRUE(ParseSyslogFacility(text, &f)) << text;
    EXPECT_EQ(f, number) << text;
  }
  for (const char* bad : {"", "24", "-1", "local8", "1.5", "007", "kernel"}) {
    int f = -1;
    EXPECT_FALSE(ParseSyslogFacility(bad, &f)) << bad;
  }
}

// A collector on 127.0.0.1 that reads octet-counted messages on its own
// thread. It can stall (read nothing), be bound but not yet listening
// (connections are refused), and close a connection in the middle of a message.
class Collector {
 public:
  explicit Collector(bool listening = true, int receiveBuffer = 0) {
    // No SO_REUSEADDR: a port bound but not listening stays ours alone (with
    // it, another test's socket could bind and listen on the same port).
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Small, so that a stalled collector stops the sender soon.
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Binding port 0 (sin_port is zero here) makes the system pick a free port, and getsockname
    // reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (listening) Listen();
    // The thread starts only once fd_ and port_ are set, since Run uses them.
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ is seen by Run within one 20 ms poll, so the join is bounded; the sockets are closed
  // only once the thread has ended.
  ~Collector() {
    stop_ = true;
    thread_.join();
    for (int fd : {fd_, conn_})
      if (fd >= 0) close(fd);
  }
  uint16_t port() const { return port_; }
  // listening_ is set under mu_ because Run reads it under the same lock before each poll.
  void Listen() {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_EQ(listen(fd_, 8), 0);
    listening_ = true;
  }
  // While stalled, Run leaves the connection out of its poll, so nothing is read, the socket
  // buffers fill and the sender stops making progress.
  void Stall(bool on) { stalled_ = on; }
  // The first connection is closed once `messages` whole messages and
  // `bytes` bytes of the next were read.
  void CutAfter(size_t messages, size_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    cutMessages_ = messages;
    cutBytes_ = bytes;
  }
  // Waits (bounded) until the messages read satisfy done.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is checked under mu_ at each notify and again at wake-up; wait_for returns
    // false if it still fails after 60 seconds.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done(messages_); });
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  std::vector<std::string> fragments() {
    std::lock_guard<std::mutex> lock(mu_);
    return fragments_;
  }
  int connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
  }

 private:
  void Run() {
    std::string buffer;
    while (!stop_) {
      bool listening = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        listening = listening_;
      }
      // poll ignores an entry whose fd is -1, so a socket not yet listening, or a stalled
      // connection, is not watched; the 20 ms timeout lets the loop see stop_ and setting changes.
      pollfd p[2] = {{listening ? fd_ : -1, POLLIN, 0}, {stalled_ ? -1 : conn_, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      if ((p[0].revents & POLLIN) != 0) {
        // A new connection replaces the one before: any unread bytes of the old one become a
        // fragment first.
        const int c = accept(fd_, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(mu_);
        if (conn_ >= 0) EndConnection(&buffer);
        conn_ = c;
        ++connections_;
      }
      // POLLHUP and POLLERR also lead to recv, which then returns 0 or -1 and ends the connection.
      if (conn_ < 0 || (p[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[4096];
      const ssize_t n = recv(conn_, chunk, sizeof chunk, 0);
      std::lock_guard<std::mutex> lock(mu_);
      if (n <= 0) {
        EndConnection(&buffer);
        continue;
      }
      buffer.append(chunk, static_cast<size_t>(n));
      Parse(&buffer);
      // The cut applies only to the first connection, once cutMessages_ messages are parsed and at
      // least cutBytes_ bytes of the next one wait in the buffer; a cutMessages_ of zero never
      // cuts.
      if (connections_ == 1 && cutMessages_ > 0 && messages_.size() >= cutMessages_ &&
          buffer.size() >= cutBytes_)
        EndConnection(&buffer);
      // Each chunk wakes the waiters so that WaitFor checks its predicate again.
      cv_.notify_all();
    }
  }
  // Takes every whole "LEN SP MSG" off the front of buffer (under mu_).
  void Parse(std::string* buffer) {
    for (;;) {
      // strtoull reads LEN from the front of the buffer. A message is taken only once all LEN
      // bytes after the space have arrived: "3 abc" needs at least 5 bytes.
      const size_t space = buffer->find(' ');
      if (space == std::string::npos) return;
      const size_t len = std::strtoull(buffer->c_str(), nullptr, 10);
      if (buffer->size() < space + 1 + len) return;
      messages_.push_back(buffer->substr(space + 1, len));
      buffer->erase(0, space + 1 + len);
    }
  }
  // Under mu_: what was left unread of a message is a cut fragment.
  void EndConnection(std::string* buffer) {
    close(conn_);
    conn_ = -1;
    // Bytes left in the buffer at the close are a message that never arrived whole.
    if (!buffer->empty()) fragments_.push_back(*buffer);
    buffer->clear();
    cv_.notify_all();
  }

  // conn_ is used only on the collector's thread until the destructor has joined it.
  int fd_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  std::thread thread_;
  // mu_ guards listening_, the cut settings, connections_, messages_ and fragments_; stop_ and
  // stalled_ are atomics read without it.
  std::mutex mu_;
  std::condition_variable cv_;
  bool listening_ = false;
  size_t cutMessages_ = 0;
  size_t cutBytes_ = 0;
  int connections_ = 0;
  std::vector<std::string> messages_;
  std::vector<std::string> fragments_;
};

// A sink with an error log of its own, aimed at a loopback collector, with
// short pauses between attempts.
struct SinkRun {
  // Short pauses between connection attempts, 20 ms at first and at most 200 ms, keep the
  // reconnect tests quick; closeGraceMs bounds how long Close keeps sending.
  explicit SinkRun(uint16_t port, uint64_t queueMax = 100000) {
    std::strcpy(diag.errPath, dir.File("err.log").c_str());
    diag.FormatLine(u"");
    diag.ErrLogWrite(0);
    SyslogSettings s;
    s.transport = SyslogTransport::kTcp;
    s.host = "127.0.0.1";
    s.port = port;
    s.queueMax = queueMax;
    SyslogTimings t;
    t.retryFirstMs = 20;
    t.retryMaxMs = 200;
    t.closeGraceMs = 2000;
    sink = std::make_unique<SyslogSink>(s, SyslogOrigin{"fs1", 4242, 16}, &diag, t);
    sink->Start();
  }
  // The sink goes first, so anything it writes to diag while closing lands before the logs close;
  // devnull is closed last because the console writes to it.
  ~SinkRun() {
    sink.reset();
    diag.CloseLogs();
    std::fclose(devnull);
  }
  // Close comes first, so the log holds the sink's closing report and the counters read afterwards
  // are final.
  std::string ErrorLog() {
    sink->Close();
    diag.CloseLogs();
    return ReadFile(dir.File("err.log"));
  }

  TempDir dir;
  int32_t level = 0, flush = 1, buffer = 0;
  // Members are built in the order declared: devnull before the console that writes to it, and the
  // console before the Diag that uses it.
  std::FILE* devnull = std::fopen("/dev/null", "w");
  Console console{devnull, nullptr};
  Diag diag{{level, level, flush, buffer}, console};
  std::unique_ptr<SyslogSink> sink;
};

// Row i, recognisable in the collector by its name; `pad` makes it longer.
AccessRow Numbered(size_t i, size_t pad = 0) {
  // pad adds that many 'x' characters to the name, so the row grows by about twice pad bytes, once
  // in the name and once in the path.
  return FileRow(kStatusWrite, u"row-" + AsciiToU16(std::to_string(i)) + std::u16string(pad, u'x'));
}

// The row numbers the collector read, in its order (-1 for a message that is no row).
std::vector<long> RowNumbers(const std::vector<std::string>& messages) {
  std::vector<long> numbers;
  for (const std::string& m : messages) {
    const size_t at = m.find("\"name\":\"row-");
    // The 12 skipped characters are "\"name\":\"row-", which leaves strtol at the row's digits.
    numbers.push_back(at == std::string::npos ? -1 : std::strtol(m.c_str() + at + 12, nullptr, 10));
  }
  return numbers;
}

std::vector<long> Sequence(size_t n) {
  std::vector<long> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<long>(i));
  return v;
}

// With the collector stalled and a queue of 1000 rows, writes outgrow the socket buffers and the
// queue, so rows are dropped. Every row must still be sent, waiting or counted as dropped, and
// once reading resumes the rows that were kept must arrive in increasing order and whole.
TEST(SyslogSink, StalledCollectorRowsQueueThenDropCountedAndTheRestArriveInOrder) {
  Collector collector(true, 4096);
  collector.Stall(true);
  constexpr size_t kRows = 20000;  // about 25 MB: more than every buffer on the way
  SinkRun run(collector.port(), 1000);
  for (size_t i = 0; i < kRows; ++i) run.sink->Write(Numbered(i, 600));
  run.sink->Flush();
  SyslogCounters c = run.sink->counters();
  EXPECT_GT(c.dropped, 0u);
  // The queue never holds more rows than QueueMax.
  EXPECT_LE(c.waiting, 1000u);
  EXPECT_EQ(c.sent + c.waiting + c.dropped, kRows);  // every row is somewhere, or counted

  collector.Stall(false);
  size_t expected = kRows - c.dropped;
  ASSERT_TRUE(collector.WaitFor([&](const auto& m) { return m.size() >= expected; }));
  const std::vector<long> got = RowNumbers(collector.messages());
  ASSERT_EQ(got.size(), expected);
  // Strictly increasing: dropped rows leave gaps, but no row comes twice or out of order.
  for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "at " << i;
  const std::string log = run.ErrorLog();
  // The counters are read again after ErrorLog has closed the sink, so they are final.
  c = run.sink->counters();
  EXPECT_EQ(c.sent, expected);
  EXPECT_EQ(c.lostAtClose, 0u);
  EXPECT_NE(log.find("syslog queue full (1000 rows wait for tcp 127.0.0.1:"), std::string::npos)
      << log;
  EXPECT_NE(log.find(std::to_string(c.dropped) + " rows dropped in all while the queue was full"),
            std::string::npos)
      << log;
  EXPECT_EQ(collector.fragments().size(), 0u);
}

// Every connection is refused at first: the rows must wait in the queue, then arrive exactly once
// and in order after the single reconnect.
TEST(SyslogSink, RefusedThenListeningQueuedRowsArriveInOrderAfterTheReconnect) {
  Collector collector(false);  // bound, not listening: every connection is refused
  SinkRun run(collector.port());
  constexpr size_t kRows = 500;
  for (size_t i = 0; i < kRows; ++i) run.sink->Write(Numbered(i));
  run.sink->Flush();
  // The collector listens only once the sender was refused (a bounded wait
  // for that event: the sender's thread may not have run yet).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 5 ms, for at most 60 seconds, until the sink records a refused attempt.
  while (run.sink->counters().failedAttempts == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(run.sink->counters().failedAttempts, 0u);
  // A port that is bound but not listening accepts nothing, so no connection has been seen yet.
  EXPECT_EQ(collector.connections(), 0);
  collector.Listen();
  ASSERT_TRUE(collector.WaitFor([&](const auto& m) { return m.size() >= kRows; }));
  // Rows written after the reconnect follow the ones that waited.
  for (size_t i = kRows; i < kRows + 10; ++i) run.sink->Write(Numbered(i));
  ASSERT_TRUE(collector.WaitFor([&](const auto& m) { return m.size() >= kRows + 10; }));
  // Rows 0 to 509 exactly, with no gap and no repeat: the rows that waited come before the ten
  // written later.
  EXPECT_EQ(RowNumbers(collector.messages()), Sequence(kRows + 10));
  const std::string log = run.ErrorLog();
  const SyslogCounters c = run.sink->counters();
  EXPECT_EQ(c.sent, kRows + 10);
  EXPECT_EQ(c.dropped + c.lostAtClose, 0u);
  EXPECT_EQ(c.reconnects, 1u);
  EXPECT_NE(log.find("cannot be reached: connect: Connection refused"), std::string::npos) << log;
  EXPECT_NE(log.find("reconnected after "), std::string::npos) << log;
}

TEST(SyslogSink, ConnectionCutInAMessageSendsItWholeAgainAndLosesNothing) {
  // Row 5 is larger than the socket buffers can hold, so the cut comes while
  // it is being written; the rows before it were read whole.
  Collector collector(true, 4096);
  constexpr size_t kBig = 5;
  constexpr size_t kRows = 12;
  // The first connection is cut after 5 whole messages and 100000 bytes of the sixth, which is row
  // 5.
  collector.CutAfter(kBig, 100000);
  SinkRun run(collector.port());
  // Its name alone (written twice, as name and path) outgrows the largest
  // send buffer the system would give the connection.
  size_t pad = 6000000;
  // The third number of tcp_wmem is the largest send buffer; the pad is at least 1 MB beyond it,
  // and 6 MB when the file cannot be read.
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  size_t low = 0, initial = 0, most = 0;
  if (wmem >> low >> initial >> most) pad = std::max(pad, most + 1000000);
  for (size_t i = 0; i < kRows; ++i) run.sink->Write(Numbered(i, i == kBig ? pad : 10));
  // Second copies count towards the messages read: wait for the last row itself.
  ASSERT_TRUE(collector.WaitFor([&](const auto& m) {
    const std::vector<long> n = RowNumbers(m);
    return std::find(n.begin(), n.end(), static_cast<long>(kRows - 1)) != n.end();
  }));
  const std::vector<std::string> all = collector.messages();
  // TCP never says what the collector read: the rows written just before the
  // loss go again, so each row arrives whole, in order of first arrival, and
  // the ones written before the cut may arrive twice (counted as resent).
  std::vector<std::string> messages;
  std::vector<long> seen;
  const std::vector<long> allNumbers = RowNumbers(all);
  // Keeps only the first arrival of each row number, so a second copy does not count twice.
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::find(seen.begin(), seen.end(), allNumbers[i]) != seen.end()) continue;
    seen.push_back(allNumbers[i]);
    messages.push_back(all[i]);
  }
  EXPECT_EQ(seen, Sequence(kRows));
  // Every copy beyond the first must show up in the resent counter.
  EXPECT_EQ(all.size() - kRows, run.sink->counters().resent);  // the twice-arrived are counted
  // Two connections: the one that was cut and the reconnect.
  EXPECT_EQ(collector.connections(), 2);
  // The collector kept the cut fragment of row 5 only: the start of its framing.
  const std::vector<std::string> fragments = collector.fragments();
  ASSERT_EQ(fragments.size(), 1u);
  // framed is what the sender wrote for row 5. The fragment must be a prefix of it, at least the
  // 100000 bytes the cut waited for, and shorter than the whole.
  const std::string framed = std::to_string(messages[kBig].size()) + " " + messages[kBig];
  EXPECT_GE(fragments[0].size(), 100000u);
  EXPECT_LT(fragments[0].size(), framed.size());
  EXPECT_EQ(framed.compare(0, fragments[0].size(), fragments[0]), 0);
  const std::string log = run.ErrorLog();
  const SyslogCounters c = run.sink->counters();
  EXPECT_EQ(c.sent, kRows);
  EXPECT_EQ(c.reconnects, 1u);
  EXPECT_EQ(c.dropped + c.lostAtClose, 0u);
  // The error log reports the loss of the connection.
  EXPECT_NE(log.find(" lost: "), std::string::npos) << log;
}

// Over UDP each record is a datagram of its own that holds the bare message, byte for byte what
// AppendSyslogRow or AppendSyslogAlert builds; the sink here has no Diag and uses the default
// timings.
TEST(SyslogSink, UdpSendsOneBareMessagePerDatagram) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  SyslogSettings s;
  s.transport = SyslogTransport::kUdp;
  s.host = "127.0.0.1";
  s.port = ntohs(a.sin_port);
  const SyslogOrigin origin{"fs1", 4242, 16};
  const AccessRow rows[] = {FileRow(kStatusNew, u"\u5831\u544a.txt"), TreeRow(RowAction::kConnect)};
  {
    // The sink is closed in this scope before the socket is read; the datagrams wait in the bound
    // socket's receive buffer.
    SyslogSink sink(s, origin, nullptr);
    sink.Start();
    for (const AccessRow& r : rows) sink.Write(r);
    sink.WriteAlert(Alert());
    sink.Close();
    EXPECT_EQ(sink.counters().sent, 3u);
  }
  std::vector<std::string> expected;
  for (const AccessRow& r : rows) AppendSyslogRow(r, origin, &expected.emplace_back());
  AppendSyslogAlert(Alert(), origin, &expected.emplace_back());
  for (const std::string& e : expected) {
    pollfd p{fd, POLLIN, 0};
    // Each datagram gets up to 10 seconds to arrive.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    // 70000 bytes is more than any UDP payload, so recv never cuts a datagram short.
    std::string got(70000, '\0');
    const ssize_t n = recv(fd, got.data(), got.size(), 0);
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, e);
  }
  close(fd);
}

// The program with [Syslog]: rows reach the collector, their MSGID the row's
// access word, and the end-of-run report counts them; without a transport
// nothing is said of syslog at all.
TEST(SyslogSink, TheProgramSendsItsRowsAndCountsThem) {
  // The tcp case must reach the collector and print the end-of-run counts; the empty transport
  // must leave syslog unmentioned and open no connection.
  struct Case {
    const char* what;
    std::string section;  // "{port}" is the collector's
    size_t rows;          // messages the collector must read
    std::string console;  // a line the console must hold ("" none with "syslog")
  };
  const Case cases[] = {
      {"tcp to a collector", "Transport=tcp\nHost=127.0.0.1\nPort={port}\nFacility=local7\n", 3,
       "INFO : syslog to tcp 127.0.0.1:{port}: rows sent 3, waiting 0, dropped (queue full) 0, "
       "too large for a datagram 0, lost at close 0, reconnects 0, sent again after a loss 0\n"},
      {"off: an empty transport", "Transport=\nHost=127.0.0.1\nPort={port}\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Collector collector;
    // Replaces every "{port}" with the collector's port, in the settings and in the expected
    // lines.
    auto withPort = [&collector](std::string text) {
      for (size_t at; (at = text.find("{port}")) != std::string::npos;)
        text.replace(at, 6, std::to_string(collector.port()));
      return text;
    };
    ProgramRun run({ConnectRequest(u"\\\\srv\\share"), ConnectResponse(5), CreateRequest(u"a.txt")},
                   "", nullptr, "[Syslog]\n" + withPort(c.section));
    EXPECT_EQ(run.exitCode, 0);
    if (c.rows == 0) {
      EXPECT_EQ(run.console.find("syslog"), std::string::npos) << run.console;
      EXPECT_EQ(run.errors.find("syslog"), std::string::npos) << run.errors;
      EXPECT_EQ(collector.connections(), 0);
      continue;
    }
    EXPECT_NE(run.console.find(withPort(c.console)), std::string::npos) << run.console;
    EXPECT_NE(run.errors.find(withPort("syslog collector tcp 127.0.0.1:{port} connected")),
              std::string::npos)
        << run.errors;
    ASSERT_TRUE(collector.WaitFor([&](const auto& m) { return m.size() >= c.rows; }));
    const std::vector<std::string> got = collector.messages();
    ASSERT_EQ(got.size(), c.rows);
    for (const std::string& m : got) {
      // <190>: local7, informational; the MSGID is the row's access word
      // (file rows) or its action (tree rows).
      ASSERT_EQ(m.rfind("<190>1 2026-12-11T09:30:05.", 0), 0u) << m;
      const size_t json = m.find(" - {");
      ASSERT_NE(json, std::string::npos) << m;
      // The MSGID is the word between the last space before " - {" and that marker, since the
      // header ends "MSGID - {json".
      const std::string msgId =
          m.substr(m.rfind(' ', json - 1) + 1, json - m.rfind(' ', json - 1) - 1);
      // json + 3 skips " - ", leaving the JSON object.
      const auto row = nlohmann::json::parse(m.substr(json + 3));
      EXPECT_EQ(msgId, row.contains("access") ? row["access"] : row["action"]) << m;
    }
  }
}

// What start-up says of a wrong [Syslog] before anything is opened: the key,
// the value as written, and what it may be.
TEST(SyslogSettings, AWrongValueIsAFaultOfTheSettingsFile) {
  struct Case {
    const char* section;
    std::string fault;  // "" none
  };
  const Case cases[] = {
      {"", ""},
      {"Transport=\n", ""},
      {"Transport=TCP\nHost=h\n", ""},
      {"Transport=local\n", ""},
      {"Transport=tls\nHost=h\nCAFile=/ca.pem\nFacility=4\nQueueMax=10\nPort=6515\n", ""},
      {"Transport=tpc\nHost=h\n",
       "[Syslog] Transport=tpc : not udp, tcp, tls or local (empty: off)"},
      {"Transport=udp\n",
       "[Syslog] Host= : the collector's name or address is needed for Transport=udp"},
      {"Transport=tcp\nHost=h\nPort=70000\n",
       "[Syslog] Port=70000 : not a whole number from 1 to 65535"},
      {"Transport=tcp\nHost=h\nPort=0\n", "[Syslog] Port=0 : not a whole number from 1 to 65535"},
      {"Transport=tcp\nHost=h\nFacility=local9\n",
       "[Syslog] Facility=local9 : not a facility: kern, user, mail, daemon, auth, syslog, lpr, "
       "news, uucp, cron, authpriv, ftp, ntp, audit, alert, clock, local0 to local7, or a number "
       "from 0 to 23"},
      {"Transport=tls\nHost=h\n",
       "[Syslog] CAFile= : Transport=tls needs the CA that signed the collector's certificate"},
      {"Transport=tcp\nHost=h\nQueueMax=0\n",
       "[Syslog] QueueMax=0 : not a whole number from 1 to 10000000"},
      {"Transport=tcp\nHost=h\nQueueMax=1e6\n",
       "[Syslog] QueueMax=1e6 : not a whole number from 1 to 10000000"},
      {"Transport=tls\nHost=h\nCAFile=/ca.pem\nKeyFile=/k.pem\n",
       "[Syslog] CertFile= : KeyFile is set: the certificate it belongs to is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    TempDir dir;
    const std::string ini = dir.File("Nimbrel.ini");
    test::WriteFile(ini, std::string("[Option]\nAutoRun=1\n[Syslog]\n") + c.section);
    // The start-up check and the settings load must report the same faults, word for word.
    const std::vector<std::string> faults = CheckSettingsFile(ini.c_str());
    SyslogSettings s;
    const std::vector<std::string> loaded = LoadSyslogSettings(ini.c_str(), &s);
    EXPECT_EQ(faults, loaded);
    if (c.fault.empty()) {
      EXPECT_TRUE(faults.empty()) << faults.front();
      continue;
    }
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0], c.fault);
    // A section with a fault leaves the transport off.
    EXPECT_EQ(s.transport, SyslogTransport::kOff);  // a wrong section sends nothing
  }
}

// A TLS collector on 127.0.0.1 (OpenSSL, the server side), reading
// octet-counted messages; a handshake the client gives up on is counted.
class TlsCollector {
 public:
  // Loads the certificate chain and key into a server context, then listens on a free loopback
  // port; the connections are served one at a time on the collector's thread.
  TlsCollector(const std::string& cert, const std::string& key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM), 1);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(listen(fd_, 8), 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~TlsCollector() {
    stop_ = true;
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }
  bool WaitFor(size_t messages) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60),
                        [&] { return messages_.size() >= messages; });
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  void Run() {
    // A client that leaves in the handshake must not end the test with SIGPIPE.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // pthread_sigmask blocks SIGPIPE for this thread only; a write to a peer that has left then
    // fails with EPIPE.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int conn = accept(fd_, nullptr, nullptr);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, conn);
      // A failed handshake frees the connection and goes back to accepting.
      if (SSL_accept(ssl) == 1) Read(ssl, conn);
      SSL_free(ssl);
      close(conn);
    }
  }
  void Read(SSL* ssl, int conn) {
    std::string buffer;
    while (!stop_) {
      pollfd p{conn, POLLIN, 0};
      // Bytes OpenSSL has already decrypted are not visible to poll on the socket, so reading goes
      // ahead whenever SSL_pending is nonzero.
      if (SSL_pending(ssl) == 0 && poll(&p, 1, 20) <= 0) continue;
      char chunk[4096];
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      // A close or an error from SSL_read ends this connection; Run then frees it.
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(mu_);
      for (;;) {
        const size_t space = buffer.find(' ');
        if (space == std::string::npos) break;
        const size_t len = std::strtoull(buffer.c_str(), nullptr, 10);
        if (buffer.size() < space + 1 + len) break;
        messages_.push_back(buffer.substr(space + 1, len));
        buffer.erase(0, space + 1 + len);
      }
      cv_.notify_all();
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

// A test CA, a second one, and collector certificates signed by them, made
// with the openssl tool.
class TestPki {
 public:
  // Two self-signed CAs in the object's own temporary folder, made once for all the cases.
  TestPki() {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=test-ca");
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 "
        "-subj /CN=other-ca");
  }
  // A certificate named name with the given subjectAltName, signed by ca ("ca" or "other").
  void Make(const std::string& name, const std::string& altNames, const std::string& ca) {
    test::WriteFile(dir.File(name + ".ext"), "subjectAltName=" + altNames + "\n");
    Run("openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
        ".csr -subj /CN=collector");
    Run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
        ".key -CAcreateserial -out " + name + ".pem -days 2 -extfile " + name + ".ext");
  }
  std::string File(const std::string& name) const { return dir.File(name); }

 private:
  void Run(const std::string& command) {
    // Running from the folder keeps every relative file name inside it; stderr is discarded and
    // any nonzero exit fails the test.
    const std::string line = "cd '" + dir.path().string() + "' && " + command + " 2>/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }
  TempDir dir;
};

// The sink checks the collector's certificate against CAFile and matches the host as an IP name
// for an address or a DNS name for a name; each refusal must be logged with its reason and its
// rows counted as lost at close.
TEST(SyslogSink, TlsVerifiesTheCollectorByAddressOrNameAgainstTheCa) {
  struct Case {
    const char* what;
    std::string host;
    std::string altNames;
    std::string ca;
    std::string refusal;  // "" when the rows must arrive
  };
  const Case cases[] = {
      {"an address, in the certificate's IP names", "127.0.0.1", "IP:127.0.0.1", "ca", ""},
      {"a name, in the certificate's DNS names", "localhost", "DNS:localhost", "ca", ""},
      {"an address the certificate does not name", "127.0.0.1", "DNS:127.0.0.1,DNS:other.example",
       "ca", "the collector's certificate: IP address mismatch"},
      {"a name the certificate does not name", "localhost", "IP:127.0.0.1", "ca",
       "the collector's certificate: hostname mismatch"},
      {"a certificate of another CA", "127.0.0.1", "IP:127.0.0.1", "other",
       "the collector's certificate: unable to get local issuer certificate"},
  };
  TestPki pki;
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case makes its own certificate name, since they all share the one PKI folder.
    const std::string name = "collector" + std::to_string(made++);
    pki.Make(name, c.altNames, c.ca);
    TlsCollector collector(pki.File(name + ".pem"), pki.File(name + ".key"));
    TempDir dir;
    int32_t level = 0, flush = 1, buffer = 0;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    Console console{devnull, nullptr};
    Diag diag{{level, level, flush, buffer}, console};
    std::strcpy(diag.errPath, dir.File("err.log").c_str());
    diag.FormatLine(u"");
    diag.ErrLogWrite(0);
    SyslogSettings s;
    s.transport = SyslogTransport::kTls;
    s.host = c.host;
    s.port = collector.port();
    s.caFile = pki.File("ca.pem");
    SyslogTimings t;
    t.retryFirstMs = 20;
    // A short close grace keeps the refused cases quick; their two rows are never sent and are
    // counted as lost at close.
    t.closeGraceMs = 300;
    const SyslogOrigin origin{"fs1", 4242, 16};
    {
      SyslogSink sink(s, origin, &diag, t);
      sink.Start();
      const AccessRow rows[] = {FileRow(kStatusNew, u"\u5831\u544a.txt"),
                                TreeRow(RowAction::kConnect)};
      for (const AccessRow& r : rows) sink.Write(r);
      if (c.refusal.empty()) {
        ASSERT_TRUE(collector.WaitFor(2));
        std::vector<std::string> expected;
        for (const AccessRow& r : rows) AppendSyslogRow(r, origin, &expected.emplace_back());
        EXPECT_EQ(collector.messages(), expected);
      } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for the first failed attempt, so the refusal is logged before Close.
        while (sink.counters().failedAttempts == 0 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      sink.Close();
      const SyslogCounters counts = sink.counters();
      EXPECT_EQ(counts.sent, c.refusal.empty() ? 2u : 0u);
      EXPECT_EQ(counts.lostAtClose, c.refusal.empty() ? 0u : 2u);
    }
    diag.CloseLogs();
    std::fclose(devnull);
    const std::string log = ReadFile(dir.File("err.log"));
    if (!c.refusal.empty()) {
      // The log line carries the reason from the certificate check, then the count of rows not
      // sent.
      EXPECT_NE(log.find("cannot be reached: " + c.refusal), std::string::npos) << log;
      EXPECT_NE(log.find("2 rows not sent to tls "), std::string::npos) << log;
      EXPECT_EQ(collector.messages().size(), 0u);
    }
  }
}

}  // namespace
}  // namespace nbl
