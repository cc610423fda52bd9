#pragma once
// The five SC-55 v1.21 ROM images, recognised by their SHA-256 digest alone and filed into fixed slots.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

enum Sc55RomSlot : uint32_t {
    kSc55TableRom = 0,    // 32 KiB
    kSc55ControlRom = 1,  // 256 KiB
    kSc55WaveRomA = 2,    // 1 MiB each, as dumped (scrambled)
    kSc55WaveRomB = 3,
    kSc55WaveRomC = 4,
};

inline constexpr size_t kSc55RomSlots = 5;
inline constexpr size_t kSc55TableRomSize = 32768;
inline constexpr size_t kSc55ControlRomSize = 262144;
inline constexpr size_t kSc55WaveRomSize = 1048576;
inline constexpr size_t kSc55LargestRom = kSc55WaveRomSize;

inline constexpr const char* kSc55RomsNotFoundMessage = "SC-55 v1.21 ROMs not found (5 files, recognized by content)";

// Owns one image per slot (empty = missing). Move-only: a move leaves the source's slots empty.
struct Sc55RomSet {
    std::array<std::vector<uint8_t>, kSc55RomSlots> slots;

    Sc55RomSet() = default;
    Sc55RomSet(const Sc55RomSet&) = delete;
    Sc55RomSet& operator=(const Sc55RomSet&) = delete;
    Sc55RomSet(Sc55RomSet&& other) noexcept;
    Sc55RomSet& operator=(Sc55RomSet&& other) noexcept;
    ~Sc55RomSet() = default;
};

struct Sc55KnownImage {
    std::array<uint8_t, 32> digest;  // all zero = not known yet: such an entry matches nothing
    uint32_t slot;
};
using Sc55KnownImageTable = std::array<Sc55KnownImage, kSc55RomSlots>;

// The digests of the v1.21 dumps as files, in slot order. Defined in sc55_known_images.cpp, the one place
// that holds the module's digests.
extern const Sc55KnownImageTable sc55_known_images;

// Test seam: recognition consults `table` instead of sc55_known_images; nullptr restores the built-in table.
void sc55_override_known_images(const Sc55KnownImageTable* table);

// Offers one file image; on recognition the image is moved into its slot (replacing what the slot held) and
// `image` is left empty. An empty, oversized or unknown image is left to the caller.
bool sc55_rom_set_add(Sc55RomSet& set, std::vector<uint8_t>& image);

// Whether `image` has the digest of known-image entry `entry` (an all-zero entry matches nothing).
bool sc55_matches_known_image(std::span<const uint8_t> image, uint32_t entry);

// Whether the two images are the known table ROM and control ROM (by size, then digest).
bool sc55_verify_rom_pair(std::span<const uint8_t> table_rom, std::span<const uint8_t> control_rom);
