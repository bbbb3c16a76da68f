// The host's one reader of bytes held in memory (file headers, resources): a read that does not fit
// gives nothing and leaves the position where it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "win16/endian.h"

namespace zorvante {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  std::size_t left() const { return bytes_.size() - position_; }

  // A record of alignment-1 fields, as its bytes stand.
  template <class T>
  std::optional<T> Take() {
    static_assert(std::is_trivially_copyable_v<T>);
    if (left() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return value;
  }
  std::optional<std::uint16_t> Le16() {
    const auto value = Take<win16::le16>();
    return value ? std::optional<std::uint16_t>(*value) : std::nullopt;
  }
  std::optional<std::uint32_t> Le32() {
    const auto value = Take<win16::le32>();
    return value ? std::optional<std::uint32_t>(*value) : std::nullopt;
  }
  // count bytes, or as many as are left.
  std::span<const std::uint8_t> TakeUpTo(std::size_t count) {
    const auto piece = bytes_.subspan(position_, std::min(count, left()));
    position_ += piece.size();
    return piece;
  }
  // The text before the next NUL, which is passed over; nothing when no NUL is left.
  std::optional<std::string_view> Text() {
    const auto rest = bytes_.subspan(position_);
    const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (nul == rest.end()) return std::nullopt;
    const auto length = static_cast<std::size_t>(nul - rest.begin());
    position_ += length + 1;
    return std::string_view(reinterpret_cast<const char*>(rest.data()), length);
  }
  bool RestIsZero() const {
    const auto rest = bytes_.subspan(position_);
    return std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace zorvante
