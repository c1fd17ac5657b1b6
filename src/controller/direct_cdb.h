// The 88-byte direct-CDB record that both driver generations carry: at offset 60 of a
// generation-4 miniport request, at offset 20 of a generation-5 pass-through record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik {

constexpr std::size_t kDirectCdbSize = 88;
constexpr std::size_t kDirectCdbAddress = 0;
constexpr std::size_t kDirectCdbFlags = 1;
constexpr std::size_t kDirectCdbTransferLength = 2;  // 16 bits, little-endian
constexpr std::size_t kDirectCdbCdbLength = 8;
constexpr std::size_t kDirectCdbSenseLength = 9;
constexpr std::size_t kDirectCdbCdb = 10;
constexpr std::size_t kDirectCdbMaxCdb = 12;
constexpr std::size_t kDirectCdbSense = 22;

// Fills a zeroed record. A CDB longer than the 12-byte field is cut to 12 bytes.
void fill_direct_cdb(std::uint8_t* record, std::uint8_t address, std::uint8_t flags,
                     std::uint16_t transfer_length, const std::uint8_t* cdb,
                     std::uint8_t cdb_length);

}  // namespace tarvik
