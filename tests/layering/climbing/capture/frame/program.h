// The program may include any layer below it.
#pragma once

#include "capture/wire/decoder.h"
