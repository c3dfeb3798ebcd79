// A local time the tests set: a fixed moment, or one that moves on by a step at every reading,
// so that the lines and rows written one after the other carry stamps in that order.
#pragma once

#include "platform/format_settings.h"

// Installs the clock as the local time source: the first reading is `start`, each later one
// `step_ms` further on (hours may pass 23; the date stays). TestDir puts the real clock back.
void set_test_clock(const SYSTEMTIME& start, int step_ms = 0);
