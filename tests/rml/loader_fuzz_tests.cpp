// Random and mutated input for the style sheet, markup, PNG and SVG loaders:
// every one must fail cleanly. Runs for ZVK_FUZZ_SECONDS (default 3).
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include <RmlUi/Core/CpuRenderInterface.h>
#include <kit/temp_folder.h>

#include "rml_fixture.h"

// The header leaves this function out of its public declarations, so it is declared by hand. C
// linkage checks no parameter types, so the signature has to match stb's own definition exactly.
// The caller owns the returned buffer.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n, int* out_len);

namespace {

class QuietSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// Works on its own copy, so the seed text stays intact. Makes 1 to 8 edits, each overwriting,
// inserting, erasing, truncating or duplicating bytes at a random place.
std::string Mutate(std::string s, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 4), byte(0, 255);
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    // The check avoids a modulo by zero. Position 0 is still valid for inserting into an empty
    // string.
    size_t at = s.empty() ? 0 : rng() % s.size();
    switch (op(rng)) {
      case 0: if (!s.empty()) s[at] = char(byte(rng)); break;
      case 1: s.insert(at, 1, char(byte(rng))); break;
      case 2: if (!s.empty()) s.erase(at, 1 + rng() % 16); break;
      // With at == 0 this empties the string, so the edits after it must cope with no bytes at
      // all.
      case 3: s = s.substr(0, at); break;
      // Copies up to 31 bytes from elsewhere in the string. A start equal to the size is allowed
      // and gives an empty piece.
      default: s.insert(at, s.substr(rng() % (s.size() + 1), rng() % 32)); break;
    }
  }
  return s;
}

TEST(LoaderFuzz, BadInputFailsCleanly) {
  QuietSystem quiet;
  Rml::SetSystemInterface(&quiet);
  Rml::CpuRenderInterface cpu(64, 64);
  Rml::SetRenderInterface(cpu.GetAdaptedInterface());
  Rml::Initialise();
  ASSERT_TRUE(Rml::LoadFontFace(rmltest::kFont));
  Rml::Context* ctx = Rml::CreateContext("fuzz", {64, 64});
  Rml::ElementDocument* doc = ctx->CreateDocument("body");
  kit::TempFolder folder;
  Rml::DocumentHeader header;
  // The trailing slash marks a folder, so a relative src such as f.svg names the file written
  // there below.
  header.source = folder.path().string() + "/";
  doc->ProcessHeader(&header);
  doc->Show();

  const std::string sheet =
      "body { display: flex; flex-wrap: wrap; } .a > p:hover:not(:active) { margin: 1px 2dp 3% auto; color: rgba(1,2,3,0.5); }"
      " #x { transform: rotate(45deg) translate(-50%, 2dp) scale(2); border: 1dp #fff; flex: 1 0 20%; overflow: auto; }"
      " span { position: absolute; z-index: -2; border: 3px 1px #f00; border-radius: 40px 2dp 0 9px; } .a { position: relative; z-index: 1; }";
  const std::string markup =
      "<div class='a' style='display: block; width: 50%; overflow-y: scroll; height: 10px;'><p id='x'>a &amp; b<br/>c</p>"
      "<span>t<b>u</b></span><input type='password' value='v'/><select><option value='1'>o</option></select>"
      "<img src='?i'/><svg src='f.svg'/></div>";
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='4' fill='currentColor'/></svg>";
  std::vector<unsigned char> pixels(4 * 4 * 4, 200);
  int png_len = 0;
  // The stride is 16 bytes: 4 pixels of 4 channels.
  unsigned char* png_mem = stbi_write_png_to_mem(pixels.data(), 16, 4, 4, 4, &png_len);
  ASSERT_NE(png_mem, nullptr);
  const std::string png(reinterpret_cast<char*>(png_mem), size_t(png_len));
  std::free(png_mem);
  std::vector<Rml::byte> rgba;
  Rml::Vector2i dims;
  // The untouched seed must decode first; otherwise the PNG rounds would only mutate a file that
  // was already bad.
  ASSERT_TRUE(Rml::DecodeImage(reinterpret_cast<const Rml::byte*>(png.data()), png.size(), rgba, dims, "seed"));
  EXPECT_EQ(dims, Rml::Vector2i(4, 4));

  const char* env = std::getenv("ZVK_FUZZ_SECONDS");
  double seconds = env ? std::atof(env) : 3.0;
  // The fixed seed repeats the same draws on each run of a build; the clock decides only how many
  // rounds are reached.
  std::mt19937 rng(12345);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++rounds;
    switch (rng() % 4) {
      case 0: {
        auto c = std::make_shared<Rml::StyleSheetContainer>();
        c->LoadStyleSheetFromText(Mutate(sheet, rng));
        // Whatever the loader made of the text is applied, and the sheet stays for later rounds,
        // where it meets other mutated markup.
        doc->SetStyleSheetContainer(c);
        break;
      }
      case 1:
        doc->SetInnerRML(Mutate(markup, rng));
        break;
      case 2: {
        std::string p = Mutate(png, rng);
        Rml::DecodeImage(reinterpret_cast<const Rml::byte*>(p.data()), p.size(), rgba, dims, "fuzz");
        // A mutated file may still decode, so success is no error. dims is reused between rounds,
        // so a failed decode that kept an old size shows up here.
        if (rgba.empty()) {
          EXPECT_EQ(dims, Rml::Vector2i(0, 0));
        }
        break;
      }
      default: {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the markup names it.
        std::ofstream(folder / "f.svg", std::ios::binary) << Mutate(svg, rng);
        doc->SetInnerRML("<svg src='f.svg' style='display: block; width: 9px; height: 7px;'/>");
        break;
      }
    }
    ctx->Update();
    ctx->Render();
    // Hit-test the mutated tree too.
    ctx->ProcessMouseMove(int(rng() % 64), int(rng() % 64), 0);
  }
  std::printf("[RML] loader fuzz: %ld rounds in %.1f s\n", rounds, seconds);
  // Comes while cpu and quiet are still alive, since the library may use both until it has shut
  // down.
  Rml::Shutdown();
  Rml::SetRenderInterface(nullptr);
  Rml::SetSystemInterface(nullptr);
}

}  // namespace
