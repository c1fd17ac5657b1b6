/*
 * Reads the operator's channel and target numbers in hexadecimal and checks each against the
 * selected adapter's counts. After a rejection it pauses for Enter so the message can be read.
 */
#include "console/prompts.h"

#include <cstdio>

#include "console/input.h"
#include "controller/adapters.h"

namespace tarvik {
namespace {

std::uint8_t read_number_below(std::int32_t bound, const char* invalid_message) {
  long long number = 0;
  // A number that fails to parse, is negative or reaches the bound is rejected; with TargetCount
  // 16, '0F' gives 15 and '10' (16) is refused.
  if (read_hex_number(&number) && number >= 0 && number < bound) {
    return static_cast<std::uint8_t>(number);
  }
  std::fputs(invalid_message, stdout);
  wait_for_enter();
  return kInvalidNumber;
}

}  // namespace

std::uint8_t prompt_channel() {
  std::printf("\n\n");
  // The bound in hexadecimal, as the number is read; -1 on an adapter without channels.
  const std::int32_t last = ChannelCount - 1;
  if (last < 0) {
    std::printf("Channel Number (0 to %d) : ", last);
  } else {
    std::printf("Channel Number (0 to %X) : ", static_cast<unsigned>(last));
  }
  return read_number_below(ChannelCount, "\nInvalid channel !");
}

std::uint8_t prompt_target() {
  // With TargetCount 16 the prompt shows F as the last target.
  std::printf("Target Number  (0 to %X) : ", static_cast<unsigned>(TargetCount - 1));
  return read_number_below(TargetCount, "\nInvalid target !");
}

void wait_for_enter() {
  std::fputs("\n\nHit <ENTER>  to proceed.....", stdout);
  discard_pending_input();
  read_input_char();
}

}  // namespace tarvik
