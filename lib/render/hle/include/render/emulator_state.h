#pragma once
// The renderer's model of the N64 graphics hardware as display lists drive
// it: the RSP and RDP, the pending draw call and the change flags that end
// it, framebuffer tracking, interrupts back to the runtime and the small
// per-run values of the extended commands. Lives on the thread that runs
// display lists; it has no lock of its own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/draw_call_library.h"
#include "render/debugger_state.h"
#include "render/draw_call_preset_editor.h"
#include "render/emulator_configuration.h"
#include "render/draw_data_descriptor_sets.h"
#include "render/framebuffer_renderer.h"
#include "render/framebuffer_tracker.h"
#include "render/full_sync_services.h"
#include "render/present_ring.h"
#include "render/presets.h"
#include "render/rdp.h"
#include "render/render_target_table.h"
#include "render/rsp.h"
#include "render/timing.h"
#include "render/tmem_hash_set.h"
#include "render/user_configuration.h"
#include "render/vi_registers.h"
#include "render/workload.h"
#include "render/workload_stage_link.h"
#include "render/workload_records.h"

namespace render {

// What the application lends the state (never owned). Without a context
// the state uses its own default configurations.
struct EmulatorContext {
  const EmulatorConfiguration* emulatorConfig = nullptr;
  const EnhancementConfiguration* enhancementConfig = nullptr;
  const bool* developerMode = nullptr;
  // Returns whether a loaded texture pack holds the hash.
  std::function<bool(std::uint64_t)> packsContainHash;
  // The GPU channel and passes the start-of-frame check uploads with.
  // Without them a framebuffer the CPU changed cannot be patched and is
  // discarded instead.
  CommandWorker* framebufferWorker = nullptr;
  const FixedPasses* fixedPasses = nullptr;
  // The pipelines the direct drawing of pairs and the tracker's framebuffer
  // operations record with; without them no pair is drawn at a full sync.
  const FixedPipelineSet* fixedPipelines = nullptr;
  // What the state's own render targets are made with.
  rhi::RenderMultisampling multisampling;
  // Where new texture hashes are queued; without it textures are only hashed.
  TextureCache* textureCache = nullptr;
  // The user configuration the full sync reads (filtering, 2D upscaling);
  // without one the defaults apply.
  const UserConfiguration* userConfig = nullptr;
  // Everything the full sync reaches beyond the state; without it a full
  // sync closes the workload on the CPU and begins the next in place.
  FullSyncServices* fullSync = nullptr;
  // The render stages the screen update hands frames to; without a present
  // stage a screen update only keeps the VI history.
  WorkloadStageLink* workloadStage = nullptr;
  PresentRing* presentStage = nullptr;
  // The debugger's pause and render limit; without one the state's own.
  DebuggerState* debuggerState = nullptr;
};

// The blender of a draw call's other modes: whether the fast path draws it
// as the hardware would, and the shader's blender mode (0, 1 or 2).
struct BlenderCheck {
  bool standard = true;
  std::uint32_t mode = 0;
};
BlenderCheck checkBlender(std::uint32_t otherModeL, std::uint32_t otherModeH);

// The shader key bits of a draw call; the blender mode goes in bits 5-6.
struct ShaderFlagInputs {
  const Projection* projection = nullptr;
  const DrawCall* call = nullptr;
  const std::vector<RDPTile>* rdpTiles = nullptr;
  const std::vector<DrawCallTile>* drawTiles = nullptr;
  std::uint32_t blenderMode = 0;
  bool threePointFiltering = true;
  UserConfiguration::Upscale2D upscale2D = UserConfiguration::Upscale2D::ScaledOnly;
  bool scaleLOD = false;
  bool highPrecisionColor = false;
  std::uint32_t sampleCountIndex = 0;
};
std::uint32_t shaderFlags(const ShaderFlagInputs& in);

// Appends a kind-1 warning (a texture tile) whose first value is the index.
void appendWorkloadWarning(Workload& workload, const char* message, std::uint32_t index);

// What every draw call's material starts from.
Material defaultMaterial(const DrawCall& call, bool overrideMaterialValue, float materialOverride);
// Copies the fields whose bits are set in the preset's enabledAttributes.
void applyMaterialPreset(Material& material, const MaterialDescription& preset);

class EmulatorState {
 public:
  using CheckInterrupts = std::function<void(EmulatorState&)>;
  // The runtime keeps the first 512 MiB of the reservation read-write.
  static constexpr std::uint64_t kDefaultRDRAMSize = 512ull << 20;

  EmulatorState(std::uint8_t* rdram, std::uint32_t* miInterruptRegister, CheckInterrupts checkInterrupts,
                std::uint64_t rdramSize = kDefaultRDRAMSize);
  ~EmulatorState();
  EmulatorState(const EmulatorState&) = delete;
  EmulatorState& operator=(const EmulatorState&) = delete;

  void setup(const EmulatorContext& context);

  StateChangeFlags markDrawAttributeChanged(std::uint32_t attribute);
  bool submitDrawCallIfChanged();
  void submitDrawCall();
  void updateDrawCall();
  void flushFramebufferPair(std::uint32_t reason);
  // At the start of a display-list run after a completed frame: snapshots
  // the framebuffers, uploads the ones the CPU changed (patch or discard)
  // and leaves the WriteChanges operations and discards pending.
  void checkRDRAMChanges();
  // The end of a frame: remembers what RDRAM holds under each framebuffer
  // drawn in it, so that the next run's check finds what the CPU changed.
  void completeFrame();
  // Replays the pair's loads into TMEM and hashes its tiles, queueing new
  // textures to the context's cache; the running indices continue from
  // pair to pair.
  void processPairTextures(Workload& workload, FramebufferPair& pair, std::uint32_t& loadIndex,
                           std::uint32_t& tileIndex);
  void openDrawCallGroup(const void* id);
  void closeDrawCallGroup();
  // One S2DEX background: the draw calls made from the first to the second
  // are listed with the hash of the whole image (width x height texels).
  void beginS2DCommand();
  void endS2DCommand(std::uint32_t address, std::uint16_t width, std::uint16_t height, std::uint8_t fmt,
                     std::uint8_t siz);
  // The hash of such a whole image, the one the S2D command is listed by;
  // true when a loaded pack holds it (the hash is left alone when the image
  // does not lie in RDRAM).
  bool hashBackgroundImage(std::uint32_t address, std::uint16_t width, std::uint16_t height, std::uint8_t fmt,
                           std::uint8_t siz, std::uint64_t& hash);
  // Whether RDRAM under [start, end) of the framebuffer holds what the GPU
  // drew while the display list still runs, so that a background could load
  // its whole image at once. It never does: rendering to RAM writes the
  // pairs back at the full sync, each batch before the loads of the pairs
  // after it are replayed, so a background of a drawn framebuffer goes
  // through its strips, each of which fits TMEM and reads the written rows.
  bool readbackFramebuffer(Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end);

  // Interval of displayListLog around one display list; returns its length.
  void beginDisplayListTiming();
  std::int64_t endDisplayListTiming();  // microseconds
  // The GPU side rebuilds its targets for the new sample count; here the
  // count (1, 2, 4 or 8) becomes sampleCountIndex, any other count is kept out.
  void updateMultisampling(std::uint32_t sampleCount);
  // The same, after the state's own targets were dropped and the table took
  // the new description. The render threads must be drained.
  void updateMultisampling(const rhi::RenderMultisampling& multisampling);

  // A new dump session writes again the files of hashes dumped before.
  void startDumpingTextures(const std::filesystem::path& folder);
  void stopDumpingTextures() { textureDumpFolder.clear(); }
  // What the TMEM hash set reads of the state.
  TMEMSource textureSource() const;

  // Closes the workload at the RDP full sync: draw-call records, shader
  // keys, uploads, render to RAM, presets, the commit and the next slot.
  void fullSync();
  // Pairs of the workload being closed (render to RAM).
  bool preparePairFramebuffers(std::uint32_t pairIndex);
  bool preparePairTargets(std::uint32_t pairIndex);
  void forgetResizedTargets(bool growDepthTargets);
  void renderPairsUpTo(std::uint32_t last);
  // The answer to a VI update (early false), or to the full sync presenting
  // early with one of the recent VIs (early true): commits a present request
  // when anything visible may have changed. Graphics thread.
  void updateScreen(const VIRegisters& registers, bool early);

  void raiseDPInterrupt();
  void raiseSPInterrupt();
  std::uint8_t* fromRDRAM(std::uint32_t address) const { return rdram + address; }
  void pushDisplayList(const std::uint8_t* command) { displayListStack.push_back(command); }
  const std::uint8_t* popDisplayList();

  // Bounded RDRAM access: true only when [address, address + length) lies
  // inside the emulated RAM.
  bool rdramHolds(std::uint64_t address, std::uint64_t length) const {
    return address <= rdramSize && length <= rdramSize - address;
  }
  // Copies bytes in N64 order (byte A at host offset A ^ 3); bytes outside
  // the emulated RAM read as zero.
  void readRDRAMBytes(std::uint32_t address, std::uint8_t* out, std::size_t length) const;
  std::uint8_t readRDRAMByte(std::uint32_t address) const {
    return address < rdramSize ? rdram[address ^ 3u] : 0;
  }

  void setDeclaredFrameRate(std::uint16_t rate) { declaredFrameRate = rate; }
  void setExtendedRenderToRAM(std::uint8_t value) { extendedRenderToRAM = value; }
  void setExtendedScale(float value) { extendedScale = value; }
  void setExtendedWorkloadFlag(bool value) { extendedWorkloadFlag = value; }
  void setExtendedAddressing(bool value) { extendedAddressing = value; }
  void setExtendedPoint(std::int16_t x, std::int16_t y) {
    extendedPoint[0] = x / 4.0f;
    extendedPoint[1] = y / 4.0f;
    extendedPoint[2] = extendedPoint[3] = 0.0f;
  }
  void setInterpreterExtendedOpcode(std::uint8_t opcode) { interpreterExtendedOpcode = opcode; }
  void clearInterpreterExtendedOpcode() { interpreterExtendedOpcode = 0; }

  // The slot being filled: the workload stage's write slot once attached,
  // else one owned by the state.
  Workload& workload() { return *currentWorkload; }
  void setWorkload(Workload* slot) { currentWorkload = slot != nullptr ? slot : ownedWorkload.get(); }

  const EmulatorConfiguration& emulatorConfiguration() const {
    return context.emulatorConfig != nullptr ? *context.emulatorConfig : defaultEmulatorConfig;
  }
  const EnhancementConfiguration& enhancementConfiguration() const {
    return context.enhancementConfig != nullptr ? *context.enhancementConfig : defaultEnhancementConfig;
  }
  bool developerMode() const { return context.developerMode != nullptr && *context.developerMode; }
  DebuggerState& debugger() { return context.debuggerState != nullptr ? *context.debuggerState : ownDebuggerState; }

  // Members, in the order the hardware model needs them.
  std::uint8_t* rdram;
  std::uint64_t rdramSize;
  std::uint32_t* miInterruptRegister;
  CheckInterrupts checkInterrupts;
  std::unique_ptr<RSP> rsp;
  std::unique_ptr<RDP> rdp;
  TMEMHashSet tmemHashSet;
  std::filesystem::path textureDumpFolder;  // dumping is on while not empty
  FramebufferTracker framebufferTracker;
  // The direct drawing of pairs at a full sync (render to RAM): its
  // targets, the framebuffers binding them, the renderer and its RSP
  // passes. Made by setup on the framebuffer worker's device; the cache goes
  // before the targets it binds.
  RenderTargetTable renderTargetTable;
  std::unique_ptr<FramebufferRenderer> framebufferRenderer;
  std::unique_ptr<RenderFramebufferCache> framebufferCache;
  std::unique_ptr<DrawDataDescriptorSets> drawDataSets;
  std::uint64_t frameCounter = 0;
  std::vector<std::uint64_t> evictedTextureHashes;
  DrawCall drawCall;
  StateChangeFlags changeFlags;
  DrawCallGroupRecord drawCallGroup;
  std::uint32_t s2dFirstDrawCall = 0;  // the workload's draw-call count when the open S2D command began
  // The open S2D command's image as its draw hashed it, so that listing the
  // command does not hash the whole image again: RDRAM does not change
  // while one command draws.
  struct BackgroundHash {
    bool valid = false;
    std::uint32_t address = 0;
    std::uint16_t width = 0, height = 0;
    std::uint8_t fmt = 0, siz = 0;
    std::uint64_t hash = 0;
  } s2dImageHash;
  bool lightsActive = false;
  std::vector<FramebufferOperation> pendingOperations;
  std::vector<std::uint32_t> pendingDiscards;
  std::vector<const std::uint8_t*> displayListStack;
  std::vector<Framebuffer*> rdramCheckList;
  float sceneLightIntensity = 1.5f;
  float sceneLightRange = 25000.0f;
  bool estimateSceneLighting = false;
  bool overrideMaterialValue = false;
  float materialOverride = 1.0f;
  std::uint32_t displayListAddress = 0;
  std::uint64_t displayListCounter = 0;
  bool rdramCheckPending = true;
  std::uint32_t lastWorkloadSlot = 0;
  VIRegisters lastVIRegisters{};
  std::uint64_t lastImageHash = 0;
  std::uint32_t unchangedVICount = 0;
  RecentVIs recentVIs;
  DurationLog displayListLog{120};
  DurationLog screenUpdateLog{120};
  DurationLog viChangeLog{120};
  bool saveConfigurationRequested = false;
  std::uint64_t workloadCounter = 0;
  std::uint64_t presentCounter = 0;
  std::uint32_t sampleCountIndex = 0;
  EmulatorContext context;
  float extendedPoint[4] = {8092.0f, 8092.0f, 0.0f, 0.0f};
  std::uint16_t declaredFrameRate = 0xFFFF;
  std::uint8_t extendedRenderToRAM = 0xFF;
  bool vertexTestActive = false;
  float extendedScale = 1.0f;
  bool extendedAddressing = false;
  bool extendedWorkloadFlag = false;
  std::uint8_t interpreterExtendedOpcode = 0;
  // Presets by name; the full sync asks the library which materials apply.
  // Change presets and materials through the library so its answers follow.
  DrawCallLibrary drawCallLibrary;
  std::map<std::string, PresetLights> lightPresets;
  MaterialLibrary materialPresets;
  std::map<std::string, PresetScene> scenePresets;
  DrawCallPresetEditor drawCallPresetEditor;

  // The full sync's record of the pairs of the workload it closes.
  struct PairRecord {
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    std::uint32_t colorRows = 0, colorWidth = 0;
    std::uint32_t depthRows = 0, depthWidth = 0;
    std::int32_t colorTop = 0, colorBottom = 0;
    std::int32_t depthTop = 0, depthBottom = 0;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::uint32_t targetWidth = 0, targetHeight = 0;
    bool hasTargets = false;
  };
  std::vector<PairRecord> pairRecords;
  std::uint32_t firstUnrenderedPair = 0;
  std::uint32_t firstTileWithoutTexture = 0;
  // Where the texture pass of the pairs stands: tiles before it are hashed
  // and may get their GPU records.
  std::uint32_t texturePassTile = 0;
  bool drawStreamWorkersJoined = false;
  std::uint32_t pairDrawIndex = 0;
  std::unique_ptr<RenderTarget> dummyDepthTarget;
  std::vector<BufferUpload> transformUploads;
  std::vector<BufferUpload> tileUploads;

 private:
  void resetDrawCall();
  FullSyncServices& services();
  void checkWorkloadTiles(Workload& w);
  void buildDrawCallRecords(Workload& w);
  void applyMaterials(Workload& w);
  void renderToRAM(Workload& w, std::uint32_t loadIndex, std::uint32_t tileIndex);
  // Logs the framebuffer's rows in the snapshot log at the pair when the
  // log holds fewer of them.
  void snapshotUnloggedRows(Workload& w, std::uint32_t pairIndex, Framebuffer& fb);
  // Logs the rows of the framebuffer above its valid count in the snapshot
  // log and draws them into the target; true when an upload was drawn.
  bool uploadMissingRows(Workload& w, std::uint32_t pairIndex, Framebuffer& framebuffer, RenderTarget& target,
                         std::uint32_t kind, std::uint8_t format);
  void presentEarly(Workload& w);
  void beginNextWorkload();
  void rebuildTiles();
  // The paused path of the screen update; true when the pause still holds.
  bool replayPausedFrame();

  MonotonicTime displayListStart;
  EmulatorConfiguration defaultEmulatorConfig;
  EnhancementConfiguration defaultEnhancementConfig;
  DebuggerState ownDebuggerState;
  std::unique_ptr<Workload> ownedWorkload;
  Workload* currentWorkload = nullptr;
};

// Which textures a combiner samples; common input numbers of its fields.
bool combinerUsesTexture(std::uint64_t combiner, std::uint32_t otherModeH, std::uint32_t texture,
                         bool oneCycleCheck);
std::uint32_t colorCombinerInput(std::uint64_t combiner, std::uint32_t input, std::uint32_t cycle);
std::uint32_t alphaCombinerInput(std::uint64_t combiner, std::uint32_t input, std::uint32_t cycle);

}  // namespace render
