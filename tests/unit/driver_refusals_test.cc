// The driver models refuse malformed requests: a well-formed request, written here as literal
// bytes, is accepted and reaches the bus; the same request with one field spoiled is refused by
// io_control, and no command reaches the bus.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "drivers/gen4_port.h"
#include "drivers/gen5_control.h"
#include "platform/platform.h"

namespace {

using tarvik::drivers::BusCommand;
using tarvik::drivers::BusResult;

// Counts every command handed to the bus and answers each one with a default-constructed
// BusResult. A count of zero after a refused request shows that io_control turned the request away
// before any command was built.
class CountingBus : public tarvik::drivers::ScsiBus {
 public:
  // Each test builds its own bus, so the count starts at zero every time and never carries over
  // from another case.
  int commands = 0;
  BusResult execute(const BusCommand&) override {
    ++commands;
    return {};
  }
};

// Bytes placed at offsets of an otherwise zero area.
using Placed = std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>;

// Starts from size zero bytes and copies each run to its offset in list order, so a later run
// overwrites an earlier one where they overlap. bytes.at throws std::out_of_range when a run would
// pass the end, so a wrong offset fails the test instead of writing past the vector. Example:
// area(6, {{2, {1, 2}}}) gives 00 00 01 02 00 00.
std::vector<std::uint8_t> area(std::size_t size, const Placed& placed) {
  std::vector<std::uint8_t> bytes(size, 0);
  for (const auto& [offset, values] : placed) {
    for (std::size_t i = 0; i < values.size(); ++i) bytes.at(offset + i) = values[i];
  }
  return bytes;
}

// One spoiled field: the bytes at `offset` replaced, or the request's size or I/O-control code
// changed.
struct Spoil {
  // Used as the test's name by PrintTo and by the name generator, so each name must be unique and
  // a valid identifier.
  const char* name;
  // The run in values is written here over the well-formed request; an empty values leaves the
  // bytes alone.
  std::size_t offset;
  std::vector<std::uint8_t> values;
  // Added to the request size, which is passed as both the input and the output size.
  int size_change = 0;
  DWORD code = 0;  // 0: the right code
};

// A generation-4 direct-CDB request: INQUIRY of 44 bytes from channel 1, target 9.
const Placed kGen4Inquiry = {
    {0, {0x1c, 0x00, 0x00, 0x00}},   // HeaderLength 28
    {12, {0x68, 0x01, 0x00, 0x00}},  // Timeout 360
    {24, {0xa4, 0x00, 0x00, 0x00}},  // Length: 44 + 120
    {44, {0x04}},                    // opcode: direct CDB
    {60, {0x19, 0x91, 0x2c, 0x00}},  // address, flags, transfer length
    {68, {0x06, 0x40}},              // CDB length, sense length
    {70, {0x12, 0x00, 0x00, 0x00, 0x2c, 0x00}},
};
// 148 fixed bytes followed by the 44-byte data-in area, 192 in all; the Length field at offset 24
// holds 192 - 28 = 164 = 44 + 120.
constexpr std::size_t kGen4InquirySize = 148 + 44;

// Found by gtest through argument-dependent lookup, so a failing case is printed by its name
// rather than as raw bytes.
void PrintTo(const Spoil& c, std::ostream* os) { *os << c.name; }

class Gen4RefusalTest : public ::testing::TestWithParam<Spoil> {};

// Baseline for the refusal cases: the same bytes, code and size are accepted and make exactly one
// bus command. Without it, every refusal case would also pass if io_control refused everything.
TEST(Gen4Refusal, TheWellFormedRequestReachesTheBus) {
  CountingBus bus;
  tarvik::drivers::Gen4Port port(bus, {});
  std::vector<std::uint8_t> request = area(kGen4InquirySize, kGen4Inquiry);
  DWORD returned = 0;
  // One buffer serves as both input and output, and both sizes are exactly kGen4InquirySize.
  EXPECT_TRUE(port.io_control(0x4D008, request.data(), kGen4InquirySize, request.data(), kGen4InquirySize,
                              &returned));
  EXPECT_EQ(bus.commands, 1);
}

TEST_P(Gen4RefusalTest, IsRefusedAndNothingReachesTheBus) {
  const Spoil& s = GetParam();
  CountingBus bus;
  tarvik::drivers::Gen4Port port(bus, {});
  // The buffer is 16 bytes longer than the request, so that SizeBeyondLength, which passes 193
  // bytes, still points into owned memory; the extra bytes stay zero.
  std::vector<std::uint8_t> request = area(kGen4InquirySize + 16, kGen4Inquiry);
  for (std::size_t i = 0; i < s.values.size(); ++i) request.at(s.offset + i) = s.values[i];
  // The sum is taken as int so that a negative size_change would shrink the size; SizeBeyondLength
  // gives 192 + 1 = 193.
  const auto size = static_cast<DWORD>(static_cast<int>(kGen4InquirySize) + s.size_change);
  DWORD returned = 0;
  // A zero code in the Spoil means the well-formed code; only IoControlCode supplies another one.
  EXPECT_FALSE(port.io_control(s.code != 0 ? s.code : 0x4D008, request.data(), size, request.data(), size,
                               &returned));
  EXPECT_EQ(bus.commands, 0);
}

// Each entry spoils one field of kGen4Inquiry, and the lambda names the test after it. LengthShort
// sets Length to 163, one below 44 + 120. TransferLength says 43 bytes against a 44-byte area.
// CdbLength13 is one above twelve. SenseAreaFirstByte, DataInAreaNotEmpty and the other last-byte
// cases show that areas the reply fills must arrive zero.
INSTANTIATE_TEST_SUITE_P(
    Requests, Gen4RefusalTest,
    ::testing::Values(
        Spoil{"IoControlCode", 0, {}, 0, 0x4D004},
        Spoil{"HeaderLength", 0, {0x1b}},
        Spoil{"Signature", 4, {0x01}},
        Spoil{"SignatureLastByte", 11, {0x01}},
        Spoil{"ZeroTimeout", 12, {0x00, 0x00}},
        Spoil{"ControlCode", 16, {0x01}},
        Spoil{"ReturnCode", 20, {0x01}},
        Spoil{"LengthShort", 24, {0xa3}},
        Spoil{"LengthLong", 24, {0xa5}},
        Spoil{"SizeBeyondLength", 0, {}, 1},
        Spoil{"BlockReserved", 28, {0x01}},
        Spoil{"DriverStatusSent", 30, {0x01}},
        Spoil{"CompletionStatusSent", 32, {0x01}},
        Spoil{"BlockReservedBeforeOpcode", 43, {0x01}},
        Spoil{"UnknownOpcode", 44, {0x05}},
        Spoil{"BlockByteAfterOpcode", 45, {0x01}},
        Spoil{"Parameter1", 46, {0x01}},
        Spoil{"Parameter7", 56, {0x01}},
        Spoil{"BlockLastByte", 59, {0x01}},
        Spoil{"FlagsWithoutBit4", 61, {0x81}},
        Spoil{"FlagsWithoutBit7", 61, {0x11}},
        Spoil{"DirectionBoth", 61, {0x93}},
        Spoil{"NoDirectionWithData", 61, {0x90}},
        Spoil{"TransferLength", 62, {0x2b}},
        Spoil{"RecordReserved", 64, {0x01}},
        Spoil{"ZeroCdbLength", 68, {0x00}},
        Spoil{"CdbLength13", 68, {0x0d}},
        Spoil{"SenseLength", 69, {0x3f}},
        Spoil{"CdbBytePastItsLength", 76, {0x01}},
        Spoil{"LastCdbFieldByte", 81, {0x01}},
        Spoil{"SenseAreaFirstByte", 82, {0x70}},
        Spoil{"SenseAreaLastByte", 145, {0x01}},
        Spoil{"RecordTail", 146, {0x01}},
        Spoil{"DataInAreaNotEmpty", 148, {0x01}},
        Spoil{"DataInAreaLastByte", 191, {0x01}}),
    [](const ::testing::TestParamInfo<Spoil>& info) { return std::string(info.param.name); });

// A generation-5 pass-through: INQUIRY of 44 bytes from channel 1, target 0x21 on controller 0.
// The address byte is (1 << 4) | 0x21 = 0x31: the target is not masked to four bits.
const Placed kGen5Request = {
    {0, {0x1c, 0x00, 0x00, 0x00}},   // HeaderLength 28
    {12, {0x68, 0x01, 0x00, 0x00}},  // Timeout 360
    {24, {0x28, 0x01, 0x00, 0x00}},  // Length 296
    {40, {0x14, 0x44, 0x70, 0x60}},  // control code 0x60704414
    {60, {0x14, 0x44, 0x70, 0x60}},  // the same again
};
// Offset in the 68-byte request where Gen5Parts writes the record's driver address, low byte
// first.
constexpr std::size_t kRecordAddressAt = 64;
const Placed kGen5PassThrough = {
    {4, {0x2c, 0x00, 0x00, 0x00}},  // data length 44
    {12, {0x00, 0x01, 0x21}},       // controller, channel, target
    {16, {0x01}},                   // direction: from the drive
    {20, {0x31, 0x91, 0x2c, 0x00}},  // address, flags, transfer length
    {28, {0x06, 0x40}},             // CDB length, sense length
    {30, {0x12, 0x00, 0x00, 0x00, 0x2c, 0x00}},
};
// Offset in the 112-byte record where the data buffer's driver address goes.
constexpr std::size_t kDataAddressAt = 8;

// Where a spoiled byte goes: the 68-byte request or the record it points to.
struct Gen5Spoil {
  Spoil spoil;
  // Chooses whether the spoiled bytes go into the record (true) or the 68-byte request (false).
  bool in_record;
  // The control code at offset 40 has its copy at 60, so the same bytes are also written 20
  // further on.
  bool both_codes = false;  // a control code byte changed in both places, so that they agree
};

void PrintTo(const Gen5Spoil& c, std::ostream* os) { *os << c.spoil.name; }

class Gen5RefusalTest : public ::testing::TestWithParam<Gen5Spoil> {};

// Builds the request, the record and the 44-byte data area, and links them by driver addresses
// taken in the constructor. The record and data vectors are never resized afterwards, so the
// stored addresses keep naming their storage. The request's own address is never stored, so the
// later resize of request does not affect these links.
struct Gen5Parts {
  std::vector<std::uint8_t> request = area(68, kGen5Request);
  std::vector<std::uint8_t> record = area(112, kGen5PassThrough);
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(44, 0);

  Gen5Parts() {
    const std::uint32_t record_address = driver_address(record.data());
    const std::uint32_t data_address = driver_address(data.data());
    // Each 32-bit address is written low byte first, shifting by 0, 8, 16 and 24.
    // RecordAddressUnknown and DataAddressUnknown overwrite these bytes with zeros and expect a
    // refusal.
    for (int i = 0; i < 4; ++i) {
      request[kRecordAddressAt + i] = static_cast<std::uint8_t>(record_address >> (8 * i));
      record[kDataAddressAt + i] = static_cast<std::uint8_t>(data_address >> (8 * i));
    }
  }
};

TEST(Gen5Refusal, TheWellFormedRequestReachesTheBus) {
  CountingBus bus;
  tarvik::drivers::Gen5Config config;
  // The record names controller 0, so the config holds exactly one controller.
  config.controllers.resize(1);
  tarvik::drivers::Gen5ControlDevice device(bus, config);
  Gen5Parts parts;
  DWORD returned = 0;
  // The request is passed as both input and output, 68 bytes each.
  EXPECT_TRUE(device.io_control(0x90000000U, parts.request.data(), 68, parts.request.data(), 68, &returned));
  EXPECT_EQ(bus.commands, 1);
}

TEST_P(Gen5RefusalTest, IsRefusedAndNothingReachesTheBus) {
  const Gen5Spoil& c = GetParam();
  CountingBus bus;
  tarvik::drivers::Gen5Config config;
  config.controllers.resize(1);
  tarvik::drivers::Gen5ControlDevice device(bus, config);
  Gen5Parts parts;
  // A reference, so the spoil lands in the Gen5Parts buffer itself.
  std::vector<std::uint8_t>& target = c.in_record ? parts.record : parts.request;
  for (std::size_t i = 0; i < c.spoil.values.size(); ++i) {
    target.at(c.spoil.offset + i) = c.spoil.values[i];
    // For example, GroupByte writes 0x45 at 41 and at 61, so the two copies still agree and only
    // the code's value is wrong.
    if (c.both_codes) target.at(c.spoil.offset + 20 + i) = c.spoil.values[i];
  }
  // Grows the request to 80 zeroed bytes so that RequestLong's 72-byte size stays within owned
  // memory.
  parts.request.resize(80, 0);
  // RequestShort gives 67 and RequestLong gives 72.
  const auto size = static_cast<DWORD>(68 + c.spoil.size_change);
  DWORD returned = 0;
  EXPECT_FALSE(device.io_control(c.spoil.code != 0 ? c.spoil.code : 0x90000000U, parts.request.data(), size,
                                 parts.request.data(), size, &returned));
  EXPECT_EQ(bus.commands, 0);
}

// The entries from GroupByte to Bit31Set change both copies of the control code, while
// CopyOfTheControlCode and CopyOfTheGroupByte change only the copy, so the two disagree.
// AddressWithTheTargetMasked writes 0x11, which is (1 << 4) | (0x21 & 0xF): the byte a four-bit
// mask of the target would produce, refused because the address must be 0x31.
INSTANTIATE_TEST_SUITE_P(
    Requests, Gen5RefusalTest,
    ::testing::Values(
        Gen5Spoil{{"IoControlCode", 0, {}, 0, 0x90000004U}, false},
        Gen5Spoil{{"RequestShort", 0, {}, -1}, false},
        Gen5Spoil{{"RequestLong", 0, {}, 4}, false},
        Gen5Spoil{{"HeaderLength", 0, {0x1b}}, false},
        Gen5Spoil{{"Signature", 4, {0x01}}, false},
        Gen5Spoil{{"ZeroTimeout", 12, {0x00, 0x00}}, false},
        Gen5Spoil{{"SrbControlCode", 16, {0x01}}, false},
        Gen5Spoil{{"SrbReturnCode", 20, {0x01}}, false},
        Gen5Spoil{{"SrbLength", 24, {0x27}}, false},
        Gen5Spoil{{"Reserved28", 28, {0x01}}, false},
        Gen5Spoil{{"StatusWord30", 30, {0x01}}, false},
        Gen5Spoil{{"StatusWord32", 32, {0x01}}, false},
        Gen5Spoil{{"Reserved34", 34, {0x01}}, false},
        Gen5Spoil{{"Reserved44", 44, {0x01}}, false},
        Gen5Spoil{{"Reserved59", 59, {0x01}}, false},
        Gen5Spoil{{"GroupByte", 41, {0x45}}, false, true},
        Gen5Spoil{{"CopyOfTheControlCode", 60, {0x15}}, false},
        Gen5Spoil{{"CopyOfTheGroupByte", 61, {0x45}}, false},
        Gen5Spoil{{"RecordSize", 42, {0x71}}, false, true},
        Gen5Spoil{{"FunctionNumber", 40, {0x15}}, false, true},
        Gen5Spoil{{"FunctionOfAnotherRecordSize", 40, {0x0e}}, false, true},
        Gen5Spoil{{"Bit29Clear", 43, {0x40}}, false, true},
        Gen5Spoil{{"InputBitClear", 43, {0x20}}, false, true},
        Gen5Spoil{{"Bit31Set", 43, {0xe0}}, false, true},
        Gen5Spoil{{"RecordAddressUnknown", 64, {0x00, 0x00, 0x00, 0x00}}, false},
        Gen5Spoil{{"RecordStatusSent", 0, {0x01}}, true},
        Gen5Spoil{{"Reserved15", 15, {0x01}}, true},
        Gen5Spoil{{"Reserved17", 17, {0x01}}, true},
        Gen5Spoil{{"CommandStatusSent", 18, {0x01}}, true},
        Gen5Spoil{{"DirectionBoth", 16, {0x03}}, true},
        Gen5Spoil{{"NoDirectionWithData", 16, {0x00}}, true},
        Gen5Spoil{{"DataLength", 4, {0x2b}}, true},
        Gen5Spoil{{"TransferLength", 22, {0x2b}}, true},
        Gen5Spoil{{"AddressWithTheTargetMasked", 20, {0x11}}, true},
        Gen5Spoil{{"AddressOfAnotherChannel", 20, {0x21}}, true},
        Gen5Spoil{{"ChannelAgainstTheAddress", 13, {0x02}}, true},
        Gen5Spoil{{"TargetAgainstTheAddress", 14, {0x22}}, true},
        Gen5Spoil{{"FlagsWithoutBit4", 21, {0x81}}, true},
        Gen5Spoil{{"FlagsOtherDirection", 21, {0x92}}, true},
        Gen5Spoil{{"DirectCdbReserved", 24, {0x01}}, true},
        Gen5Spoil{{"ZeroCdbLength", 28, {0x00}}, true},
        Gen5Spoil{{"CdbLength13", 28, {0x0d}}, true},
        Gen5Spoil{{"SenseLength", 29, {0x3f}}, true},
        Gen5Spoil{{"CdbBytePastItsLength", 36, {0x01}}, true},
        Gen5Spoil{{"SenseAreaFirstByte", 42, {0x70}}, true},
        Gen5Spoil{{"SenseAreaLastByte", 105, {0x01}}, true},
        Gen5Spoil{{"RecordTail", 106, {0x01}}, true},
        Gen5Spoil{{"RecordLastByte", 111, {0x01}}, true},
        Gen5Spoil{{"DataAddressUnknown", 8, {0x00, 0x00, 0x00, 0x00}}, true}),
    [](const ::testing::TestParamInfo<Gen5Spoil>& info) { return std::string(info.param.spoil.name); });

}  // namespace
