// syslog_feed: sends numbered rows through the syslog sink at a steady pace,
// for the lab's collector restart (tests/lab/syslog.sh). A replay sends its
// rows in a moment; this keeps sending while the collector is away.
//
//   syslog_feed TRANSPORT HOST PORT CAFILE ROWS INTERVAL_MS GRACE_MS EXPECTED ERRLOG
//
// EXPECTED receives each row's JSON object, one per line, in the order sent;
// ERRLOG is the sink's error log. The counters go to standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "capture/output/jsonlines.h"
#include "capture/output/syslogsink.h"

int main(int argc, char** argv) {
  using namespace nbl;
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: syslog_feed TRANSPORT HOST PORT CAFILE ROWS INTERVAL_MS GRACE_MS "
                 "EXPECTED ERRLOG\n");
    return 2;
  }
  SyslogSettings s;
  if (!ParseSyslogTransport(argv[1], &s.transport) || s.transport == SyslogTransport::kOff) {
    std::fprintf(stderr, "syslog_feed: unknown transport %s\n", argv[1]);
    return 2;
  }
  s.host = argv[2];
  s.port = static_cast<uint16_t>(std::atoi(argv[3]));
  s.caFile = argv[4];
  const long rows = std::atol(argv[5]);
  const long intervalMs = std::atol(argv[6]);
  SyslogTimings t;
  t.closeGraceMs = std::atoi(argv[7]);
  std::ofstream expected(argv[8], std::ios::binary);

  int32_t level = 0, flush = 1, buffer = 0;
  Console console{stdout, nullptr};
  Diag diag{{level, level, flush, buffer}, console};
  if (std::strlen(argv[9]) >= sizeof diag.errPath) return 2;
  std::strcpy(diag.errPath, argv[9]);
  diag.FormatLine(u"");
  if (diag.ErrLogWrite(0) != 0) return 1;

  SyslogSink sink(s, SyslogOrigin{"labhost", 4242, 16}, &diag, t);
  sink.Start();
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < rows; ++i) {
    AccessRow row;
    row.fileAccess = true;
    row.sec = 1796981405 + i;
    row.usec = static_cast<int32_t>(i % 1000000);
    row.status = kStatusWrite;
    row.sharePath = u"/srv/data/";
    row.name = u"row-" + AsciiToU16(std::to_string(i)) + u"-\u5831\u544a.txt";
    row.answered = true;
    std::string json;
    AppendJsonRow(row, &json);
    expected << json;
    sink.Write(row);
    sink.Flush();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(intervalMs * (i + 1)));
  }
  expected.close();
  sink.Close();
  const SyslogCounters c = sink.counters();
  std::printf("sent %llu dropped %llu lost %llu reconnects %llu\n",
              static_cast<unsigned long long>(c.sent), static_cast<unsigned long long>(c.dropped),
              static_cast<unsigned long long>(c.lostAtClose),
              static_cast<unsigned long long>(c.reconnects));
  diag.CloseLogs();
  return c.sent == static_cast<uint64_t>(rows) ? 0 : 1;
}
