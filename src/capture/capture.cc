/*
 * Reads each addressed device with nothing but INQUIRY and MODE SENSE(6) and records what it
 * answers. capture_devices walks the addresses in order and hands each one to capture_one.
 * capture_one retries standard INQUIRY while the drive reports a check condition, then reads the
 * vital product data pages through read_vpd_pages and the mode data of every page control through
 * read_mode_pages. Every command goes through send, and its Answer is judged by good or
 * check_condition. Refusals are kept as sense data in the CapturedDevice, while other failures
 * become one line of text through failure_text.
 */
#include "capture/capture.h"

#include <algorithm>
#include <cstdio>

#include "common/bytes.h"
#include "scsi/asc_table.h"
#include "scsi/sense_report.h"

namespace tarvik::capture {
namespace {

using drivers::BusCommand;
using drivers::BusDirection;
using drivers::BusOutcome;
using drivers::BusResult;

constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpModeSense6 = 0x1A;
constexpr std::uint8_t kEvpd = 0x01;
constexpr std::uint8_t kAllPages = 0x3F;
// The low six bits of a mode page's first byte, and of MODE SENSE byte 2, are the page code; the
// top two bits of byte 2 carry the page control, hence the shift by 6.
constexpr std::uint8_t kPageCodeMask = 0x3F;
constexpr int kPageControlShift = 6;
constexpr std::size_t kCdbLength = 6;
constexpr std::size_t kMaxAllocation = 255;  // a one-byte allocation length

constexpr std::size_t kInquiryMax = 96;  // what a rig holds
constexpr std::size_t kInquiryAdditionalLength = 4;
constexpr std::size_t kInquiryHeader = 5;
constexpr std::size_t kVpdPageLength = 2;  // two bytes
constexpr std::size_t kVpdHeader = 4;
constexpr std::size_t kVpdListLength = 3;  // page 0x00 lists at most 251 pages in one byte
constexpr std::uint8_t kVendorPage = 0xC0;

// Offsets into the four-byte MODE SENSE(6) header; each page after it starts with a two-byte
// header of code and length.
constexpr std::size_t kModeDataLength = 0;
constexpr std::size_t kModeMediumType = 1;
constexpr std::size_t kModeDeviceSpecific = 2;
constexpr std::size_t kModeBlockDescriptorLength = 3;
constexpr std::size_t kModeHeader = 4;
constexpr std::size_t kPageHeader = 2;

// Fixed-format sense data: the key in the low nibble of byte 2, the additional length in byte 7,
// and the additional sense code and qualifier in bytes 12 and 13.
constexpr std::size_t kSenseKeyByte = 2;
constexpr std::size_t kSenseAdditionalLength = 7;
constexpr std::size_t kSenseFixedHeader = 8;
constexpr std::size_t kAscByte = 12;
constexpr std::size_t kAscqByte = 13;
constexpr std::uint8_t kSenseKeyMask = 0x0F;

// SCSI status values GOOD and CHECK CONDITION.
constexpr std::uint16_t kGood = 0;
constexpr std::uint16_t kCheckCondition = 2;
// A drive that is becoming ready is asked this many times before it counts as unreadable.
constexpr int kFirstCommandTries = 4;
// Reading commands complete at once, or the device does not answer.
constexpr std::uint32_t kTimeoutSeconds = 60;

// Pairs one command's bus result with the 255-byte buffer it read into. good and check_condition
// count only a command that completed, so a transport or driver failure is neither.
struct Answer {
  BusResult result;
  Bytes data;
  bool good() const { return result.outcome == BusOutcome::kCompleted && result.status == kGood; }
  bool check_condition() const {
    return result.outcome == BusOutcome::kCompleted && result.status == kCheckCondition;
  }
  Sense sense() const {
    Sense s{};
    std::copy(std::begin(result.sense), std::end(result.sense), s.begin());
    return s;
  }
};

// Only these two read commands are ever sent.
Answer send(drivers::ScsiBus& bus, const Address& at, std::uint8_t opcode, std::uint8_t byte1,
            std::uint8_t byte2) {
  // Byte 4 asks for 255 bytes, the most a one-byte allocation length allows. For INQUIRY, byte1 is
  // the EVPD bit and byte2 the page code; for MODE SENSE, byte2 carries the page control and the
  // page code.
  std::uint8_t cdb[kCdbLength] = {opcode, byte1, byte2, 0, static_cast<std::uint8_t>(kMaxAllocation), 0};
  Answer answer;
  // The buffer starts zeroed, so bytes the device did not transfer read as zero when parsed.
  answer.data.assign(kMaxAllocation, 0);
  BusCommand command;
  command.adapter = at.adapter;
  command.channel = at.channel;
  command.target = at.target;
  command.cdb = cdb;
  command.cdb_length = sizeof cdb;
  command.direction = BusDirection::kIn;
  command.data = answer.data.data();
  command.data_length = answer.data.size();
  command.timeout_seconds = kTimeoutSeconds;
  answer.result = bus.execute(command);
  return answer;
}

// A check condition is decoded from its sense data, a driver error shows the driver's status, and
// any other completed status is shown as a number; snprintf cuts text past 159 characters.
std::string failure_text(const char* what, const Answer& answer) {
  char text[160];
  switch (answer.result.outcome) {
    case BusOutcome::kTransportFailure:
      std::snprintf(text, sizeof text, "%s: the request did not get through", what);
      break;
    case BusOutcome::kDriverError:
      std::snprintf(text, sizeof text, "%s: driver error %u", what, static_cast<unsigned>(answer.result.status));
      break;
    case BusOutcome::kCompleted:
      if (answer.result.status == kCheckCondition) {
        return std::string(what) + ": " + sense_text(answer.sense());
      }
      std::snprintf(text, sizeof text, "%s: status %u", what, static_cast<unsigned>(answer.result.status));
      break;
  }
  return text;
}

Bytes vpd_page(const Answer& page) {
  // The page length in bytes 2 and 3 plus the four-byte header, cut to the 255 bytes read: a page
  // starting 00 80 00 04 keeps 8 bytes.
  const std::size_t length = std::min(kVpdHeader + get_be16(page.data.data() + kVpdPageLength), kMaxAllocation);
  return Bytes(page.data.begin(), page.data.begin() + static_cast<std::ptrdiff_t>(length));
}

void read_vpd_pages(drivers::ScsiBus& bus, CapturedDevice& device) {
  const Answer list = send(bus, device.address, kOpInquiry, kEvpd, 0x00);
  // Without vital product data nothing is listed.
  const std::size_t count = list.good() ? list.data[kVpdListLength] : 0;
  // The second bound keeps the index inside the buffer, however large the listed count is.
  for (std::size_t i = 0; i < count && kVpdHeader + i < list.data.size(); ++i) {
    const std::uint8_t code = list.data[kVpdHeader + i];
    // Page 0x00 lists itself; it is not stored.
    if (code == 0x00) continue;
    const Answer page = send(bus, device.address, kOpInquiry, kEvpd, code);
    // A failure other than a check condition leaves the page out of both maps, with no error.
    if (page.good()) {
      device.vpd_pages[code] = vpd_page(page);
    } else if (page.check_condition()) {
      device.refused_vpd_pages[code] = page.sense();
    }
  }
  // The utility asks Seagate drives for page 0xC0 whether it is listed or not: how a drive
  // refuses it (with a field pointer or without) shows in the log.
  if (device.vpd_pages.count(kVendorPage) != 0 || device.refused_vpd_pages.count(kVendorPage) != 0) return;
  const Answer page = send(bus, device.address, kOpInquiry, kEvpd, kVendorPage);
  if (page.good()) {
    device.vpd_pages[kVendorPage] = vpd_page(page);
  } else if (page.check_condition()) {
    device.unlisted_vendor_page_refusal = page.sense();
  }
}

// Mode data longer than MODE SENSE(6) carries: the pages asked one by one.
void read_pages_one_by_one(drivers::ScsiBus& bus, const Address& at, int control, ModeData* data) {
  data->pages.clear();
  // Asks codes 0x00 to 0x3E with the same page control, since 0x3F would again mean all pages;
  // medium type and block descriptor stay those of the all-pages answer.
  for (std::uint8_t code = 0; code < kAllPages; ++code) {
    const Answer page = send(bus, at, kOpModeSense6, 0, static_cast<std::uint8_t>(control << kPageControlShift | code));
    ModeData one;
    // A refused or malformed page is skipped with no refusal recorded, and only the page asked for
    // is kept.
    if (!page.good() || !parse_mode_data(page.data.data(), page.data.size(), &one)) continue;
    for (const Bytes& p : one.pages) {
      if ((p[0] & kPageCodeMask) == code) data->pages.push_back(p);
    }
  }
  // Page 0 comes last, as in the answer to all pages.
  std::stable_partition(data->pages.begin(), data->pages.end(),
                        [](const Bytes& p) { return (p[0] & kPageCodeMask) != 0; });
}

bool read_mode_pages(drivers::ScsiBus& bus, CapturedDevice& device, std::string* error) {
  // The page control goes into the top two bits of byte 2: current all pages is 0x3F, changeable
  // 0x7F, default 0xBF and saved 0xFF.
  for (int control = kCurrent; control < kPageControls; ++control) {
    const Answer answer =
        send(bus, device.address, kOpModeSense6, 0, static_cast<std::uint8_t>(control << kPageControlShift | kAllPages));
    // A refused page control leaves its mode entry empty, and the remaining controls are still
    // read.
    if (answer.check_condition()) {
      device.refused_page_controls[control] = answer.sense();
      continue;
    }
    // Any other failure ends this device with an error; what was already read is dropped by
    // capture_devices.
    if (!answer.good()) {
      *error = failure_text("MODE SENSE", answer);
      return false;
    }
    ModeData data;
    if (!parse_mode_data(answer.data.data(), answer.data.size(), &data)) {
      *error = "MODE SENSE: the mode parameter data are not well formed";
      return false;
    }
    // The length byte excludes itself, so the full size is that byte plus one. Only a byte of 255
    // gives 256, more than was read, and then the pages are asked for one at a time.
    if (answer.data[kModeDataLength] + std::size_t{1} > kMaxAllocation) {
      read_pages_one_by_one(bus, device.address, control, &data);
    }
    device.mode[control] = std::move(data);
  }
  return true;
}

enum class Found { kNobody, kDevice, kError };

Found capture_one(drivers::ScsiBus& bus, const Address& at, CapturedDevice* device, std::string* error) {
  device->address = at;
  Answer inquiry;
  // Each check condition is kept and the command repeated, up to four tries. A drive still
  // refusing on the fourth is an error whose text comes from its last sense data.
  for (int attempt = 0; attempt < kFirstCommandTries; ++attempt) {
    inquiry = send(bus, at, kOpInquiry, 0, 0);
    if (!inquiry.check_condition()) break;
    device->first_refusals.push_back(inquiry.sense());
  }
  // The no-device status counts as an empty address only when no refusal came before it; after a
  // refusal the same status is an error.
  if (inquiry.result.outcome == BusOutcome::kCompleted && inquiry.result.status == drivers::kNoDeviceStatus &&
      device->first_refusals.empty()) {
    return Found::kNobody;
  }
  if (!inquiry.good()) {
    *error = failure_text("INQUIRY", inquiry);
    return Found::kError;
  }
  // Byte 4 is the length after the five-byte header: 31 gives 36 bytes, and anything past 96 is
  // cut.
  const std::size_t length = std::min(inquiry.data[kInquiryAdditionalLength] + kInquiryHeader, kInquiryMax);
  device->inquiry.assign(inquiry.data.begin(), inquiry.data.begin() + static_cast<std::ptrdiff_t>(length));
  // VPD failures never fail the device; mode data failures do.
  read_vpd_pages(bus, *device);
  return read_mode_pages(bus, *device, error) ? Found::kDevice : Found::kError;
}

std::string text_field(const Bytes& inquiry, std::size_t offset, std::size_t width) {
  std::string text;
  // Stops at the field's width, at the end of the data or at a NUL byte; trailing blanks are then
  // dropped.
  for (std::size_t i = offset; i < offset + width && i < inquiry.size() && inquiry[i] != 0; ++i) {
    text += static_cast<char>(inquiry[i]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string CapturedDevice::vendor() const { return text_field(inquiry, 8, 8); }
std::string CapturedDevice::product() const { return text_field(inquiry, 16, 16); }

std::size_t sense_length(const Sense& sense) {
  // The eight header bytes plus the additional length in byte 7, bounded by the array: 0x0A gives
  // 18.
  return std::min(sense.size(), kSenseFixedHeader + sense[kSenseAdditionalLength]);
}

std::string sense_text(const Sense& sense) {
  const std::uint8_t key = sense[kSenseKeyByte] & kSenseKeyMask;
  const char* message = asc_ascq_text(sense[kAscByte], sense[kAscqByte]);
  char codes[32];
  std::snprintf(codes, sizeof codes, " (%02x/%02x/%02x)", key, sense[kAscByte], sense[kAscqByte]);
  std::string text = SenseKeyNames[key];
  // The words for the code pair are left out when the table gives none or an empty string, but the
  // three codes always follow in hex, as (02/04/01).
  if (message != nullptr && *message != '\0') text += std::string(", ") + message;
  return text + codes;
}

std::string address_text(const Address& address) {
  return "[" + std::to_string(address.adapter) + ":" + std::to_string(address.channel) + ":" +
         std::to_string(address.target) + "]";
}

const Bytes* mode_page(const std::optional<ModeData>& data, std::uint8_t code) {
  if (!data) return nullptr;
  for (const Bytes& page : data->pages) {
    // Only the low six bits are compared, so the PS bit does not hide a page; the first match
    // wins, and absent mode data gives null like a missing page.
    if ((page[0] & kPageCodeMask) == code) return &page;
  }
  return nullptr;
}

bool parse_mode_data(const std::uint8_t* data, std::size_t length, ModeData* out) {
  if (length < kModeHeader) return false;
  // The announced length plus its own byte, cut to what was delivered; a block descriptor reaching
  // past this end makes the data malformed.
  const std::size_t end = std::min(length, data[kModeDataLength] + std::size_t{1});
  const std::size_t bdl = data[kModeBlockDescriptorLength];
  if (kModeHeader + bdl > end) return false;
  out->medium_type = data[kModeMediumType];
  out->device_specific = data[kModeDeviceSpecific];
  out->block_descriptor.assign(data + kModeHeader, data + kModeHeader + bdl);
  out->pages.clear();
  std::size_t at = kModeHeader + bdl;
  // A page cut off by the end of the data is left out.
  while (at + kPageHeader <= end && at + kPageHeader + data[at + 1] <= end) {
    // Example: at 12 with 8a 0a there, 12 bytes are taken and at moves to 24.
    out->pages.emplace_back(data + at, data + at + kPageHeader + data[at + 1]);
    at += kPageHeader + data[at + 1];
  }
  return true;
}

CaptureResult capture_devices(drivers::ScsiBus& bus, const std::vector<Address>& addresses,
                              const Progress& progress) {
  CaptureResult result;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    CapturedDevice device;
    std::string error;
    const Found found = capture_one(bus, addresses[i], &device, &error);
    // reported and failed point into result's vectors and hold only during the progress call,
    // since a later push_back may move the elements; an empty address reaches progress with both
    // pointers null.
    const CapturedDevice* reported = nullptr;
    const CaptureError* failed = nullptr;
    if (found == Found::kDevice) {
      result.devices.push_back(std::move(device));
      reported = &result.devices.back();
    } else if (found == Found::kError) {
      result.errors.push_back({addresses[i], error});
      failed = &result.errors.back();
    }
    if (progress) progress(i + 1, addresses.size(), addresses[i], reported, failed);
  }
  return result;
}

}  // namespace tarvik::capture
