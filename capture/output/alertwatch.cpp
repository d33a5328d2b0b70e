/*
 * Watches released access rows for bursts of deletes, renames and writes, and for touched canary
 * names, per pair of user name and client address. Write picks a kind from the row's status, KeyOf
 * finds or makes the pair's state, and Count keeps a ring of the last threshold times to raise,
 * continue and end a burst. Canary holds hits and reports them at most once a window. Send writes
 * each alert to every output and queues its JSON for the optional command, run by a worker thread.
 * Configure comes first; Tick ends quiet bursts and Finish ends everything.
 */
#include "capture/output/alertwatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "capture/output/jsonlines.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/command.h"
#include "platform/eventlog.h"

namespace nbl {
namespace {

constexpr int64_t kUsPerSec = 1'000'000;
constexpr size_t kCommandQueueMax = 64;  // alerts waiting for the command
constexpr size_t kExtensionsMax = 64;    // distinct new extensions counted per run
// At most this many units of a new extension are kept, the dot included; a longer extension is
// cut.
constexpr size_t kExtensionUnits = 16;
constexpr size_t kLineNameUnits = 64;  // a name as the error log and the console show it
// Separates the old and new names in a rename row's name; the code steps past it with arrow + 4,
// which is its length.
constexpr const char16_t kRenameArrow[] = u" >> ";

// Lower-cases the ASCII letters A to Z only; every other unit is returned unchanged.
char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

std::u16string_view LastComponent(std::u16string_view name) {
  size_t at = name.find_last_of(u"/\\");
  return at == std::u16string_view::npos ? name : name.substr(at + 1);
}

// Pattern units are lower-cased already, name units here. '?' takes any one unit and '*' any run.
// Trace of "*.doc" against "a.b.doc": after "a" then "b" fail, the star is widened one unit at a
// time until it covers "a.b" and ".doc" matches the rest.
bool Match(std::u16string_view name, std::u16string_view pat) {
  // Iterative wildcard match: the last '*' seen is where a mismatch backs up to.
  size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || pat[p] == Lower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pat.size() && pat[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  return p == pat.size();
}

// A rename row's name is "old >> new"; the new name's extension, lower-cased.
std::u16string NewExtension(std::u16string_view name) {
  // Without an arrow the whole name is taken as the new name.
  size_t arrow = name.rfind(kRenameArrow);
  std::u16string_view target =
      LastComponent(arrow == std::u16string_view::npos ? name : name.substr(arrow + 4));
  size_t dot = target.rfind(u'.');
  // No dot, or a dot as the last unit, means no extension: "readme" and "file." both give an empty
  // text.
  if (dot == std::u16string_view::npos || dot + 1 == target.size()) return {};
  std::u16string ext(target.substr(dot, kExtensionUnits));
  for (char16_t& c : ext) c = Lower(c);
  return ext;
}

// What a client named may not break a log line: control characters become
// '?', and a long name is cut.
std::u16string ForLine(std::u16string_view text) {
  std::u16string out;
  const size_t keep = std::min(text.size(), kLineNameUnits);
  out.reserve(keep + 3);
  for (size_t i = 0; i < keep; ++i)
    out.push_back(text[i] < 0x20 || text[i] == 0x7F ? u'?' : text[i]);
  if (keep < text.size()) out.append(u"...");
  return out;
}

std::string TimeText(int64_t sec) {
  std::tm local{};
  char text[32] = "-";
  // The "-" stays when the time cannot be turned into local time.
  if (LocalTime(sec, &local)) std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

// Into a text the watch keeps, reusing its storage: rows come many a second.
void SetFileOf(const AccessRow& row, std::u16string& to) {
  to.assign(row.sharePath).append(row.name);
}
std::u16string FileOf(const AccessRow& row) {
  return row.sharePath + row.name;
}

// The share's name as the tree was connected, or the share path when that name is unknown.
const std::u16string& ShareOf(const AccessRow& row) {
  return row.shareName.empty() ? row.sharePath : row.shareName;
}

}  // namespace

bool MatchesCanary(std::u16string_view name, const std::vector<std::u16string>& patterns) {
  // Only the last path component is matched, so "\docs\pay.xlsx" is tested as "pay.xlsx".
  const std::u16string_view base = LastComponent(name);
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::u16string& p) { return Match(base, p); });
}

// Splits at '|', trims blanks and tabs, skips empty pieces and lower-cases the rest: " A.doc | |b*
// " gives "a.doc" and "b*". Looping while at <= size takes the piece after the last '|'; at = end
// + 1 then passes the end.
std::vector<std::u16string> ParseCanaries(std::string_view value) {
  std::vector<std::u16string> out;
  size_t at = 0;
  while (at <= value.size()) {
    size_t end = value.find('|', at);
    if (end == std::string_view::npos) end = value.size();
    std::string_view one = value.substr(at, end - at);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (!one.empty()) {
      // Settings are text of the system's code page, as every path in them.
      std::u16string p = SystemToWide(one);
      for (char16_t& c : p) c = Lower(c);
      out.push_back(std::move(p));
    }
    at = end + 1;
  }
  return out;
}

bool AlertWatch::TouchesCanary(const AccessRow& row) const {
  const std::u16string_view name = row.name;
  // A rename row's name holds both names around the arrow, and a hit on either the old or the new
  // name counts.
  const size_t arrow =
      row.status == kStatusRename ? name.rfind(kRenameArrow) : std::u16string_view::npos;
  if (arrow == std::u16string_view::npos) return MatchesCanary(name, canaries_);
  return MatchesCanary(name.substr(0, arrow), canaries_) ||
         MatchesCanary(name.substr(arrow + 4), canaries_);
}

AlertWatch::AlertWatch(Diag& diag, RowSink& out) : diag_(diag), out_(out) {}

// The worker runs every command still queued before it returns, so the join waits for them.
AlertWatch::~AlertWatch() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void AlertWatch::Configure(const AlertSettings& s) {
  // A capture begun again: the last one's worker has ended (Finish), or is
  // ended here before its settings change under it.
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  // Written outside the lock: after the join no worker reads it, and a new worker is started only
  // by Send.
  stopping_ = false;
  settings_ = s;
  // Thresholds and window are held to their limits; a window of 0 becomes 1 s, so windowUs_ is
  // never zero.
  settings_.deletes = std::min(s.deletes, kAlertThresholdMax);
  settings_.renames = std::min(s.renames, kAlertThresholdMax);
  settings_.writes = std::min(s.writes, kAlertThresholdMax);
  settings_.windowSec = std::clamp<uint32_t>(s.windowSec, 1, kAlertWindowMaxSec);
  windowUs_ = static_cast<int64_t>(settings_.windowSec) * kUsPerSec;
  canaries_ = ParseCanaries(s.canaries);
  commandArgs_ = SplitCommandLine(s.command);
}

uint32_t AlertWatch::ThresholdOf(AlertKind kind) const {
  switch (kind) {
    case AlertKind::kDeletes:
      return settings_.deletes;
    case AlertKind::kRenames:
      return settings_.renames;
    case AlertKind::kWrites:
      return settings_.writes;
    default:
      return 0;
  }
}

void AlertWatch::Write(const AccessRow& row) {
  // Only file rows are watched. Here kCanary means no burst is counted; the row may still raise a
  // canary alert.
  if (!row.fileAccess) return;
  AlertKind kind;
  switch (row.status) {
    case kStatusDelete:
      // The open that renamed a file leaves a Delete row for the old name:
      // its Rename row counts it.
      kind = row.renamedAway ? AlertKind::kCanary : AlertKind::kDeletes;
      break;
    case kStatusRename:
      kind = AlertKind::kRenames;
      break;
    case kStatusWrite:
    case kStatusNew:
      kind = AlertKind::kWrites;
      break;
    default:
      kind = AlertKind::kCanary;  // no burst: a canary only
      break;
  }
  // NotFind rows are never canary touches.
  const bool canary = !canaries_.empty() && row.status != kStatusNotFind && TouchesCanary(row);
  // A threshold of 0 turns that kind off.
  const bool counted = kind != AlertKind::kCanary && ThresholdOf(kind) > 0;
  if (!canary && !counted) return;
  // Capture time in microseconds, the one scale every window test uses.
  const int64_t us = row.sec * kUsPerSec + row.usec;
  Key* key = KeyOf(row, us);
  if (key == nullptr) return;
  if (counted) Count(*key, kind, row, us);
  if (canary) Canary(*key, row, us);
}

AlertWatch::Key* AlertWatch::KeyOf(const AccessRow& row, int64_t us) {
  std::u16string& id = keyScratch_;  // formed in place: a look-up allocates nothing
  // The key is user, a NUL, then client address, so user "ab" with client "c" and user "a" with
  // client "bc" stay apart.
  id.assign(row.userName).push_back(u'\0');
  id.append(row.clientIp);
  auto it = keys_.find(id);
  if (it == keys_.end()) {
    if (keys_.size() >= keyLimit_) {
      // The least recently active key without a burst or a held canary gives way.
      auto victim = keys_.end();
      for (auto k = keys_.begin(); k != keys_.end(); ++k) {
        const Key& c = k->second;
        if (c.kinds[0].active || c.kinds[1].active || c.kinds[2].active || c.canaryHeld > 0)
          continue;
        if (victim == keys_.end() || c.lastUs < victim->second.lastUs) victim = k;
      }
      // Every key is busy: the row goes unwatched, and the error line is written once until a key
      // is admitted again.
      if (victim == keys_.end()) {
        ++counters_.rowsUnwatched;
        if (!refusing_)
          diag_.ToErr(
              u"[Alert] every one of %llu users and clients watched has a burst running: "
              u"rows of others are not watched until one ends\n",
              static_cast<unsigned long long>(keys_.size()));
        refusing_ = true;
        return nullptr;
      }
      keys_.erase(victim);
      ++counters_.keysEvicted;
    }
    refusing_ = false;
    it = keys_.emplace(id, Key{}).first;
    it->second.user = row.userName;
    it->second.clientIp = row.clientIp;
  }
  Key& key = it->second;
  key.clientName = row.clientName;
  // lastUs only grows, so a row out of time order cannot make a key look idle sooner.
  key.lastUs = std::max(key.lastUs, us);
  return &key;
}

// Only reached with a threshold above zero, so the ring is never empty. With threshold 3 and a 10
// s window, rows at 0, 2 and 5 s fill the ring; after the third, head points back at the 0 s slot,
// and 5 − 0 < 10 raises the burst.
void AlertWatch::Count(Key& key, AlertKind kind, const AccessRow& row, int64_t us) {
  Burst& b = key.kinds[static_cast<int>(kind)];
  const uint32_t threshold = ThresholdOf(kind);
  if (b.ring.size() != threshold) {  // first row, or the threshold changed
    b.ring.assign(threshold, INT64_MIN);
    b.head = 0;
  }
  if (!b.any || us - b.lastUs >= windowUs_) {  // a pause as long as the window: a new run
    if (b.active) End(key, kind, b);
    b.runStartUs = us;
    b.runTotal = 0;
    SetFileOf(row, b.runFirstFile);
    b.extensions.clear();
  }
  // The ring holds the last `threshold` times: the window is at the threshold
  // when the oldest of them is still inside it.
  b.ring[b.head] = us;
  b.head = (b.head + 1) % b.ring.size();
  const bool full = b.ring[b.head] != INT64_MIN && us - b.ring[b.head] < windowUs_;
  if (b.active && !full) End(key, kind, b);  // it fell below before this row
  b.any = true;
  b.lastUs = std::max(b.lastUs, us);
  ++b.runTotal;
  // Up to kExtensionsMax distinct new extensions are counted per run; once that many are known,
  // only those go on counting.
  if (kind == AlertKind::kRenames) {
    std::u16string ext = NewExtension(row.name);
    if (!ext.empty() && (b.extensions.size() < kExtensionsMax || b.extensions.count(ext) > 0))
      ++b.extensions[ext];
  }
  SetFileOf(row, b.lastFile);
  b.lastUsec = row.usec;
  b.share.assign(ShareOf(row));
  // Raised when the ring first becomes full; from then on sinceLine counts the rows since the last
  // line.
  if (!b.active) {
    if (!full) return;
    b.active = true;
    b.lineUs = us;
    b.sinceLine = 0;
    Emit(key, kind, AlertPhase::kRaised, b, us, row.usec, threshold);
    ++counters_.raised;
    return;
  }
  ++b.sinceLine;
  // Continues goes out at most once per window, with the rows since the last line as its count.
  if (us - b.lineUs >= windowUs_) {
    Emit(key, kind, AlertPhase::kContinues, b, us, row.usec, b.sinceLine);
    ++counters_.continued;
    b.lineUs = us;
    b.sinceLine = 0;
  }
}

// Ended carries the last row's time, the rows since the last Raised or Continues line, and the
// run's total.
void AlertWatch::End(Key& key, AlertKind kind, Burst& b) {
  b.active = false;
  Emit(key, kind, AlertPhase::kEnded, b, b.lastUs, b.lastUsec, b.sinceLine);
  ++counters_.ended;
  b.sinceLine = 0;
}

// The latest canary row is held and counted; a line goes out at once unless one went out less than
// a window ago, and then Tick or Finish reports the held count later.
void AlertWatch::Canary(Key& key, const AccessRow& row, int64_t us) {
  key.canaryRow = row;
  ++key.canaryHeld;
  if (key.canaryLineUs != INT64_MIN && us - key.canaryLineUs < windowUs_) return;
  EmitCanary(key, us, row.usec);
}

// Count and total are the hits held since the last canary line; the file shown is the latest held
// row's. Zeroing canaryHeld lets KeyOf evict and Tick erase the key again.
void AlertWatch::EmitCanary(Key& key, int64_t us, int32_t usec) {
  const AccessRow& row = key.canaryRow;
  AlertRecord a;
  a.kind = AlertKind::kCanary;
  a.phase = AlertPhase::kRaised;
  a.sec = us / kUsPerSec;
  a.usec = usec;
  a.firstSec = row.sec;
  a.user = key.user;
  a.clientIp = key.clientIp;
  a.clientName = key.clientName;
  a.share = ShareOf(row);
  a.count = key.canaryHeld;
  a.windowSec = settings_.windowSec;
  a.total = key.canaryHeld;
  a.firstFile = a.lastFile = FileOf(row);
  Send(a);
  ++counters_.raised;
  ++counters_.canaries;
  key.canaryLineUs = us;
  key.canaryHeld = 0;
}

void AlertWatch::Emit(Key& key, AlertKind kind, AlertPhase phase, const Burst& b, int64_t us,
                      int32_t usec, uint64_t count) {
  AlertRecord a;
  a.kind = kind;
  a.phase = phase;
  a.sec = us / kUsPerSec;
  a.usec = usec;
  a.firstSec = b.runStartUs / kUsPerSec;
  a.user = key.user;
  a.clientIp = key.clientIp;
  a.clientName = key.clientName;
  a.share = b.share;
  a.count = count;
  a.windowSec = settings_.windowSec;
  a.threshold = ThresholdOf(kind);
  a.total = b.runTotal;
  a.firstFile = b.runFirstFile;
  a.lastFile = b.lastFile;
  // The most common new extension wins, and a tie goes to the smaller text: ".a" 2 and ".b" 2 give
  // ".a". The first entry always beats the empty start, as each count is at least 1.
  uint64_t best = 0;
  for (const auto& [ext, n] : b.extensions) {
    if (n > best || (n == best && ext < a.extension)) {
      best = n;
      a.extension = ext;
    }
  }
  Send(a);
}

void AlertWatch::Send(const AlertRecord& a) {
  // Each alert goes to the error log, the console, the row sink and the event report; its JSON is
  // queued only when a command is set.
  std::u16string body;
  if (a.kind == AlertKind::kCanary) {
    body = FormatToString(
        u"canary : user %s : client %s (%s) : share %s : %llu access(es) : file %s",
        {ForLine(a.user), ForLine(a.clientIp), ForLine(a.clientName), ForLine(a.share),
         static_cast<unsigned long long>(a.count), ForLine(a.lastFile)});
  } else {
    body = FormatToString(
        u"%hs %hs : user %s : client %s (%s) : share %s : %llu in %u s (threshold %llu) : %llu "
        u"since %hs : first %s : last %s%hs%s",
        {AlertKindWord(a.kind), AlertPhaseWord(a.phase), ForLine(a.user), ForLine(a.clientIp),
         ForLine(a.clientName), ForLine(a.share), static_cast<unsigned long long>(a.count),
         a.windowSec, static_cast<unsigned long long>(a.threshold),
         static_cast<unsigned long long>(a.total), TimeText(a.firstSec), ForLine(a.firstFile),
         ForLine(a.lastFile), a.extension.empty() ? "" : " : extension ", ForLine(a.extension)});
  }
  diag_.ToErr(u"[Alert] %s\n", body);
  diag_.Con(u"ALERT : %s\n", body);
  out_.WriteAlert(a);
  std::string json;
  AppendJsonAlert(a, &json);
  // The JSON line's newline is dropped for the event report and for the command's input.
  if (!json.empty() && json.back() == '\n') json.pop_back();
  ReportAlertEvent(json);
  if (commandArgs_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // At most kCommandQueueMax alerts wait; past that the alert is still logged, and only its
    // command is skipped and counted.
    if (commandQueue_.size() >= kCommandQueueMax) {
      ++counters_.commandsDropped;
      diag_.ToErr(
          u"[Alert] the alert command is behind (%llu alerts wait): this alert's command "
          u"is not run\n",
          static_cast<unsigned long long>(commandQueue_.size()));
      return;
    }
    commandQueue_.push_back(std::move(json));
    // The worker starts with the first queued command, checked and started with mu_ held.
    if (!worker_.joinable()) worker_ = std::thread([this] { RunCommands(); });
  }
  cv_.notify_one();
}

// Runs queued commands one at a time with the lock released, so Send can queue meanwhile; running_
// tells Finish one is under way. It returns only when stopping is set and the queue is empty, and
// it keeps failures for ReportCommandResults.
void AlertWatch::RunCommands() {
  const int64_t timeoutMs = static_cast<int64_t>(settings_.commandTimeoutSec) * 1000;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !commandQueue_.empty(); });
    if (commandQueue_.empty()) return;  // stopping, and nothing waits
    std::string input = std::move(commandQueue_.front());
    commandQueue_.pop_front();
    running_ = true;
    lock.unlock();
    CommandResult r = RunWithInput(commandArgs_, input, timeoutMs);
    lock.lock();
    running_ = false;
    ++commandsRun_;
    if (!r.why.empty()) {
      ++commandsFailed_;
      commandProblems_.push_back(r.why);
    }
    cv_.notify_all();  // Finish may wait for the queue to empty
  }
}

void AlertWatch::ReportCommandResults() {
  // Problems are taken under the lock and written after it, so the worker never waits on the error
  // log.
  std::vector<std::string> problems;
  {
    std::lock_guard<std::mutex> lock(mu_);
    problems.swap(commandProblems_);
    counters_.commandsRun = commandsRun_;
    counters_.commandsFailed = commandsFailed_;
  }
  for (const std::string& why : problems)
    diag_.ToErr(u"[Alert] the alert command %hs : %hs\n", settings_.command, why);
}

void AlertWatch::Tick(int64_t nowMs) {
  // Works at most once per second of nowMs, which is put onto the microsecond scale of row times.
  const int64_t now = nowMs * 1000;
  if (now < nextScanUs_) return;
  nextScanUs_ = now + kUsPerSec;
  ReportCommandResults();
  for (auto it = keys_.begin(); it != keys_.end();) {
    Key& key = it->second;
    bool busy = false;
    for (int k = 0; k < 3; ++k) {
      Burst& b = key.kinds[k];
      if (!b.active) continue;
      // Below the threshold once the window has moved past the oldest of the last rows.
      if (b.ring[b.head] == INT64_MIN || now - b.ring[b.head] >= windowUs_)
        End(key, static_cast<AlertKind>(k), b);
      else
        busy = true;
    }
    // Held canary hits go out once a window has passed since the last canary line, timed at now
    // with no microseconds.
    if (key.canaryHeld > 0 &&
        (key.canaryLineUs == INT64_MIN || now - key.canaryLineUs >= windowUs_))
      EmitCanary(key, now, 0);
    if (!busy && key.canaryHeld == 0 && now - key.lastUs >= windowUs_)
      it = keys_.erase(it);  // nothing of it is in any window any more
    else
      ++it;
  }
}

void AlertWatch::Finish() {
  for (auto& [id, key] : keys_) {
    for (int k = 0; k < 3; ++k)
      if (key.kinds[k].active) End(key, static_cast<AlertKind>(k), key.kinds[k]);
    // Held canary hits are written with the key's last row time.
    if (key.canaryHeld > 0) EmitCanary(key, key.lastUs, 0);
  }
  keys_.clear();
  // Commands that wait get as long as one command may take, then the rest
  // are given up: a service's stop must not wait for a queue of them.
  uint64_t notRun = 0;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // At least 5 s: a 2 s command time-out waits 5 s, a 30 s one waits 30 s.
    const auto grace = std::chrono::seconds(std::max<uint32_t>(settings_.commandTimeoutSec, 5));
    cv_.wait_for(lock, grace, [this] { return commandQueue_.empty() && !running_; });
    notRun = commandQueue_.size();
    commandQueue_.clear();
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();  // the running one ends within its time-out
  ReportCommandResults();
  if (notRun > 0) {
    counters_.commandsDropped += notRun;
    diag_.ToErr(u"[Alert] the alert command was not run for %llu alert(s) at the end\n",
                static_cast<unsigned long long>(notRun));
  }
}

CountLines AlertCounts(const AlertWatch& watch, bool always) {
  const AlertWatch::Counters& c = watch.counters();
  // Nothing is shown unless always is set, an alert was made, or something was lost; lost sums
  // given-up keys, unwatched rows and failed or skipped commands, and only a loss sends the line
  // to the error log.
  const uint64_t lost = c.keysEvicted + c.rowsUnwatched + c.commandsFailed + c.commandsDropped;
  if (!always && watch.alerts() == 0 && lost == 0) return {};
  CountLine line{.counts = {
                     {u"alerts raised ", c.raised},
                     {u" (canaries ", c.canaries},
                     {u"), continued ", c.continued},
                     {u", ended ", c.ended},
                     {u"; users and clients given up ", c.keysEvicted, Shown::kReportOnly},
                     {u", rows not watched ", c.rowsUnwatched},
                     {u"; alert commands run ", c.commandsRun},
                     {u", failed ", c.commandsFailed},
                     {u", not run ", c.commandsDropped},
                 }};
  line.toErrorLog = lost > 0;
  return {line};
}

}  // namespace nbl
