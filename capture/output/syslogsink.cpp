/*
 * Sends rows and alerts to a syslog collector from a thread of its own. Write and WriteAlert
 * format and frame each message, and Push queues it under mu_, dropping and counting it when
 * queueMax are already waiting. Run connects with growing pauses, sends batches from the front of
 * the queue, and after a loss puts recently sent stream messages back in front. Close sets a
 * deadline, joins the thread and counts whatever is still queued as lost. Note gathers error-log
 * messages under mu_, and ReportEvents writes them later on the calling thread.
 */
#include "capture/output/syslogsink.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <utility>

#include "platform/clock.h"
#include "platform/codepage.h"

namespace nbl {
namespace {

using Clock = std::chrono::steady_clock;

// Monotonic nanoseconds, so the close deadline does not move with the wall clock.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// A wall-clock time as the error log says it: "2026-12-13 10:11:12".
std::string WallText(int64_t sec) {
  std::tm t{};
  if (!LocalTime(sec, &t)) return "?";
  char text[80];  // room for any int the fields could hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string Seconds(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  char text[32];
  // The duration is cut to whole milliseconds, then printed to one decimal: 1340 ms prints as
  // "1.3".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

SyslogSink::SyslogSink(SyslogSettings settings, SyslogOrigin origin, Diag* diag,
                       SyslogTimings timings)
    : settings_(std::move(settings)), origin_(std::move(origin)), diag_(diag), timings_(timings) {
  destination_ = SyslogTransportWord(settings_.transport);
  if (settings_.transport == SyslogTransport::kLocal) {
    destination_ += std::string(" ") + kLocalLogPath;
  } else {
    // A host containing a colon is taken as an IPv6 address and bracketed, giving for example "tcp
    // [::1]:514"; other hosts give "udp host:514".
    const bool v6 = settings_.host.find(':') != std::string::npos;
    destination_ += " " + (v6 ? "[" + settings_.host + "]" : settings_.host) + ":" +
                    std::to_string(settings_.port);
  }
  subject_ = u"syslog to " + SystemToWide(destination_) + u": ";
}

SyslogSink::~SyslogSink() {
  // Close joins the sending thread before the members it uses go away.
  Close();
}

bool SyslogSink::Available(SyslogTransport transport, std::string* why) {
  if (transport == SyslogTransport::kTls) return TlsStream::Available(why);
  if (transport == SyslogTransport::kLocal && !LocalLogAvailable()) {
    *why = "local: not available on this system";
    return false;
  }
  return true;
}

void SyslogSink::Start() {
  // A second Start, or one after Close, starts nothing.
  if (thread_.joinable() || closed_) return;
  thread_ = std::thread([this] { Run(); });
}

void SyslogSink::Write(const AccessRow& row) {
  std::string message;
  AppendSyslogRow(row, origin_, &message);
  Push(std::move(message));
}

void SyslogSink::WriteAlert(const AlertRecord& alert) {
  std::string message;
  AppendSyslogAlert(alert, origin_, &message);
  Push(std::move(message));
}

void SyslogSink::Push(std::string&& bare) {
  // Framing happens before the lock is taken, so the lock covers only the queue.
  std::string message = SyslogWireBytes(settings_.transport, std::move(bare));
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) {  // after the close nothing is sent: counted as lost with the rest
    ++counts_.lostAtClose;
    return;
  }
  // Dropping comes in episodes. The first drop notes the start time, and the first message
  // accepted after it reports the count and the span, then resets episodeDropped_.
  if (queue_.size() >= settings_.queueMax) {
    ++counts_.dropped;
    if (episodeDropped_++ == 0) {
      episodeSince_ = SystemNow();
      Note(Level::kErr, true,
           "syslog queue full (" + std::to_string(settings_.queueMax) + " rows wait for " +
               destination_ + "): further rows are dropped, counted, until it takes them");
    }
    return;
  }
  if (episodeDropped_ > 0) {
    Note(Level::kErr, true,
         "syslog queue: " + std::to_string(episodeDropped_) + " rows dropped from " +
             WallText(episodeSince_) + " to " + WallText(SystemNow()) + " (queue full)");
    episodeDropped_ = 0;
  }
  queue_.push_back(std::move(message));
  cv_.notify_one();
}

void SyslogSink::Note(Level level, bool console, std::string text) {
  // Called with mu_ held; the atomic flag lets ReportEvents skip the lock when nothing is pending.
  events_.push_back({level, console, std::move(text)});
  eventsPending_.store(true, std::memory_order_release);
}

void SyslogSink::ReportEvents() {
  if (!eventsPending_.load(std::memory_order_acquire)) return;
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Events are taken under the lock but written to diag_ after it is released; with no diag_
    // they are discarded.
    events.swap(events_);
    eventsPending_.store(false, std::memory_order_relaxed);
  }
  if (diag_ == nullptr) return;
  for (const Event& e : events) {
    const std::u16string text = SystemToWide(e.text);
    if (e.level == Level::kErr)
      diag_->ToBoth(u"[%hs][%d][Err]: %s\n", kLogFileAccessFunc, __LINE__, text);
    else
      diag_->ToBoth(u"[%hs][%d][Info]: %s\n", kLogFileAccessFunc, __LINE__, text);
    if (e.console) diag_->Con(e.level == Level::kErr ? u"ERROR : %s\n" : u"INFO : %s\n", text);
  }
}

SyslogCounters SyslogSink::counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  SyslogCounters c = counts_;
  c.waiting = queue_.size();
  return c;
}

bool SyslogSink::PastCloseDeadline() const {
  return NowNs() >= closeDeadlineNs_.load(std::memory_order_acquire);
}

int SyslogSink::MsLeftOfClose() const {
  // INT64_MAX is treated as no deadline. Otherwise the time left is clamped to 0..INT_MAX ms, so
  // 1.5 s left gives 1500.
  const int64_t deadline = closeDeadlineNs_.load(std::memory_order_acquire);
  if (deadline == INT64_MAX) return INT_MAX;
  const int64_t left = (deadline - NowNs()) / 1000000;
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool SyslogSink::Connect(int waitMs, std::string* why) {
  // Any previous connection is dropped first, so every attempt starts from a closed socket.
  Disconnect();
  switch (settings_.transport) {
    case SyslogTransport::kUdp:
      return socket_.OpenDatagram(settings_.host, settings_.port, why);
    case SyslogTransport::kLocal:
      return socket_.OpenLocal(kLocalLogPath, why);
    case SyslogTransport::kTcp:
      return socket_.ConnectStream(settings_.host, settings_.port, waitMs, why);
    case SyslogTransport::kTls: {
      if (!socket_.ConnectStream(settings_.host, settings_.port, waitMs, why)) return false;
      const TlsSettings tls{settings_.host, settings_.caFile, settings_.certFile,
                            settings_.keyFile};
      // TLS runs over the stream socket just connected; when the handshake fails that socket is
      // closed too.
      if (tls_.Start(socket_, tls, waitMs, why)) return true;
      socket_.Close();
      return false;
    }
    case SyslogTransport::kOff:
      break;
  }
  *why = "no transport";
  return false;
}

void SyslogSink::Disconnect() {
  tls_.Close();
  socket_.Close();
  connected_ = false;
}

SyslogSink::Outcome SyslogSink::SendStream(const Batch& batch) {
  Outcome o;
  const bool tls = settings_.transport == SyslogTransport::kTls;
  // A collector that ended the connection would take the next bytes into
  // nowhere: it is looked at before each write.
  if (tls ? tls_.PeerEnded(&o.why) : socket_.PeerEnded(&o.why)) {
    o.failed = true;
    return o;
  }
  std::string joined;
  // A single message is sent from the queue's own string. Several are copied into one buffer so
  // that each SendSome can take as much as the socket accepts.
  const char* data = batch.messages.front()->data();
  if (batch.messages.size() > 1) {
    joined.reserve(batch.bytes);
    for (const std::string* m : batch.messages) joined += *m;
    data = joined.data();
  }
  size_t off = 0;
  auto lastProgress = Clock::now();
  while (off < batch.bytes && !PastCloseDeadline()) {
    // Each send waits at most 200 ms, or less when the close deadline is nearer, so the loop
    // checks the deadline and the stall time often.
    const int waitMs = std::min(200, MsLeftOfClose());
    NetSent r = tls ? tls_.SendSome(data + off, batch.bytes - off, waitMs)
                    : socket_.SendSome(data + off, batch.bytes - off, waitMs);
    if (r.failed) {
      o.failed = true;
      o.why = r.why;
      break;
    }
    if (r.bytes > 0) {
      off += r.bytes;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress >= std::chrono::milliseconds(timings_.stallMs)) {
      o.failed = true;
      o.why = "the collector took nothing for " + Seconds(Clock::now() - lastProgress) + " s";
      break;
    }
  }
  // The messages whose last byte was written.
  size_t end = 0;
  // Only messages whose last byte went out count as whole. Sizes 100 and 200 with 250 bytes sent
  // give whole 1, and the partly sent second message stays queued.
  for (const std::string* m : batch.messages) {
    end += m->size();
    if (end > off) break;
    ++o.whole;
  }
  return o;
}

SyslogSink::Outcome SyslogSink::SendDatagram(const std::string& message) {
  Outcome o;
  auto since = Clock::now();
  while (!PastCloseDeadline()) {
    NetSent r =
        socket_.SendDatagram(message.data(), message.size(), std::min(200, MsLeftOfClose()));
    // An oversized datagram is reported apart from a failure: the connection stays up, and Run
    // discards only that message.
    if (r.tooLarge) {
      o.tooLarge = true;
      o.why = r.why;
      return o;
    }
    if (r.failed) {
      o.failed = true;
      o.why = r.why;
      return o;
    }
    if (r.bytes > 0) {
      o.whole = 1;
      return o;
    }
    if (Clock::now() - since >= std::chrono::milliseconds(timings_.stallMs)) {
      o.failed = true;
      o.why = "the logger took nothing for " + Seconds(Clock::now() - since) + " s";
      return o;
    }
  }
  // Reached only past the close deadline: nothing was sent and nothing failed, so Run leaves the
  // message queued.
  return o;
}

void SyslogSink::KeepInFlight(std::string&& message) {
  const Clock::time_point now = Clock::now();
  inFlightBytes_ += message.size();
  inFlight_.push_back({now, std::move(message)});
  // The newest message is added first. Then the oldest are evicted until the total is within
  // kInFlightBytes and none is older than kInFlightSec.
  while (!inFlight_.empty() && (inFlightBytes_ > kInFlightBytes ||
                                now - inFlight_.front().at > std::chrono::seconds(kInFlightSec))) {
    inFlightBytes_ -= inFlight_.front().message.size();
    inFlight_.pop_front();
  }
}

void SyslogSink::Run() {
  QuietBrokenPipes();
  int retryMs = timings_.retryFirstMs;
  bool closingSeen = false;
  bool retryNow = true;  // no pause before the first attempt
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !queue_.empty() || closing_; });
    // Waking with an empty queue means closing_ was set and everything went out. Past the
    // deadline, the rest is left for Close to count as lost.
    if (queue_.empty() || PastCloseDeadline()) break;
    if (closing_ && !closingSeen) {
      // The close's grace is short: a collector away is asked again at once.
      closingSeen = true;
      retryMs = timings_.retryFirstMs;
      retryNow = true;
    }
    if (!connected_) {
      if (!retryNow) {
        // The pause after a failure, cut short by the close.
        const bool closing = closing_;
        // The pause ends early when closing_ changes. After it the pause doubles up to retryMaxMs:
        // with a first pause of 500 ms, the pauses run 500, 1000, 2000 ms.
        cv_.wait_for(lock, std::chrono::milliseconds(std::min(retryMs, MsLeftOfClose())),
                     [this, closing] { return closing_ != closing; });
        retryMs = std::min(retryMs * 2, timings_.retryMaxMs);
        retryNow = true;
        continue;
      }
      // The lock is released while connecting so that Push keeps queueing, and the wait is cut to
      // what is left of the close grace.
      lock.unlock();
      std::string why;
      const bool ok = Connect(std::min(timings_.connectWaitMs, MsLeftOfClose()), &why);
      lock.lock();
      if (ok) {
        connected_ = true;
        if (!everConnected_)
          Note(Level::kInfo, false, "syslog collector " + destination_ + " connected");
        everConnected_ = true;
      } else {
        retryNow = false;
        ++counts_.failedAttempts;
        // downSaid_ marks an outage already reported, so further failed attempts only add to
        // failedAttempts.
        if (!downSaid_) {
          downAt_ = Clock::now();
          downSaid_ = true;
          Note(Level::kErr, true,
               "syslog collector " + destination_ + " cannot be reached: " + why +
                   "; rows wait (at most " + std::to_string(settings_.queueMax) +
                   ") and are sent once it can");
        }
      }
      continue;
    }
    Batch batch;
    // A stream batch takes messages while they fit in batchBytes, but always takes at least one,
    // so a larger message still goes alone. A datagram batch holds exactly one message.
    for (const std::string& m : queue_) {
      if (!batch.messages.empty() && (!Stream() || batch.bytes + m.size() > timings_.batchBytes))
        break;
      batch.messages.push_back(&m);
      batch.bytes += m.size();
    }
    lock.unlock();
    // Only this thread takes messages out: the batch's stay where they are.
    const Outcome o = Stream() ? SendStream(batch) : SendDatagram(*batch.messages.front());
    // Disconnect happens before the lock is retaken, so the next round sees connected_ false and
    // reconnects.
    if (o.failed) Disconnect();
    lock.lock();
    if (o.whole > 0 && downSaid_) {
      // Rows flow again: the outage ends here (a connection the collector
      // drops at once is no recovery).
      ++counts_.reconnects;
      Note(Level::kInfo, true,
           "syslog collector " + destination_ + " reconnected after " +
               Seconds(Clock::now() - downAt_) + " s, " + std::to_string(queue_.size()) +
               " rows waited");
      downSaid_ = false;
      retryMs = timings_.retryFirstMs;
    }
    // Sent stream messages move into the in-flight store instead of being freed; datagrams are
    // simply popped.
    for (size_t i = 0; i < o.whole; ++i) {
      if (Stream()) KeepInFlight(std::move(queue_.front()));
      queue_.pop_front();
    }
    counts_.sent += o.whole;
    // Nothing of the oversized message was sent, so it is still at the front and is the one
    // discarded.
    if (o.tooLarge) {
      ++counts_.tooLarge;
      Note(Level::kErr, true,
           "syslog message of " + std::to_string(queue_.front().size()) + " bytes not sent to " +
               destination_ + ": " + o.why + " (counted)");
      queue_.pop_front();
    }
    if (o.failed && !inFlight_.empty()) {
      // What went out lately may not have been read: it goes again, first,
      // in its order. The collector may then hold some of it twice.
      const size_t n = inFlight_.size();
      // Walking the store backwards with push_front restores oldest-first order ahead of the
      // queue, and those rows move from sent to resent.
      for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it)
        queue_.push_front(std::move(it->message));
      inFlight_.clear();
      inFlightBytes_ = 0;
      counts_.sent -= n;
      counts_.resent += n;
      Note(Level::kErr, true,
           "syslog collector " + destination_ + ": " + std::to_string(n) +
               " rows written in the last " + std::to_string(kInFlightSec) +
               " s before the loss are sent again (the collector may hold some of them twice)");
    }
    if (o.failed) {
      retryNow = !downSaid_;  // the first loss is retried at once, then with pauses
      if (!downSaid_) {
        downAt_ = Clock::now();
        downSaid_ = true;
        Note(Level::kErr, true,
             "syslog collector " + destination_ + " lost: " + o.why + "; " +
                 std::to_string(queue_.size()) + " rows wait, reconnecting");
      }
    }
  }
  lock.unlock();
  Disconnect();
}

void SyslogSink::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second Close returns at once. The first sets the deadline that PastCloseDeadline and
    // MsLeftOfClose read on the thread.
    if (closed_) return;
    closing_ = true;
    closeDeadlineNs_.store(NowNs() + int64_t{timings_.closeGraceMs} * 1000000,
                           std::memory_order_release);
    cv_.notify_all();
  }
  // If Start was never called there is no thread, and every queued message is counted as lost
  // below.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    const uint64_t left = queue_.size();
    queue_.clear();
    counts_.lostAtClose += left;
    // A drop episode still open at the close is summarised here, since no later Push will end it.
    if (episodeDropped_ > 0)
      Note(Level::kErr, true,
           "syslog queue: " + std::to_string(episodeDropped_) + " rows dropped from " +
               WallText(episodeSince_) + " to the close (queue full)");
    if (left > 0)
      Note(Level::kErr, true,
           "syslog: " + std::to_string(left) + " rows not sent to " + destination_ + " within " +
               std::to_string(timings_.closeGraceMs / 1000) + " s of the close: lost");
    if (counts_.dropped > 0)
      Note(Level::kErr, true,
           "syslog: " + std::to_string(counts_.dropped) +
               " rows dropped in all while the queue was full");
  }
  // Events noted by the thread and by the close are written now, on the closing thread.
  ReportEvents();
}

// A null sink gives no line. toErrorLog is set when any rows were lost (dropped, too large or lost
// at close), but not for resends or reconnects.
CountLines SyslogCounts(const SyslogSink* sink) {
  if (sink == nullptr) return {};
  const SyslogCounters c = sink->counters();
  CountLine line{.subject = sink->subject(),
                 .counts = {
                     {u"rows sent ", c.sent},
                     {u", waiting ", c.waiting},
                     {u", dropped (queue full) ", c.dropped},
                     {u", too large for a datagram ", c.tooLarge},
                     {u", lost at close ", c.lostAtClose},
                     {u", reconnects ", c.reconnects},
                     {u", sent again after a loss ", c.resent},
                 }};
  line.toErrorLog = c.dropped + c.tooLarge + c.lostAtClose > 0;
  return {line};
}

}  // namespace nbl
