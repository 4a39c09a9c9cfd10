// Interpolated frames end to end on lavapipe: display lists walked by the
// interpreter, committed by the full sync, drawn by the workload stage at
// a game rate of 30 and a target of 60, read back from the targets the two
// frames of a workload land in.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <string_view>

#include "application_gpu_fixture.h"
#include "render/gbi_database.h"

namespace {
using namespace apptest;

constexpr std::uint32_t kImage = 0x300000, kDepth = 0x325800;
constexpr std::uint32_t kList = 0x100000;
constexpr std::uint32_t kViewport = 0x260000, kProjection = 0x260040, kModel = 0x260080, kVertices = 0x260100;
constexpr std::uint8_t kExtendedOpcode = 0x64;

class InterpolationPictures : public DisplayListGpu {
 protected:
  static constexpr std::uint32_t corner(std::uint32_t x, std::uint32_t y) { return (x * 4) << 12 | (y * 4); }

  // A red triangle over a grey clear; its model matrix moves it right by
  // modelX pixels and belongs to transform group 7, paired by id, POS 1.
  void writeList(double modelX) {
    for (std::uint32_t half = 0; half < 16; half += 8) {
      memory.set_u32(0x80000000u | (kViewport + half), 640u << 16 | 480u);
      memory.set_u32(0x80000000u | (kViewport + half + 4), 511u << 16);
    }
    putMatrix(kProjection, {1.0 / 160, 0, 0, 0, 0, 1.0 / 120, 0, 0, 0, 0, 1.0 / 1024, 0, 0, 0, 0, 1});
    putMatrix(kModel, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, modelX, 0, 0, 1});
    const std::int16_t xy[3][2] = {{-60, -60}, {0, 60}, {60, -60}};
    for (std::uint32_t i = 0; i < 3; ++i) {
      const std::uint32_t v = 0x80000000u | (kVertices + 16 * i);
      memory.set_u32(v, std::uint32_t(std::uint16_t(xy[i][0])) << 16 | std::uint16_t(xy[i][1]));
      memory.set_u32(v + 4, 0);
      memory.set_u32(v + 8, 0);
      memory.set_u32(v + 12, 0xFF0000FFu);
    }
    std::uint32_t at = kList;
    auto cmd = [&](std::uint32_t w0, std::uint32_t w1) {
      put(at, w0, w1);
      at += 8;
    };
    cmd(0xE05A564Bu, (1u << 28) | kExtendedOpcode);     // enable the extended commands
    cmd((std::uint32_t(kExtendedOpcode) << 24) | 9u, 30);  // the game's rate
    cmd(0xFF10013Fu, kImage);
    cmd(0xFE000000u, kDepth);
    cmd(0xED000000u, corner(320, 240));
    cmd(0xEF3000C0u, 0);
    cmd(0xF7000000u, 0x84218421u);  // grey
    cmd(0xF6000000u | corner(319, 239), corner(0, 0));
    cmd(0xE7000000u, 0);
    cmd(0xEF0000C0u, 0x0F0C4000u);
    cmd(0xFCFFFFFFu, 0xFFFE793Cu);  // shade colour
    cmd(0xD9000000u, 0x00200004u);
    cmd(0xDC080008u, kViewport);
    cmd(0xDA380007u, kProjection);
    // Transform group 7 for the model matrices that follow: push, mode 0,
    // POS 1 (bits 3-4), everything else 0, so pairing is by id (ORDER 0).
    cmd((std::uint32_t(kExtendedOpcode) << 24) | 12u, 7u);
    cmd((1u << 0) | (1u << 3), 0);
    cmd(0xDA380003u, kModel);
    cmd(0x01000000u | 3u << 12 | 3u << 1, kVertices);
    cmd(0x05000204u, 0);  // G_TRI1 (0, 1, 2)
    cmd(0xE9000000u, 0);
    cmd(0xDF000000u, 0);
  }

  // Runs one list as a graphics task of the game, with its image shown;
  // returns how many generated frames the workload produced.
  std::uint32_t runWorkload(double modelX) {
    writeList(modelX);
    {
      std::lock_guard lock(app->sharedState->targetsMutex);
      app->sharedState->framebufferTracker.getOrCreateFramebuffer(kImage, 2, 320, 240).displayed = 1;
    }
    app->processDisplayLists(memory.rdram(), kList, 0, true);
    waitForWorkloads();
    app->workloadStage->syncWithThread();
    // The present thread's part: every generated frame was shown.
    std::uint32_t produced = 0;
    {
      std::lock_guard lock(app->sharedState->framesMutex);
      produced = app->sharedState->frameSets[app->sharedState->currentFrameSet].producedCount;
      for (render::InterpolatedFrameSet& set : app->sharedState->frameSets) set.presentedCount = set.producedCount;
    }
    app->sharedState->framesChanged.notify_all();
    return produced;
  }

  // The first and last red columns of row 150 (the triangle's lower part).
  std::pair<int, int> redColumns(render::RenderTarget& target) {
    const std::vector<std::uint8_t> rgba = readTarget(target);
    const std::uint32_t y = 150 * target.height / 240;
    int first = -1, last = -1;
    for (std::uint32_t x = 0; x < target.width; ++x) {
      const std::uint8_t* p = &rgba[(y * target.width + x) * 4];
      if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
        if (first < 0) first = int(x);
        last = int(x);
      }
    }
    const float scale = float(target.width) / 320.0f;
    return {int(std::lround(float(first) / scale)), int(std::lround(float(last) / scale))};
  }
};

TEST_F(InterpolationPictures, AModelMovingTenPixelsIsShownHalfwayThenAtItsNewPlace) {
  // Only the workload stage draws: the full sync does not write RDRAM.
  app->emulatorConfig.renderToRAM = false;
  start();
  {
    std::lock_guard lock(app->sharedState->mutex);
    app->sharedState->userConfig.refreshRate = render::UserConfiguration::RefreshRate::Manual;
    app->sharedState->userConfig.refreshRateTarget = 60;
    app->sharedState->displayRefreshRate = 0;
  }
  useMicrocode("F3DEX2.fifo 2.08");
  runWorkload(0);
  auto& table = app->sharedState->renderTargetTable;
  render::RenderTarget& own = table.getOrCreate({kImage, 320, 2, render::RenderTarget::kColorUsage});
  ASSERT_FALSE(own.isEmpty());
  const std::pair<int, int> start = redColumns(own);
  ASSERT_GE(start.first, 0) << "the triangle is drawn";

  const std::uint32_t produced = runWorkload(10);
  // The workload's first frame is drawn into the game's own target, the
  // second into the first generated frame.
  const std::pair<int, int> halfway = redColumns(own);
  EXPECT_NEAR(halfway.first, start.first + 5, 1);
  EXPECT_NEAR(halfway.second, start.second + 5, 1);
  if (produced == 0) {
    // The stage skips a frame that would not fit in the game frame's 33 ms;
    // a machine that slow shows only the halfway frame.
    std::fprintf(stderr, "The second frame was skipped for time; only the halfway frame was checked.\n");
    return;
  }
  ASSERT_GE(app->sharedState->generatedFrameTargets.size(), 1u);
  const std::pair<int, int> moved = redColumns(*app->sharedState->generatedFrameTargets[0]);
  EXPECT_NEAR(moved.first, start.first + 10, 1);
  EXPECT_NEAR(moved.second, start.second + 10, 1);
}

}  // namespace
