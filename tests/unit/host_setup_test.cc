// The Linux host's settings from the environment: the time-out a person chooses for every command.
#include "linux/host_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "linux/sg_bus.h"

namespace {

using tarvik::linux_scsi::command_timeout;
using tarvik::linux_scsi::parse_timeout;
using tarvik::linux_scsi::read_host_timeout;

// Every entry is either accepted with its seconds or rejected. Only plain decimal digits without a
// leading zero pass, and only within 1 to 86400. A sign, a space, a suffix, a fraction, a hex
// prefix, "0" and "00" all fail. "4294967297" is 2^32 + 1, too large for 32 bits.
TEST(HostTimeout, ParsesWholeSecondsFromOneToADay) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t seconds;
  };
  const Case cases[] = {
      {"1", true, 1},          {"30", true, 30},     {"360", true, 360},    {"86400", true, 86400},
      {"086400", false, 0},    {"86401", false, 0},  {"0", false, 0},       {"00", false, 0},
      {"", false, 0},          {"-5", false, 0},     {"+5", false, 0},      {" 5", false, 0},
      {"5 ", false, 0},        {"5s", false, 0},     {"1.5", false, 0},     {"0x10", false, 0},
      {"4294967297", false, 0}, {"99999", false, 0},
  };
  for (const Case& c : cases) {
    // Starting at 7 means a parse that reports success but stores nothing is caught. On failure
    // the value is not checked.
    std::uint32_t seconds = 7;
    EXPECT_EQ(parse_timeout(c.text, &seconds), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << '"' << c.text << '"';
    }
  }
}

TEST(HostTimeout, ChosenTimeoutOverridesTheRequestsOwn) {
  struct Case {
    std::uint32_t requested;
    std::uint32_t chosen;
    std::uint32_t used;
  };
  // A chosen value of 0 means none was chosen, so the request's own is used, and a request of 0
  // falls back to 360. 0xFFFFFFFF is cut to 2147483 because 2147483 × 1000 = 2147483000 ms still
  // fits under 2^31 − 1 = 2147483647, while 2147484 × 1000 would not.
  const Case cases[] = {
      {360, 0, 360},         // the request's own
      {0, 0, 360},           // a request without one: the default
      {360, 5, 5},           // chosen, shorter
      {10, 600, 600},        // chosen, longer
      {0, 5, 5},             //
      {0xFFFFFFFF, 0, 2147483},  // no longer than the pass-through can count in milliseconds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_timeout(c.requested, c.chosen), c.used) << c.requested << ", " << c.chosen;
  }
}

TEST(HostTimeout, EnvironmentUnsetValidAndInvalid) {
  // Starting at 99 shows that the unset case really writes 0 rather than leaving the value alone.
  std::uint32_t seconds = 99;
  unsetenv("TARVIK_TIMEOUT");
  EXPECT_TRUE(read_host_timeout("tarvik", &seconds));
  EXPECT_EQ(seconds, 0U);

  setenv("TARVIK_TIMEOUT", "12", 1);
  EXPECT_TRUE(read_host_timeout("tarvik", &seconds));
  EXPECT_EQ(seconds, 12U);

  // Empty, as the other variables of the host: not set.
  setenv("TARVIK_TIMEOUT", "", 1);
  EXPECT_TRUE(read_host_timeout("tarvik", &seconds));
  EXPECT_EQ(seconds, 0U);

  // "0" fails the 1-to-86400 rule. The message starts with the name passed as the first argument,
  // and the call returns false.
  setenv("TARVIK_TIMEOUT", "0", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_host_timeout("tarvik", &seconds));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tarvik: TARVIK_TIMEOUT is not a whole number of seconds from 1 to 86400: 0\n");

  setenv("TARVIK_TIMEOUT", "ten", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_host_timeout("tarvik-capture", &seconds));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tarvik-capture: TARVIK_TIMEOUT is not a whole number of seconds from 1 to 86400: ten\n");
  // Unset again so that later tests in the same process do not see it.
  unsetenv("TARVIK_TIMEOUT");
}

}  // namespace
