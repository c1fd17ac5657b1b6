/*
 * Builds the shared 88-byte direct-CDB record in place, at the offsets given in its header.
 */
#include "controller/direct_cdb.h"

#include <cstring>

#include "common/bytes.h"
#include "scsi/scsi.h"

namespace tarvik {

void fill_direct_cdb(std::uint8_t* record, std::uint8_t address, std::uint8_t flags,
                     std::uint16_t transfer_length, const std::uint8_t* cdb,
                     std::uint8_t cdb_length) {
  // A 16-byte CDB is cut to its first 12 bytes, and the length byte then says 12 so that it
  // matches what was copied.
  const std::uint8_t length =
      cdb_length > kDirectCdbMaxCdb ? static_cast<std::uint8_t>(kDirectCdbMaxCdb) : cdb_length;
  record[kDirectCdbAddress] = address;
  record[kDirectCdbFlags] = flags;
  put_le16(record + kDirectCdbTransferLength, transfer_length);
  record[kDirectCdbCdbLength] = length;
  record[kDirectCdbSenseLength] = static_cast<std::uint8_t>(kSenseLength);
  std::memcpy(record + kDirectCdbCdb, cdb, length);
}

}  // namespace tarvik
