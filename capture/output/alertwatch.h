// Alerts on mass changes, computed from the rows as they are released: per
// user and client, a sliding window for deletes, renames and writes (Write
// and New rows); a burst that reaches its threshold raises one alert, then at
// most one follow-up per window while the window stays at the threshold, and
// an "ended" alert with the totals once it falls below. Any access to a
// canary file raises one at once. Alerts go to the sinks (JSON Lines,
// syslog), to the error log and the console as "[Alert]" lines, to the
// system's event log, and to the administrator's command.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture/output/alert.h"
#include "capture/output/diag.h"
#include "capture/output/rowsink.h"
#include "capture/wire/counts.h"

namespace nbl {

// Section "Alert" of the settings file.
inline constexpr const char kAlertSection[] = "Alert";
struct AlertSettings {
  uint32_t deletes = 100;  // rows within the window that raise an alert; 0: not watched
  uint32_t renames = 100;
  uint32_t writes = 100;
  uint32_t windowSec = 10;
  std::string canaries;  // file names or patterns (* and ?) separated by '|'
  std::string command;   // run per alert with the alert's JSON on its standard input
  uint32_t commandTimeoutSec = 10;
};
inline constexpr uint32_t kAlertThresholdMax = 10000;  // a window remembers this many rows at most
inline constexpr uint32_t kAlertWindowMaxSec = 3600;

// Whether name's last component matches one of the patterns ('*' any run, '?'
// one character, letters compared without regard to case).
bool MatchesCanary(std::u16string_view name, const std::vector<std::u16string>& patterns);
// The patterns of a Canaries= value, lower-cased; blanks around each trimmed.
std::vector<std::u16string> ParseCanaries(std::string_view value);

class AlertWatch : public RowSink {
 public:
  // Alerts go to out (normally every sink, this one among them: it ignores
  // them) and to diag's error log and console.
  AlertWatch(Diag& diag, RowSink& out);
  ~AlertWatch() override;
  AlertWatch(const AlertWatch&) = delete;
  AlertWatch& operator=(const AlertWatch&) = delete;

  void Configure(const AlertSettings& s);
  // Keys (user and client pairs) watched at once; the least recently active
  // one without a burst gives way to a new one.
  void SetKeyLimit(size_t keys) { keyLimit_ = keys > 0 ? keys : 1; }

  void Write(const AccessRow& row) override;
  // As time passes without rows: bursts that fell below their threshold end,
  // held canary alerts go out, idle keys leave, and the command's failures
  // are written to the error log.
  void Tick(int64_t nowMs);
  // End of capture: every burst still running ends; queued commands run
  // (each within its time-out).
  void Finish();

  struct Counters {
    uint64_t raised = 0;  // alerts by phase (canaries among the raised)
    uint64_t continued = 0;
    uint64_t ended = 0;
    uint64_t canaries = 0;
    uint64_t keysEvicted = 0;    // keys given up for a new one while the table was full
    uint64_t rowsUnwatched = 0;  // rows of a new key while every key had a burst running
    uint64_t commandsRun = 0;
    uint64_t commandsFailed = 0;
    uint64_t commandsDropped = 0;  // alerts whose command was not run: its queue was full
  };
  const Counters& counters() const { return counters_; }
  uint64_t alerts() const { return counters_.raised + counters_.continued + counters_.ended; }

 private:
  struct Burst {
    std::vector<int64_t> ring;  // the last `threshold` row times (µs), oldest at head
    size_t head = 0;
    int64_t lastUs = 0;  // the kind's last row
    bool any = false;
    // The run: rows with no pause as long as the window between them.
    int64_t runStartUs = 0;
    uint64_t runTotal = 0;
    std::u16string runFirstFile;
    std::unordered_map<std::u16string, uint64_t> extensions;  // renames' new extensions
    // The burst, once raised.
    bool active = false;
    int64_t lineUs = 0;  // the last alert line
    uint64_t sinceLine = 0;
    int32_t lastUsec = 0;
    std::u16string lastFile;
    std::u16string share;
  };
  struct Key {
    std::u16string user, clientIp, clientName;
    int64_t lastUs = 0;
    Burst kinds[3];
    // Canary alerts: at most one per window; accesses in between wait for the next.
    int64_t canaryLineUs = INT64_MIN;
    uint64_t canaryHeld = 0;
    AccessRow canaryRow;
  };

  Key* KeyOf(const AccessRow& row, int64_t us);
  void Count(Key& key, AlertKind kind, const AccessRow& row, int64_t us);
  void Canary(Key& key, const AccessRow& row, int64_t us);
  void Emit(Key& key, AlertKind kind, AlertPhase phase, const Burst& b, int64_t us, int32_t usec,
            uint64_t count);
  void EmitCanary(Key& key, int64_t us, int32_t usec);
  void End(Key& key, AlertKind kind, Burst& b);
  void Send(const AlertRecord& a);
  void RunCommands();
  void ReportCommandResults();
  uint32_t ThresholdOf(AlertKind kind) const;
  bool TouchesCanary(const AccessRow& row) const;  // either name of a rename

  Diag& diag_;
  RowSink& out_;
  AlertSettings settings_;
  int64_t windowUs_ = 10'000'000;
  std::vector<std::u16string> canaries_;
  std::vector<std::string> commandArgs_;
  size_t keyLimit_ = 4096;
  std::unordered_map<std::u16string, Key> keys_;
  std::u16string keyScratch_;
  int64_t nextScanUs_ = 0;
  Counters counters_;
  bool refusing_ = false;  // the table is full of bursts: said once until it is not

  // The command's worker: alerts queue here (bounded), results come back to
  // be written by the capture's thread, which owns the logs.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> commandQueue_;
  std::vector<std::string> commandProblems_;
  uint64_t commandsRun_ = 0, commandsFailed_ = 0;
  bool stopping_ = false;
  bool running_ = false;  // the worker runs a command now
  std::thread worker_;
};

// The alerts and what their command did, as one line of counts; no line
// when nothing was raised and nothing lost, unless `always`.
CountLines AlertCounts(const AlertWatch& watch, bool always);

}  // namespace nbl
