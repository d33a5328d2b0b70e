// A wire header that reaches up into the program: the check must refuse it.
#pragma once

#include "capture/frame/nimbrel.h"
