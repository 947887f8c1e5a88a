// Rules of the SQLite 3 b-tree format that both the readers of damaged files
// and the writer of the repaired one follow.
#pragma once

#include <cstdint>

namespace veltrane {

// Bytes of a payload of length payloadLength stored on the page itself (a
// table-leaf payload, or with index set an index payload); the rest lies on
// overflow pages of usableSize - 4 bytes each. U is the usable page size:
// X = U - 35 for a table leaf, ((U - 12) * 64 / 255) - 23 for an index cell;
// a payload of at most X bytes is wholly local. Otherwise
// M = ((U - 12) * 32 / 255) - 23, K = M + ((P - M) % (U - 4)), and the local
// part is K when K <= X, else M.
inline uint64_t LocalPayloadSize(uint64_t payloadLength, uint32_t usableSize, bool index = false) {
  const uint64_t u = usableSize;
  const uint64_t x = index ? ((u - 12) * 64 / 255) - 23 : u - 35;
  if (payloadLength <= x) return payloadLength;
  const uint64_t m = ((u - 12) * 32 / 255) - 23;
  const uint64_t k = m + ((payloadLength - m) % (u - 4));
  return k <= x ? k : m;
}

// Bytes that a value of serial type serialType occupies in a record body
// (10 and 11 are reserved and take none).
inline uint64_t SerialTypeSize(uint64_t serialType) {
  static constexpr uint8_t kSizes[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  return serialType < 12 ? kSizes[serialType] : (serialType - 12) / 2;
}

}  // namespace veltrane
