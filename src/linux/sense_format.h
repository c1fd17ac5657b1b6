// Sense data handed to the driver models in fixed format.
//
// The adapters' driver passes up request sense data in fixed format (response code 0x70 or 0x71),
// and that is the format the utility reads: the sense key in byte 2, ASC and ASCQ in bytes 12 and
// 13, the sense-key-specific bytes in 15 to 17. A drive whose control mode page has D_SENSE set
// answers in descriptor format (0x72, 0x73) instead; the Linux bus turns that into fixed format
// before the sense data leave it, keeping the key, ASC, ASCQ, the information field (when it fits
// in 32 bits), the command-specific information and the sense-key-specific bytes.
#ifndef TARVIK_LINUX_SENSE_FORMAT_H_
#define TARVIK_LINUX_SENSE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace tarvik::linux_scsi {

// Rewrites SENSE (LENGTH valid bytes of a buffer of CAPACITY bytes, CAPACITY at least 18) in
// fixed format when it holds descriptor-format sense data, zeroing the rest of the buffer, and
// returns the number of valid bytes; fixed-format or unknown sense data are left as they are.
std::size_t to_fixed_format(std::uint8_t* sense, std::size_t length, std::size_t capacity);

}  // namespace tarvik::linux_scsi

#endif  // TARVIK_LINUX_SENSE_FORMAT_H_
