#pragma once

namespace tarnwick::platform {

// Makes standard input and output carry bytes unchanged. On Windows the C runtime would
// otherwise turn "\n" into "\r\n" on output and drop "\r" on input.
void useBinaryStandardStreams();

}  // namespace tarnwick::platform
