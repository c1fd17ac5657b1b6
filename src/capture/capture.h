// Reading what a drive answers, through nothing but INQUIRY (standard data and vital product data
// pages) and MODE SENSE(6) of the four page controls: the capture never writes to a drive.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drivers/bus.h"

namespace tarvik::capture {

using Bytes = std::vector<std::uint8_t>;
using Sense = std::array<std::uint8_t, drivers::kBusSenseLength>;

struct Address {
  int adapter = 0;
  std::uint8_t channel = 0;
  std::uint8_t target = 0;
};

// The answer of MODE SENSE(6) of all pages with one page control, taken apart.
struct ModeData {
  std::uint8_t medium_type = 0;
  std::uint8_t device_specific = 0;
  Bytes block_descriptor;  // as delivered: empty, 8 bytes, ...
  std::vector<Bytes> pages;  // each: page code byte as reported (PS bit included), length L, L bytes
};

enum PageControl { kCurrent = 0, kChangeable = 1, kDefault = 2, kSaved = 3, kPageControls = 4 };

struct CapturedDevice {
  Address address;
  Bytes inquiry;                        // standard inquiry data, as many bytes as it announces (at most 96)
  std::map<std::uint8_t, Bytes> vpd_pages;  // the pages listed in page 0x00, page 0x00 left out
  std::map<std::uint8_t, Sense> refused_vpd_pages;  // listed pages that the drive refused
  // Page 0xC0 (where Seagate drives give their firmware, and which the utility asks them for) is
  // asked even when page 0x00 does not list it: its refusal when it is not listed.
  std::optional<Sense> unlisted_vendor_page_refusal;
  std::array<std::optional<ModeData>, kPageControls> mode;  // by page control
  std::map<int, Sense> refused_page_controls;
  // Check conditions the drive gave its first commands before answering (a drive not yet ready).
  std::vector<Sense> first_refusals;

  std::uint8_t peripheral() const { return inquiry.empty() ? 0x7F : inquiry[0]; }
  bool can_save() const { return mode[kSaved].has_value(); }
  // The product identification, trailing blanks removed.
  std::string vendor() const;
  std::string product() const;
};

// A device that answered no command usefully: the reason, in words.
struct CaptureError {
  Address address;
  std::string message;
};

struct CaptureResult {
  std::vector<CapturedDevice> devices;
  std::vector<CaptureError> errors;
};

// Called after each address: the count done, the count in all, and the device found (or null).
using Progress = std::function<void(std::size_t done, std::size_t total, const Address& address,
                                    const CapturedDevice* device, const CaptureError* error)>;

// Captures the devices at the addresses, in their order; an empty address (selection time-out)
// is passed over, a device that cannot be read is an error and the capture goes on.
CaptureResult capture_devices(drivers::ScsiBus& bus, const std::vector<Address>& addresses,
                              const Progress& progress = nullptr);

// The sense data's own length (8 bytes and the additional length), at most 64.
std::size_t sense_length(const Sense& sense);
// "NOT READY, LOGICAL UNIT IS IN PROCESS OF BECOMING READY (02/04/01)".
std::string sense_text(const Sense& sense);

// "[0:1:3]": adapter, channel and target.
std::string address_text(const Address& address);

// The page of the mode data with this code (PS bit aside), or null.
const Bytes* mode_page(const std::optional<ModeData>& data, std::uint8_t code);

// Takes MODE SENSE(6) parameter data apart; false when it is not well formed.
bool parse_mode_data(const std::uint8_t* data, std::size_t length, ModeData* out);

}  // namespace tarvik::capture
