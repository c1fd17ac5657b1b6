// --show: the pages field by field, with the four kinds of values.
#include "capture/show.h"

#include <gtest/gtest.h>

#include <string>

#include "capture/test_devices.h"

namespace {

using tarvik::capture::testing::captured;

// Runs with DEXCPT set and MRIE 6 without saving them; saves nothing else than its defaults.
const char kDisk[] = R"({"inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
  "mode_pages": ["9c 0a 10 04 00 00 02 58 00 00 00 01", "a1 02 00 00"],
  "current": {"mode_pages": ["9c 0a 18 06 00 00 02 58 00 00 00 01", "a1 02 00 00"]}})";

// The saved column matches the default because kDisk saves nothing. In the current page byte 2 is
// 0x18 against 0x10 by default, so DEXCPT (0x08) reads 1 only as current. Byte 3 is 06 against 04,
// so MRIE reads 6 and 4, and the four bytes 00 00 02 58 give the interval timer 600. Page 0x21
// (0xa1 with its top bit cleared) still gets a line saying its table has no fields.
TEST(Show, ListsEachFieldWithItsFourValues) {
  EXPECT_EQ(tarvik::capture::show_text({captured(kDisk)}),
            "[0:0:0] NORVIK NV2200FD-S\n"
            "  page 0x1c informational exceptions control\n"
            "    field                                        current  changeable     default       saved\n"
            "    PERF                                               0           1           0           0\n"
            "    EBF                                                0           1           0           0\n"
            "    EWASC                                              1           1           1           1\n"
            "    DEXCPT                                             1           1           0           0\n"
            "    TEST                                               0           1           0           0\n"
            "    EBACKERR                                           0           0           0           0\n"
            "    LOGERR                                             0           1           0           0\n"
            "    MRIE                                               6          15           4           4\n"
            "    interval timer                                   600  0xffffffff         600         600\n"
            "    report count                                       1  0xffffffff           1           1\n"
            "  page 0x21: no fields in the table\n");
}

// Each value from its own page control; one that the drive refuses gives none, in the text as in
// the JSON.
TEST(Show, AValueTheDriveDoesNotReportIsNone) {
  // Page 0x08 (0x88 in the bytes) has byte 2 at 0x14 by default and 0x10 as current, so WCE (0x04)
  // is 1 by default and 0 now. The key "3" is the saved-values page control of MODE SENSE, refused
  // with the sense bytes given.
  const auto device = captured(R"({"inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
    "mode_pages": ["88 12 14 00 ff ff 00 00 ff ff ff ff 80 20 00 00 00 00 00 00"],
    "current": {"mode_pages": ["88 12 10 00 ff ff 00 00 ff ff ff ff 80 20 00 00 00 00 00 00"]},
    "page_control_refused": {"3": "70 00 05 00 00 00 00 0a 00 00 00 00 39 00"}})");
  // In the JSON the page code is a two-digit hex string, the field at index 5 is WCE, and a value
  // the drive did not report is null.
  const auto json = tarvik::capture::show_json({device});
  const auto& device_json = json["devices"][0];
  EXPECT_EQ(device_json["product"], "NV2200FD-S");
  const auto& page = device_json["pages"][0];
  EXPECT_EQ(page["page"], "08");
  EXPECT_EQ(page["name"], "caching");
  const auto& wce = page["fields"][5];
  EXPECT_EQ(wce["qualified_name"], "caching.WCE");
  EXPECT_EQ(wce["byte"], 2);
  EXPECT_EQ(wce["bits"], "0x04");
  EXPECT_EQ(wce["current"], 0);
  EXPECT_EQ(wce["changeable"], 1);
  EXPECT_EQ(wce["default"], 1);
  EXPECT_TRUE(wce["saved"].is_null());
  // The text shows the same missing value as a dash in the saved column.
  const std::string text = tarvik::capture::show_text({device});
  EXPECT_NE(text.find("    WCE                                                0           1           1           -\n"),
            std::string::npos)
      << text;
}

}  // namespace
