// Where finished rows go. A sink takes a row whole; Flush ends a batch (the
// rows released together) and must leave every row written so far in the
// sink's file.
#pragma once

#include <vector>

#include "capture/output/accessrow.h"
#include "capture/output/alert.h"

namespace nbl {

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Write(const AccessRow& row) = 0;
  // A row the caller no longer needs: a sink that keeps rows moves it in.
  virtual void Take(AccessRow&& row) { Write(row); }
  // An alert on the rows written so far; sinks that carry no alerts ignore it.
  virtual void WriteAlert(const AlertRecord& /*alert*/) {}
  virtual void Flush() {}
};

// Hands each row to every sink in turn, in the order they were added.
class RowFanOut : public RowSink {
 public:
  void Add(RowSink* sink) { sinks_.push_back(sink); }
  void Clear() { sinks_.clear(); }
  void Write(const AccessRow& row) override {
    for (RowSink* s : sinks_) s->Write(row);
  }
  void WriteAlert(const AlertRecord& alert) override {
    for (RowSink* s : sinks_) s->WriteAlert(alert);
  }
  void Flush() override {
    for (RowSink* s : sinks_) s->Flush();
  }

 private:
  std::vector<RowSink*> sinks_;
};

}  // namespace nbl
