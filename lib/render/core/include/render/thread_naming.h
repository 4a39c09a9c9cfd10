#pragma once
// Names and priorities of the renderer's threads. Every thread names itself
// first thing in its body; each name fits the 15 bytes Linux keeps.
#include <array>
#include <string_view>

namespace render {

inline constexpr std::string_view kWorkloadThreadName = "Render Workload";
inline constexpr std::string_view kIdleThreadName = "Render Idle";
inline constexpr std::string_view kPresentThreadName = "Render Present";
inline constexpr std::string_view kBufferThreadName = "Render Buffer";
inline constexpr std::string_view kTextureThreadName = "Render Texture";
inline constexpr std::string_view kStreamThreadName = "Render Stream";
inline constexpr std::string_view kShaderThreadName = "Render Shader";
inline constexpr std::string_view kPackThreadName = "Render Packs";
inline constexpr std::array<std::string_view, 8> kRendererThreadNames = {
    kWorkloadThreadName, kIdleThreadName,   kPresentThreadName, kBufferThreadName,
    kTextureThreadName,  kStreamThreadName, kShaderThreadName,  kPackThreadName};

// Priority levels of the renderer's threads: 0 idle (shader compilation),
// 2 below normal (texture streaming), 3 normal; above 5 is normal too.
inline constexpr int kIdlePriority = 0;
inline constexpr int kBelowNormalPriority = 2;
inline constexpr int kNormalPriority = 3;

// Acts on the calling thread only.
void nameCurrentThread(std::string_view utf8Name);
// False when the level could not be set (levels 4 and 5 need privileges the
// system rarely grants); the thread then keeps its priority.
bool applyThreadPriority(int level);

}  // namespace render
