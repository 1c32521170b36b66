// Colours the terminal can show: how many it has, the light theme's colour
// for each dark theme colour, and the map from theme colours (0xRRGGBB, 0 the
// terminal's default) to the SGR sequences that draw them. Defined in
// src/palette.cc; pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How many colours the terminal shows: the eight or sixteen of its own
// palette, the 256 of xterm's, or any 24-bit colour.
enum ColourDepth : uint8_t { CD_8 = 0, CD_16 = 1, CD_256 = 2, CD_DIRECT = 3 };

// The depth a TERM name plainly has: 16 for the Linux console, vt* and
// *-16color, 8 for *-8color; CD_DIRECT for any other name, null and "" too.
ColourDepth depth_for_term(const char *term);

// The 0xRRGGBB of xterm's palette entry index (its 16 usual colours, the
// 6x6x6 cube and the 24 greys).
uint32_t palette_rgb(uint8_t index);

// WCAG's contrast ratio of two colours, from 1 (the same) to 21.
double contrast_ratio(uint32_t a, uint32_t b);

// Whether a background is light: nearer to white than to black as the eye
// sees it.
bool is_light_background(uint32_t rgb);

// The light theme's foreground for the dark theme's rgb on a light
// background: the same hue and saturation with the lightness mirrored, made
// darker until it stands out from background by at least 4.5:1. A colour
// that already does is kept.
uint32_t light_variant(uint32_t rgb, uint32_t background);

// The light theme's background for the dark theme's rgb: a dark one (the
// selection's, say, under the text's colours) keeps its hue and takes the
// mirror of its lightness, at least 0.85, so dark text reads on it; a light
// one (a match's, under its own dark text) is kept.
uint32_t light_background_variant(uint32_t rgb);

// The palette entry for rgb among those depth has. For CD_256 the nearest in
// CIELAB of the cube and the greys, whose colours every terminal agrees on;
// for CD_16 and CD_8 the entry of its hue (red, yellow, green, cyan, blue,
// magenta; a grey one of the greys, by lightness), the bright one when it is
// pale or full (CD_16). With contrast_with nonzero, an entry that does not
// stand out from that colour by 3:1 gives way to the nearest one that does,
// when any does. depth CD_DIRECT gives 0.
uint8_t nearest_palette(uint32_t rgb, ColourDepth depth, uint32_t contrast_with = 0);

// The theme's colours as the terminal is to draw them: each colour mapped
// once (the light variant, the nearest palette entry) to the bytes of its
// SGR sequence, so a frame only looks them up.
struct ColourMap {
  ColourDepth depth = CD_DIRECT;
  bool light = false;      // colours take their light variants
  uint32_t background = 0; // the terminal's background, for the light variants' contrast
  struct Entry {
    uint32_t key; // the colour, with FOREGROUND_KEY for a foreground
    char sgr[20]; // the sequence, NUL-terminated
    uint8_t len;
  };
  std::vector<Entry> entries; // sorted by key
  static constexpr uint32_t FOREGROUND_KEY = 1u << 24;
};

// An empty map for depth; light foregrounds against background (white when
// 0) when light is set.
ColourMap colour_map(ColourDepth depth, bool light, uint32_t background);
// Whether the map draws every colour as it is (24-bit, dark): the screen
// then writes them straight.
bool colour_map_is_identity(const ColourMap &map);
// Maps rgb (nonzero) as a foreground or a background into the map, once.
void colour_map_add(ColourMap *map, uint32_t rgb, bool foreground);
// Appends the SGR sequence that draws rgb as a foreground or background:
// 39 / 49 for 0, else the mapped one (mapped now and kept when the map did
// not hold it yet).
void append_colour_sgr(std::string &out, ColourMap *map, uint32_t rgb, bool foreground);
