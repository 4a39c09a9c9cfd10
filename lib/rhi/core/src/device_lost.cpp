#include <atomic>

#include "rhi/render_interface.h"

namespace rhi {

DeviceLostHandler deviceLostHandler = nullptr;

namespace {
// One flag per back end: the handler runs at most once per process for each.
std::atomic<bool> lostFlags[2];
} // namespace

bool reportDeviceLost(RenderBackend backend, const char* apiName, uint32_t errorCode, uint32_t extraCode) {
    DeviceLostHandler handler = deviceLostHandler;
    if (handler == nullptr) return false;
    if (lostFlags[static_cast<uint32_t>(backend) & 1].exchange(true)) return false;
    handler(apiName, errorCode, extraCode);
    return true;
}

void resetDeviceLostFlags() {
    for (auto& flag : lostFlags) flag.store(false);
}

} // namespace rhi
