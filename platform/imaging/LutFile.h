#pragma once

// Colour lookup tables as files: `.cube` text (a 3D table of 2 to 65 points
// a side, or a 1D table of 2 to 65536 entries, with TITLE, DOMAIN_MIN,
// DOMAIN_MAX and # comments) and Hald pictures (PNG, levels 2 to 16: a
// square of level^3 pixels holding a lattice of level^2 points a side, red
// fastest). Lattices finer than ColorLut::kMax3DSize are sampled down to it.
//
// A file is taken whole or not at all: the first problem refuses it, with
// the line (for text) and the reason. Files over kMaxFileBytes, and sizes out
// of range, are refused before the rest is read. Pure functions; any thread.

#include "platform/graphics/Bitmap.h"
#include "platform/imaging/ColorLut.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imaging::lutfile {

inline constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;
inline constexpr int kMinHaldLevel = 2;
inline constexpr int kMaxHaldLevel = 16;

// A table, or why there is none: one sentence ("line 12: expected three
// numbers, found 2"); from readFile it starts with the file's path.
struct Result {
    ColorLutRef lut;
    std::string error;

    explicit operator bool() const { return lut != nullptr; }
};

enum class Format { Cube, Hald };

Result parseCube(std::string_view text);
// A decoded Hald picture; `title` becomes the table's title.
Result fromHald(const graphics::Bitmap& picture, std::string title = {});
// PNG data (a Hald picture) or .cube text, told apart by the PNG signature.
Result parse(std::span<const std::uint8_t> data, std::string title = {});
// A file; the title of a Hald picture (which has none inside) is the file's
// name without its extension.
Result readFile(const std::string& path);

// The .cube text of a table; each line of `comment` becomes a # line.
std::string cubeText(const ColorLut& lut, std::string_view comment = {});
// A Hald picture (PNG) of a 3D table over the domain 0..1 whose size is a
// level squared (4, 9, ..., 64); nothing for other tables.
std::optional<std::vector<std::uint8_t>> haldPng(const ColorLut& lut);
// The Hald level whose lattice has `size` points a side, or 0.
int haldLevelForSize(int size);

} // namespace imaging::lutfile
