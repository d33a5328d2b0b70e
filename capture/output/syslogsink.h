// Rows and alerts to a syslog collector (syslogmsg.h has the message). The
// capture never waits for the network: Write formats the message and puts it
// in a bounded queue; a sender thread connects, sends in order, and when the
// collector is away reconnects with a growing pause, sending what waited.
//
// Over a stream a message leaves the queue only once its bytes were written
// whole; a connection broken in the middle of one sends it whole again on
// the next (the collector may keep the cut fragment). Before each write the
// sender looks whether the collector ended the connection. Rows beyond
// QueueMax are dropped and counted; at the close the sender has a bounded
// grace to send what waits, the rest is counted as lost. Nothing is dropped
// without a count and a line in the error log.
//
// The diagnostic writers belong to the capture thread: the sender records
// what it met (connected, lost, reconnected) and Flush, on the capture
// thread, writes it into the error log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/output/diag.h"
#include "capture/output/rowsink.h"
#include "capture/output/syslogmsg.h"
#include "capture/wire/counts.h"
#include "platform/netsocket.h"
#include "platform/tls.h"

namespace nbl {

struct SyslogCounters {
  uint64_t sent = 0;            // messages written whole
  uint64_t waiting = 0;         // in the queue now
  uint64_t dropped = 0;         // refused: the queue was full
  uint64_t tooLarge = 0;        // datagrams the system would not send (udp, local)
  uint64_t lostAtClose = 0;     // still waiting when the close's grace ran out
  uint64_t reconnects = 0;      // connections made again after one was lost
  uint64_t resent = 0;          // written just before a connection was lost, and sent again
  uint64_t failedAttempts = 0;  // connection attempts that failed (not in the report's line)
};

// The sender's waits; tests shorten them.
struct SyslogTimings {
  int connectWaitMs = 5000;  // one connection attempt, the TLS handshake included
  int retryFirstMs = 500;    // the pause after a failure, doubling up to retryMaxMs
  int retryMaxMs = 30000;
  int closeGraceMs = 5000;    // Close: how long the waiting rows may still take
  int stallMs = 60000;        // a collector that takes no byte for this long is given up
  size_t batchBytes = 65536;  // messages written together over a stream
};

class SyslogSink : public RowSink {
 public:
  // Events go to diag's logs when one is given.
  SyslogSink(SyslogSettings settings, SyslogOrigin origin, Diag* diag, SyslogTimings timings = {});
  ~SyslogSink() override;
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  // False with the reason when this build or system cannot send that way
  // (tls without a TLS library, local on Windows).
  static bool Available(SyslogTransport transport, std::string* why);

  // Starts the sender thread.
  void Start();
  void Write(const AccessRow& row) override;
  void WriteAlert(const AlertRecord& alert) override;
  // Writes what the sender met into the error log; never waits for the network.
  void Flush() override { ReportEvents(); }
  void ReportEvents();
  // Gives the sender up to closeGraceMs to send what waits, counts the rest
  // as lost and says so. Idempotent.
  void Close();

  SyslogCounters counters() const;
  // "tcp 10.0.0.5:6514"
  const std::string& destination() const { return destination_; }
  const std::u16string& subject() const { return subject_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Level : uint8_t { kInfo, kErr };
  struct Event {
    Level level;
    bool console;
    std::string text;
  };
  struct Batch {
    std::vector<const std::string*> messages;
    size_t bytes = 0;
  };
  struct Outcome {
    size_t whole = 0;     // messages written whole
    bool failed = false;  // the connection is gone (why)
    bool tooLarge = false;
    std::string why;
  };

  bool Stream() const {
    return settings_.transport == SyslogTransport::kTcp ||
           settings_.transport == SyslogTransport::kTls;
  }
  void Push(std::string&& bare);
  void Note(Level level, bool console, std::string text);  // under mu_
  void Run();
  bool Connect(int waitMs, std::string* why);
  void Disconnect();
  Outcome SendStream(const Batch& batch);
  Outcome SendDatagram(const std::string& message);
  bool PastCloseDeadline() const;
  void KeepInFlight(std::string&& message);  // under mu_
  // What a stopping collector may still drop unread: at most our send buffer
  // and its receive buffer, written within the last seconds.
  static constexpr size_t kInFlightBytes = size_t{4} << 20;
  static constexpr int kInFlightSec = 5;
  int MsLeftOfClose() const;

  const SyslogSettings settings_;
  const SyslogOrigin origin_;
  Diag* const diag_;
  const SyslogTimings timings_;
  std::string destination_;
  std::u16string subject_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;  // framed as the transport sends them
  bool closing_ = false;
  bool closed_ = false;
  SyslogCounters counts_;
  std::vector<Event> events_;
  std::atomic<bool> eventsPending_{false};
  uint64_t episodeDropped_ = 0;  // rows dropped since the queue was last found full
  int64_t episodeSince_ = 0;     // wall-clock seconds when it was
  // The close's deadline (steady clock, nanoseconds); none until Close.
  std::atomic<int64_t> closeDeadlineNs_{INT64_MAX};
  std::thread thread_;

  // The sender thread's own.
  NetSocket socket_;
  TlsStream tls_;
  bool connected_ = false;
  bool everConnected_ = false;
  bool downSaid_ = false;  // the present outage is in the error log
  // Over a stream, what was written lately on this connection: TCP says
  // nothing of what the collector read, and a collector that stops drops what
  // it had not read yet. On a loss these go out again, before what waits.
  struct Written {
    Clock::time_point at;
    std::string message;
  };
  std::deque<Written> inFlight_;
  size_t inFlightBytes_ = 0;
  Clock::time_point downAt_;  // when the connection was lost
};

// The sink's counts as the end-of-run report and the replay's summary say
// them; no line without a sink.
CountLines SyslogCounts(const SyslogSink* sink);

}  // namespace nbl
