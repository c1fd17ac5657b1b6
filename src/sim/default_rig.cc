// The rig that tarvik-sim runs without --rig; --print-default-rig writes it out.
#include "sim/rig.h"

namespace tarvik::sim {

// Read as any other rig. Driver 4 gives the single adapter one Gen4Port named \\.\scsi0:, and its
// devices sit on channels 0 and 1 within 16 targets. Each mode page string must hold its code, its
// length L and L bytes. The drive strips a PS bit from the first byte when it loads a page, then
// sorts the pages by code with page 0 last, so their order here doesn't matter. With no
// changeable_pages the typical masks apply, and can_save defaults to true. The device without
// block_descriptor or mode_pages answers MODE SENSE with a bare header and refuses any single
// page.
const char kDefaultRig[] = R"json({
  "comment": "The default rig: one generation-4 KR5200 adapter with two channels.",
  "driver": 4,
  "adapters": [
    {
      "kind": "KR5200",
      "channels": 2,
      "targets": 16,
      "devices": [
        {
          "channel": 0,
          "target": 0,
          "inquiry": {
            "peripheral": 0,
            "vendor": "SEAGATE",
            "product": "SV73A100LC",
            "revision": "0102",
            "vendor_specific": "3KV0421A"
          },
          "vpd_c0": "00 c0 00 20 33 34 38 36 20 20 20 20 20 20 20 20 41 31 52 37 43 32 30 34 20 20 20 20 20 20 20 20 20 20 20 20",
          "block_descriptor": {
            "blocks": 17783112,
            "block_length": 512
          },
          "mode_pages": [
            "81 0a c0 0b ff 00 00 00 05 00 ff ff",
            "82 0e 80 80 00 0a 00 00 00 00 00 00 00 00 00 00",
            "83 16 1a 8c 00 00 00 00 00 40 01 00 02 00 00 01 00 3c 00 1c 40 00 00 00",
            "84 16 00 27 10 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 27 10 00 00",
            "87 0a 00 0b 00 00 00 00 00 00 ff ff",
            "88 12 14 00 ff ff 00 00 ff ff ff ff 80 20 00 00 00 00 00 00",
            "8a 0a 02 00 00 00 00 00 00 00 00 00",
            "9c 0a 10 04 00 00 00 00 00 00 00 01",
            "80 02 00 00"
          ]
        },
        {
          "channel": 0,
          "target": 1,
          "inquiry": {
            "peripheral": 0,
            "vendor": "SEAGATE",
            "product": "SV73A100LC",
            "revision": "0102",
            "vendor_specific": "3KV0538C"
          },
          "vpd_c0": "00 c0 00 20 33 34 38 36 20 20 20 20 20 20 20 20 41 31 52 37 43 32 30 34 20 20 20 20 20 20 20 20 20 20 20 20",
          "block_descriptor": {
            "blocks": 17783112,
            "block_length": 512
          },
          "mode_pages": [
            "81 0a c0 0b ff 00 00 00 05 00 ff ff",
            "82 0e 80 80 00 0a 00 00 00 00 00 00 00 00 00 00",
            "83 16 1a 8c 00 00 00 00 00 40 01 00 02 00 00 01 00 3c 00 1c 40 00 00 00",
            "84 16 00 27 10 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 27 10 00 00",
            "87 0a 00 0b 00 00 00 00 00 00 ff ff",
            "88 12 14 00 ff ff 00 00 ff ff ff ff 80 20 00 00 00 00 00 00",
            "8a 0a 02 00 00 00 00 00 00 00 00 00",
            "9c 0a 10 04 00 00 00 00 00 00 00 01",
            "80 02 00 00"
          ]
        },
        {
          "channel": 0,
          "target": 4,
          "inquiry": {
            "peripheral": 0,
            "vendor": "NORVIK",
            "product": "NV2200FD-S",
            "revision": "N1.4",
            "vendor_specific": "NV7730X2"
          },
          "block_descriptor": {
            "blocks": 4194304,
            "block_length": 512
          },
          "mode_pages": [
            "81 0a c0 08 00 00 00 00 08 00 00 00",
            "82 0e 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
            "88 12 04 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00",
            "8a 0a 02 00 00 00 00 00 00 00 00 00"
          ]
        },
        {
          "channel": 1,
          "target": 0,
          "inquiry": {
            "peripheral": 0,
            "vendor": "ALDERON",
            "product": "AX9000-LP",
            "revision": "2.07"
          },
          "block_descriptor": {
            "blocks": 8388608,
            "block_length": 512
          },
          "mode_pages": [
            "81 0a 80 10 00 00 00 00 10 00 00 00",
            "88 12 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
          ]
        },
        {
          "channel": 1,
          "target": 6,
          "inquiry": {
            "peripheral": 3,
            "vendor": "QUENDAL",
            "product": "SAF-TE BACKPLANE",
            "revision": "1.10"
          }
        }
      ]
    }
  ]
}
)json";

}  // namespace tarvik::sim
