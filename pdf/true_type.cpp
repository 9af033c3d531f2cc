/*
 * Reads a TrueType font, alone or in a collection, and builds from it a small font with just the
 * glyphs that 256 codes need. The constructor checks the table directory, reads the metrics and
 * picks one Unicode character map, from which glyphOf() answers. subset() takes an old glyph
 * number for each code, adds the glyphs that composites refer to, renumbers them from 0 and writes
 * new tables around them. Numbers are read through Reader, which throws FontFileError rather than
 * run past the end; glyphOf() turns that into glyph 0.
 */
#include "pdf/true_type.h"

#include <algorithm>
#include <map>

namespace tabulon::pdf {

namespace {

constexpr uint32_t tagOf(const char* t) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint8_t>(t[3]);
}

// Big-endian reads that fail on bytes past the end.
struct Reader {
  std::string_view s;
  // Compared by subtraction, as at + n could wrap round. With 10 bytes, at 8 and n 3 throws; at 10
  // and n 0 passes, so an empty glyph may lie at the very end.
  void need(size_t at, size_t n) const {
    if (at > s.size() || n > s.size() - at) throw FontFileError("the font file is cut short");
  }
  uint8_t u8(size_t at) const {
    need(at, 1);
    return static_cast<uint8_t>(s[at]);
  }
  uint16_t u16(size_t at) const {
    need(at, 2);
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 |
                                 static_cast<uint8_t>(s[at + 1]));
  }
  int16_t i16(size_t at) const { return static_cast<int16_t>(u16(at)); }
  uint32_t u32(size_t at) const { return static_cast<uint32_t>(u16(at)) << 16 | u16(at + 2); }
  std::string_view sub(size_t at, size_t n) const {
    need(at, n);
    return s.substr(at, n);
  }
};

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

void set16(std::string& out, size_t at, uint32_t v) {
  out[at] = static_cast<char>(v >> 8 & 0xFF);
  out[at + 1] = static_cast<char>(v & 0xFF);
}

void set32(std::string& out, size_t at, uint32_t v) {
  set16(out, at, v >> 16);
  set16(out, at + 2, v & 0xFFFF);
}

// The sum wraps at 32 bits. Bytes missing from the last word count as zero, so a table sums the
// same with or without its padding: 00 00 00 01 02 gives 1 + 0x02000000.
uint32_t checksum(std::string_view t) {
  uint32_t sum = 0;
  for (size_t i = 0; i < t.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k)
      word = word << 8 | (i + k < t.size() ? static_cast<uint8_t>(t[i + k]) : 0);
    sum += word;
  }
  return sum;
}

// Composite glyph flags.
constexpr uint16_t kArgsAreWords = 0x0001, kHaveScale = 0x0008, kMoreComponents = 0x0020,
                   kHaveXYScale = 0x0040, kHaveTwoByTwo = 0x0080, kHaveInstructions = 0x0100;

// Calls f(offset of the component's glyph index) for each component of a
// composite glyph; the offset just past the components.
template <typename F>
size_t forEachComponent(const Reader& g, F&& f) {
  // A negative contour count marks a composite; for other glyphs, or one too short for its 10-byte
  // header, f isn't called and the whole size comes back.
  if (g.s.size() < 10 || g.i16(0) >= 0) return g.s.size();
  size_t at = 10;
  for (;;) {
    const uint16_t flags = g.u16(at);
    f(at + 2);
    // Flags and glyph index take 4 bytes, the two arguments 4 or 2, then an optional transform.
    // With word arguments and a single scale, a component at 10 is followed by the next at 20.
    at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
    if (flags & kHaveScale)
      at += 2;
    else if (flags & kHaveXYScale)
      at += 4;
    else if (flags & kHaveTwoByTwo)
      at += 8;
    if (!(flags & kMoreComponents)) return at;
  }
}

// A glyph without its hinting instructions: a viewer scales the outlines
// without them, and they are half of the subset's bytes.
std::string withoutInstructions(std::string_view data) {
  const Reader g{data};
  if (data.size() < 10) return std::string(data);
  if (const int contours = g.i16(0); contours >= 0) {
    // The instruction length follows the 10-byte header and 2 bytes per contour: with 2 contours
    // it is at 14. Bytes 0 to 13 are kept, the length becomes 0, and what lay behind the
    // instructions follows.
    const size_t lengthAt = 10 + 2 * static_cast<size_t>(contours);
    const size_t length = g.u16(lengthAt);
    g.need(lengthAt + 2, length);
    std::string out(data.substr(0, lengthAt));
    out.append(2, '\0');
    out += data.substr(lengthAt + 2 + length);
    return out;
  }
  std::string out(data);
  // The flags start two bytes before the glyph index, with the instruction bit in their high byte.
  // `g` still views the original data while `out` changes. Cutting after the last component drops
  // the instructions behind it.
  const size_t end = forEachComponent(g, [&](size_t at) {
    out[at - 2] = static_cast<char>(out[at - 2] & ~(kHaveInstructions >> 8));
  });
  out.resize(std::min(end, out.size()));
  return out;
}

}  // namespace

TrueTypeFont::TrueTypeFont(std::string bytes, int index) : bytes_(std::move(bytes)) {
  const Reader r{bytes_};
  size_t start = 0;
  // A collection holds several table directories and `index` picks one; it goes unused for a
  // single font. Table offsets count from the start of the file in both cases.
  if (r.u32(0) == tagOf("ttcf")) {
    if (index < 0 || static_cast<uint32_t>(index) >= r.u32(8))
      throw FontFileError("no such face in the font collection");
    start = r.u32(12 + 4 * static_cast<size_t>(index));
  }
  const uint32_t version = r.u32(start);
  if (version == tagOf("OTTO")) throw FontFileError("the font has no TrueType outlines");
  if (version != 0x00010000 && version != tagOf("true"))
    throw FontFileError("the file is no TrueType font");
  const int count = r.u16(start + 4);
  for (int i = 0; i < count; ++i) {
    const size_t at = start + 12 + 16 * static_cast<size_t>(i);
    Table t{r.u32(at), r.u32(at + 8), r.u32(at + 12)};
    // Checked once here, so table() can cut its views without checking.
    r.need(t.offset, t.length);
    tables_.push_back(t);
  }
  for (const char* tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap"})
    if (table(tag).empty()) throw FontFileError(std::string("the font has no ") + tag + " table");
  const Reader head{table("head")}, hhea{table("hhea")}, maxp{table("maxp")};
  unitsPerEm_ = head.u16(18);
  if (unitsPerEm_ == 0) throw FontFileError("the font has no units per em");
  bbox_ = {head.i16(36), head.i16(38), head.i16(40), head.i16(42)};
  longLoca_ = head.i16(50) != 0;
  ascender_ = hhea.i16(4);
  descender_ = -hhea.i16(6);
  hMetrics_ = hhea.u16(34);
  glyphs_ = maxp.u16(4);
  if (hMetrics_ == 0 || hMetrics_ > glyphs_) throw FontFileError("the font's metrics are broken");
  Reader{table("hmtx")}.need(0, 4 * static_cast<size_t>(hMetrics_));
  // One entry more than there are glyphs, since a glyph ends where the next one starts.
  Reader{table("loca")}.need(0, (longLoca_ ? 4 : 2) * (static_cast<size_t>(glyphs_) + 1));
  capHeight_ = ascender_;
  if (const Reader os2{table("OS/2")}; os2.s.size() >= 90 && os2.u16(0) >= 2)
    capHeight_ = os2.i16(88);
  if (const Reader post{table("post")}; post.s.size() >= 16) fixedPitch_ = post.u32(12) != 0;
  // A Unicode subtable: the full repertoire (format 12) before the BMP one.
  const Reader cmap{table("cmap")};
  int best = -1;
  for (int i = 0, n = cmap.u16(2); i < n; ++i) {
    const size_t rec = 4 + 8 * static_cast<size_t>(i);
    const int platform = cmap.u16(rec), encoding = cmap.u16(rec + 2);
    const uint32_t offset = cmap.u32(rec + 4);
    const int format = cmap.u16(offset);
    const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    const int rank = !unicode ? -1 : format == 12 ? 2 : format == 4 ? 1 : -1;
    // Strictly greater, so the first of equal rank stays and a subtable ranked -1 is never taken.
    // The length field is 32 bits wide in format 12.
    if (rank > best) {
      const uint32_t length = format == 12 ? cmap.u32(offset + 4) : cmap.u16(offset + 2);
      cmap_ = cmap.sub(offset, length);
      best = rank;
    }
  }
  if (best < 0) throw FontFileError("the font has no Unicode character map");
  // The PostScript name, from the Windows or the Macintosh record.
  if (const Reader name{table("name")}; name.s.size() >= 6) {
    const size_t strings = name.u16(4);
    for (int i = 0, n = name.u16(2); i < n && psName_.empty(); ++i) {
      const size_t rec = 6 + 12 * static_cast<size_t>(i);
      if (name.u16(rec + 6) != 6) continue;
      const int platform = name.u16(rec);
      const std::string_view s = name.sub(strings + name.u16(rec + 10), name.u16(rec + 8));
      std::string ps;
      // Windows names are UTF-16 with the high byte first, so starting at 1 and stepping by 2
      // reads the low bytes.
      for (size_t k = platform == 3 ? 1 : 0; k < s.size(); k += platform == 3 ? 2 : 1) {
        const char c = s[k];
        // A PDF name of printable letters only.
        if (c > 32 && c < 127 && c != '/' && c != '(' && c != ')' && c != '[' && c != ']' &&
            c != '<' && c != '>' && c != '{' && c != '}' && c != '%' && c != '#')
          ps += c;
      }
      psName_ = ps;
    }
  }
  if (psName_.empty()) psName_ = "Font";
}

std::string_view TrueTypeFont::table(const char* tag) const {
  const uint32_t t = tagOf(tag);
  for (const Table& e : tables_)
    if (e.tag == t) return std::string_view(bytes_).substr(e.offset, e.length);
  return {};
}

uint16_t TrueTypeFont::glyphOf(char32_t c) const {
  const Reader m{cmap_};
  try {
    if (m.u16(0) == 12) {
      const uint32_t groups = m.u32(12);
      uint32_t lo = 0, hi = groups;
      while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const size_t at = 16 + 12 * static_cast<size_t>(mid);
        if (c < m.u32(at)) {
          hi = mid;
        } else if (c > m.u32(at + 4)) {
          lo = mid + 1;
        } else {
          // A group maps a run of characters to consecutive glyphs: if U+0041 to U+005A start at
          // glyph 36, U+0043 is 36 + 2 = 38.
          const uint32_t g = m.u32(at + 8) + (c - m.u32(at));
          return g < static_cast<uint32_t>(glyphs_) ? static_cast<uint16_t>(g) : 0;
        }
      }
      return 0;
    }
    if (c > 0xFFFF) return 0;
    const size_t segments = m.u16(6) / 2;
    for (size_t i = 0; i < segments; ++i) {
      // Segments are sorted by their last character, so the first that ends at or after c is the
      // only candidate. Ends, starts, deltas and range offsets are parallel arrays, with 2 spare
      // bytes after the ends.
      const size_t endAt = 14 + 2 * i;
      if (c > m.u16(endAt)) continue;
      const size_t startAt = endAt + 2 * segments + 2;
      const uint16_t first = m.u16(startAt);
      if (c < first) return 0;
      const uint16_t delta = m.u16(startAt + 2 * segments);
      const size_t rangeAt = startAt + 4 * segments;
      const uint16_t range = m.u16(rangeAt);
      uint16_t g;
      if (range == 0) {
        g = static_cast<uint16_t>(c + delta);
      } else {
        // The range offset counts from its own place in the table. The delta is added modulo
        // 65536, but not to a 0, which stays the missing glyph.
        g = m.u16(rangeAt + range + 2 * (c - first));
        if (g != 0) g = static_cast<uint16_t>(g + delta);
      }
      return g < glyphs_ ? g : 0;
    }
  } catch (const FontFileError&) {
  }
  return 0;
}

int TrueTypeFont::advance(uint16_t glyph) const {
  const Reader h{table("hmtx")};
  // Glyphs past the last full metric share its advance.
  return h.u16(4 * static_cast<size_t>(std::min<int>(glyph, hMetrics_ - 1)));
}

std::string TrueTypeFont::subset(const std::array<uint16_t, 256>& codeGlyphs) const {
  const Reader loca{table("loca")}, glyf{table("glyf")}, hmtx{table("hmtx")};
  auto glyphData = [&](uint16_t g) {
    // Short offsets are stored halved: 50 stands for byte 100. Entry g + 1 exists because take()
    // lets no number of glyphs_ or above into `order`.
    const uint32_t from = longLoca_ ? loca.u32(4 * g) : 2u * loca.u16(2 * g);
    const uint32_t to = longLoca_ ? loca.u32(4 * g + 4) : 2u * loca.u16(2 * g + 2);
    if (to < from) throw FontFileError("the font's glyph table is broken");
    return glyf.sub(from, to - from);
  };
  // The old glyph of each new one: 0 first, then the codes' glyphs, then
  // whatever their composites take.
  std::vector<uint16_t> order{0};
  std::map<uint16_t, uint16_t> renumbered{{0, 0}};
  auto take = [&](uint16_t g) {
    if (g >= glyphs_) g = 0;
    auto [it, added] = renumbered.emplace(g, static_cast<uint16_t>(order.size()));
    if (added) order.push_back(g);
    return it->second;
  };
  std::array<uint16_t, 256> codes{};
  for (int k = 0; k < 256; ++k)
    codes[k] = take(codeGlyphs[k]);
  // By index, because take() appends to `order` while the loop runs, which also reaches composites
  // inside composites. A glyph already numbered isn't added again, so the loop ends even if
  // composites refer to each other.
  for (size_t i = 0; i < order.size(); ++i) {
    const Reader g{glyphData(order[i])};
    forEachComponent(g, [&](size_t at) { take(g.u16(at)); });
  }

  std::string glyfOut, locaOut, hmtxOut;
  for (uint16_t old : order) {
    put32(locaOut, static_cast<uint32_t>(glyfOut.size()));
    std::string data = withoutInstructions(glyphData(old));
    const Reader g{data};
    // The new index has the same width, so `data` keeps its size and `g` stays valid. Out-of-range
    // components map to 0 as in take(), so at() finds them.
    forEachComponent(g, [&](size_t at) {
      const uint16_t component = g.u16(at);
      set16(data, at, renumbered.at(component < glyphs_ ? component : 0));
    });
    glyfOut += data;
    while (glyfOut.size() % 4 != 0)
      glyfOut += '\0';
    const size_t m = std::min<size_t>(old, static_cast<size_t>(hMetrics_) - 1);
    put16(hmtxOut, hmtx.u16(4 * m));
    // Past the full metrics only side bearings follow, 2 bytes each: with 3 metrics, glyph 5 has
    // its advance at byte 8 and its bearing at 12 + 2 * 2 = 16. A table too short for that gives
    // 0.
    const size_t lsbAt =
        old < hMetrics_ ? 4 * m + 2 : 4 * static_cast<size_t>(hMetrics_) + 2 * (old - hMetrics_);
    put16(hmtxOut, hmtx.s.size() >= lsbAt + 2 ? hmtx.u16(lsbAt) : 0);
  }
  put32(locaOut, static_cast<uint32_t>(glyfOut.size()));
  const auto glyphCount = static_cast<uint16_t>(order.size());

  // The codes as a viewer looks them up in a symbolic font: the Macintosh
  // byte table, and the Windows symbol table at U+F000 + code.
  std::string cmap;
  put16(cmap, 0);
  put16(cmap, 2);
  put16(cmap, 1);  // Macintosh, Roman
  put16(cmap, 0);
  put32(cmap, 20);
  put16(cmap, 3);  // Windows, symbol
  put16(cmap, 0);
  put32(cmap, 20 + 262);
  put16(cmap, 0);  // format 0
  put16(cmap, 262);
  put16(cmap, 0);
  // An entry is one byte, so a new glyph number of 256 doesn't fit and becomes 0 here; the second
  // table holds it in full.
  for (uint16_t c : codes)
    cmap += static_cast<char>(c < 256 ? c : 0);
  const size_t format4 = 16 + 8 + 8 + 256 * 2;
  put16(cmap, 4);
  put16(cmap, static_cast<uint32_t>(format4));
  put16(cmap, 0);
  put16(cmap, 4);  // two segments
  put16(cmap, 4);
  put16(cmap, 1);
  put16(cmap, 0);
  // Two segments: codes F000 to F0FF, then the closing FFFF segment the format requires, whose
  // delta of 1 wraps it to glyph 0.
  put16(cmap, 0xF0FF);
  put16(cmap, 0xFFFF);
  put16(cmap, 0);
  put16(cmap, 0xF000);
  put16(cmap, 0xFFFF);
  put16(cmap, 0);
  put16(cmap, 1);
  put16(cmap, 4);  // to the glyph array just after
  put16(cmap, 0);
  for (uint16_t c : codes)
    put16(cmap, c);

  // The constructor has already read head at 50, hhea at 34 and maxp at 4, so these writes in
  // place stay within the tables.
  std::string head(table("head"));
  set32(head, 8, 0);   // the whole file's checksum, set below
  set16(head, 50, 1);  // long offsets
  std::string hhea(table("hhea"));
  // Each glyph got its own advance and bearing above, so the metric count equals the glyph count.
  set16(hhea, 34, glyphCount);
  std::string maxp(table("maxp"));
  set16(maxp, 4, glyphCount);
  std::string post;
  if (const std::string_view p = table("post"); p.size() >= 32) {
    post = std::string(p.substr(0, 32));
    set32(post, 0, 0x00030000);  // no glyph names
  }

  // The map keeps the tags in ascending order, which the font's directory requires.
  std::map<uint32_t, std::string> out;
  out[tagOf("cmap")] = cmap;
  out[tagOf("glyf")] = glyfOut;
  out[tagOf("head")] = head;
  out[tagOf("hhea")] = hhea;
  out[tagOf("hmtx")] = hmtxOut;
  out[tagOf("loca")] = locaOut;
  out[tagOf("maxp")] = maxp;
  if (!post.empty()) out[tagOf("post")] = post;
  // The font's own metrics; not the hinting programs, as the glyphs keep
  // no instructions.
  for (const char* tag : {"OS/2"})
    if (const std::string_view t = table(tag); !t.empty()) out[tagOf(tag)] = std::string(t);

  std::string file;
  const auto n = static_cast<uint16_t>(out.size());
  // The directory's search hints use the largest power of two not above n: 9 tables give 8 and log
  // 3, written as 128, 3 and 16.
  uint16_t power = 1, log = 0;
  while (power * 2 <= n) {
    power = static_cast<uint16_t>(power * 2);
    ++log;
  }
  put32(file, 0x00010000);
  put16(file, n);
  put16(file, power * 16u);
  put16(file, log);
  put16(file, n * 16u - power * 16u);
  // Data starts after the 12-byte header and 16 bytes a table. Lengths are recorded unpadded,
  // while offsets step to the next multiple of 4, matching the padding the second loop writes.
  size_t offset = 12 + 16 * static_cast<size_t>(n);
  size_t headAt = 0;
  for (auto& [tag, data] : out) {
    put32(file, tag);
    put32(file, checksum(data));
    put32(file, static_cast<uint32_t>(offset));
    put32(file, static_cast<uint32_t>(data.size()));
    if (tag == tagOf("head")) headAt = offset;
    offset += (data.size() + 3) / 4 * 4;
  }
  for (auto& [tag, data] : out) {
    file += data;
    while (file.size() % 4 != 0)
      file += '\0';
  }
  // Summed last, while the field is still 0; the whole file then adds up to 0xB1B0AFBA, and a
  // later change to any table would break that.
  set32(file, headAt + 8, 0xB1B0AFBAu - checksum(file));
  return file;
}

}  // namespace tabulon::pdf
