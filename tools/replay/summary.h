// nimbrel-replay on big captures: a progress line while it plays, and a
// summary of what it found at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "capture/frame/nimbrel.h"
#include "capture/output/rowsink.h"
#include "platform/capture.h"

namespace nbl {

// Counts every row: by action, file rows by access kind, and the sessions
// the rows named (with a user name) or left unnamed.
class RowTally : public RowSink {
 public:
  void Write(const AccessRow& row) override;

  uint64_t rows = 0;
  uint64_t byAction[3] = {0, 0, 0};            // Connect, Access, DisConnect
  uint64_t treeAccess = 0;                     // Access rows of a tree connect
  uint64_t byStatus[kStatusDenied + 1] = {0};  // file rows, by AccessStatus
  std::set<uint64_t> namedSessions;            // by the server's list
  std::set<uint64_t> wireNamedSessions;        // by their sign-in on the wire
  std::set<uint64_t> unnamedSessions;
};

// The capture file's frames, passed on unchanged; now and then a progress
// line on `out` (bytes of the file read, frames per second, rows so far),
// rewritten in place. A pcap file's bytes are its headers and frames; other
// formats are estimated the same way, so the share may end below 100 %.
class ProgressSource : public FrameSource {
 public:
  ProgressSource(std::unique_ptr<FrameSource> inner, uint64_t fileBytes, std::FILE* out,
                 const RowTally& tally);
  int Next(FrameHeader* header, const uint8_t** data) override;
  std::string Error() override { return inner_->Error(); }
  int Datalink() override { return inner_->Datalink(); }
  int SetFilter(const char* filter, uint32_t netmask) override {
    return inner_->SetFilter(filter, netmask);
  }
  long long Dropped() override { return inner_->Dropped(); }
  bool IsLive() const override { return inner_->IsLive(); }
  void StopReading() override { inner_->StopReading(); }

  uint64_t frames() const { return frames_; }
  uint64_t bytes() const { return bytes_; }
  double Seconds() const;

 private:
  void Show(bool last);

  std::unique_ptr<FrameSource> inner_;
  uint64_t fileBytes_;
  std::FILE* out_;  // nullptr: no progress line
  const RowTally& tally_;
  uint64_t frames_ = 0;
  uint64_t bytes_ = 24;  // the pcap file header
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastShown_ = start_;
};

// The end-of-replay summary: frames, SMB2 messages, rows by action and by
// access kind, sessions, and the counters of the end-of-run report, from the
// layers' own lists (capture/*/counts.h).
void PrintSummary(std::FILE* out, const Nimbrel& app, const RowTally& tally,
                  const ProgressSource& source);

}  // namespace nbl
