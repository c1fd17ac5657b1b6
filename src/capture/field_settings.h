// Desired state by field name: MDF files that set named fields (--set WCE=0) on every disk model,
// each built from what the model's drives report with nothing but the fields changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/page_fields.h"

namespace tarvik::capture {

struct FieldSetting {
  const Field* field = nullptr;
  std::uint32_t value = 0;
  std::string text;  // as given: "WCE=0"
};

// Reads "FIELD=VALUE" (the value in decimal, or hexadecimal after 0x); false with the reason when
// the field is not known or the value is not a number that fits in it.
bool parse_setting(const std::string& argument, FieldSetting* setting, std::string* error);

struct SetFile {
  std::string name;              // "SV73A100.mdf"
  std::string text;              // the page records
  std::vector<Address> drives;   // the disks of the model
  std::vector<std::uint8_t> pages;  // the page codes written
};

struct SetResult {
  std::vector<SetFile> files;       // one a disk model; none when there are refusals
  std::vector<std::string> refusals;  // every reason not to write, field, model and drives named
  std::vector<std::string> notes;     // worth knowing, no reason to stop
};

// The MDF files setting the fields on each disk model (peripheral device type 0) of the captured
// devices. Each page that holds a field set is written from the current values of the model's
// drives, page-save bit cleared, with the fields set changed and every other byte as reported.
// Refused: the same field set twice, a model without the page, a field whose bits a drive of the
// model cannot change (or a drive that does not say), drives of a model whose pages differ
// outside the fields set, a file name that cannot be a file.
SetResult set_fields(const std::vector<CapturedDevice>& devices, const std::vector<FieldSetting>& settings);

}  // namespace tarvik::capture
