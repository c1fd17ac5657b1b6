// The operator's number entry and the Enter pause.
#pragma once

#include <cstdint>

namespace tarvik {

constexpr std::uint8_t kInvalidNumber = 0xFF;

// A channel below ChannelCount, typed in hexadecimal, or 0xFF after the message and a pause.
std::uint8_t prompt_channel();
// A target below TargetCount, typed in hexadecimal, or 0xFF after the message and a pause.
std::uint8_t prompt_target();
// "Hit <ENTER>": drops the rest of the typed line, then waits for a new one.
void wait_for_enter();

}  // namespace tarvik
