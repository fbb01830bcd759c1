// The case-folded hash of tarnel_ustring::hash_nocase, over bare UTF-16
// units, so that tables built at compile time (the built-in key table) hold
// the very hashes the strings give at run time.
// Not installed; not part of the library's boundary.
#ifndef COMMON_UTILS_USTRING_HASH_INTERNAL_H_
#define COMMON_UTILS_USTRING_HASH_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/utils/casefold_table_internal.h"

namespace tarnel::utils::internal {

// Returns the word of four ASCII units, each 16 bits, folded.
constexpr std::uint64_t FoldedAsciiWord(std::uint64_t word) {
  // Lanes from 'A' to 'Z' get 0x20 added: lane + 0x3F reaches 0x80 from
  // 'A' on, lane + 0x25 from '[' on.
  const std::uint64_t from_a = word + 0x003F003F003F003Full;
  const std::uint64_t past_z = word + 0x0025002500250025ull;
  return word | (((from_a & ~past_z) & 0x0080008000800080ull) >> 2);
}

// Returns `take` (1 to 4) units from `p`, folded, packed into one word (ASCII
// without the table).
constexpr std::uint64_t FoldedWord(const char16_t* p, std::size_t take) {
  std::uint64_t word = 0;
  if (take == 4 && !std::is_constant_evaluated()) {
    std::memcpy(&word, p, sizeof word);
  } else {
    for (std::size_t i = 0; i < take; ++i) word |= static_cast<std::uint64_t>(p[i]) << (16 * i);
  }
  if ((word & 0xFF80FF80FF80FF80ull) == 0) return FoldedAsciiWord(word);
  // Beyond ASCII every unit goes through the table, without a branch on its
  // kind: words that mix scripts would mispredict it.
  word = 0;
  for (std::size_t i = 0; i < take; ++i) {
    const auto& block = casefold::kBlocks[casefold::kStage1[p[i] >> 8]];
    word |= static_cast<std::uint64_t>(static_cast<char16_t>(p[i] + block[p[i] & 0xFF]))
            << (16 * i);
  }
  return word;
}

inline constexpr std::uint64_t kHashMul = 0x9E3779B97F4A7C15ull;

constexpr std::uint64_t MixWord(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * kHashMul;
  return hash ^ (hash >> 29);
}

// The same for `take` bytes of ASCII text, each byte taken as the unit it
// is in UTF-16. REQUIRES: no byte above 0x7F.
inline std::uint64_t FoldedWord(const char* p, std::size_t take) {
  std::uint64_t word = 0;
  if (take == 4) {
    std::uint32_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    word = (bytes & 0xFFull) | (bytes & 0xFF00ull) << 8 | (bytes & 0xFF0000ull) << 16 |
           (bytes & 0xFF000000ull) << 24;
  } else {
    for (std::size_t i = 0; i < take; ++i) {
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (16 * i);
    }
  }
  return FoldedAsciiWord(word);
}

// The hash of `size` units at `units`: alike for texts that compare_nocase
// finds equal. Over bytes (char), the hash of the ASCII text they spell, as
// its UTF-16 units give it.
template <typename Unit>
constexpr std::uint64_t HashNocase(const Unit* units, std::size_t size) {
  // Folds four units into one word at a time and mixes the words into two
  // hashes in turn, which the processor computes side by side; the length
  // goes in last, so that a zero unit at the end still changes the hash.
  std::uint64_t even = 0;
  std::uint64_t odd = 0x2545F4914F6CDD1Dull;
  const Unit* p = units;
  std::size_t left = size;
  for (; left >= 8; p += 8, left -= 8) {
    even = MixWord(even, FoldedWord(p, 4));
    odd = MixWord(odd, FoldedWord(p + 4, 4));
  }
  if (left >= 4) {
    even = MixWord(even, FoldedWord(p, 4));
    p += 4;
    left -= 4;
  }
  if (left > 0) {
    // The last four units, overlapping what came before, rather than a
    // partial word built unit by unit.
    odd = size >= 4 ? MixWord(odd, FoldedWord(units + size - 4, 4))
                    : MixWord(odd, FoldedWord(p, left));
  }
  std::uint64_t hash = (even ^ (odd * 0xC2B2AE3D27D4EB4Full) ^ size) * kHashMul;
  return hash ^ (hash >> 32);
}

}  // namespace tarnel::utils::internal

#endif  // COMMON_UTILS_USTRING_HASH_INTERNAL_H_
