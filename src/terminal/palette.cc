// Colour depth by TERM, the light variants of the theme's colours, and the
// map of theme colours to the sequences of the palette a terminal has.
#include "palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// xterm's default colours for its first sixteen entries: what a terminal
// that has only those shows, near enough, unless its user changed them.
static constexpr uint32_t BASIC_COLOURS[16] = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};
static constexpr uint8_t CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};
static constexpr uint8_t CUBE_START = 16;
static constexpr uint8_t GREY_START = 232;

// Text wants 4.5:1 to read well; a palette pick settles for 3:1, as the
// sixteen colours often have nothing better.
static constexpr double TEXT_CONTRAST = 4.5;
static constexpr double PALETTE_CONTRAST = 3.0;
static constexpr double LIGHTNESS_STEP = 0.02;
static constexpr uint32_t WHITE = 0xFFFFFF;
// The least lightness of a background in the light theme.
static constexpr double LIGHT_BACKGROUND_LIGHTNESS = 0.85;
// Below this spread of its channels a colour counts as a grey.
static constexpr double GREY_CHROMA = 0.15;

static bool ends_with(const char *s, const char *suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  return n >= m && strcmp(s + n - m, suffix) == 0;
}

ColourDepth depth_for_term(const char *term) {
  if (!term) return CD_DIRECT;
  if (ends_with(term, "-8color")) return CD_8;
  bool vt = term[0] == 'v' && term[1] == 't' && term[2] >= '0' && term[2] <= '9';
  if (strncmp(term, "linux", 5) == 0 || vt || ends_with(term, "-16color")) return CD_16;
  return CD_DIRECT;
}

uint32_t palette_rgb(uint8_t index) {
  if (index < CUBE_START) return BASIC_COLOURS[index];
  if (index >= GREY_START) {
    uint32_t level = 8 + 10u * (index - GREY_START);
    return level << 16 | level << 8 | level;
  }
  uint32_t cube = index - CUBE_START;
  return static_cast<uint32_t>(CUBE_LEVELS[cube / 36]) << 16 | static_cast<uint32_t>(CUBE_LEVELS[cube / 6 % 6]) << 8 |
         CUBE_LEVELS[cube % 6];
}

static int red(uint32_t rgb) { return static_cast<int>(rgb >> 16 & 0xFF); }
static int green(uint32_t rgb) { return static_cast<int>(rgb >> 8 & 0xFF); }
static int blue(uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }

static double linear(int channel) {
  double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

static double luminance(uint32_t rgb) {
  return 0.2126 * linear(red(rgb)) + 0.7152 * linear(green(rgb)) + 0.0722 * linear(blue(rgb));
}

double contrast_ratio(uint32_t a, uint32_t b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// White stands out from a light colour less than black does.
bool is_light_background(uint32_t rgb) { return contrast_ratio(rgb, WHITE) < contrast_ratio(rgb, 0); }

struct Hsl {
  double h, s, l; // h in [0, 6), s and l in [0, 1]
};

static Hsl to_hsl(uint32_t rgb) {
  double r = red(rgb) / 255.0, g = green(rgb) / 255.0, b = blue(rgb) / 255.0;
  double hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
  Hsl out{0, 0, (hi + lo) / 2};
  if (d == 0) return out;
  out.s = d / (1 - std::fabs(2 * out.l - 1));
  if (hi == r) out.h = std::fmod((g - b) / d + 6, 6);
  else if (hi == g) out.h = (b - r) / d + 2;
  else out.h = (r - g) / d + 4;
  return out;
}

static uint32_t from_hsl(const Hsl &c) {
  double chroma = (1 - std::fabs(2 * c.l - 1)) * c.s;
  double x = chroma * (1 - std::fabs(std::fmod(c.h, 2) - 1));
  double m = c.l - chroma / 2;
  double r = 0, g = 0, b = 0;
  int sector = static_cast<int>(c.h);
  if (sector == 0) r = chroma, g = x;
  else if (sector == 1) r = x, g = chroma;
  else if (sector == 2) g = chroma, b = x;
  else if (sector == 3) g = x, b = chroma;
  else if (sector == 4) r = x, b = chroma;
  else r = chroma, b = x;
  auto channel = [m](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v + m, 0.0, 1.0) * 255)); };
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

uint32_t light_variant(uint32_t rgb, uint32_t background) {
  if (rgb == 0) return 0;
  if (background == 0) background = WHITE;
  if (contrast_ratio(rgb, background) >= TEXT_CONTRAST) return rgb;
  Hsl c = to_hsl(rgb);
  c.l = 1 - c.l;
  uint32_t out = from_hsl(c);
  while (contrast_ratio(out, background) < TEXT_CONTRAST && c.l > 0) {
    c.l = std::max(0.0, c.l - LIGHTNESS_STEP);
    out = from_hsl(c);
  }
  // Pure black is the terminal's default colour: the nearest one that is not.
  return out ? out : 0x010101;
}

struct Lab {
  double l, a, b;
};

// CIELAB of an sRGB colour (D65 white).
static Lab to_lab(uint32_t rgb) {
  double r = linear(red(rgb)), g = linear(green(rgb)), b = linear(blue(rgb));
  double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
  return Lab{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

uint32_t light_background_variant(uint32_t rgb) {
  if (rgb == 0 || is_light_background(rgb)) return rgb;
  Hsl c = to_hsl(rgb);
  // Light enough for the light theme's dark text to read on it, still a tint.
  c.l = std::max(1 - c.l, LIGHT_BACKGROUND_LIGHTNESS);
  return from_hsl(c);
}

// The eye's distance between two colours, near enough for picking from a
// palette: the square of their distance in CIELAB.
static double colour_distance(const Lab &a, uint32_t b) {
  Lab other = to_lab(b);
  double dl = a.l - other.l, da = a.a - other.a, db = a.b - other.b;
  return dl * dl + da * da + db * db;
}

// The entry among the first `end` whose colour is nearest in CIELAB, of
// those from `first` that stand out from contrast_with (all when it is 0 or
// none does).
static uint8_t nearest_by_lab(uint32_t rgb, unsigned first, unsigned end, uint32_t contrast_with) {
  Lab wanted = to_lab(rgb);
  for (int pass = contrast_with ? 0 : 1; pass < 2; pass++) {
    double best = -1;
    unsigned best_index = first;
    for (unsigned i = first; i < end; i++) {
      uint32_t entry = palette_rgb(static_cast<uint8_t>(i));
      if (pass == 0 && contrast_ratio(entry, contrast_with) < PALETTE_CONTRAST) continue;
      double d = colour_distance(wanted, entry);
      if (best < 0 || d < best) {
        best = d;
        best_index = i;
      }
    }
    if (best >= 0) return static_cast<uint8_t>(best_index);
  }
  return static_cast<uint8_t>(first);
}

// The sixteen colours differ in hue more than in anything else, and each
// terminal draws them its own way: a colour takes the entry of its hue (a
// grey one of the greys), bright when it is light.
static uint8_t basic_entry(uint32_t rgb, bool sixteen) {
  static constexpr uint8_t BY_HUE[6] = {1, 3, 2, 6, 4, 5}; // red, yellow, green, cyan, blue, magenta
  Hsl c = to_hsl(rgb);
  double chroma = (std::max({red(rgb), green(rgb), blue(rgb)}) - std::min({red(rgb), green(rgb), blue(rgb)})) / 255.0;
  if (chroma < GREY_CHROMA) {
    if (!sixteen) return c.l < 0.5 ? 0 : 7;
    return c.l < 0.25 ? 0 : c.l < 0.65 ? 8 : c.l < 0.95 ? 7 : 15;
  }
  uint8_t hue = BY_HUE[static_cast<int>(std::lround(c.h)) % 6];
  // Bright: a pale colour, or a full one (a channel at its top).
  double top = std::max({red(rgb), green(rgb), blue(rgb)}) / 255.0;
  return sixteen && (c.l > 0.6 || top > 0.97) ? static_cast<uint8_t>(hue + 8) : hue;
}

uint8_t nearest_palette(uint32_t rgb, ColourDepth depth, uint32_t contrast_with) {
  if (depth == CD_DIRECT) return 0;
  if (depth == CD_256) return nearest_by_lab(rgb, CUBE_START, 256, contrast_with);
  bool sixteen = depth == CD_16;
  uint8_t entry = basic_entry(rgb, sixteen);
  if (!contrast_with || contrast_ratio(palette_rgb(entry), contrast_with) >= PALETTE_CONTRAST) return entry;
  return nearest_by_lab(rgb, 0, sixteen ? 16 : 8, contrast_with);
}

ColourMap colour_map(ColourDepth depth, bool light, uint32_t background) {
  ColourMap map;
  map.depth = depth;
  map.light = light;
  map.background = light && background == 0 ? WHITE : background;
  return map;
}

bool colour_map_is_identity(const ColourMap &map) { return map.depth == CD_DIRECT && !map.light; }

// The sequence for rgb as the map draws it.
static ColourMap::Entry mapped_entry(const ColourMap &map, uint32_t rgb, bool foreground) {
  ColourMap::Entry e{};
  e.key = rgb | (foreground ? ColourMap::FOREGROUND_KEY : 0);
  uint32_t colour = !map.light ? rgb : foreground ? light_variant(rgb, map.background) : light_background_variant(rgb);
  int n;
  if (map.depth == CD_DIRECT) {
    n = snprintf(e.sgr, sizeof e.sgr, "\x1b[%d;2;%d;%d;%dm", foreground ? 38 : 48, red(colour), green(colour),
                 blue(colour));
  } else {
    uint8_t index = nearest_palette(colour, map.depth, foreground && map.light ? map.background : 0);
    if (map.depth == CD_256) n = snprintf(e.sgr, sizeof e.sgr, "\x1b[%d;5;%dm", foreground ? 38 : 48, index);
    else n = snprintf(e.sgr, sizeof e.sgr, "\x1b[%dm", (foreground ? 30 : 40) + (index < 8 ? index : 60 + index - 8));
  }
  e.len = static_cast<uint8_t>(n > 0 && n < static_cast<int>(sizeof e.sgr) ? n : 0);
  return e;
}

static std::vector<ColourMap::Entry>::iterator find_entry(ColourMap *map, uint32_t key) {
  return std::lower_bound(map->entries.begin(), map->entries.end(), key,
                          [](const ColourMap::Entry &e, uint32_t k) { return e.key < k; });
}

void colour_map_add(ColourMap *map, uint32_t rgb, bool foreground) {
  if (rgb == 0) return;
  uint32_t key = rgb | (foreground ? ColourMap::FOREGROUND_KEY : 0);
  auto at = find_entry(map, key);
  if (at != map->entries.end() && at->key == key) return;
  map->entries.insert(at, mapped_entry(*map, rgb, foreground));
}

void append_colour_sgr(std::string &out, ColourMap *map, uint32_t rgb, bool foreground) {
  if (rgb == 0) {
    out += foreground ? "\x1b[39m" : "\x1b[49m";
    return;
  }
  uint32_t key = rgb | (foreground ? ColourMap::FOREGROUND_KEY : 0);
  auto at = find_entry(map, key);
  if (at == map->entries.end() || at->key != key) {
    colour_map_add(map, rgb, foreground);
    at = find_entry(map, key);
  }
  out.append(at->sgr, at->len);
}
