// Whether the tests run under the sanitizers. Their run-time opens files of its own (the process's
// memory map, for a check or a report): a table of open files filled on purpose leaves it none,
// and it fails the run, so the tests that fill it skip there.
#pragma once

namespace tarvik::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace tarvik::testing
