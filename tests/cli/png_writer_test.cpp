// The PNG writer, read back by libpng: every colour type at every kind of level (stored, Up,
// chosen filters), a picture whose data spans several IDAT chunks, extra text chunks, and the ways
// a write ends early.
#include "../../zorvante/cli/png_writer.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using zorvante::cli::PngChunk;
using zorvante::cli::PngColour;
using zorvante::cli::PngOutcome;
using zorvante::cli::PngPicture;
using zorvante::cli::PngTextChunk;
using zorvante::cli::SamplesAPixel;
using zorvante::cli::WritePngFile;

// What ReadBack hands back, for a test to compare with what it gave the writer. The colour type
// starts at -1, which is no PNG colour type, so a field left unset can't pass for grey, whose type
// is 0.
struct Read {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colourType = -1;
  int bitDepth = 0;
  std::vector<std::uint8_t> samples;                       // as stored, no transformation
  std::vector<std::pair<std::string, std::string>> texts;  // tEXt keyword and text
};

// A read position over a file in memory. It borrows the bytes, so they must outlive the read.
// ReadBytes moves the position on, and ReadBack looks at where it ended to tell whether libpng
// used up the whole file.
struct Source {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

// libpng calls this for each piece it wants, and it gives the exact count or fails. png_error
// doesn't return: it jumps to the setjmp in ReadBack, so the copy is never reached with too few
// bytes. The subtraction can't wrap, since the position only moves by counts already checked
// against what is left.
void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->bytes->size() - source->at < count) png_error(png, "cut short");
  std::memcpy(out, source->bytes->data() + source->at, count);
  source->at += count;
}

// libpng with every CRC checked; nothing when it refuses the file.
std::optional<Read> ReadBack(const std::vector<std::uint8_t>& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Source source{&bytes};
  Read read;
  std::vector<png_bytep> rows;
  // setjmp gives 0 on the first pass and non-zero when png_error jumps back here. The source,
  // result and row list are declared above it, so a jump doesn't pass over their destructors; they
  // are released by the return as usual.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &source, ReadBytes);
  // By default libpng only warns about a bad CRC in an ancillary chunk and drops the chunk.
  // Quitting for both kinds makes a wrong CRC on a tEXt or tIME chunk fail the read too.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  read.width = png_get_image_width(png, info);
  read.height = png_get_image_height(png, info);
  read.colourType = png_get_color_type(png, info);
  read.bitDepth = png_get_bit_depth(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  read.samples.resize(rowBytes * read.height);
  // The row pointers lead into the sample buffer, so it must have its full size before this loop
  // and must not be resized after it.
  for (std::uint32_t y = 0; y < read.height; ++y) rows.push_back(read.samples.data() + y * rowBytes);
  png_read_image(png, rows.data());
  // Reads on through the chunks after the image data up to IEND. Without it the position would
  // stop short of the end and the check for leftover bytes below would refuse good files.
  png_read_end(png, info);
  // The text array belongs to the info struct, so the strings are copied out before that struct is
  // destroyed.
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i)
    read.texts.emplace_back(texts[i].key, std::string(texts[i].text, texts[i].text_length));
  png_destroy_read_struct(&png, &info, nullptr);
  if (source.at != bytes.size()) return std::nullopt;  // bytes after IEND
  return read;
}

// Smooth ramps with a band of noise and a flat block: every filter wins somewhere.
std::vector<std::uint8_t> Samples(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t seed) {
  // A fixed seed gives the same picture each time, so a failing case can be repeated.
  std::mt19937 random(seed);
  std::vector<std::uint8_t> samples(std::size_t{width} * height * static_cast<std::size_t>(channels));
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Each channel has its own slope: channel 0 climbs 3 a pixel across and 5 a row down,
        // channel 3 climbs 6 and 2. The mask wraps the ramp at 256, so the samples also jump from
        // high to low.
        std::uint32_t value = (x * (3 + c) + y * (5 - c)) & 0xFF;
        // Rows 3, 10, 17 and so on are noise.
        if (y % 7 == 3) value = random() & 0xFF;
        // The flat block comes last and so covers the noise where they meet. In a 37 by 23 picture
        // it takes columns 0 to 8 of rows 0 to 6, including the start of noisy row 3. The
        // divisions round down, so a picture narrower than 4 or lower than 3 has no block.
        if (x < width / 4 && y < height / 3) value = 0x80;
        samples[(std::size_t{y} * width + x) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(value);
      }
  return samples;
}

// The outcome and the bytes the sink took, kept together so that a test can check the outcome
// before it reads the file.
struct Written {
  PngOutcome outcome;
  std::vector<std::uint8_t> bytes;
};

// Writes a picture to memory without giving the writer an area. The samples must hold height rows
// of width times channels bytes with no padding, since each row is copied from its index times
// that length.
Written Write(std::uint32_t width, std::uint32_t height, PngColour colour, const std::vector<std::uint8_t>& samples,
              int compression, std::span<const PngChunk> chunks = {}) {
  const auto rowBytes = std::size_t{width} * static_cast<std::size_t>(SamplesAPixel(colour));
  PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colour = colour;
  picture.chunks = chunks;
  // Rows come through scratch, as the host's rows do, so that a writer keeping a stale row shows.
  picture.row = [&](std::uint32_t y, std::uint8_t* scratch) {
    std::memcpy(scratch, samples.data() + y * rowBytes, rowBytes);
    return static_cast<const std::uint8_t*>(scratch);
  };
  Written written;
  // The sink appends each piece in the order it comes, so the pieces joined are the file.
  // Returning true lets the write go on; false would end it with kWriteFailed.
  written.outcome = WritePngFile(picture, compression, [&](std::span<const std::uint8_t> bytes) {
    written.bytes.insert(written.bytes.end(), bytes.begin(), bytes.end());
    return true;
  });
  return written;
}

TEST(PngWriterTest, EveryColourAndLevelReadsBackSampleForSample) {
  const std::pair<PngColour, int> colours[] = {{PngColour::kGrey, PNG_COLOR_TYPE_GRAY},
                                               {PngColour::kGreyAlpha, PNG_COLOR_TYPE_GRAY_ALPHA},
                                               {PngColour::kRgb, PNG_COLOR_TYPE_RGB},
                                               {PngColour::kRgba, PNG_COLOR_TYPE_RGB_ALPHA}};
  for (const auto& [colour, type] : colours) {
    for (const int level : {0, 1, 5, 6, 7, 9}) {
      // The small sizes reach the edges of filtering: 1x1 has no neighbour at all, 1x9 has rows
      // with nothing to their left, and 300x2 has a single row with another above it.
      for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{37, 23}, {1, 1}, {1, 9}, {300, 2}}) {
        SCOPED_TRACE(testing::Message() << "colour type " << type << ", level " << level << ", " << width << "x"
                                        << height);
        const auto samples = Samples(width, height, SamplesAPixel(colour), width + static_cast<std::uint32_t>(level));
        const Written written = Write(width, height, colour, samples, level);
        ASSERT_EQ(written.outcome, PngOutcome::kWritten);
        const auto read = ReadBack(written.bytes);
        // An empty result means libpng refused the file or bytes were left over. The assert ends
        // the test here, before the result is dereferenced.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->width, width);
        EXPECT_EQ(read->height, height);
        EXPECT_EQ(read->colourType, type);
        EXPECT_EQ(read->bitDepth, 8);
        EXPECT_EQ(read->samples, samples);
      }
    }
  }
}

// In an area of the caller's, the rows read out of the slots as they stand when asked for (as the
// host's rows are): a slot written over before its row was taken, or a row asked for twice, shows.
TEST(PngWriterTest, PictureFilteredOverItselfGivesTheSameFile) {
  for (const PngColour colour : {PngColour::kRgb, PngColour::kRgba}) {
    for (const int level : {0, 5, 9}) {
      // Heights 1 to 4 cover the pictures where the first and last rows are the same or close
      // together, which is where reusing slots in the wrong order would soonest spoil a row.
      for (const auto& [width, height] :
           {std::pair<std::uint32_t, std::uint32_t>{37, 23}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {300, 6}}) {
        SCOPED_TRACE(testing::Message() << "colour " << static_cast<int>(colour) << ", level " << level << ", " << width
                                        << "x" << height);
        const auto rowBytes = std::size_t{width} * static_cast<std::size_t>(SamplesAPixel(colour));
        const auto samples = Samples(width, height, SamplesAPixel(colour), width * height);
        // One byte more than the row's samples, the length of a filtered row with its filter byte
        // in front.
        const std::size_t slot = rowBytes + 1;
        // The fill value 0xA5 marks bytes nobody has written. For 5x3 in RGB a row is 15 bytes and
        // a slot 16, so the slots take 48 bytes and the area is 51.
        std::vector<std::uint8_t> area(slot * height + 3, 0xA5);  // a little more than needed
        // The rows lie bottom up: with three rows, row 0 is in the last slot and row 2 in the
        // first. Each row starts at its slot's first byte, leaving the spare byte at the end.
        for (std::uint32_t y = 0; y < height; ++y)
          std::memcpy(area.data() + (height - 1 - y) * slot, samples.data() + y * rowBytes, rowBytes);
        std::vector<int> asked(height, 0);
        PngPicture picture;
        picture.width = width;
        picture.height = height;
        picture.colour = colour;
        picture.area = area;
        // Returns a pointer into the area itself and ignores the scratch buffer, so the writer
        // sees whatever the slot holds at that moment. Handing out a saved copy would hide a slot
        // overwritten too early.
        picture.row = [&](std::uint32_t y, std::uint8_t*) {
          ++asked[y];
          return static_cast<const std::uint8_t*>(area.data() + (height - 1 - y) * slot);
        };
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(WritePngFile(picture, level,
                               [&](std::span<const std::uint8_t> piece) {
                                 bytes.insert(bytes.end(), piece.begin(), piece.end());
                                 return true;
                               }),
                  PngOutcome::kWritten);
        EXPECT_EQ(asked, std::vector<int>(height, 1));
        // The same picture written without an area must match byte for byte, so working in place
        // may change neither the filters chosen nor the compressed data.
        EXPECT_EQ(bytes, Write(width, height, colour, samples, level).bytes);
        EXPECT_EQ(area.back(), 0xA5);  // nothing past the slots
      }
    }
  }
}

// The filter byte of each row, from the file's IDAT data inflated.
std::vector<int> RowFilters(const std::vector<std::uint8_t>& file, std::size_t rows, std::size_t rowBytes) {
  std::vector<std::uint8_t> stream;
  // Chunks start after the 8-byte signature. Each has 12 bytes around its data: length, type and
  // CRC, 4 bytes apiece. IHDR holds 13 bytes, so the chunk after it starts at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length =
        std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 | std::size_t{file[at + 2]} << 8 | file[at + 3];
    // The IDAT chunks together carry one zlib stream that may be cut anywhere, so their data is
    // joined before inflating.
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
      stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 12 + length;
  }
  std::vector<std::uint8_t> filtered(rows * (rowBytes + 1));
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  // With no place given for the actual size, libdeflate succeeds only if the output fills the
  // buffer exactly. A stream with too few or too many rows therefore counts as a failure, and the
  // caller gets an empty list.
  const bool inflated = libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), filtered.data(),
                                                   filtered.size(), nullptr) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(inflater);
  std::vector<int> filters;
  for (std::size_t y = 0; inflated && y < rows; ++y) filters.push_back(filtered[y * (rowBytes + 1)]);
  return filters;
}

// The byte at i - back of a row, 0 before its start.
int Back(const std::uint8_t* bytes, std::size_t i, std::size_t back) { return i >= back ? bytes[i - back] : 0; }

// Levels 1 to 9 give each row the filter of None, Sub, Up and Average that leaves the most bytes
// that are zero or the same as the filtered byte a pixel to their left, Up when they tie. Each
// case is a row made below the same row above, wide enough that the counts go past 4080 bytes
// (where 16 counters of a byte each would wrap), in RGB and RGBA.
TEST(PngWriterTest, EachRowTakesTheFilterThatLeavesTheMostRuns) {
  // The values are the filter type bytes of the PNG format, so they compare directly with what
  // RowFilters returns.
  enum : int { kNone = 0, kSub = 1, kUp = 2, kAverage = 3 };
  // Gives 4500 bytes a row in RGB and 6000 in RGBA, both above 16 * 255 = 4080.
  constexpr std::uint32_t kWidth = 1500;
  // Makes byte i of a row from the bytes of it made so far and the row above.
  using Make = int (*)(const std::uint8_t* row, const std::uint8_t* above, std::size_t i, std::size_t bpp);
  const struct {
    const char* what;
    Make make;
    int filter;
  } cases[] = {
      {"the row above again",
       [](const std::uint8_t*, const std::uint8_t* above, std::size_t i, std::size_t) { return int{above[i]}; }, kUp},
      {"one colour across",
       [](const std::uint8_t* row, const std::uint8_t*, std::size_t i, std::size_t bpp) {
         // The first pixel is 7, 47, 87 and, in RGBA, 127, and each later pixel copies the one
         // before. Sub then leaves zeros everywhere after the first pixel.
         return i < bpp ? 7 + 40 * static_cast<int>(i) : row[i - bpp];
       },
       kSub},
      {"every other pixel black",
       [](const std::uint8_t*, const std::uint8_t*, std::size_t i, std::size_t bpp) {
         // Even pixels are 0 and odd ones lie between 1 and 200, so unfiltered about half the
         // bytes are zero. Sub would lose them, as each pixel differs from its neighbour in every
         // byte.
         return (i / bpp) % 2 == 0 ? 0 : 1 + static_cast<int>((i * 7) % 200);
       },
       kNone},
      {"the mean of left and above",
       [](const std::uint8_t* row, const std::uint8_t* above, std::size_t i, std::size_t bpp) {
         // This is the Average filter's own prediction, rounded down and with 0 for a missing left
         // pixel, so that filter leaves nothing but zeros.
         return (Back(row, i, bpp) + above[i]) >> 1;
       },
       kAverage},
      {"no filter leaves a zero or a run",
       [](const std::uint8_t* row, const std::uint8_t* above, std::size_t i, std::size_t bpp) {
         // Finds a byte that scores nothing under any of the four filters. Starting at 1 rules out
         // a zero under None, and differing from left rules out both a zero under Sub and a run
         // under None. The step comparisons rule out a filtered byte equal to the one a pixel
         // back. At most six values are excluded, so the search ends at 7 or below. All counts
         // being nil, the tie must go to Up.
         const int left = Back(row, i, bpp);
         const int leftOfLeft = Back(row, i, 2 * bpp);
         const int up = above[i];
         const int upLeft = Back(above, i, bpp);
         const int mean = (left + up) >> 1;
         const int leftMean = (leftOfLeft + upLeft) >> 1;
         // Filtered bytes are differences modulo 256, so runs have to be compared after the same
         // wrap.
         const auto step = [](int a, int b) { return (a - b) & 0xFF; };
         int value = 1;
         while (value == left || value == up || value == mean ||
                (i >= bpp && (step(value, left) == step(left, leftOfLeft) || step(value, up) == step(left, upLeft) ||
                              step(value, mean) == step(left, leftMean))))
           ++value;
         return value;
       },
       kUp},
  };
  for (const PngColour colour : {PngColour::kRgb, PngColour::kRgba}) {
    const auto bpp = static_cast<std::size_t>(SamplesAPixel(colour));
    const std::size_t rowBytes = kWidth * bpp;
    std::vector<std::uint8_t> above(rowBytes);
    // Values run from 1 to 250, so the row above never holds a zero. The i / 7 term breaks up the
    // regular step: byte 7 is 1 + (259 + 1) % 250 = 11.
    for (std::size_t i = 0; i < rowBytes; ++i) above[i] = static_cast<std::uint8_t>(1 + (i * 37 + i / 7) % 250);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << bpp << " bytes a pixel");
      std::vector<std::uint8_t> samples = above;
      samples.resize(2 * rowBytes);
      // Taken after the resize, which may move the buffer. The row above is read from its own
      // vector, not from this one.
      std::uint8_t* row = samples.data() + rowBytes;
      // Must go left to right, since the makers look at bytes of this row one and two pixels back.
      for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(c.make(row, above.data(), i, bpp));
      for (const int level : {1, 4, 9}) {
        SCOPED_TRACE(level);
        const Written written = Write(kWidth, 2, colour, samples, level);
        ASSERT_EQ(written.outcome, PngOutcome::kWritten);
        const std::vector<int> filters = RowFilters(written.bytes, 2, rowBytes);
        // An empty list, from data that didn't inflate to two full rows, stops here before the
        // second entry is read.
        ASSERT_EQ(filters.size(), 2u);
        // Only the second row is judged; the first is there to be the row above.
        EXPECT_EQ(filters[1], c.filter);
        const auto read = ReadBack(written.bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->samples, samples);
      }
    }
  }
}

TEST(PngWriterTest, DataLargerThanOneIdatChunkReadsBack) {
  // Noise does not compress: about 3.3 MB of data, cut into several IDAT chunks.
  std::mt19937 random(7);
  std::vector<std::uint8_t> samples(std::size_t{1100} * 1000 * 3);
  for (auto& sample : samples) sample = static_cast<std::uint8_t>(random());
  // Level 0 stores the data and level 5 filters and compresses it, so the cutting into chunks is
  // tried on both paths.
  for (const int level : {0, 5}) {
    SCOPED_TRACE(level);
    const Written written = Write(1100, 1000, PngColour::kRgb, samples, level);
    ASSERT_EQ(written.outcome, PngOutcome::kWritten);
    const auto read = ReadBack(written.bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->samples, samples);
  }
}

TEST(PngWriterTest, HigherLevelsMakeSmallerFilesAndZeroStores) {
  // 400 * 300 * 3 = 360000 sample bytes; with one filter byte for each of the 300 rows, the stored
  // file must be longer than 360300.
  const auto samples = Samples(400, 300, 3, 1);
  std::vector<std::size_t> sizes;
  for (const int level : {0, 1, 5, 9}) sizes.push_back(Write(400, 300, PngColour::kRgb, samples, level).bytes.size());
  EXPECT_GT(sizes[0], samples.size() + 300);  // every byte and filter byte, stored
  EXPECT_LT(sizes[1], sizes[0] / 2);
  // Equal sizes are allowed between the higher levels, as more effort need not find anything
  // shorter.
  EXPECT_LE(sizes[2], sizes[1]);
  EXPECT_LE(sizes[3], sizes[2]);
}

TEST(PngWriterTest, ExtraChunksComeBetweenHeaderAndData) {
  const auto title = PngTextChunk("Title", "shot 7, frame 12");
  const auto software = PngTextChunk("Software", "");
  // Both results are optional, so they are checked before being dereferenced into the chunk list.
  ASSERT_TRUE(title && software);
  // A tIME chunk has seven data bytes: the year in two, high byte first, then month, day, hour,
  // minute and second.
  const PngChunk time{{'t', 'I', 'M', 'E'}, {0x07, 0xEA, 12, 26, 4, 30, 0}};
  const std::vector<PngChunk> chunks = {*title, *software, time};
  const auto samples = Samples(5, 4, 3, 2);
  const Written written = Write(5, 4, PngColour::kRgb, samples, 5, chunks);
  ASSERT_EQ(written.outcome, PngOutcome::kWritten);
  const auto read = ReadBack(written.bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->samples, samples);
  // The texts come back in the order given, and the empty one is kept as a chunk with a keyword
  // and no text.
  EXPECT_EQ(read->texts,
            (std::vector<std::pair<std::string, std::string>>{{"Title", "shot 7, frame 12"}, {"Software", ""}}));
  const std::string bytes(written.bytes.begin(), written.bytes.end());
  // A search that finds nothing gives the largest position, so this line alone would pass with no
  // tEXt chunk; the comparison of texts above rules that out. On the next line a missing tIME
  // fails by itself.
  EXPECT_LT(bytes.find("IHDR"), bytes.find("tEXt"));
  EXPECT_LT(bytes.find("tIME"), bytes.find("IDAT"));
}

TEST(PngWriterTest, TextChunkKeywordsOutsideTheRulesAreRefused) {
  const struct {
    // A keyword is 1 to 79 Latin-1 bytes, with no control characters and no leading, trailing or
    // doubled spaces. The cases stand on both sides of the limit: 79 letters pass and 80 don't.
    std::string keyword;
    // Line breaks are fine here but a zero byte is not, as a zero is what parts keyword from text
    // in the chunk. That case gives its length of 11, or the string would end at the zero.
    std::string text;
    bool made;
  } cases[] = {
      {"Comment", "any text, even\nlines", true},
      {std::string(79, 'k'), "", true},
      {"Caf\xE9", "Latin-1 keyword", true},
      {"", "no keyword", false},
      {std::string(80, 'k'), "", false},
      {" Lead", "", false},
      {"Trail ", "", false},
      {"Two  spaces", "", false},
      {"Tab\there", "", false},
      {"Comment", std::string("zero\0inside", 11), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(PngTextChunk(c.keyword, c.text).has_value(), c.made);
  }
}

TEST(PngWriterTest, StopWriteFailureAndEmptyPictureEndTheWrite) {
  const auto samples = Samples(8, 8, 3, 3);
  PngPicture picture;
  picture.width = 8;
  picture.height = 8;
  // A row is 8 pixels of 3 samples, 24 bytes. The pointer leads straight into the samples, so the
  // scratch buffer isn't needed.
  picture.row = [&](std::uint32_t y, std::uint8_t*) { return samples.data() + y * 24; };
  std::size_t written = 0;
  const auto count = [&](std::span<const std::uint8_t> bytes) {
    written += bytes.size();
    return true;
  };
  // The stop callback says no three times and yes from the fourth call on. The writer must
  // therefore ask at least four times for this picture, and must have sent nothing to the sink by
  // then.
  int asked = 0;
  EXPECT_EQ(WritePngFile(picture, 5, count, [&] { return ++asked > 3; }), PngOutcome::kStopped);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(WritePngFile(picture, 5, [](std::span<const std::uint8_t>) { return false; }), PngOutcome::kWriteFailed);
  // A picture with no rows is turned down with the same outcome as one that is too large. The
  // count is still 0 afterwards because the failing sink above never added to it.
  picture.height = 0;
  EXPECT_EQ(WritePngFile(picture, 5, count), PngOutcome::kTooLarge);
  EXPECT_EQ(written, 0u);
}

}  // namespace
