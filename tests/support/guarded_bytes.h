// A buffer with guard bytes on both sides, for checking after a call that nothing was written
// outside it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kerva_test {

class GuardedBytes {
 public:
  // size bytes holding fill, with guardBytes of guard on each side.
  GuardedBytes(std::size_t size, std::size_t guardBytes, std::uint8_t guard, std::uint8_t fill)
      : size_(size), guardBytes_(guardBytes), guard_(guard), storage_(2 * guardBytes + size, guard) {
    std::fill_n(storage_.begin() + static_cast<std::ptrdiff_t>(guardBytes_), size_, fill);
  }
  GuardedBytes(std::size_t size, std::size_t guardBytes, std::uint8_t guard)
      : GuardedBytes(size, guardBytes, guard, guard) {}

  std::uint8_t* data() { return storage_.data() + guardBytes_; }
  const std::uint8_t* data() const { return storage_.data() + guardBytes_; }
  std::size_t size() const { return size_; }
  std::vector<std::uint8_t> Bytes() const { return {data(), data() + size_}; }

  ::testing::AssertionResult GuardsIntact() const {
    for (std::size_t i = 0; i < guardBytes_; ++i) {
      if (storage_[i] != guard_)
        return ::testing::AssertionFailure() << "guard byte " << guardBytes_ - i << " before the buffer was written";
      if (storage_[guardBytes_ + size_ + i] != guard_)
        return ::testing::AssertionFailure() << "guard byte " << i + 1 << " past the end was written";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::size_t size_;
  std::size_t guardBytes_;
  std::uint8_t guard_;
  std::vector<std::uint8_t> storage_;
};

}  // namespace kerva_test
