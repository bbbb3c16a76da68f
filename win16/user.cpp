#include "win16/win16.h"

namespace win16 {

void SetRect(RECT* rect, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) noexcept {
  if (rect == nullptr) return;
  rect->left = left;
  rect->top = top;
  rect->right = right;
  rect->bottom = bottom;
}

// Coordinates are 16-bit and wrap, as the 16-bit additions of the platform do.
void OffsetRect(RECT* rect, std::int16_t dx, std::int16_t dy) noexcept {
  if (rect == nullptr) return;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
}

}  // namespace win16
