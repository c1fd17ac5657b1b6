// The capture reads and only reads, and what it writes into a rig answers as the drive it read.
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capture/rig_writer.h"
#include "sim/rig.h"
#include "sim/sim_bus.h"

namespace {

using tarvik::capture::Address;
using tarvik::capture::Bytes;
using tarvik::capture::CapturedDevice;
using tarvik::capture::capture_devices;
using tarvik::drivers::BusCommand;
using tarvik::drivers::BusResult;
using json = nlohmann::ordered_json;

// Passes every command on and keeps the operation codes.
class RecordingBus : public tarvik::drivers::ScsiBus {
 public:
  explicit RecordingBus(tarvik::drivers::ScsiBus& inner) : inner_(inner) {}
  // Records the operation code from CDB byte 0 and flags any command that is not a data-in read,
  // then forwards it unchanged.
  BusResult execute(const BusCommand& command) override {
    opcodes.insert(command.cdb[0]);
    if (command.direction != tarvik::drivers::BusDirection::kIn) wrote = true;
    return inner_.execute(command);
  }
  // A set, so repeated commands count once.
  std::set<int> opcodes;
  bool wrote = false;

 private:
  tarvik::drivers::ScsiBus& inner_;
};

// Channels 0 and 1, each with targets 0 to targets-1 on adapter 0: every_address(16) gives 32
// addresses, and every_address(8) gives the 16 the error test expects.
std::vector<Address> every_address(int targets) {
  std::vector<Address> addresses;
  for (int c = 0; c < 2; ++c) {
    for (int t = 0; t < targets; ++t) addresses.push_back({0, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(t)});
  }
  return addresses;
}

// Wraps one device's JSON in a driver-4 rig with a single adapter; the tests that use it find that
// device at [0:0:0].
tarvik::sim::Rig one_device_rig(const std::string& device) {
  return tarvik::sim::parse_rig(R"({"driver": 4, "adapters": [{"devices": [)" + device + "]}]}");
}

// The device-less rig skeleton that captured_rig fills with the captured devices.
json frame() { return json::parse(R"({"driver": 4, "adapters": [{}]})"); }

// Devices with what real drives answer beyond a simulated disk's defaults.
const char* const kDevices[] = {
    // values in effect that are neither saved nor default, and a block descriptor of each kind
    R"({"inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
        "block_descriptor": {"blocks": 4194304, "block_length": 512},
        "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00", "88 12 04 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00"],
        "saved": {"mode_pages": ["81 0a c0 10 00 00 00 00 08 00 00 00"], "block_descriptor": {"blocks": 4000000, "block_length": 512}},
        "current": {"mode_pages": ["88 12 00 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00"],
                    "block_descriptor": {"blocks": 3000000, "block_length": 512}}})",
    // saved values refused with the drive's own sense data
    R"({"inquiry": {"vendor": "ALDERON", "product": "AX9000-LP"}, "can_save": false,
        "mode_pages": ["81 0a 80 10 00 00 00 00 10 00 00 00"],
        "page_control_refused": {"3": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 c0 00 02"}})",
    // a page reported without PS on a drive that saves, masks of its own
    R"({"inquiry": {"vendor": "SEAGATE", "product": "SV73A100LC"},
        "mode_pages": ["81 0a c0 0b ff 00 00 00 05 00 ff ff", "8a 0a 02 00 00 00 00 00 00 00 00 00"],
        "changeable_pages": ["0a 0a 02 00 00 00 00 00 00 00 00 00"], "ps_bits": {"0a": false}})",
    // not ready for its first two commands; vital product data pages
    R"({"inquiry": {"vendor": "SEAGATE", "product": "SX36B200LW"},
        "vpd_pages": {"80": "00 80 00 04 53 4e 30 31"}, "vpd_c0": "00 c0 00 02 41 42",
        "mode_pages": ["81 0a c0 08 ff 00 00 00 08 00 ff ff"],
        "faults": [{"command": "any", "count": 2, "sense": "70 00 02 00 00 00 00 0a 00 00 00 00 04 01"}]})",
    // the vendor page listed but refused
    R"({"inquiry": {"vendor": "SEAGATE", "product": "SX36B200LW"}, "vpd_c0": "00 c0 00 02 41 42",
        "faults": [{"command": "vpd_c0", "sense": "70 00 04 00 00 00 00 0a 00 00 00 00 44 00"}]})",
    // the vendor page not listed, refused without a field pointer (as QEMU's disks do)
    R"({"inquiry": {"vendor": "SEAGATE", "product": "ST373455LC"}, "vpd_pages": {"83": "00 83 00 00"},
        "faults": [{"command": "vpd_c0", "sense": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00"}]})",
    // no mode pages at all; a tape drive
    R"({"inquiry": {"peripheral": 3, "vendor": "QUENDAL", "product": "SAF-TE BACKPLANE"}})",
    R"({"inquiry": {"peripheral": 1, "vendor": "ALDERON", "product": "TX-40 TAPE"}, "mode_pages": ["90 06 00 00 00 00 00 00"]})",
    // more mode data than MODE SENSE(6) carries: read page by page
    R"({"inquiry": {"vendor": "NORVIK", "product": "NV4400FD-S"},
        "block_descriptor": {"blocks": 8388608, "block_length": 512},
        "mode_pages": ["a1 3e 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
                       "a2 3e 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02",
                       "a3 3e 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03",
                       "a4 3e 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04",
                       "80 02 00 05"]})",
};

// The commands by which the utility (and the capture) reads a drive.
constexpr std::uint8_t kProbes[][6] = {
    {0x12, 0, 0, 0, 0x2c, 0},    {0x12, 0, 0, 0, 0x60, 0},    {0x12, 1, 0, 0, 0xff, 0},
    {0x12, 1, 0xc0, 0, 0x60, 0}, {0x12, 1, 0x80, 0, 0xff, 0}, {0x1a, 0, 0x3f, 0, 0xf0, 0},
    {0x1a, 0, 0x7f, 0, 0xff, 0}, {0x1a, 0, 0xbf, 0, 0xff, 0}, {0x1a, 0, 0xff, 0, 0xff, 0},
    {0x1a, 0, 0x1c, 0, 0xff, 0}, {0x1a, 8, 0x0a, 0, 0xff, 0}, {0x1a, 0, 0x62, 0, 0xff, 0},
};

// Sends every probe and prints one line for each: the CDB, the status, 18 sense bytes only when
// the status is 2, and the data read. The probes add single pages, DBD, and allocation lengths
// other than the capture's own.
std::string answers(tarvik::drivers::ScsiBus& bus) {
  std::string text;
  for (const auto& probe : kProbes) {
    Bytes cdb(std::begin(probe), std::end(probe));
    // Each probe gets a fresh zeroed buffer, so one probe's bytes never show in the next.
    Bytes data(255, 0);
    BusCommand command;
    command.cdb = cdb.data();
    command.cdb_length = cdb.size();
    command.direction = tarvik::drivers::BusDirection::kIn;
    command.data = data.data();
    command.data_length = data.size();
    const BusResult result = bus.execute(command);
    while (!data.empty() && data.back() == 0) data.pop_back();
    text += tarvik::sim::hex_bytes(cdb.data(), cdb.size()) + " -> " + std::to_string(result.status) + " " +
            tarvik::sim::hex_bytes(result.sense, result.status == 2 ? 18 : 0) + " | " + tarvik::sim::hex_bytes(data.data(), data.size()) + "\n";
  }
  return text;
}

class CapturedDeviceTest : public ::testing::TestWithParam<const char*> {};

// Captures the one device, writes it back as a rig and requires that rig to answer every probe
// exactly as the original does. captured_rig must give no notes, and the rig's JSON is printed on
// a mismatch.
TEST_P(CapturedDeviceTest, TheCapturedRigAnswersAsTheDrive) {
  const tarvik::sim::Rig original = one_device_rig(GetParam());
  tarvik::sim::SimulatedBus original_bus(original);
  const auto captured = capture_devices(original_bus, {{0, 0, 0}});
  ASSERT_EQ(captured.errors.size(), 0U);
  ASSERT_EQ(captured.devices.size(), 1U);
  std::vector<std::string> notes;
  const json rig = tarvik::capture::captured_rig(frame(), captured.devices, &notes);
  EXPECT_EQ(notes, std::vector<std::string>{});

  // A new bus on the original rig, so both sides start from the same state instead of one that has
  // already served the capture's commands and counted faults.
  tarvik::sim::SimulatedBus fresh_original(original);
  tarvik::sim::SimulatedBus copy(tarvik::sim::rig_from_json(rig));
  EXPECT_EQ(answers(copy), answers(fresh_original)) << rig.dump(2);
}

// Scans all 32 addresses, empty ones included. It requires that only INQUIRY (0x12) and MODE
// SENSE(6) (0x1A) were sent, and nothing in another direction.
TEST_P(CapturedDeviceTest, OnlyInquiryAndModeSenseReachTheDrive) {
  tarvik::sim::SimulatedBus bus(one_device_rig(GetParam()));
  RecordingBus recording(bus);
  capture_devices(recording, every_address(16));
  EXPECT_EQ(recording.opcodes, (std::set<int>{0x12, 0x1A}));
  EXPECT_FALSE(recording.wrote);
}

// Runs both tests above once for each entry of kDevices.
INSTANTIATE_TEST_SUITE_P(Devices, CapturedDeviceTest, ::testing::ValuesIn(kDevices));

TEST(Capture, OnlyInquiryAndModeSenseReachTheDrivesOfTheDefaultRig) {
  tarvik::sim::SimulatedBus bus(tarvik::sim::parse_rig(tarvik::sim::kDefaultRig));
  RecordingBus recording(bus);
  const auto result = capture_devices(recording, every_address(16));
  // The default rig must give five devices over the 32 addresses scanned.
  EXPECT_EQ(result.devices.size(), 5U);
  EXPECT_EQ(recording.opcodes, (std::set<int>{0x12, 0x1A}));
}

// Page 0xC0 is asked although page 0x00 does not list it; its refusal becomes a fault only where
// a simulated drive would not refuse it the same way on its own.
TEST(Capture, AnUnlistedVendorPageRefusalIsAFaultOnlyWhereTheSimulatorWouldRefuseItOtherwise) {
  struct Case {
    const char* faults;
    const char* written;  // the device's "faults", or "" for none
  };
  // In the first case, with no fault, the simulator refuses on its own and nothing is written. In
  // the second, an 18-byte refusal with a field pointer matches the simulator's own refusal, so
  // nothing is written either. In the third, a short refusal without a field pointer is written as
  // a fault, its sense padded with zeros to 18 bytes.
  const Case cases[] = {
      {"[]", ""},
      {R"([{"command": "vpd_c0", "sense": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 c0 00 02"}])", ""},
      {R"([{"command": "vpd_c0", "sense": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00"}])",
       R"([{"command":"vpd_c0","sense":"70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    const tarvik::sim::Rig rig = one_device_rig(std::string(R"({"inquiry": {"vendor": "SEAGATE"}, "faults": )") + c.faults + "}");
    tarvik::sim::SimulatedBus bus(rig);
    const auto result = capture_devices(bus, {{0, 0, 0}});
    ASSERT_EQ(result.devices.size(), 1U);
    // Page 0x00 never lists 0xC0 here, so a refusal is recorded in every case; only the JSON
    // written differs.
    EXPECT_TRUE(result.devices[0].unlisted_vendor_page_refusal.has_value());
    std::vector<std::string> notes;
    // Only the device's faults are checked; its notes are not examined.
    const json device = tarvik::capture::device_json(result.devices[0], &notes);
    EXPECT_EQ(device.contains("faults") ? device["faults"].dump() : "", c.written);
  }
}

TEST(Capture, ADeviceThatCannotBeReadIsAnErrorAndTheCaptureGoesOn) {
  // Target 1 gets an INQUIRY driver error, target 2 a MODE SENSE that never reaches the drive,
  // target 3 an INQUIRY refused as not ready on every try, and target 4 nothing.
  const auto rig = tarvik::sim::parse_rig(R"({"driver": 4, "adapters": [{"devices": [
      {"target": 1, "inquiry": {"vendor": "A"}, "faults": [{"command": "inquiry", "driver_status": 5}]},
      {"target": 2, "inquiry": {"vendor": "B"}, "faults": [{"command": "mode_sense", "ioctl_fails": true}]},
      {"target": 3, "inquiry": {"vendor": "C"}, "faults": [{"command": "inquiry", "sense": "70 00 02 00 00 00 00 0a 00 00 00 00 04 00"}]},
      {"target": 4, "inquiry": {"vendor": "D"}}]}]})");
  tarvik::sim::SimulatedBus bus(rig);
  std::vector<std::string> lines;
  // One line per address that gave a device or an error; empty addresses add none, so the lines
  // follow the targets' order.
  const auto result = capture_devices(bus, every_address(8),
                                      [&](std::size_t done, std::size_t total, const Address&,
                                          const CapturedDevice* device, const tarvik::capture::CaptureError* error) {
                                        if (device != nullptr) lines.push_back(device->vendor());
                                        if (error != nullptr) lines.push_back(error->message);
                                        EXPECT_EQ(total, 16U);
                                        EXPECT_LE(done, total);
                                      });
  // The third line shows a check condition lasting past all four INQUIRY tries turning into an
  // error decoded from its sense.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INQUIRY: driver error 5",
                       "MODE SENSE: the request did not get through",
                       "INQUIRY: NOT READY, LOGICAL UNIT NOT READY, CAUSE NOT REPORTABLE (02/04/00)",
                       "D",
                   }));
  // Only target 4 is captured; the three failures do not stop the scan.
  ASSERT_EQ(result.devices.size(), 1U);
  EXPECT_EQ(result.devices[0].address.target, 4);
}

}  // namespace
