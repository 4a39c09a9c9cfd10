#include <stb/stb_image.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <RmlUi/Core/CpuRenderInterface.h>
#include <kit/build_path.h>
#include <kit/heap_peak.h>
#include <kit/temp_folder.h>

#include "fixture_document.h"
#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;

const char* kIcon = rmltest::kFixtureIcon;

class RenderTest : public RmlFixture {
 protected:
  RenderTest() : cpu(160, 120) {
    render = cpu.GetAdaptedInterface();
    size = {160, 120};
  }
  void SetUp() override {
    RmlFixture::SetUp();
    std::ofstream(folder / "icon.svg") << kIcon;
    std::ofstream(folder / "broken.svg") << "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0";
    std::ofstream(folder / "broken.png") << "\x89PNG\r\n\x1a\nnot really";
    Rml::DocumentHeader header;
    header.source = folder.path().string() + "/";
    doc->ProcessHeader(&header);
  }
  void Draw() {
    context->Update();
    cpu.Clear(Rml::Colourb(0, 0, 0, 255));
    context->Render();
  }
  // Compares with the golden picture; on a mismatch the actual one is written beside the build.
  void ExpectGolden(const std::string& name) {
    std::string golden = (kit::build_path(ZVK_RML_GOLDEN_DIR) / (name + ".png")).string();
    std::string actual = (kit::build_path(ZVK_RML_OUT_DIR) / (name + ".actual.png")).string();
    int w = 0, h = 0, n = 0;
    unsigned char* ref = stbi_load(golden.c_str(), &w, &h, &n, 4);
    if (!ref) {
      cpu.SavePng(actual);
      FAIL() << "no golden picture " << golden << "; wrote " << actual;
    }
    ASSERT_EQ(w, cpu.Width());
    ASSERT_EQ(h, cpu.Height());
    int bad = 0;
    for (int i = 0; i < w * h * 4; ++i)
      if (std::abs(int(ref[i]) - int(cpu.Pixels()[size_t(i)])) > 24) ++bad;
    stbi_image_free(ref);
    if (bad > w * h / 200) {
      cpu.SavePng(actual);
      ADD_FAILURE() << bad << " channels differ from " << golden << "; wrote " << actual;
    }
  }

  Rml::CpuRenderInterface cpu;
  kit::TempFolder folder;
};

TEST_F(RenderTest, FixtureMatchesGolden) {
  Sheet(rmltest::kFixtureSheet);
  doc->SetInnerRML(rmltest::kFixtureMarkup);
  Show();
  Id("list")->SetScrollTop(12);
  Draw();
  ExpectGolden("fixture");
  // Spot checks that hold whatever the golden says.
  EXPECT_EQ(cpu.At(10, 10), Rml::Colourb(0x20, 0x28, 0x30, 255));  // rounded corner leaves the body colour
  EXPECT_EQ(cpu.At(50, 12), Rml::Colourb(0x3a, 0x6e, 0xa5, 255));
  EXPECT_EQ(cpu.At(21, 26), Rml::Colourb(0xff, 0xd0, 0x40, 255));  // the icon takes the label's colour
  EXPECT_EQ(cpu.At(127, 15), Rml::Colourb(0xe0, 0xe0, 0xe0, 255));  // the rotated caret's top point
  EXPECT_EQ(cpu.At(121, 17), Rml::Colourb(0x20, 0x28, 0x30, 255));  // its unrotated corner is empty
  EXPECT_EQ(cpu.At(80, 56), Rml::Colourb(0xa0, 0xa0, 0xa0, 255));   // list border
  EXPECT_EQ(cpu.At(80, 107), Rml::Colourb(0xa0, 0xa0, 0xa0, 255));  // items never cover the bottom border
}

TEST_F(RenderTest, SvgRerasterisesAndBadImagesDrawNothing) {
  Sheet("body { display: block; color: #ff0000; } svg { display: block; width: 16px; height: 16px; }"
        "img { display: block; width: 10px; height: 10px; image-color: #ff8080; }");
  doc->SetInnerRML("<svg id='icon' src='icon.svg'/><svg src='broken.svg'/><svg src='missing.svg'/>"
                   "<img src='broken.png'/><img id='pic' src='?pic'/><img src='?absent'/>"
                   "<img src='.'/><svg src='.'/>");  // folders are not files
  cpu.AddImage("?pic", std::vector<Rml::byte>(4 * 4, 255), {2, 2});
  Show();
  Draw();
  EXPECT_EQ(cpu.GeneratedTextures() >= 1, true);
  EXPECT_EQ(cpu.LastGeneratedSize(), Rml::Vector2i(16, 16));
  int before = cpu.GeneratedTextures();
  Draw();
  EXPECT_EQ(cpu.GeneratedTextures(), before);  // same size and colour: kept
  Id("icon")->SetProperty(Rml::PropertyId::Width, Rml::Property(32.f, Rml::Unit::PX));
  Id("icon")->SetProperty(Rml::PropertyId::Height, Rml::Property(24.f, Rml::Unit::PX));
  Draw();
  EXPECT_EQ(cpu.GeneratedTextures(), before + 1);
  EXPECT_EQ(cpu.LastGeneratedSize(), Rml::Vector2i(32, 24));
  context->SetDensityIndependentPixelRatio(1.0f);
  Draw();
  EXPECT_EQ(cpu.GeneratedTextures(), before + 1);
  // The 2x2 white picture, tinted by image-color.
  float top = Id("pic")->GetAbsoluteTop();
  EXPECT_EQ(cpu.At(5, int(top) + 5), Rml::Colourb(0xff, 0x80, 0x80, 255));
  // A dropped cached texture reloads on next use.
  EXPECT_TRUE(Rml::ReleaseTexture("?pic"));
  EXPECT_FALSE(Rml::ReleaseTexture("?pic"));
}

TEST_F(RenderTest, TextUsesTheGlyphAtlas) {
  Sheet("body { display: block; font-size: 24px; color: #ffffff; }");
  doc->SetInnerRML("<p id='t'>Hi</p>");
  Show();
  Draw();
  int lit = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) lit += cpu.At(x, y).red > 128;
  EXPECT_GT(lit, 40);  // strokes of both glyphs
  EXPECT_GE(cpu.LiveTextures(), 1);
}


// A field narrower than its text, scrolled to the caret at its end: the
// first character shown is whole, its left edge clear of ink; cut short
// again, the text shows from its start as it did before it grew.
TEST_F(RenderTest, ScrolledInputShowsWholeLetters) {
  Sheet("body { display: block; color: #ffffff; } input { display: block; width: 70px; font-size: 24px; }");
  doc->SetInnerRML("<input id='in' type='text'/>");
  Show();
  Rml::Element* in = Id("in");
  auto band = [&] {
    Draw();
    Rml::Vector2f at = in->GetAbsoluteOffset(Rml::BoxArea::Content);
    std::vector<Rml::Colourb> out;
    for (int y = int(at.y); y < int(at.y) + 24; ++y)
      for (int x = int(at.x); x < int(at.x) + 70; ++x) out.push_back(cpu.At(x, y));
    return out;
  };
  ASSERT_TRUE(in->Focus());
  context->ProcessTextInput("oo");
  in->Blur();  // no caret
  auto short_text = band();
  ASSERT_TRUE(in->Focus());
  for (int n = 3; n <= 20; ++n) {
    context->ProcessTextInput("o");
    Draw();
    Rml::Vector2f at = in->GetAbsoluteOffset(Rml::BoxArea::Content);
    int top = int(at.y), left = int(std::floor(at.x + 0.5f));
    int ink = 0;
    for (int y = top; y < top + 24; ++y) ink += cpu.At(left, y).red > 128;
    EXPECT_EQ(ink, 0) << n << " letters: the edge column cuts a letter";
  }
  // Select all and type two letters: no scroll is left over.
  context->ProcessKeyDown(Rml::Input::KI_A, Rml::Input::KM_CTRL);
  context->ProcessTextInput("oo");
  in->Blur();
  EXPECT_EQ(band(), short_text);
}

// Installed by tools/deps: Japanese, Chinese and Korean glyphs, and symbols.
const char* kCjkFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char* kSymbolFont = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

// Text at two sizes in a library started afresh for each picture (glyphs
// are kept per size for the library's life), with a fallback source that
// counts what it is asked.
class FontFallbackTest : public RenderTest {
 protected:
  void TearDown() override {
    Rml::SetFontFallbackSource(nullptr);
    RenderTest::TearDown();
  }
  void Restart() {
    RenderTest::TearDown();
    RenderTest::SetUp();
  }
  void Source(std::vector<std::pair<std::string, int>> files) {
    Rml::SetFontFallbackSource([this, files](char32_t cp) {
      asked.push_back(cp);
      return files;
    });
  }
  std::vector<Rml::byte> Picture(const std::string& text) {
    asked.clear();
    Sheet("body { display: block; color: #ffffff; } p { display: block; }");
    doc->SetInnerRML("<p style='font-size: 40px; line-height: 48px;'>" + text + "</p><p style='font-size: 20px;'>" +
                     text + "</p>");
    Show();
    Draw();
    Draw();  // the glyphs are looked up once, whatever is drawn after
    return cpu.Pixels();
  }
  static int Lit(const std::vector<Rml::byte>& pixels) {
    int lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i] > 128;
    return lit;
  }
  std::vector<char32_t> asked;
};

TEST_F(FontFallbackTest, GlyphOnlyAFallbackFileHasIsDrawnFromIt) {
  // The primary face alone: boxes.
  auto boxes = Picture("a\u65E5\u672C");
  EXPECT_EQ(Rml::GetMissingGlyphs(), (std::vector<char32_t>{0x65E5, 0x672C}));
  // The face loaded as a fallback by hand draws the reference.
  Restart();
  ASSERT_TRUE(Rml::LoadFontFace(kCjkFont, true));
  auto loaded = Picture("a\u65E5\u672C");
  EXPECT_NE(loaded, boxes);
  // Found through the source: the same picture; the source asked once, for
  // the first code point the primary face lacks (the second is in the file
  // then open, the Latin one never asks), at both sizes and over two
  // frames; a file that is missing or no font is passed over.
  Restart();
  Source({{"/nonexistent/font.ttf", 0}, {(folder / "broken.png").string(), 0}, {kCjkFont, 0}});
  auto found = Picture("a\u65E5\u672C");
  EXPECT_EQ(found, loaded);
  EXPECT_EQ(asked, std::vector<char32_t>{0x65E5});
  EXPECT_EQ(Rml::GetMissingGlyphs(), std::vector<char32_t>{});
  // A symbol from the second file of the list, the first lacking it.
  Restart();
  Source({{kCjkFont, 0}, {kSymbolFont, 0}});
  auto symbol = Picture("\U0001F600");
  EXPECT_EQ(Rml::GetMissingGlyphs(), std::vector<char32_t>{});
  EXPECT_GT(Lit(symbol), 100);
}

// The faces of one file are read from one copy of its bytes, never from
// the file: cut short and then written over by another font while in use,
// it still draws every glyph it held, those not drawn before too (a face
// read from a mapping of its file faults at its next glyph).
TEST_F(FontFallbackTest, AFontFileChangedWhileInUseDrawsOnFromItsBytes) {
  const std::filesystem::path copy = folder / "cjk.ttc";
  std::filesystem::copy_file(kCjkFont, copy);
  const std::uint64_t fileSize = std::filesystem::file_size(copy);
  kit::HeapPeak heap;
  // Face 0 beside the primary one, face 1 from the source: both of one file.
  ASSERT_TRUE(Rml::LoadFontFace(copy.string(), false));
  Source({{copy.string(), 1}});
  EXPECT_GT(Lit(Picture("a\u65E5\u672C")), 100);
  EXPECT_EQ(asked, std::vector<char32_t>{0x65E5});
#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow of the bytes counts in the resident figures
  // its builds measure by.
  EXPECT_LT(heap.held(), fileSize * 3 / 2);
#endif
  std::filesystem::resize_file(copy, 100);
  EXPECT_GT(Lit(Picture("\u4E2D\u6587\uD55C")), 100);
  std::filesystem::copy_file(kSymbolFont, copy, std::filesystem::copy_options::overwrite_existing);
  EXPECT_GT(Lit(Picture("\u5B57\u6F22")), 100);
  EXPECT_EQ(Rml::GetMissingGlyphs(), std::vector<char32_t>{});
}

// A font file past the limit is refused with a line before a byte is read;
// one at the limit is read and judged as any other.
TEST_F(FontFallbackTest, FontFilesAreReadUpToTheLimit) {
  const std::filesystem::path big = folder / "big.ttf";
  std::ofstream(big).put('\0');
  std::filesystem::resize_file(big, Rml::kFontFileSizeLimit + 1);  // sparse: no disk is used
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Rml::LoadFontFace(big.string(), true));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("more than the " + std::to_string(Rml::kFontFileSizeLimit) + " a font may hold"), std::string::npos)
      << err;
  std::filesystem::resize_file(big, Rml::kFontFileSizeLimit);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Rml::LoadFontFace(big.string(), true));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(FreeType error"), std::string::npos) << err;
}

TEST_F(FontFallbackTest, CharacterNoFontHasDrawsTheBoxOnce) {
  auto alone = Picture("\U000F0000");
  ASSERT_GT(Lit(alone), 20);  // the primary face's box
  Restart();
  Source({{kCjkFont, 0}, {kSymbolFont, 0}});
  auto searched = Picture("\U000F0000");
  EXPECT_EQ(searched, alone);
  EXPECT_EQ(asked, std::vector<char32_t>{0xF0000});
  EXPECT_EQ(Rml::GetMissingGlyphs(), std::vector<char32_t>{0xF0000});
}

}  // namespace
