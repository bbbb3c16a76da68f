// Filtered scaling. The plug-in scales by nearest sample onto whatever rectangle the host asks for;
// for a reduction that aliases (fine detail turns to noise), so the host asks for the picture at its
// own size and reduces it itself with swscale's filters. Enlargements stay the plug-in's own unless
// a filter is asked for.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "options.h"
#include "status.h"

namespace zorvante::cli {

class Clip;

enum class Filter : std::uint8_t { kAuto, kPoint, kBilinear, kBicubic, kArea, kGauss, kLanczos, kSpline };

// Adds --filter to app.
void AddFilterOption(CLI::App& app, Filter& filter);

// The filter a picture of size `from` drawn at `to` gets: kAuto is area averaging for a reduction
// (either side smaller; against an exact box reduction it is the closest of swscale's filters and
// among the fastest) and the plug-in's nearest sample otherwise.
[[nodiscard]] Filter FilterFor(Filter asked, PictureSize from, PictureSize to);
[[nodiscard]] const char* FilterName(Filter filter);

// Draws frames with a filter: the frame at the clip's own size into a buffer of its own, then
// scaled onto the rectangle asked for. One a process (a worker each): it keeps its buffer and
// swscale's context from frame to frame.
class FilteredDraw {
 public:
  FilteredDraw();
  ~FilteredDraw();
  FilteredDraw(const FilteredDraw&) = delete;
  FilteredDraw& operator=(const FilteredDraw&) = delete;

  // XGETVIDEO of frame k onto destRect of the buffer, through the filter (the plug-in's own scaling
  // for kPoint, or when the sizes are the same).
  [[nodiscard]] MaybeFailure Draw(Clip& clip, int frame, std::uint16_t bufferId, const host::RECT& destRect,
                                  Filter filter);

 private:
  struct Scaler;
  std::unique_ptr<Scaler> scaler_;
};

}  // namespace zorvante::cli
