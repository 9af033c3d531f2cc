// The PDF writer: its numbers and strings, and a page drawn on the canvas
// read back through poppler's renderer and qpdf (skipped without them).
#include "pdf/pdf_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf/page_layout.h"
#include "pdf/pdf_job.h"
#include "pdf/pdf_render.h"

namespace tabulon::pdf {
namespace {

TEST(PdfWriter, NumbersAreThousandthsWithoutTrailingZeros) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0, "0"},         {12, "12"},
               {-1234, "-1234"}, {0.1, "0.1"},
               {2.05, "2.05"},   {12.3456, "12.346"},
               {-0.5, "-0.5"},   {0.0004, "0"},
               {0.001, "0.001"}, {792 - 31.0909, "760.909"}};
  for (const auto& c : cases) {
    std::string out;
    appendNumber(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(PdfWriter, TextStringsEscapeOrGoToUtf16) {
  const struct {
    const char* utf8;
    const char* text;
  } cases[] = {{"ADDR with LETTER", "(ADDR with LETTER)"},
               {"a (b) \\c", "(a \\(b\\) \\\\c)"},
               {"Caf\xC3\xA9", "<FEFF00430061006600E9>"},
               {"\xF0\x9F\x98\x80", "<FEFFD83DDE00>"}};
  for (const auto& c : cases) {
    std::string out;
    appendTextString(out, c.utf8);
    EXPECT_EQ(out, c.text) << c.utf8;
  }
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixels of page `page` at 72 dpi, RGB.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  Rgb at(int x, int y) const {
    const size_t i = 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
    return {static_cast<unsigned char>(rgb[i]) / 255.0,
            static_cast<unsigned char>(rgb[i + 1]) / 255.0,
            static_cast<unsigned char>(rgb[i + 2]) / 255.0};
  }
};

Picture render(const std::filesystem::path& pdf, int page) {
  const std::string ppm = pdf.string() + ".ppm";
  const std::string command = "pdftoppm -r 72 -f " + std::to_string(page) + " -l " +
                              std::to_string(page) + " -singlefile " + pdf.string() + " " +
                              pdf.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string bytes = readFile(ppm);
  Picture p;
  int max = 0, used = 0;
  EXPECT_EQ(std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &max, &used), 3);
  p.rgb = bytes.substr(static_cast<size_t>(used) + 1);
  return p;
}

void expectColour(const Picture& p, int x, int y, Rgb want) {
  const Rgb got = p.at(x, y);
  EXPECT_NEAR(got.r, want.r, 0.05) << x << "," << y;
  EXPECT_NEAR(got.g, want.g, 0.05) << x << "," << y;
  EXPECT_NEAR(got.b, want.b, 0.05) << x << "," << y;
}

// Shapes and an image (half of it transparent) where the canvas put them,
// with y downwards from the top; the image stored once for two pages; the
// file valid.
TEST(PdfWriter, CanvasDrawsShapesAndImagesWhereAsked) {
  if (!have("pdftoppm") || !have("qpdf")) GTEST_SKIP() << "poppler-utils or qpdf missing";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pdf-writer-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path pdf = dir / "canvas.pdf";
  std::string bytes;
  {
    Fonts fonts;
    std::string error;
    const Geometry g = resolveGeometry(LayoutOptions{}, fonts.metrics(), error);
    ASSERT_EQ(error, "");
    RgbaImage image;
    image.width = 4;
    image.height = 2;
    for (int k = 0; k < 8; ++k) {
      // Blue and opaque on the left half, clear on the right.
      const bool left = k % 4 < 2;
      image.rgba.insert(image.rgba.end(), {0, 0, 255, static_cast<uint8_t>(left ? 255 : 0)});
    }
    const auto encoded = encodeImage(image);
    {
      std::ofstream out(pdf, std::ios::binary);
      PdfDocument document(
          fonts, g,
          [&](const unsigned char* d, size_t n) {
            out.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
            return true;
          },
          DocumentInfo{.title = "canvas", .creator = "test", .date = 0});
      Page page;
      const auto draw = [&](PageCanvas& c) {
        c.fill({1, 0, 0});
        c.rect(100, 100, 50, 20);
        c.fill({0, 0.5, 0});
        c.circle(300, 300, 20);
        const Point triangle[] = {{400, 100}, {500, 100}, {400, 200}};
        c.polygon(triangle, 3);
        c.image(encoded, 100, 500, 80, 40);
        c.fill({0, 0, 0});
        c.line(50, 700, 550, 700, 2);
      };
      document.addPage(page, {}, {}, draw);
      document.addPage(page, {}, {}, draw);
      document.finish();
    }
  }
  // What fontconfig keeps, for the leak checker.
  releaseLibraries();
  EXPECT_EQ(std::system(("qpdf --check " + pdf.string() + " >/dev/null").c_str()), 0);
  bytes = readFile(pdf);
  size_t images = 0;
  for (size_t at = bytes.find("/Subtype/Image"); at != std::string::npos;
       at = bytes.find("/Subtype/Image", at + 1))
    ++images;
  EXPECT_EQ(images, 2u) << "the image and its mask, once for both pages";
  const Picture p = render(pdf, 2);
  const Rgb white{1, 1, 1}, red{1, 0, 0}, green{0, 0.5, 0}, blue{0, 0, 1}, black{0, 0, 0};
  expectColour(p, 125, 110, red);
  expectColour(p, 125, 125, white);  // below the rectangle
  expectColour(p, 300, 300, green);
  expectColour(p, 318, 318, white);  // outside the circle, inside its box
  expectColour(p, 420, 120, green);
  expectColour(p, 480, 180, white);  // across the triangle's long side
  expectColour(p, 120, 520, blue);
  expectColour(p, 160, 520, white);  // the image's clear half
  expectColour(p, 300, 700, black);
  std::filesystem::remove_all(dir);
}

// A long document's pages made on the workers come out as the same bytes
// as on one thread, with the same counts, and a write refused part way
// fails both alike after the same bytes: bold, both halves of the code
// page, a header with a character of its own, the page moved, and an image
// first drawn after blank pages (its objects numbered in page order).
TEST(PdfWriter, PagesMadeOnWorkersAreTheSameBytes) {
  std::string stream = "\f\f";
  for (int p = 0; p < 300; ++p) {
    for (int l = 0; l < 60; ++l) {
      // Figures that do not compress away: the file is written in pieces.
      unsigned long long h =
          static_cast<unsigned long long>(p * 60 + l + 1) * 0x9E3779B97F4A7C15ULL;
      stream += "line " + std::to_string(l) + " (x) \\ " + std::to_string(h) + " ";
      if (l % 7 == 0)
        stream +=
            "\x1B"
            "Ebold\x1B"
            "F ";
      if (l % 5 == 0) stream += "\xC9\xCD\xBB caf\x82 \xE0";
      stream += "\r\n";
    }
    stream += '\f';
  }
  const StreamSource source = [&](const std::function<void(std::string_view)>& sink) {
    for (size_t at = 0; at < stream.size(); at += 5000)
      sink(std::string_view(stream).substr(at, 5000));
  };
  struct Made {
    std::string bytes;
    PdfResult result;
    std::string failure;
  };
  const auto make = [&](int threads, size_t refuseAfter) {
    Made m;
    Fonts fonts("DejaVu Sans Mono", "Seite \xE2\x9C\x93 %p/%P");
    fonts.setPageThreads(threads);
    std::string error;
    LayoutOptions layout;
    layout.headerLine = true;
    PdfJob job;
    job.geometry = resolveGeometry(layout, fonts.metrics(), error);
    EXPECT_EQ(error, "");
    job.header = "Seite \xE2\x9C\x93 %p/%P";
    job.info = {.title = "t", .creator = "test", .date = 0, .offsetX = 3, .scale = 0.9};
    job.geometry.imageAreas = {{.area = {.line = 1, .column = 70, .width = 8, .height = 3}}};
    RgbaImage image;
    image.width = image.height = 2;
    image.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 9, 9, 9, 0};
    job.images = {encodeImage(image)};
    const WriteBytes write = [&](const unsigned char* d, size_t n) {
      if (m.bytes.size() + n > refuseAfter) return false;
      m.bytes.append(reinterpret_cast<const char*>(d), n);
      return true;
    };
    try {
      m.result = writePdf(fonts, job, source, write);
    } catch (const RenderError& e) {
      m.failure = e.what();
    }
    return m;
  };
  for (const size_t refuseAfter : {std::string::npos, size_t{300} << 10}) {
    const Made one = make(0, refuseAfter), many = make(3, refuseAfter);
    // Not the bytes shown, they are many.
    EXPECT_TRUE(one.bytes == many.bytes)
        << refuseAfter << ": " << one.bytes.size() << " and " << many.bytes.size() << " bytes";
    EXPECT_EQ(one.failure, many.failure);
    EXPECT_EQ(one.result.pages, many.result.pages);
    EXPECT_EQ(one.result.missingGlyphs, many.result.missingGlyphs);
    if (refuseAfter == std::string::npos) {
      EXPECT_EQ(one.result.pages, 302);
      EXPECT_NE(one.bytes.find("/FontFile2"), std::string::npos);
      EXPECT_NE(one.bytes.find("/SMask"), std::string::npos);
    } else {
      EXPECT_EQ(one.failure, "cannot write the PDF");
      EXPECT_GT(one.bytes.size(), size_t{256} << 10);
    }
  }
  releaseLibraries();
}

// A failure of the caller's thread (a code's value refused) while earlier
// pages wait to be written: the write refused for one of those is told, as
// on one thread. The first page, a large image's, fills the file's buffer
// and is written before the second page, with its refused code, is laid
// out.
TEST(PdfWriter, AnEarlierPageFailsBeforeALaterPagesCode) {
  LayoutOptions layout;
  layout.codeAreas = {{.line = 1, .column = 1, .width = 12, .height = 1}};
  layout.imageAreas = {{.area = {.line = 3, .column = 1, .width = 20, .height = 10}}};
  RgbaImage noise;
  noise.width = noise.height = 320;
  unsigned long long h = 1;
  for (int i = 0; i < 320 * 320 * 4; ++i) {
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;
    noise.rgba.push_back(static_cast<uint8_t>(i % 4 == 3 ? 255 : h >> 56));
  }
  const std::string stream = "000000000001\r\n\fBADCODE\r\n\f";
  const StreamSource source = [&](const std::function<void(std::string_view)>& sink) {
    sink(stream);
  };
  for (const int threads : {0, 3}) {
    SCOPED_TRACE(threads);
    Fonts fonts("DejaVu Sans Mono", "");
    fonts.setPageThreads(threads);
    std::string error;
    PdfJob job;
    job.geometry = resolveGeometry(layout, fonts.metrics(), error);
    ASSERT_EQ(error, "");
    CodeSpec code;
    code.type = "ean13";
    code.area = layout.codeAreas[0];
    job.codes = {code};
    job.images = {encodeImage(noise)};
    job.info = {.title = "t", .creator = "test", .date = 0};
    int writes = 0;
    const WriteBytes write = [&](const unsigned char*, size_t) {
      ++writes;
      return false;
    };
    try {
      writePdf(fonts, job, source, write);
      ADD_FAILURE() << "written";
    } catch (const RenderError& e) {
      EXPECT_STREQ(e.what(), "cannot write the PDF");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(writes, 1);
  }
  releaseLibraries();
}

}  // namespace
}  // namespace tabulon::pdf
