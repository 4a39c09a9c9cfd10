/*
 * Draws the Configuration tab and passes its changes on to the renderer. The three sections edit
 * the renderer's own configuration records in place and raise a flag in EditorChanges for the kind
 * of change made. drawConfigurationTab has to come first in a frame and publishEditorChanges after
 * it, since the latter acts on those flags alone, apart from the sample count, which it compares
 * itself. Only user and resolution changes ask for a save.
 */
#include "render/game_editor_configuration.h"

#include <imgui.h>

#include <iterator>

#include "render/descriptor_sets.h"
#include "render/game_editor_renderer.h"

namespace render {

namespace {

constexpr const char* kRestartNotice = "You must restart the application for this change to be applied.";

// The format the run started with, for the restart notice; 3 until the tab
// is first drawn, as no format uses it. The renderer picks its colour format
// once at set-up, so the comparison stays with the first value seen.
std::uint32_t colorFormatAtFirstSight = 3;

// The enum's value is used as the index into the names, so the names must stand in the enum's
// order, counted from zero. Taking the array by reference lets the compiler count them. The value
// is written only when a choice was made.
template <typename Enum, std::size_t N>
bool comboOf(const char* label, Enum& value, const char* const (&names)[N]) {
  int v = static_cast<int>(value);
  if (!ImGui::Combo(label, &v, names, int(N))) return false;
  value = static_cast<Enum>(v);
  return true;
}

void sectionHeading(const char* heading) {
  ImGui::NewLine();
  ImGui::Separator();
  ImGui::TextUnformatted(heading);
  ImGui::Separator();
}

// A step of zero leaves out the plus and minus buttons.
bool doubleField(const char* label, double& value) {
  return ImGui::InputDouble(label, &value, 0.0, 0.0, "%.6f");
}

// The buttons step by 1, or by 100 with Ctrl held.
bool intField(const char* label, std::int32_t& value) { return ImGui::InputInt(label, &value, 1, 100); }

// Only the counts the device can use for both of the render targets' formats.
bool antialiasingList(GameEditorRenderer& renderer, UserConfiguration& config) {
  // Indexed by the Antialiasing value, and the loop below casts the index back to it, so the order
  // has to match the enum.
  static constexpr const char* kNames[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
  // A count must be in both masks to be offered. If the colour format gives 15 and the depth
  // format 7, the result is 7, and an entry with a count of 8 is skipped.
  const rhi::RenderSampleCounts usable = renderer.supportedSampleCounts(colorBufferFormat(renderer.highPrecisionColor())) &
                                         renderer.supportedSampleCounts(depthBufferFormat());
  const int current = static_cast<int>(config.antialiasing);
  // A value outside the list shows an empty box instead of reading past the names.
  const bool known = current >= 0 && current < int(std::size(kNames));
  bool changed = false;
  // The multisampled passes resolve through programmable sample positions.
  ImGui::BeginDisabled(!renderer.deviceCapabilities().sampleLocations);
  if (ImGui::BeginCombo("Antialiasing", known ? kNames[current] : "")) {
    for (int i = 0; i < int(std::size(kNames)); ++i) {
      const auto entry = static_cast<UserConfiguration::Antialiasing>(i);
      if ((usable & UserConfiguration::sampleCountOfAntialiasing(entry)) == 0) continue;
      const bool selected = i == current;
      if (ImGui::Selectable(kNames[i], selected)) {
        // Clicking the entry already in use also reports a change. It is then saved and published,
        // but causes no rebuild, as the sample count stays equal.
        config.antialiasing = entry;
        changed = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  return changed;
}

// Settings that raise the resolution flag are published with that flag passed along; the rest
// raise only the user flag. Each manual field is tested after its mode's combo, so it appears in
// the frame in which Manual is chosen.
void userSection(GameEditorRenderer& renderer, EditorChanges& changes) {
  using C = UserConfiguration;
  C& config = renderer.userConfig();
  // Must run before any control below can change the format, or the notice would compare with a
  // value already edited.
  if (colorFormatAtFirstSight == 3) colorFormatAtFirstSight = static_cast<std::uint32_t>(config.internalColorFormat);
  sectionHeading("User Configuration (persistent)");
  bool& user = changes.user;
  bool& resolution = changes.resolution;

  // The |= matters here and in the lines below: it evaluates its right side even when the flag is
  // already true. A short-circuiting || would leave out the controls that follow a change for that
  // frame.
  user |= comboOf("Graphics API", config.graphicsAPI, {"D3D12", "Vulkan", "Metal", "Automatic"});
  // Other choices go through pickGraphicsAPI before the comparison, so one that resolves to the
  // API already running shows no notice.
  if (config.graphicsAPI == C::GraphicsAPI::Metal) {
    ImGui::TextUnformatted("This API is not available on this platform!");
  } else if (C::pickGraphicsAPI(config.graphicsAPI) != renderer.graphicsAPIInUse()) {
    ImGui::TextUnformatted(kRestartNotice);
  }

  resolution |= comboOf("Resolution Mode", config.resolution, {"Original", "Window Integer Scale", "Manual"});
  if (config.resolution == C::Resolution::Manual) resolution |= doubleField("Resolution Multiplier", config.resolutionMultiplier);
  user |= intField("Downsample Multiplier", config.downsampleMultiplier);
  user |= antialiasingList(renderer, config);
  user |= comboOf("Filtering", config.filtering, {"Nearest", "Linear", "Pixel Scaling"});

  resolution |= comboOf("Aspect Ratio Mode", config.aspectRatio, {"Original", "Expand", "Manual"});
  if (config.aspectRatio == C::AspectRatio::Manual) resolution |= doubleField("Aspect Ratio", config.aspectTarget);
  user |= comboOf("Extended GBI Aspect Ratio Mode", config.extAspectRatio, {"Original", "Expand", "Manual"});
  if (config.extAspectRatio == C::AspectRatio::Manual) user |= doubleField("Extended GBI Aspect Ratio", config.extAspectTarget);

  user |= comboOf("Upscale 2D Mode", config.upscale2D, {"Original", "Scaled Only", "All"});
  user |= comboOf("Refresh Rate Mode", config.refreshRate, {"Original", "Display", "Manual"});
  if (config.refreshRate == C::RefreshRate::Manual) user |= intField("Refresh Rate Target", config.refreshRateTarget);

  user |= comboOf("Color Format", config.internalColorFormat, {"Standard", "High", "Automatic"});
  // Going back to the first value makes the notice disappear again.
  if (static_cast<std::uint32_t>(config.internalColorFormat) != colorFormatAtFirstSight)
    ImGui::TextUnformatted(kRestartNotice);

  // Besides raising the flag, the choice is handed to the renderer at once. Both Enabled and
  // Automatic switch it on here.
  if (comboOf("Hardware Resolve", config.hardwareResolve, {"Disabled", "Enabled", "Automatic"})) {
    user = true;
    // Takes effect with the next resolve, no restart needed.
    renderer.setHardwareResolve(config.hardwareResolve != C::HardwareResolve::Disabled);
  }

  user |= ImGui::Checkbox("Three-Point Filtering", &config.threePointFiltering);
  user |= ImGui::Checkbox("High Performance State", &config.idleWorkActive);
}

// All four switches share one flag, so a change to any of them publishes the emulator
// configuration.
void emulatorSection(GameEditorRenderer& renderer, EditorChanges& changes) {
  EmulatorConfiguration& config = renderer.emulatorConfig();
  sectionHeading("Emulator Configuration (not persistent)");
  bool& changed = changes.emulator;
  ImGui::TextUnformatted("Dither");
  ImGui::Indent();
  changed |= ImGui::Checkbox("Post Blend Noise", &config.postBlendNoise);
  changed |= ImGui::Checkbox("Post Blend Noise Negative", &config.postBlendNoiseNegative);
  ImGui::Unindent();
  ImGui::TextUnformatted("Framebuffer");
  ImGui::Indent();
  changed |= ImGui::Checkbox("Render to RAM", &config.renderToRAM);
  changed |= ImGui::Checkbox("Copy with GPU", &config.copyWithGPU);
  ImGui::Unindent();
}

void enhancementSection(GameEditorRenderer& renderer, EditorChanges& changes) {
  EnhancementConfiguration& config = renderer.enhancementConfig();
  sectionHeading("Enhancement Configuration (not persistent)");
  // Only what the render threads use raises the flag; the interpreter reads
  // the rest straight from the record on this thread, and the render threads
  // get it with the next published change.
  bool& published = changes.enhancement;
  // Runs the controls at once, between the indent and its undoing, so they can safely be lambdas
  // that capture locals by reference.
  auto group = [](const char* heading, auto controls) {
    ImGui::TextUnformatted(heading);
    ImGui::Indent();
    controls();
    ImGui::Unindent();
  };
  group("Framebuffer", [&] { ImGui::Checkbox("Reinterpretation Fix ULS", &config.reinterpretationFixULS); });
  group("Presentation", [&] {
    // ImGui does not show the part after the two hash signs; it only sets the ID apart from other
    // controls labelled Mode.
    published |= comboOf("Mode##Presentation", config.presentationMode, {"Console", "Skip Buffering", "Present Early"});
    published |= ImGui::Checkbox("Remove Black Borders", &config.removeBlackBorders);
  });
  group("Rect", [&] { published |= ImGui::Checkbox("Fix LR with Scissor", &config.fixRectLR); });
  group("F3DEX", [&] { ImGui::Checkbox("Force Branch", &config.forceBranch); });
  group("S2DEX", [&] {
    ImGui::Checkbox("Fix Bilerp Mismatch", &config.fixBilerpMismatch);
    ImGui::Checkbox("Framebuffer Fast Path", &config.framebufferFastPath);
  });
  group("Textures", [&] { published |= ImGui::Checkbox("Scale LOD", &config.scaleLOD); });
}

}  // namespace

// Adds to the flags without clearing them, so the caller starts each frame with a fresh
// EditorChanges.
void drawConfigurationTab(GameEditorRenderer& renderer, EditorChanges& changes) {
  userSection(renderer, changes);
  emulatorSection(renderer, changes);
  enhancementSection(renderer, changes);
}

// Carries out what the tab noted, and may be called in frames where the tab was not drawn: with no
// flag raised and the count unchanged it does nothing.
void publishEditorChanges(GameEditorRenderer& renderer, const EditorChanges& changes,
                          std::uint32_t samplesBeforeFrame) {
  UserConfiguration& config = renderer.userConfig();
  // Compares the counts and does not rely on a flag, so the multisampling is rebuilt only when the
  // number of samples really differs.
  if (config.antialiasingSampleCount() != samplesBeforeFrame) renderer.rebuildMultisampling();
  if (changes.user || changes.resolution) {
    renderer.requestConfigurationSave();
    // A Metal choice becomes Automatic here, in the same frame it was made.
    config.clampToRanges();
    renderer.publishUserConfig(changes.resolution);
  }
  if (changes.enhancement) renderer.publishEnhancementConfig();
  if (changes.emulator) renderer.publishEmulatorConfig();
}

}  // namespace render
