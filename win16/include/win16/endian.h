// Little-endian field types for byte-exact records: alignment 1, any offset.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace win16 {

// Holds an integer as bytes, low byte first, and converts on each read and write, so a record
// built from these has the same layout on every host.
template <class T>
class LittleEndian {
  static_assert(std::is_integral_v<T>);

 public:
  constexpr LittleEndian() = default;
  LittleEndian(T value) { store(value); }  // NOLINT(google-explicit-constructor)

  operator T() const { return load(); }  // NOLINT(google-explicit-constructor)
  LittleEndian& operator=(T value) {
    store(value);
    return *this;
  }
  LittleEndian& operator+=(T delta) {
    // 16-bit operands are added as int, and the cast brings the sum back to T: 65535 plus 1 in an
    // le16 gives 0.
    store(static_cast<T>(load() + delta));
    return *this;
  }
  LittleEndian& operator-=(T delta) {
    store(static_cast<T>(load() - delta));
    return *this;
  }

 private:
  T load() const {
    using U = std::make_unsigned_t<T>;
    U raw;
    std::memcpy(&raw, bytes_, sizeof raw);
    if constexpr (std::endian::native != std::endian::little) {
      U swapped = 0;
      // Reverses the bytes on a host that is not little-endian: raw 0x3412 becomes 0x1234.
      for (std::size_t i = 0; i < sizeof raw; ++i) swapped = static_cast<U>(swapped << 8 | ((raw >> (8 * i)) & 0xFF));
      raw = swapped;
    }
    return static_cast<T>(raw);
  }
  void store(T value) {
    using U = std::make_unsigned_t<T>;
    U raw = static_cast<U>(value);
    // Shifting the value, not copying its memory, makes the order independent of the host: 0x1234
    // is stored as 0x34, 0x12.
    for (std::size_t i = 0; i < sizeof raw; ++i) bytes_[i] = static_cast<unsigned char>(raw >> (8 * i));
  }

  unsigned char bytes_[sizeof(T)] = {};
};

using le16 = LittleEndian<std::uint16_t>;
using le32 = LittleEndian<std::uint32_t>;
using les16 = LittleEndian<std::int16_t>;
using les32 = LittleEndian<std::int32_t>;

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);
static_assert(std::is_trivially_copyable_v<le32>);

}  // namespace win16
