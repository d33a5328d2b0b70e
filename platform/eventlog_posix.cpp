#include "platform/eventlog.h"

namespace nbl {

void ReportAlertEvent(const std::string& /*text*/) {}

}  // namespace nbl
