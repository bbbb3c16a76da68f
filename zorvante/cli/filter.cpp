/*
 * Scales a clip's frames with swscale's filters where the plug-in's own nearest-sample scaling is
 * not wanted. FilterFor settles which filter applies; for point, FilteredDraw::Draw lets the
 * plug-in draw straight into the destination. Otherwise the plug-in draws the frame at its own
 * size into a buffer kept by the Scaler, the pixels and alpha are packed as BGRA, swscale resizes
 * them, and the result is copied into the destination rectangle. The library is loaded at run
 * time, and a failure to load it comes back as the draw's failure.
 */
#include "filter.h"

extern "C" {
#include <libswscale/swscale.h>
#include <libswscale/version_major.h>
}

#include <dlfcn.h>
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "arguments.h"
#include "clip.h"

namespace zorvante::cli {
namespace {

struct FilterInfo {
  Filter filter;
  const char* name;
  int swsFlag;  // 0: the plug-in's own scaling
};

// The one list behind the option's names, its check and the swscale flags. The flag of auto and
// point is never used: FilterFor resolves auto, and Draw hands point to the plug-in.
constexpr std::array<FilterInfo, 8> kFilters = {{
    {Filter::kAuto, "auto", 0},
    {Filter::kPoint, "point", 0},
    {Filter::kBilinear, "bilinear", SWS_BILINEAR},
    {Filter::kBicubic, "bicubic", SWS_BICUBIC},
    {Filter::kArea, "area", SWS_AREA},
    {Filter::kGauss, "gauss", SWS_GAUSS},
    {Filter::kLanczos, "lanczos", SWS_LANCZOS},
    {Filter::kSpline, "spline", SWS_SPLINE},
}};

const FilterInfo& InfoOf(Filter filter) {
  for (const FilterInfo& info : kFilters)
    if (info.filter == filter) return info;
  // A filter without a row is treated as auto.
  return kFilters.front();
}

// Bytes in a packed pixel, before and after scaling.
constexpr int kBgra = 4;

// swscale is mapped at the first filtered draw, not at start: with libavutil and the libraries that
// brings (hardware decoding, X11, about twenty in all) it would cost every command about 2 ms to
// load, and most commands never reduce with a filter. Mapped once a process and never unmapped.
struct Swscale {
  // The types come from swscale's header, but only the pointers are used, so the program does not
  // link to the library.
  decltype(&sws_getContext) getContext = nullptr;
  decltype(&sws_scale) scale = nullptr;
  decltype(&sws_freeContext) freeContext = nullptr;
  std::string failure;  // why it could not be mapped; empty when it was
};

// The static is initialised once, at the first call, so a failure to load is kept too and not
// tried again.
const Swscale& MappedSwscale() {
  static const Swscale swscale = [] {
    Swscale mapped;
    // The major version is that of the headers compiled against, so the functions found match the
    // types declared above.
    const std::string name = fmt::format("libswscale.so.{}", LIBSWSCALE_VERSION_MAJOR);
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a draw; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      // Read once into a variable, since dlerror clears the message it gives and may give null.
      const char* error = dlerror();
      mapped.failure = fmt::format("swscale ({}) cannot be loaded: {}", name, error != nullptr ? error : "not found");
      return mapped;
    }
    mapped.getContext = reinterpret_cast<decltype(&sws_getContext)>(dlsym(library, "sws_getContext"));
    mapped.scale = reinterpret_cast<decltype(&sws_scale)>(dlsym(library, "sws_scale"));
    mapped.freeContext = reinterpret_cast<decltype(&sws_freeContext)>(dlsym(library, "sws_freeContext"));
    if (mapped.getContext == nullptr || mapped.scale == nullptr || mapped.freeContext == nullptr) {
      // Drops whichever pointers were found: callers see either all three functions or a failure.
      mapped = Swscale{};
      mapped.failure = fmt::format("swscale ({}) lacks the scaling functions", name);
    }
    return mapped;
  }();
  return swscale;
}

}  // namespace

const char* FilterName(Filter filter) { return InfoOf(filter).name; }

// The callback writes to filter during parsing, so filter must outlive the app's parse. The check
// turns away unknown names, so a row always matches.
void AddFilterOption(CLI::App& app, Filter& filter) {
  std::vector<std::string> names;
  for (const FilterInfo& info : kFilters) names.emplace_back(info.name);
  app.add_option_function<std::string>(
         "--filter",
         [&filter](const std::string& value) {
           for (const FilterInfo& info : kFilters)
             if (value == info.name) filter = info.filter;
         },
         "How the picture is scaled: auto (area averaging for reductions, else point), point (the plug-in's "
         "nearest sample), bilinear, bicubic, area, gauss, lanczos or spline (swscale's filters)")
      ->type_name("auto|point|bilinear|bicubic|area|gauss|lanczos|spline")
      ->check(OneOf("--filter", names));
}

// Never gives auto. Equal sizes need no filter, even one asked for by name. For auto, one
// shrinking side is enough: 320x200 to 160x400 is averaged by area, to 640x400 it is point.
Filter FilterFor(Filter asked, PictureSize from, PictureSize to) {
  if (from == to || from.width == 0 || from.height == 0) return Filter::kPoint;
  if (asked != Filter::kAuto) return asked;
  return to.width < from.width || to.height < from.height ? Filter::kArea : Filter::kPoint;
}

struct FilteredDraw::Scaler {
  std::optional<std::uint16_t> bufferId;  // the frame at its own size
  PictureSize own;
  PictureSize target;
  Filter filter = Filter::kPoint;
  SwsContext* context = nullptr;
  // Both vectors are members so that their memory is reused from frame to frame.
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> scaled;

  ~Scaler() {
    // Reached only with a context, so destroying an unused Scaler never loads swscale.
    if (context != nullptr) MappedSwscale().freeContext(context);
  }
};

FilteredDraw::FilteredDraw() : scaler_(std::make_unique<Scaler>()) {}
// Defined here because unique_ptr needs the complete Scaler to delete it.
FilteredDraw::~FilteredDraw() = default;

MaybeFailure FilteredDraw::Draw(Clip& clip, int frame, std::uint16_t bufferId, const host::RECT& destRect,
                                Filter filter) {
  const PictureSize own = clip.size();
  // A reversed rectangle counts as empty, not as a huge unsigned size.
  const PictureSize target = {static_cast<std::uint16_t>(std::max(0, destRect.right - destRect.left)),
                              static_cast<std::uint16_t>(std::max(0, destRect.bottom - destRect.top))};
  const Filter chosen = FilterFor(filter, own, target);
  // FilterFor does not look for an empty target, which swscale could not be given.
  if (chosen == Filter::kPoint || target.width == 0 || target.height == 0) return clip.Draw(frame, bufferId, destRect);

  Scaler& s = *scaler_;
  if (!s.bufferId || s.own != own) {
    const auto created = clip.CreateBuffer(own);
    if (!created) return created.failure();
    s.bufferId = *created;
    s.own = own;
  }
  const Swscale& swscale = MappedSwscale();
  if (!swscale.failure.empty()) return Failure{Exit::kHost, swscale.failure};
  // Setting up a context is costly, so it is kept while the target and filter stay the same. After
  // a failure it is null, and the next draw tries again.
  if (s.context == nullptr || s.target != target || s.filter != chosen) {
    if (s.context != nullptr) swscale.freeContext(s.context);
    s.context =
        swscale.getContext(own.width, own.height, AV_PIX_FMT_BGRA, target.width, target.height, AV_PIX_FMT_BGRA,
                           InfoOf(chosen).swsFlag | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (s.context == nullptr)
      return Failure{Exit::kHost, fmt::format("swscale cannot scale {}x{} to {}x{} with the {} filter", own.width,
                                              own.height, target.width, target.height, FilterName(chosen))};
    s.target = target;
    s.filter = chosen;
  }

  const host::RECT whole = MakeRect(0, 0, own.width, own.height);
  clip.ClearBuffer(*s.bufferId);
  if (auto failure = clip.Draw(frame, *s.bufferId, whole)) return failure;

  // The two planes as one packed picture, blue, green, red, alpha, and back.
  const host::ImageBuffer* drawn = clip.Buffer(*s.bufferId);
  // The product is taken in size_t: 40000x20000 pixels need 3,200,000,000 bytes, more than an int
  // holds.
  s.source.resize(std::size_t{own.width} * own.height * kBgra);
  for (int y = 0; y < own.height; ++y) {
    const std::uint8_t* pixel = PixelRow(drawn, y);
    const std::uint8_t* alpha = AlphaRow(drawn, y);
    std::uint8_t* out = s.source.data() + std::size_t{own.width} * kBgra * y;
    // The buffer's colours take 3 bytes a pixel and its alpha lies in a plane of its own, hence
    // the different steps.
    for (int x = 0; x < own.width; ++x, pixel += 3, out += kBgra) {
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      out[3] = alpha[x];
    }
  }
  s.scaled.resize(std::size_t{target.width} * target.height * kBgra);
  const std::uint8_t* const sourcePlanes[] = {s.source.data()};
  const int sourceStrides[] = {own.width * kBgra};
  std::uint8_t* const scaledPlanes[] = {s.scaled.data()};
  const int scaledStrides[] = {target.width * kBgra};
  // sws_scale gives the number of rows written; anything but the full height is a failure.
  if (swscale.scale(s.context, sourcePlanes, sourceStrides, 0, own.height, scaledPlanes, scaledStrides) !=
      target.height)
    return Failure{Exit::kHost, fmt::format("swscale could not scale frame {}", frame)};

  host::ImageBuffer* buffer = clip.Buffer(bufferId);
  // The rectangle may reach beyond the buffer, so only the part inside it is copied.
  const int right = std::min<int>(destRect.right, BufferWidth(buffer));
  const int bottom = std::min<int>(destRect.bottom, BufferHeight(buffer));
  for (int y = std::max<int>(destRect.top, 0); y < bottom; ++y) {
    // Offsets count from the rectangle's corner, not the buffer's: with left at -10, buffer column
    // 0 takes scaled column 10.
    const std::uint8_t* in = s.scaled.data() + (std::size_t(y - destRect.top) * target.width) * kBgra;
    for (int x = std::max<int>(destRect.left, 0); x < right; ++x) {
      const std::uint8_t* p = in + std::size_t(x - destRect.left) * kBgra;
      SetPixel(buffer, x, y, {p[0], p[1], p[2], p[3]});
    }
  }
  return std::nullopt;
}

}  // namespace zorvante::cli
