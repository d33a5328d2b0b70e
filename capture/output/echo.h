// The console echo of each row ("> " and the row), shown when PrintMode is 1
// or the console's detail level asks for it (3 for tree rows, 5 for file rows).
#pragma once

#include <cstdint>

#include "capture/output/diag.h"
#include "capture/output/rowsink.h"

namespace nbl {

class ConsoleEcho : public RowSink {
 public:
  ConsoleEcho(Diag& diag, const int32_t& PrintMode, const int32_t& printf_sflushFlg)
      : diag_(diag), printMode_(PrintMode), flush_(printf_sflushFlg) {}
  void Write(const AccessRow& row) override;

 private:
  Diag& diag_;
  const int32_t& printMode_;
  const int32_t& flush_;
};

}  // namespace nbl
