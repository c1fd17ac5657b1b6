// The names of the common mode pages and of their fields, read from the field table
// (field_table.h): so that a plan can say "read retry count" rather than "byte 3", --show can list
// a page field by field and --set can find a field by its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/field_table.h"

namespace tarvik::capture {

using Field = FieldEntry;

// "0x08": a page code or a byte of bits in hexadecimal.
std::string hex_byte_text(std::uint8_t code);

// "caching" for page 0x08; empty for a page the table does not know.
std::string page_name(std::uint8_t code);

// The fields of the page that the changed bits of byte `byte` (counted from the page code) belong
// to, e.g. "WCE, RCD" or "interval timer"; empty when the table does not know them.
std::string field_names(std::uint8_t code, std::size_t byte, std::uint8_t changed_bits);

// The fields of a page, in the table's order.
std::vector<const Field*> page_fields(std::uint8_t code);

// The field's bits within byte `byte` of the page (0 outside the field).
std::uint8_t field_bits_at(const Field& field, std::size_t byte);
// How many bits wide the field is.
unsigned field_width(const Field& field);
// Whether a page of `size` bytes (page code and length included) holds the whole field.
bool field_fits(const Field& field, std::size_t size);
// The field's value in a page that holds it (see field_fits), shifted down to bit 0.
std::uint32_t field_value(const std::uint8_t* page, const Field& field);
// Writes the value (which fits in the field) into a page that holds the field, no other bit touched.
void put_field_value(std::uint8_t* page, const Field& field, std::uint32_t value);

// "caching.WCE": the name that tells the field apart from every other.
std::string qualified_name(const Field& field);

// The field named `name`: "WCE", "caching.WCE", "0x08.WCE", "interval_timer" (case, blanks,
// hyphens and underscores aside). Null with the reason when no field or more than one has the
// name: the qualified names to choose from, or the nearest names of the table.
const Field* find_field(const std::string& name, std::string* error);

}  // namespace tarvik::capture
