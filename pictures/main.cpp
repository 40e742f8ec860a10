// hfamp-pictures OUTDIR: draws the panel's background pictures into OUTDIR
// as 800 x 480 PNG files, 8 bits per channel with alpha (all opaque).
//
//   start, start120   splash and screen saver of the 60 W and 120 W models
//   img1, img1b       forward meter (0..60 W, 0..120 W) beside a 0..60 W meter
//                     for reflected or input power
//   img3, img3b       forward meter beside the SWR meter
//   m5a               the frame of the spectrum plot
//   status, statusB   the status page; the table pages (memory table, filters)
//
// The scales are laid out along the needles: every mark for a value sits on
// the line from the meter's centre to the tip the controller draws for that
// value. Rows 0..24 carry the status line, rows 420..479 the button bar.
#include <cairo.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "display/MeterGeometry.h"

namespace {

constexpr int W = 800;
constexpr int H = 480;
constexpr int STATUS_ROWS = 25;
constexpr int BAR_TOP = 420;

struct Rgb {
  double r, g, b;
};

constexpr Rgb rgb8(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// One palette for every picture: a dark chassis, warm cream meter faces
// with near-black ink, and the panel's amber (the button labels' colour).
const Rgb CHASSIS_TOP = rgb8(30, 32, 37);
const Rgb CHASSIS_BOTTOM = rgb8(15, 16, 19);
const Rgb STATUS_BAR = rgb8(9, 10, 12);
const Rgb BUTTON_BAR = rgb8(40, 40, 40);
const Rgb AMBER = rgb8(250, 150, 0);
const Rgb FACE_TOP = rgb8(246, 240, 225);
const Rgb FACE_BOTTOM = rgb8(228, 219, 197);
const Rgb INK = rgb8(28, 27, 26);
const Rgb INK_SOFT = rgb8(112, 104, 92);
const Rgb BEZEL_LIGHT = rgb8(96, 99, 106);
const Rgb BEZEL_DARK = rgb8(20, 21, 24);
const Rgb HUB = rgb8(38, 38, 40);
const Rgb SWR_GREEN = rgb8(46, 140, 70);
const Rgb SWR_AMBER = rgb8(226, 150, 20);
const Rgb SWR_RED = rgb8(196, 44, 32);
const Rgb PANEL = rgb8(34, 37, 43);
const Rgb PANEL_DARK = rgb8(24, 26, 31);
const Rgb PANEL_LIGHT = rgb8(46, 50, 58);
const Rgb RULE = rgb8(78, 82, 92);
const Rgb PLOT_TOP = rgb8(10, 16, 26);
const Rgb PLOT_BOTTOM = rgb8(4, 7, 12);
const Rgb CAPTION = rgb8(150, 154, 162);
const Rgb TITLE = rgb8(222, 224, 228);

const char* const SANS = "DejaVu Sans";

void set(cairo_t* cr, const Rgb& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void verticalGradient(cairo_t* cr, double y0, double y1, const Rgb& top, const Rgb& bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void font(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, SANS, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// Text on a baseline at y; align 0 left, 0.5 centre, 1 right of x. tracking
// adds that many pixels between letters (for engraved captions).
void text(cairo_t* cr, const std::string& s, double x, double y, double size, bool bold, double align, const Rgb& c,
          double tracking = 0) {
  font(cr, size, bold);
  // Letters one by one so that tracking applies; a byte that continues a
  // UTF-8 sequence stays with its letter.
  std::vector<std::string> letters;
  for (unsigned char ch : s) {
    if ((ch & 0xC0) == 0x80 && !letters.empty())
      letters.back() += static_cast<char>(ch);
    else
      letters.emplace_back(1, static_cast<char>(ch));
  }
  double width = 0;
  for (size_t i = 0; i < letters.size(); i++) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, letters[i].c_str(), &e);
    width += e.x_advance + (i + 1 < letters.size() ? tracking : 0);
  }
  double pen = x - align * width;
  set(cr, c);
  for (const std::string& l : letters) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, l.c_str(), &e);
    cairo_move_to(cr, pen, y);
    cairo_show_text(cr, l.c_str());
    pen += e.x_advance + tracking;
  }
}

// Text centred on the point (x, y) both ways, by its ink.
void label(cairo_t* cr, const std::string& s, double x, double y, double size, bool bold, const Rgb& c) {
  font(cr, size, bold);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  set(cr, c);
  cairo_move_to(cr, x - (e.x_bearing + e.width / 2), y - (e.y_bearing + e.height / 2));
  cairo_show_text(cr, s.c_str());
}

// The chassis every picture stands on: the status line at the top, the
// button bar's rows at the bottom.
void chassis(cairo_t* cr) {
  verticalGradient(cr, 0, BAR_TOP, CHASSIS_TOP, CHASSIS_BOTTOM);
  cairo_paint(cr);
  set(cr, STATUS_BAR);
  cairo_rectangle(cr, 0, 0, W, STATUS_ROWS);
  cairo_fill(cr);
  set(cr, AMBER, 0.55);
  cairo_rectangle(cr, 0, STATUS_ROWS - 1, W, 1);
  cairo_fill(cr);
  set(cr, BUTTON_BAR);
  cairo_rectangle(cr, 0, BAR_TOP, W, H - BAR_TOP);
  cairo_fill(cr);
}

// A raised panel with a soft bevel.
void panel(cairo_t* cr, double x, double y, double w, double h, double r, const Rgb& top, const Rgb& bottom) {
  roundedRect(cr, x, y, w, h, r);
  verticalGradient(cr, y, y + h, top, bottom);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  set(cr, RULE, 0.9);
  cairo_stroke(cr);
  set(cr, rgb8(255, 255, 255), 0.06);
  cairo_rectangle(cr, x + r, y + 1, w - 2 * r, 1);
  cairo_fill(cr);
}

// ---- Meters --------------------------------------------------------------

// Where the meters' window sits: both faces share one cream window, with the
// frequency readout at its top centre (drawn by the controller).
constexpr double WIN_X = 8, WIN_Y = 28, WIN_W = 784, WIN_H = 246;
constexpr double FACE_INSET = 3;

// Fractions of the way from a meter's centre to a needle tip: the scale's
// baseline lies just inside the tips, the marks reach out past them, the
// numbers stand beyond the marks.
constexpr double T_BASE = 0.975;
constexpr double T_BAND_IN = 0.935;
constexpr double T_BAND_OUT = 0.962;
constexpr double T_LABEL = 1.155;

struct Point {
  double x, y;
};

struct Meter {
  double cx, cy;
  double steps;
  // The point at fraction t of the way to the tip for scale position v.
  Point at(double v, double t) const {
    double a = needleAngle(v, steps);
    double tx = needleTipX(cx, a), ty = needleTipY(cy, a);
    return {cx + t * (tx - cx), cy + t * (ty - cy)};
  }
};

enum class Mark { Minor, Medium, Major };

void mark(cairo_t* cr, const Meter& m, double v, Mark kind) {
  double reach = kind == Mark::Major ? 0.088 : kind == Mark::Medium ? 0.062 : 0.04;
  double width = kind == Mark::Major ? 2.4 : kind == Mark::Medium ? 1.7 : 1.2;
  Point a = m.at(v, T_BASE - 0.006), b = m.at(v, T_BASE + reach);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  set(cr, INK);
  cairo_move_to(cr, a.x, a.y);
  cairo_line_to(cr, b.x, b.y);
  cairo_stroke(cr);
}

void scaleLabel(cairo_t* cr, const Meter& m, double v, const std::string& s, double size = 15) {
  Point p = m.at(v, T_LABEL);
  label(cr, s, p.x, p.y, size, true, INK);
}

void arcPath(cairo_t* cr, const Meter& m, double v0, double v1, double t) {
  const int n = 120;
  for (int i = 0; i <= n; i++) {
    Point p = m.at(v0 + (v1 - v0) * i / n, t);
    if (i == 0)
      cairo_move_to(cr, p.x, p.y);
    else
      cairo_line_to(cr, p.x, p.y);
  }
}

void baseline(cairo_t* cr, const Meter& m) {
  arcPath(cr, m, 0, m.steps, T_BASE);
  cairo_set_line_width(cr, 1.6);
  set(cr, INK);
  cairo_stroke(cr);
}

// A coloured band just inside the baseline, from scale position v0 to v1.
void band(cairo_t* cr, const Meter& m, double v0, double v1, const Rgb& c, double alpha) {
  const int n = 60;
  for (int i = 0; i <= n; i++) {
    Point p = m.at(v0 + (v1 - v0) * i / n, T_BAND_OUT);
    if (i == 0)
      cairo_move_to(cr, p.x, p.y);
    else
      cairo_line_to(cr, p.x, p.y);
  }
  for (int i = n; i >= 0; i--) {
    Point p = m.at(v0 + (v1 - v0) * i / n, T_BAND_IN);
    cairo_line_to(cr, p.x, p.y);
  }
  cairo_close_path(cr);
  set(cr, c, alpha);
  cairo_fill(cr);
}

// The dark cover over the needles' pivot, at the foot of each meter.
void pivotCover(cairo_t* cr, const Meter& m) {
  cairo_pattern_t* p = cairo_pattern_create_radial(m.cx, m.cy - 6, 2, m.cx, m.cy + 8, 30);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.30, 0.30, 0.32);
  cairo_pattern_add_color_stop_rgb(p, 1, HUB.r * 0.6, HUB.g * 0.6, HUB.b * 0.6);
  cairo_arc(cr, m.cx, m.cy + 9, 27, 0, 2 * M_PI);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_arc(cr, m.cx, m.cy, 4, 0, 2 * M_PI);
  set(cr, rgb8(12, 12, 13));
  cairo_fill(cr);
}

// A power scale of 0..max watts, with max steps (the needle's scale size).
void powerScale(cairo_t* cr, const Meter& m, int max) {
  const int minor = max <= 60 ? 1 : 2, medium = max <= 60 ? 5 : 10, major = max <= 60 ? 10 : 20;
  band(cr, m, 0, max, INK_SOFT, 0.22);
  baseline(cr, m);
  for (int w = 0; w <= max; w += minor)
    mark(cr, m, w, w % major == 0 ? Mark::Major : w % medium == 0 ? Mark::Medium : Mark::Minor);
  for (int w = 0; w <= max; w += major) scaleLabel(cr, m, w, std::to_string(w));
  Point unit = m.at(m.steps / 2, 0.79);
  label(cr, "W", unit.x, unit.y, 12, true, INK_SOFT);
}

// The SWR scale: positions from the same table the needle uses.
void swrScale(cairo_t* cr, const Meter& m) {
  band(cr, m, 0, CalcolaSWR(2.0f), SWR_GREEN, 0.85);
  band(cr, m, CalcolaSWR(2.0f), CalcolaSWR(3.0f), SWR_AMBER, 0.9);
  band(cr, m, CalcolaSWR(3.0f), m.steps, SWR_RED, 0.85);
  baseline(cr, m);
  struct {
    float swr;
    Mark kind;
    const char* text;
  } const marks[] = {
      {1.0f, Mark::Major, "1"},        {1.1f, Mark::Minor, ""},    {1.2f, Mark::Minor, ""},  {1.3f, Mark::Minor, ""},
      {1.4f, Mark::Minor, ""},         {1.5f, Mark::Major, "1.5"}, {1.6f, Mark::Minor, ""},  {1.7f, Mark::Minor, ""},
      {1.8f, Mark::Minor, ""},         {1.9f, Mark::Minor, ""},    {2.0f, Mark::Major, "2"}, {2.2f, Mark::Minor, ""},
      {2.4f, Mark::Minor, ""},         {2.5f, Mark::Medium, ""},   {2.6f, Mark::Minor, ""},  {2.8f, Mark::Minor, ""},
      {3.0f, Mark::Major, "3"},        {3.5f, Mark::Minor, ""},    {4.0f, Mark::Major, "4"}, {4.5f, Mark::Minor, ""},
      {5.0f, Mark::Major, "5"},        {6.0f, Mark::Medium, ""},   {7.0f, Mark::Major, "7"}, {8.0f, Mark::Medium, ""},
      {9.0f, Mark::Medium, ""},        {10.0f, Mark::Major, "10"}, {20.0f, Mark::Minor, ""}, {50.0f, Mark::Minor, ""},
      {100.0f, Mark::Major, "\u221E"},
  };
  for (const auto& k : marks) {
    mark(cr, m, CalcolaSWR(k.swr), k.kind);
    // The infinity sign is a small glyph beside the digits; it gets a larger size.
    if (k.text[0] != 0) scaleLabel(cr, m, CalcolaSWR(k.swr), k.text, k.swr >= 100 ? 22 : 15);
  }
  Point unit = m.at(m.steps / 2, 0.79);
  label(cr, "SWR", unit.x, unit.y, 12, true, INK_SOFT);
}

void meterWindow(cairo_t* cr) {
  // Bezel, then the face, then a soft shadow under the bezel's top edge.
  roundedRect(cr, WIN_X, WIN_Y, WIN_W, WIN_H, 11);
  verticalGradient(cr, WIN_Y, WIN_Y + WIN_H, BEZEL_LIGHT, BEZEL_DARK);
  cairo_fill(cr);
  double fx = WIN_X + FACE_INSET, fy = WIN_Y + FACE_INSET, fw = WIN_W - 2 * FACE_INSET, fh = WIN_H - 2 * FACE_INSET;
  roundedRect(cr, fx, fy, fw, fh, 8);
  verticalGradient(cr, fy, fy + fh, FACE_TOP, FACE_BOTTOM);
  cairo_fill(cr);
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, fy, 0, fy + 14);
  cairo_pattern_add_color_stop_rgba(shade, 0, 0, 0, 0, 0.20);
  cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0);
  roundedRect(cr, fx, fy, fw, 14, 8);
  cairo_set_source(cr, shade);
  cairo_fill(cr);
  cairo_pattern_destroy(shade);
  // An engraved divider between the two meters.
  set(cr, INK_SOFT, 0.35);
  cairo_rectangle(cr, W / 2 - 0.5, 118, 1, fy + fh - 124);
  cairo_fill(cr);
  set(cr, rgb8(255, 255, 255), 0.5);
  cairo_rectangle(cr, W / 2 + 0.5, 118, 1, fy + fh - 124);
  cairo_fill(cr);
}

// A working screen with two meters: the forward meter of forwardMax watts
// and, on the right, a power meter of 0..60 W or the SWR meter.
void meters(cairo_t* cr, int forwardMax, bool swrOnRight) {
  chassis(cr);
  meterWindow(cr);
  double fx = WIN_X + FACE_INSET, fy = WIN_Y + FACE_INSET;
  cairo_save(cr);
  roundedRect(cr, fx, fy, WIN_W - 2 * FACE_INSET, WIN_H - 2 * FACE_INSET, 8);
  cairo_clip(cr);
  Meter forward{METER_FWD_X, METER_Y, static_cast<double>(forwardMax)};
  Meter right{METER_RIGHT_X, METER_Y, 60};
  powerScale(cr, forward, forwardMax);
  if (swrOnRight)
    swrScale(cr, right);
  else
    powerScale(cr, right, 60);
  pivotCover(cr, forward);
  pivotCover(cr, right);
  cairo_restore(cr);
}

// ---- Spectrum plot -------------------------------------------------------

// The plot area of the grid: x 70..758, y 60..230.
constexpr double PLOT_L = 70, PLOT_R = 758, PLOT_T = 60, PLOT_B = 230;

void plotFrame(cairo_t* cr) {
  chassis(cr);
  panel(cr, 8, 28, 784, 238, 10, PANEL_LIGHT, PANEL_DARK);
  // The trace's window, one pixel outside the grid's outer lines.
  cairo_rectangle(cr, PLOT_L - 1, PLOT_T - 1, PLOT_R - PLOT_L + 2, PLOT_B - PLOT_T + 2);
  verticalGradient(cr, PLOT_T, PLOT_B, PLOT_TOP, PLOT_BOTTOM);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  set(cr, RULE);
  cairo_rectangle(cr, PLOT_L - 1.5, PLOT_T - 1.5, PLOT_R - PLOT_L + 3, PLOT_B - PLOT_T + 3);
  cairo_stroke(cr);
  text(cr, "SPECTRUM", PLOT_R, 48, 12, true, 1, AMBER, 2);
  text(cr, "kHz", 786, 257, 11, false, 1, CAPTION);
}

// ---- Pages ---------------------------------------------------------------

// The status page: twelve caption rows (baselines 110..352) with the caption
// column on the left, the values from x 180.
void statusPage(cairo_t* cr) {
  chassis(cr);
  panel(cr, 8, 30, 784, 46, 8, PANEL_LIGHT, PANEL);
  text(cr, "STATUS", 24, 62, 22, true, 0, AMBER, 3);
  for (int i = 0; i < 12; i++) {
    double top = 92 + 22 * i;
    set(cr, i % 2 == 0 ? PANEL : PANEL_DARK);
    cairo_rectangle(cr, 0, top, W, 22);
    cairo_fill(cr);
    set(cr, AMBER, i % 2 == 0 ? 0.10 : 0.07);
    cairo_rectangle(cr, 0, top, 172, 22);
    cairo_fill(cr);
  }
  set(cr, AMBER, 0.6);
  cairo_rectangle(cr, 173, 92, 1.5, 22 * 12);
  cairo_fill(cr);
  set(cr, RULE);
  cairo_rectangle(cr, 0, 91, W, 1);
  cairo_rectangle(cr, 0, 92 + 22 * 12, W, 1);
  cairo_fill(cr);
}

// The table pages share one template: a title band (titles at y 50), a
// heading band (y 100) and the table (rows from y 130).
void tablePage(cairo_t* cr) {
  chassis(cr);
  set(cr, PANEL_DARK);
  cairo_rectangle(cr, 0, 26, W, 38);
  cairo_fill(cr);
  set(cr, AMBER, 0.7);
  cairo_rectangle(cr, 0, 63, W, 1.5);
  cairo_fill(cr);
  set(cr, PANEL_LIGHT);
  cairo_rectangle(cr, 0, 80, W, 28);
  cairo_fill(cr);
  verticalGradient(cr, 108, 372, PANEL, PANEL_DARK);
  cairo_rectangle(cr, 0, 108, W, 264);
  cairo_fill(cr);
  set(cr, RULE);
  cairo_rectangle(cr, 0, 108, W, 1);
  cairo_rectangle(cr, 0, 372, W, 1);
  cairo_fill(cr);
}

// ---- Splash --------------------------------------------------------------

void splash(cairo_t* cr, const char* model) {
  cairo_pattern_t* glow = cairo_pattern_create_radial(400, 170, 20, 400, 220, 520);
  cairo_pattern_add_color_stop_rgb(glow, 0, 0.16, 0.17, 0.20);
  cairo_pattern_add_color_stop_rgb(glow, 1, 0.03, 0.03, 0.04);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);
  set(cr, BUTTON_BAR);
  cairo_rectangle(cr, 0, BAR_TOP, W, H - BAR_TOP);
  cairo_fill(cr);

  // The emblem: a meter scale with its needle near the top, in the meters'
  // own geometry, enlarged.
  Meter emblem{400, 250, 60};
  cairo_save(cr);
  cairo_translate(cr, 400, 250);
  cairo_scale(cr, 1.05, 1.05);
  cairo_translate(cr, -400, -250);
  for (int v = 0; v <= 60; v++) {
    bool major = v % 10 == 0;
    Point a = emblem.at(v, major ? 0.86 : 0.90), b = emblem.at(v, 0.97);
    double f = v / 60.0;
    Rgb c{AMBER.r * (0.45 + 0.55 * f), AMBER.g * (0.45 + 0.55 * f), AMBER.b};
    set(cr, c, major ? 1.0 : 0.8);
    cairo_set_line_width(cr, major ? 3.0 : 1.6);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_stroke(cr);
  }
  cairo_restore(cr);

  text(cr, "HF LINEAR AMPLIFIER", 400, 176, 34, true, 0.5, TITLE, 1);
  text(cr, "SOLID STATE  \u00B7  AUTOMATIC ANTENNA TUNER", 400, 206, 13, false, 0.5, CAPTION, 2.5);

  // The model badge.
  font(cr, 34, true);
  cairo_text_extents_t e;
  cairo_text_extents(cr, model, &e);
  double bw = e.x_advance + 48, bh = 50, bx = 400 - bw / 2, by = 232;
  roundedRect(cr, bx, by, bw, bh, 10);
  verticalGradient(cr, by, by + bh, rgb8(255, 170, 30), rgb8(222, 128, 0));
  cairo_fill(cr);
  text(cr, model, 400, by + 37, 34, true, 0.5, rgb8(22, 20, 18));

  set(cr, RULE, 0.8);
  cairo_rectangle(cr, 250, 310, 300, 1);
  cairo_fill(cr);
}

// ---- Output --------------------------------------------------------------

// cairo would write an opaque picture as RGB; the panel's loader takes RGBA
// only, so the file is written here: 8 bits per channel, colour type 6.
bool writeRgba(FILE* f, cairo_surface_t* s) {
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<unsigned char> rgba(static_cast<size_t>(W) * H * 4);
  for (int y = 0; y < H; y++) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < W; x++) {
      // Premultiplied native-endian ARGB to straight RGBA.
      uint32_t p = src[x];
      unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (a != 0 && a != 255) {
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      unsigned char* d = rgba.data() + (static_cast<size_t>(y) * W + x) * 4;
      d[0] = static_cast<unsigned char>(r);
      d[1] = static_cast<unsigned char>(g);
      d[2] = static_cast<unsigned char>(b);
      d[3] = static_cast<unsigned char>(a);
    }
  }
  std::vector<png_bytep> rows(H);
  for (int y = 0; y < H; y++) rows[y] = rgba.data() + static_cast<size_t>(y) * W * 4;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

int save(cairo_surface_t* s, const std::string& dir, const char* name) {
  std::string path = dir + "/" + name + ".png";
  cairo_surface_flush(s);
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && writeRgba(f, s);
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "hfamp-pictures: cannot write %s\n", path.c_str());
    std::remove(path.c_str());
    return -1;
  }
  return 0;
}

template <typename Draw>
int picture(const std::string& dir, const char* name, Draw draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  cairo_t* cr = cairo_create(s);
  set(cr, CHASSIS_BOTTOM);
  cairo_paint(cr);
  draw(cr);
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  int rc = -1;
  if (st != CAIRO_STATUS_SUCCESS)
    std::fprintf(stderr, "hfamp-pictures: drawing %s failed: %s\n", name, cairo_status_to_string(st));
  else
    rc = save(s, dir, name);
  cairo_surface_destroy(s);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hfamp-pictures OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  int failed = 0;
  failed |= picture(dir, "start", [](cairo_t* cr) { splash(cr, "60 W"); });
  failed |= picture(dir, "start120", [](cairo_t* cr) { splash(cr, "120 W"); });
  failed |= picture(dir, "img1", [](cairo_t* cr) { meters(cr, 60, false); });
  failed |= picture(dir, "img1b", [](cairo_t* cr) { meters(cr, 120, false); });
  failed |= picture(dir, "img3", [](cairo_t* cr) { meters(cr, 60, true); });
  failed |= picture(dir, "img3b", [](cairo_t* cr) { meters(cr, 120, true); });
  failed |= picture(dir, "m5a", plotFrame);
  failed |= picture(dir, "status", statusPage);
  failed |= picture(dir, "statusB", tablePage);
  return failed ? 1 : 0;
}
