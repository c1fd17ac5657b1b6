// The simulated drive against the commands of SPC/SBC: what it answers and what it refuses,
// with the sense data a drive gives.
#include "sim/drive.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

using tarvik::drivers::BusDirection;
using tarvik::sim::DriveResult;
using tarvik::sim::parse_rig;
using Bytes = std::vector<std::uint8_t>;

// A drive with a 4194304-block descriptor of 512-byte blocks (520 supported too), pages 0x01
// (typical mask: flags, retry counts, recovery time), 0x0A (a mask from the rig: GLTSD only) and
// a 2-byte vendor page 0x00.
const char kDrive[] = R"({
  "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
  "vpd_c0": "00 c0 00 02 41 42",
  "vpd_pages": {"80": "00 80 00 04 53 4e 30 31"},
  "device_specific": 128,
  "block_descriptor": {"blocks": 4194304, "block_length": 512},
  "block_lengths": [520],
  "mode_pages": ["80 02 00 00", "8a 0a 02 00 00 00 00 00 00 00 00 00", "81 0a c0 08 00 00 00 00 08 00 00 00"],
  "changeable_pages": ["0a 0a 02 00 00 00 00 00 00 00 00 00"]
})";

// Wraps one device's JSON in a generation-4 rig and returns the parsed spec, so every drive goes
// through the rig parser.
tarvik::sim::DeviceSpec device(const std::string& device_json) {
  return parse_rig(R"({"driver": 4, "adapters": [{"devices": [)" + device_json + "]}]}").adapters[0].devices[0];
}

// Runs one CDB with data as the transfer buffer, stores the status and sense in result, and
// returns the buffer as it is after the call.
Bytes run(tarvik::sim::SimDrive& drive, Bytes cdb, BusDirection direction, Bytes& data, DriveResult* result) {
  *result = drive.execute(cdb.data(), cdb.size(), direction, data.data(), data.size());
  return data;
}

// Sense bytes 2, 12, 13 and 15 to 17, or an empty list for good status.
Bytes sense_of(const DriveResult& r) {
  if (r.status == 0) return {};
  return {r.sense[2], r.sense[12], r.sense[13], r.sense[15], r.sense[16], r.sense[17]};
}

// cdb_byte1_and_length holds CDB byte 1 and, optionally, byte 4. Without byte 4, the list's own
// size is the parameter list length.
struct SelectCase {
  const char* name;
  Bytes cdb_byte1_and_length;  // CDB byte 1 and byte 4
  Bytes list;
  // In byte 15, 0x80 marks the pointer valid, 0x40 marks a CDB field rather than a list field, and
  // 0x08 means the low three bits give a bit number. Bytes 16 and 17 give the byte offset.
  Bytes sense;  // bytes 2, 12, 13, 15, 16, 17; empty: accepted
  const char* drive = kDrive;
};

// kHeader has no block descriptor; kHeaderBd sets byte 3, the descriptor length, to 8. kBd gives
// 0x00400000 (4194304) blocks of 0x000200 (512) bytes, which is the drive's own descriptor.
const Bytes kHeader = {0, 0, 0, 0};
const Bytes kHeaderBd = {0, 0, 0, 8};
const Bytes kBd = {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
// Page 0x01 with PS clear and byte 3 changed from the drive's 0x08 to 0x05.
const Bytes kPage1 = {0x01, 0x0a, 0xc0, 0x05, 0, 0, 0, 0, 0x08, 0, 0, 0};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Returns a copy with one byte replaced, so constants can be varied inside a case without being
// changed.
Bytes with(Bytes list, std::size_t at, std::uint8_t value) {
  list[at] = value;
  return list;
}

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class ModeSelectTest : public ::testing::TestWithParam<SelectCase> {};

// Takes an all-pages MODE SENSE before the select, so the test can show that a refused list leaves
// every page and the descriptor as they were.
TEST_P(ModeSelectTest, ChecksTheListAsADriveDoes) {
  const SelectCase& c = GetParam();
  tarvik::sim::SimDrive drive(device(c.drive));
  Bytes list = c.list;
  const std::uint8_t length = c.cdb_byte1_and_length.size() > 1 ? c.cdb_byte1_and_length[1]
                                                                 : static_cast<std::uint8_t>(list.size());
  DriveResult result;
  Bytes before(240);
  run(drive, {0x1A, 0, 0x3F, 0, 240, 0}, BusDirection::kIn, before, &result);
  run(drive, {0x15, c.cdb_byte1_and_length[0], 0, 0, length, 0}, BusDirection::kOut, list, &result);
  EXPECT_EQ(sense_of(result), c.sense);
  if (!c.sense.empty()) {
    // A refused list changes nothing.
    Bytes after(240);
    run(drive, {0x1A, 0, 0x3F, 0, 240, 0}, BusDirection::kIn, after, &result);
    EXPECT_EQ(after, before);
  }
}

// Worked pointers: in PageFormatOff, 0xCC, 0, 1 points at CDB byte 1 bit 4, the PF bit. In
// BitThatCannotChange, 0x8C, 0, 8 points at list byte 8 bit 4, which is the 4 header bytes plus
// page byte 4. In LaterPageRefusedAfterAGoodOne, 0x8F, 0, 19 points at bit 7 of byte 19, since the
// second page starts after 4 + 12 bytes. ASC 0x1A marks a list that is cut short, and 0x26 a bad
// field in the list.
INSTANTIATE_TEST_SUITE_P(
    Lists, ModeSelectTest,
    ::testing::Values(
        SelectCase{"PageWithBlockDescriptor", {0x11}, cat({kHeaderBd, kBd, kPage1}), {}},
        SelectCase{"PageWithoutBlockDescriptor", {0x11}, cat({kHeader, kPage1}), {}},
        SelectCase{"SavePagesOffIsAccepted", {0x10}, cat({kHeader, kPage1}), {}},
        SelectCase{"PsBitInTheListIsIgnored", {0x11}, cat({kHeader, with(kPage1, 0, 0x81)}), {}},
        SelectCase{"EmptyList", {0x11}, {}, {}},
        SelectCase{"PageFormatOff", {0x01}, cat({kHeader, kPage1}), {0x05, 0x24, 0, 0xCC, 0, 1}},
        SelectCase{"SaveOnADriveThatCannotSave", {0x11}, cat({kHeader, kPage1}), {0x05, 0x24, 0, 0xC8, 0, 1},
                   R"({"inquiry": {}, "can_save": false, "mode_pages": ["01 0a c0 08 00 00 00 00 08 00 00 00"]})"},
        SelectCase{"ShorterThanTheHeader", {0x11, 3}, {0, 0, 0}, {0x05, 0x1A, 0, 0, 0, 0}},
        SelectCase{"ModeDataLengthNotZero", {0x11}, cat({with(kHeader, 0, 0x0f), kPage1}), {0x05, 0x26, 0, 0x80, 0, 0}},
        SelectCase{"BlockDescriptorLengthFour", {0x11}, cat({with(kHeader, 3, 4), kBd}), {0x05, 0x26, 0, 0x80, 0, 3}},
        SelectCase{"ShorterThanTheBlockDescriptor", {0x11, 10}, cat({kHeaderBd, kBd}), {0x05, 0x1A, 0, 0, 0, 0}},
        SelectCase{"UnsupportedBlockLength", {0x11}, cat({kHeaderBd, with(kBd, 6, 0x04)}), {0x05, 0x26, 0, 0x80, 0, 9}},
        SelectCase{"SupportedOtherBlockLength", {0x11}, cat({kHeaderBd, with(with(kBd, 6, 0x02), 7, 0x08)}), {}},
        SelectCase{"MoreBlocksThanTheDriveHas", {0x11}, cat({kHeaderBd, with(kBd, 1, 0x41)}), {0x05, 0x26, 0, 0x80, 0, 4}},
        SelectCase{"ZeroBlocksKeepsTheCapacity", {0x11}, cat({kHeaderBd, with(kBd, 1, 0x00)}), {}},
        SelectCase{"UnknownPageCode", {0x11}, cat({kHeader, with(kPage1, 0, 0x07)}), {0x05, 0x26, 0, 0x8D, 0, 4}},
        SelectCase{"WrongPageLength", {0x11}, cat({kHeader, with(kPage1, 1, 0x0b), {0}}), {0x05, 0x26, 0, 0x80, 0, 5}},
        SelectCase{"PageCutShort", {0x11, 10}, cat({kHeader, kPage1}), {0x05, 0x1A, 0, 0, 0, 0}},
        SelectCase{"LoneByteAfterAPage", {0x11}, cat({kHeader, kPage1, {0x0a}}), {0x05, 0x1A, 0, 0, 0, 0}},
        SelectCase{"BitThatCannotChange", {0x11}, cat({kHeader, with(kPage1, 4, 0x10)}), {0x05, 0x26, 0, 0x8C, 0, 8}},
        SelectCase{"FirstBitThatCannotChangeInTheRigsMask", {0x11},
                   cat({kHeader, {0x0a, 0x0a, 0x07, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}}), {0x05, 0x26, 0, 0x8A, 0, 6}},
        SelectCase{"ChangeableBitInTheRigsMask", {0x11}, cat({kHeader, {0x0a, 0x0a, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}}), {}},
        SelectCase{"LaterPageRefusedAfterAGoodOne", {0x11},
                   cat({kHeader, kPage1, {0x0a, 0x0a, 0x02, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}}), {0x05, 0x26, 0, 0x8F, 0, 19}}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

// Fixture on the kDrive drive. sense sends MODE SENSE(6) into a 240-byte buffer filled with 0xEE
// so untouched bytes show. select sends MODE SELECT(6) with PF and SP set (0x11) by default.
class DriveTest : public ::testing::Test {
 protected:
  tarvik::sim::SimDrive drive_{device(kDrive)};
  DriveResult result_;

  Bytes sense(std::uint8_t control_and_page, std::uint8_t byte1 = 0, std::size_t allocation = 240) {
    Bytes data(240, 0xEE);
    run(drive_, {0x1A, byte1, control_and_page, 0, static_cast<std::uint8_t>(allocation), 0}, BusDirection::kIn,
        data, &result_);
    return data;
  }
  DriveResult select(Bytes list, std::uint8_t byte1 = 0x11) {
    run(drive_, {0x15, byte1, 0, 0, static_cast<std::uint8_t>(list.size()), 0}, BusDirection::kOut, list, &result_);
    return result_;
  }
};

// The mode data length of 39 counts the bytes after it: 3 header bytes, 8 descriptor bytes, and 12
// + 12 + 4 page bytes. Byte 2 is the device-specific 128, and byte 40 is left at 0xEE.
TEST_F(DriveTest, ModeSenseOfAllPagesInPageCodeOrderWithPageZeroLast) {
  const Bytes data = sense(0x3F);
  ASSERT_EQ(result_.status, 0);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 41),
            (Bytes{39,   0,    0x80, 8,    0x00, 0x40, 0x00, 0x00, 0, 0, 0x02, 0x00,  // header, descriptor
                   0x81, 0x0a, 0xc0, 0x08, 0,    0,    0,    0,    0x08, 0, 0, 0,     // page 0x01, PS set
                   0x8a, 0x0a, 0x02, 0,    0,    0,    0,    0,    0, 0, 0, 0,        // page 0x0A
                   0x80, 0x02, 0x00, 0x00,                                           // page 0x00 last
                   0xEE}));
}

// 0x41 asks for the changeable values of page 0x01, which has no mask in the rig and so gets the
// typical one. DBD drops the descriptor, giving a length of 15 (3 + 12). An allocation of 4 cuts
// the reply after the header but keeps the full length value. Page 0x1C, which the drive does not
// have, is refused at CDB byte 2.
TEST_F(DriveTest, PageControlDbdAndAllocationLength) {
  const Bytes changeable = sense(0x41);
  EXPECT_EQ(Bytes(changeable.begin() + 12, changeable.begin() + 24),
            (Bytes{0x81, 0x0a, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF}));  // the typical mask
  Bytes no_descriptor = sense(0x0A, 0x08);
  EXPECT_EQ(Bytes(no_descriptor.begin(), no_descriptor.begin() + 6), (Bytes{15, 0, 0x80, 0, 0x8a, 0x0a}));
  Bytes cut = sense(0x3F, 0, 4);
  EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 5), (Bytes{39, 0, 0x80, 8, 0xEE}));
  sense(0x1C);
  EXPECT_EQ(sense_of(result_), (Bytes{0x05, 0x24, 0, 0xC0, 0, 2}));
}

// page1 sets byte 3 to 0x05 where the rig has 0x08. With SP off (0x10) only the current values
// change. With SP on, the saved values (0xC1) change too, while the defaults (0x81) stay at 0x08.
// take_saved_change reports a change to the saved values once and then clears it, and selecting
// the same values again does not set it.
TEST_F(DriveTest, CurrentSavedAndDefaultValues) {
  const Bytes page1 = {0, 0, 0, 0, 0x01, 0x0a, 0xc0, 0x05, 0, 0, 0, 0, 0x08, 0, 0, 0};
  ASSERT_EQ(select(page1, 0x10).status, 0);  // current only
  EXPECT_EQ(sense(0x01)[15], 0x05);
  EXPECT_EQ(sense(0xC1)[15], 0x08);  // saved
  EXPECT_FALSE(drive_.take_saved_change());
  ASSERT_EQ(select(page1).status, 0);  // and saved
  EXPECT_EQ(sense(0xC1)[15], 0x05);
  EXPECT_EQ(sense(0x81)[15], 0x08);  // default
  EXPECT_TRUE(drive_.take_saved_change());
  EXPECT_FALSE(drive_.take_saved_change());
  ASSERT_EQ(select(page1).status, 0);  // the same values again change nothing saved
  EXPECT_FALSE(drive_.take_saved_change());

  // Powered on again with what was saved.
  tarvik::sim::DeviceSpec powered_on = device(kDrive);
  // The saved values move into a fresh spec, and the new drive answers its current values from
  // them.
  powered_on.saved = drive_.saved_values();
  tarvik::sim::SimDrive again(powered_on);
  Bytes data(240);
  run(again, {0x1A, 0, 0x01, 0, 240, 0}, BusDirection::kIn, data, &result_);
  EXPECT_EQ(data[15], 0x05);
}

// A descriptor with 0x00200000 blocks is accepted with SP and becomes the current capacity, whose
// second byte is reply byte 5, and the saved capacity too.
TEST_F(DriveTest, ANewCapacityIsSavedWithSp) {
  ASSERT_EQ(select({0, 0, 0, 8, 0x00, 0x20, 0x00, 0x00, 0, 0, 0x02, 0x00}).status, 0);
  EXPECT_EQ(sense(0x3F)[5], 0x20);
  EXPECT_TRUE(drive_.take_saved_change());
  ASSERT_TRUE(drive_.saved_values().block_descriptor);
  EXPECT_EQ(drive_.saved_values().block_descriptor->blocks, 0x200000U);
}

// A lenient drive accepts bits outside the changeable mask but keeps those bits at their current
// value. Here byte 2 is 0x10 now, the mask is 0x0D and 0x88 is sent: 0x88 & 0x0D gives 0x08, 0x10
// & ~0x0D gives 0x10, so the result is 0x18.
TEST_F(DriveTest, LenientDriveKeepsBitsItCannotChange) {
  tarvik::sim::SimDrive lenient(device(
      R"({"inquiry": {}, "lenient": true, "mode_pages": ["1c 0a 10 04 00 00 00 00 00 00 00 01"],
          "changeable_pages": ["1c 0a 0d 0f ff ff ff ff ff ff ff ff"]})"));
  Bytes list = {0, 0, 0, 0, 0x1C, 0x0A, 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  run(lenient, {0x15, 0x11, 0, 0, 16, 0}, BusDirection::kOut, list, &result_);
  EXPECT_EQ(result_.status, 0);
  Bytes data(240);
  run(lenient, {0x1A, 0, 0x1C, 0, 240, 0}, BusDirection::kIn, data, &result_);
  EXPECT_EQ(data[6], 0x18);  // DEXCPT set, PERF kept clear, EWASC kept set
}

// A drive that cannot save refuses page control 3 with ASC 0x39, and its current page comes
// without PS even though the rig writes it as 0x81.
TEST_F(DriveTest, SavedValuesOfADriveThatCannotSave) {
  tarvik::sim::SimDrive drive(device(R"({"inquiry": {}, "can_save": false, "mode_pages": ["81 02 00 00"]})"));
  Bytes data(240);
  run(drive, {0x1A, 0, 0xC1, 0, 240, 0}, BusDirection::kIn, data, &result_);
  EXPECT_EQ(sense_of(result_), (Bytes{0x05, 0x39, 0, 0, 0, 0}));
  run(drive, {0x1A, 0, 0x01, 0, 240, 0}, BusDirection::kIn, data, &result_);
  EXPECT_EQ(data[4], 0x01);  // no PS bit
}

// The vendor sits at inquiry bytes 8 to 13. The EVPD page 0 lists 0x00, 0x80 and 0xC0 with a page
// length of 3. An allocation of 5 cuts the serial page after its first byte. An unknown page 0x83,
// or a page code without EVPD, is refused at CDB byte 2. READ(10) is refused with ASC 0x20,
// pointing at byte 0.
TEST_F(DriveTest, InquiryAndVitalProductData) {
  Bytes data(36, 0xEE);
  run(drive_, {0x12, 0, 0, 0, 36, 0}, BusDirection::kIn, data, &result_);
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 14), "NORVIK");
  data.assign(36, 0xEE);
  run(drive_, {0x12, 1, 0x00, 0, 36, 0}, BusDirection::kIn, data, &result_);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{0, 0, 0, 3, 0x00, 0x80, 0xC0, 0xEE}));
  data.assign(36, 0xEE);
  run(drive_, {0x12, 1, 0x80, 0, 5, 0}, BusDirection::kIn, data, &result_);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), (Bytes{0x00, 0x80, 0x00, 0x04, 0x53, 0xEE}));
  for (const Bytes& cdb : {Bytes{0x12, 1, 0x83, 0, 36, 0}, Bytes{0x12, 0, 0xC0, 0, 36, 0}}) {
    run(drive_, cdb, BusDirection::kIn, data, &result_);
    EXPECT_EQ(sense_of(result_), (Bytes{0x05, 0x24, 0, 0xC0, 0, 2}));
  }
  run(drive_, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, BusDirection::kIn, data, &result_);
  EXPECT_EQ(sense_of(result_), (Bytes{0x05, 0x20, 0, 0xC0, 0, 0}));
}

}  // namespace
