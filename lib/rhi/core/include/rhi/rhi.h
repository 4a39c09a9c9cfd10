#pragma once
#include "rhi/format.h"
#include "rhi/render_interface.h"
#include "rhi/render_types.h"
