#include "capture/wire/framevalues.h"

#include <ctime>

#include "platform/clock.h"

namespace nbl {

void FormTimeText(int64_t sec, U16 out[kTimeTextCap]) {
  std::tm local{};
  char text[kTimeTextCap] = {0};
  if (LocalTime(sec, &local)) std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local);
  for (size_t i = 0; i < kTimeTextCap; ++i) out[i] = static_cast<unsigned char>(text[i]);
}

}  // namespace nbl
