// The boot image the executable carries: the bytes that the boot image tool
// (boot/make_image.cpp) wrote at build time, in read-only static storage
// for the whole run (library/boot_image.cpp includes the file as it is).
// The tool itself is built without one: it defines these as empty.
//
// Layout: the base image (a boot image in the serialization format: the
// assignments and the base group's literals), then the later groups, each
// as its group number (one byte), its image's length (four bytes,
// little-endian) and its own boot image, then a trailer: the base image's
// length (four bytes, little-endian) and GROUPS_MAGIC. A later group is
// decoded straight from these bytes when it is first needed, so its image
// never takes room in the series heap. Bytes without the trailer are a
// base image alone (tests make such).
#pragma once

#include <cstdint>
#include <cstring>

namespace kiv::library {

extern const uint8_t* const BOOT_IMAGE;
extern const uint32_t BOOT_IMAGE_SIZE;

constexpr char GROUPS_MAGIC[8] = {'K', 'I', 'V', 'G', 'R', 'O', 'U', 'P'};
constexpr uint32_t GROUP_RECORD_HEADER = 5;  // group number, length
constexpr uint32_t GROUPS_TRAILER = 4 + sizeof GROUPS_MAGIC;

inline uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The base image's length: all of the bytes unless the trailer ends them.
inline uint32_t base_image_size(const uint8_t* image, uint32_t size) {
    if (size < GROUPS_TRAILER || std::memcmp(image + size - sizeof GROUPS_MAGIC, GROUPS_MAGIC, sizeof GROUPS_MAGIC) != 0)
        return size;
    const uint32_t base = read_le32(image + size - GROUPS_TRAILER);
    return base <= size - GROUPS_TRAILER ? base : size;
}

// The image of group number `group` inside the bytes (its length in
// *length), or null when they hold none (or its record is malformed).
inline const uint8_t* group_image(const uint8_t* image, uint32_t size, uint8_t group, uint32_t* length) {
    const uint32_t base = base_image_size(image, size);
    if (base == size) return nullptr;
    const uint32_t end = size - GROUPS_TRAILER;
    for (uint32_t at = base; end - at >= GROUP_RECORD_HEADER;) {
        const uint32_t n = read_le32(image + at + 1);
        if (n > end - at - GROUP_RECORD_HEADER) return nullptr;
        if (image[at] == group) {
            *length = n;
            return image + at + GROUP_RECORD_HEADER;
        }
        at += GROUP_RECORD_HEADER + n;
    }
    return nullptr;
}

}  // namespace kiv::library
