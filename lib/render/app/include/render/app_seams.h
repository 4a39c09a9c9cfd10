#pragma once
// What the application shares with the parts it sets up but that are built
// elsewhere: the inspector, and the headers its stages use.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/inspector.h"
#include "render/raster_pipeline.h"
#include "render/raster_shader_compiler.h"
#include "render/render_target_table.h"
#include "render/texture_cache.h"
#include "render/vi_registers.h"
#include "rhi/render_interface.h"

