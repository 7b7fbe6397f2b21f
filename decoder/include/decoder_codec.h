// A notification's payload, both ways: the player packs its bytes into the posted
// message's wparam (bytes 4-11 of the record, little-endian); decoder_params_to_message
// unpacks them into a decoder_record, and a listener reads its fields from there.
#pragma once

#include <cstdint>

#include "decoder.h"

inline uint64_t decoder_pack_payload(const uint8_t* bytes, int count) {
    uint64_t wparam = 0;
    for (int i = 0; i < count && i < 8; ++i) wparam |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return wparam;
}

inline void decoder_unpack_payload(uint64_t wparam, decoder_record* record) {
    for (int i = 0; i < 16; ++i) record->payload[i] = static_cast<uint8_t>(i < 8 ? wparam >> (8 * i) : 0);
}

// `offset` counts payload bytes: 0 is the record's byte 4.
inline uint16_t decoder_payload_uint16(const decoder_record& record, int offset) {
    return static_cast<uint16_t>(record.payload[offset] | record.payload[offset + 1] << 8);
}

inline int32_t decoder_payload_int32(const decoder_record& record, int offset = 0) {
    return static_cast<int32_t>(static_cast<uint32_t>(decoder_payload_uint16(record, offset)) |
                                static_cast<uint32_t>(decoder_payload_uint16(record, offset + 2)) << 16);
}

// A position's or time code's count of stop, seek and open commands (bytes 8-9).
inline uint16_t decoder_place_commands(const decoder_record& record) { return decoder_payload_uint16(record, 4); }
