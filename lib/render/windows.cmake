# The Windows cross build compiles the renderer's Windows-only code, which no
# Linux build sees: the DXC wrapper, the DXIL path of the specialized raster
# shaders and the compiler that owns the wrapper, the message hook of a
# window that is not SDL's, and the inspector's Win32 and Direct3D 12 back
# ends. The rest of the renderer needs SDL, Vulkan and Dear ImGui's library,
# which the cross build has not, so this is a compile check of those files
# alone, not a library anything links.
add_library(zvk_render_windows OBJECT
  shaders/src/dxc_compiler_wrapper.cpp
  shaders/src/specialized_shader.cpp
  shaders/src/raster_shader_compiler.cpp
  app/src/windows/application_window_hook.cpp
  inspector/src/windows/inspector_windows.cpp)
file(GLOB zvk_render_include_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*/include)
target_include_directories(zvk_render_windows PRIVATE ${zvk_render_include_dirs} ${CMAKE_CURRENT_SOURCE_DIR}/inspector/src)
# xxHash is header-only where it is used here; only its header is put on the
# path, not the Linux folder it sits in.
set(xxhash_include ${CMAKE_CURRENT_BINARY_DIR}/xxhash-include)
file(MAKE_DIRECTORY ${xxhash_include})
file(CREATE_LINK /usr/include/xxhash.h ${xxhash_include}/xxhash.h SYMBOLIC)
target_include_directories(zvk_render_windows SYSTEM PRIVATE ${xxhash_include})

# Dear ImGui's own Win32 and Direct3D 12 back ends, as Debian's package
# ships their sources, against the package's headers (a folder of ImGui's
# headers alone).
set(zvk_imgui_backends /usr/share/doc/libimgui-dev/examples/backends)
add_library(zvk_imgui_windows_backends OBJECT
  ${zvk_imgui_backends}/imgui_impl_win32.cpp ${zvk_imgui_backends}/imgui_impl_dx12.cpp)
target_include_directories(zvk_imgui_windows_backends SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(zvk_imgui_windows_backends PUBLIC zvk_rhi_d3d12)
# The package's sources are not ours to keep warning-free.
target_compile_options(zvk_imgui_windows_backends PRIVATE -w)

target_link_libraries(zvk_render_windows PRIVATE zvk_options zvk_rhi_core zvk_rhi_d3d12 zvk_platform
                      zvk_imgui_windows_backends)
