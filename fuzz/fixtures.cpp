#include "fixtures.h"

#include <cstdio>

#include "tgawriter/tga_writer.h"

namespace kerva_fuzz {
namespace {

using tgawriter::Options;
using tgawriter::Packets;
using tgawriter::Picture;

struct Format {
  const char* name;
  std::uint8_t imageType;
  std::uint8_t pixelDepth;
  std::uint8_t mapEntrySize;  // 0: no colour map
};

// Every accepted image type at the depths a converter shows, the map entry sizes of colour-mapped
// files, and depths that draw nothing or take more than one byte per index.
constexpr Format kFormats[] = {
    {"map8e24", 1, 8, 24},  {"map8e15", 1, 8, 15},  {"map8e16", 1, 8, 16},  {"map8e32", 1, 8, 32},
    {"map8e8", 1, 8, 8},    {"map16", 1, 16, 24},   {"true15", 2, 15, 0},   {"true16", 2, 16, 0},
    {"true24", 2, 24, 0},   {"true32", 2, 32, 0},   {"true8", 2, 8, 0},     {"grey8", 3, 8, 0},
    {"grey16", 3, 16, 0},   {"rmap8", 9, 8, 24},    {"rmap8e16", 9, 8, 16}, {"rmap16", 9, 16, 32},
    {"rtrue15", 10, 15, 0}, {"rtrue16", 10, 16, 0}, {"rtrue24", 10, 24, 0}, {"rtrue32", 10, 32, 0},
    {"rtrue12", 10, 12, 0}, {"rgrey8", 11, 8, 0},   {"rgrey16", 11, 16, 0},
};

struct Size {
  std::uint16_t width;
  std::uint16_t height;
};
// Inside one band, one band and a bit (the last band partial), a single pixel.
constexpr Size kSizes[] = {{5, 3}, {19, 17}, {1, 1}};

struct PacketOption {
  const char* name;
  Packets packets;
  bool acrossRows;
};
// Bit 0: right to left, bit 1: top first.
constexpr const char* kOrderNames[] = {"bl", "br", "tl", "tr"};

constexpr PacketOption kPacketOptions[] = {
    {"mixed", Packets::kMixed, false},
    {"raw", Packets::kRawOnly, false},
    {"run", Packets::kRunOnly, false},
    {"across", Packets::kMixed, true},
};

std::uint32_t ValueAt(const Format& format, int x, int y) {
  const auto v = static_cast<std::uint32_t>(x * 37 + y * 11 + (x / 3) * 5);
  // Runs of equal pixels every few columns, so run packets appear.
  const std::uint32_t value = (x % 4 == 3) ? static_cast<std::uint32_t>(y * 11) : v;
  switch (format.pixelDepth) {
    case 8:
      return value & 0xFF;
    case 15:
    case 16:
      return format.imageType == 1 || format.imageType == 9 ? (value & 0xFF) : (value * 0x0421u) & 0xFFFF;
    case 24:
      return (value * 0x010203u) & 0xFFFFFF;
    case 32:
      return (value * 0x01030507u);
    default:
      return value & ((1u << format.pixelDepth) - 1);
  }
}

// Shorter than the 256 entries an index byte can reach: indexes past it select entries the map
// did not fill.
constexpr std::size_t kMapEntries = 40;

std::vector<std::uint32_t> ColourMap(std::uint8_t entrySize) {
  std::vector<std::uint32_t> map(kMapEntries);
  for (std::uint32_t i = 0; i < map.size(); ++i) {
    const std::uint32_t bgr = (i * 0x030507u) & 0xFFFFFF;
    map[i] = entrySize == 32 ? (bgr | (i ^ 0xFF) << 24) : entrySize > 16 ? bgr : (i * 0x0421u) & 0x7FFF;
  }
  return map;
}

std::string Name(const Format& format, Size size, const char* order, const char* packets, const char* extra) {
  char name[96];
  std::snprintf(name, sizeof name, "%s-%ux%u-%s%s%s%s.tga", format.name, unsigned{size.width}, unsigned{size.height},
                order, *packets ? "-" : "", packets, extra);
  return name;
}

}  // namespace

std::vector<Fixture> FixtureSet() {
  std::vector<Fixture> set;
  for (const Format& format : kFormats) {
    const bool runLength = tga::IsRunLengthType(format.imageType);
    for (const Size size : kSizes) {
      Picture picture{size.width, size.height, {}};
      picture.pixels.resize(std::size_t{size.width} * size.height);
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) picture.at(x, y) = ValueAt(format, x, y);
      for (int order = 0; order < 4; ++order) {
        for (const PacketOption& packets : kPacketOptions) {
          if (!runLength && &packets != &kPacketOptions[0]) break;
          Options options;
          options.imageType = format.imageType;
          options.pixelDepth = format.pixelDepth;
          options.rightToLeft = (order & 1) != 0;
          options.topFirst = (order & 2) != 0;
          options.alphaBits = format.pixelDepth == 32 ? 8 : 0;
          if (format.mapEntrySize != 0) {
            options.mapEntrySize = format.mapEntrySize;
            options.colourMap = ColourMap(format.mapEntrySize);
            options.mapFirst = order == 1 ? 10 : 0;
          }
          options.packets = packets.packets;
          options.packetsAcrossRows = packets.acrossRows;
          const char* packetName = runLength ? packets.name : "";
          tgawriter::Layout layout;
          std::vector<std::uint8_t> bytes = tgawriter::EncodeTga(picture, options, &layout);
          set.push_back({Name(format, size, kOrderNames[order], packetName, ""), bytes});
          // Cut inside the pixel data, and inside the colour map when there is one.
          if (size.width > 1 && order == 0) {
            const std::size_t middle = layout.dataOffset + (layout.dataEnd - layout.dataOffset) / 2;
            set.push_back(
                {Name(format, size, kOrderNames[order], packetName, "-cut"), tgawriter::CutShort(bytes, middle)});
            if (layout.dataOffset > layout.mapOffset + 1)
              set.push_back({Name(format, size, kOrderNames[order], packetName, "-cutmap"),
                             tgawriter::CutShort(bytes, (layout.mapOffset + layout.dataOffset) / 2)});
          }
        }
      }
    }
  }

  // Image ID, footer and extension area; the header alone; a picture without rows or columns.
  Picture small = Picture::Filled(4, 2, tgawriter::Bgra(1, 2, 3));
  Options withId;
  withId.imageId = {'k', 'e', 'r', 'v', 'a'};
  withId.footer = true;
  withId.extension = tgawriter::Extension{};
  withId.extension->software = "kerva";
  set.push_back({"true24-4x2-id-ext.tga", tgawriter::EncodeTga(small, withId)});
  Options longId;
  longId.imageId.assign(255, 0x49);
  longId.imageType = 10;
  set.push_back({"rtrue24-4x2-id255.tga", tgawriter::EncodeTga(small, longId)});
  set.push_back(
      {"true24-4x2-header.tga", tgawriter::CutShort(tgawriter::EncodeTga(small, {}), tgawriter::kHeaderBytes)});
  set.push_back(
      {"true24-4x2-short17.tga", tgawriter::CutShort(tgawriter::EncodeTga(small, {}), tgawriter::kHeaderBytes - 1)});
  set.push_back({"true24-0x3.tga", tgawriter::EncodeTga(Picture{0, 3, {}}, {})});
  set.push_back({"true24-3x0.tga", tgawriter::EncodeTga(Picture{3, 0, {}}, {})});
  // Headers the checks refuse: an unknown type, and sides above 2048.
  std::vector<std::uint8_t> badType = tgawriter::EncodeTga(small, {});
  badType[tgawriter::kOffsetImageType] = 32;
  set.push_back({"type32-4x2.tga", badType});
  std::vector<std::uint8_t> wide = tgawriter::EncodeTga(small, {});
  tgawriter::PutLe16(wide, tgawriter::kOffsetWidth, 2049);
  set.push_back({"true24-2049x2.tga", wide});
  std::vector<std::uint8_t> widest = tgawriter::EncodeTga(small, {});
  tgawriter::PutLe16(widest, tgawriter::kOffsetWidth, 2048);
  tgawriter::PutLe16(widest, tgawriter::kOffsetHeight, 20);
  set.push_back({"true24-2048x20-short.tga", widest});
  return set;
}

}  // namespace kerva_fuzz
