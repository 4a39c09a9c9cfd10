# Shared compile settings for every target of the project.
add_library(zvk_options INTERFACE)
target_compile_options(zvk_options INTERFACE
  -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  # Translated code and the code it calls must unwind (game threads end by
  # throwing through translated frames).
  -fexceptions -funwind-tables)

if(ZVK_SANITIZE)
  target_compile_options(zvk_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zvk_options INTERFACE -fsanitize=address,undefined)
endif()
if(ZVK_TSAN)
  target_compile_options(zvk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zvk_options INTERFACE -fsanitize=thread)
endif()
# The sanitizer builds are test trees: their reports need function, file and
# line, not locals, and full debug information made one such tree 10 GB,
# more than some CI machines have free.
if(ZVK_SANITIZE OR ZVK_TSAN)
  target_compile_options(zvk_options INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)
endif()
# Their libraries are optimised once (-O1): JSON-heavy files took half again
# as long to compile at -O2 under the sanitizers, and a cold sanitizer build
# was most of a small machine's CI, while the tests spend their time in the
# software rasteriser, which is not ours to compile. The tests' own folder
# lowers this to -O0 after it.
if(ZVK_SANITIZE OR ZVK_TSAN)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1>)
endif()

find_package(Threads REQUIRED)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  find_package(SDL2 REQUIRED)
  find_package(nlohmann_json REQUIRED)
endif()

# zvk_library(NAME SOURCES... [DEPS ...]) — one static library per folder,
# public headers under include/.
function(zvk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC zvk_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

option(ZVK_UNITY_TESTS "Compile a test program's files a few at a time in one unit" ON)
set(ZVK_UNITY_TEST_BATCH 8 CACHE STRING "Test files per unit when ZVK_UNITY_TESTS is on")
set(ZVK_TEST_SLICE 16 CACHE STRING "Most tests of one suite that CTest runs in one process")
set(ZVK_TEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/zvk_test_groups.cmake)

# zvk_unity_sources(OUT NAME SOURCES ALONE) — a test program's files compiled
# several to a unit: they share most of their headers (GoogleTest, the JSON
# library, the project's own), whose parsing and template code each file
# otherwise paid again. ALONE names the files whose file-local helpers share a
# name with another file's. A unit names its files relative to itself, so
# that its text, and with it the compiler cache's key, is the same in every
# checkout that keeps its build tree inside it (CMake's own unity files name
# them by absolute path, which no other checkout shares).
function(zvk_unity_sources out name sources alone)
  set(alone_paths)
  foreach(src IN LISTS alone)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND alone_paths ${path})
  endforeach()
  set(result)
  set(batch)
  set(count 0)
  set(index 0)
  list(APPEND sources "<end>")
  foreach(src IN LISTS sources)
    if(NOT src STREQUAL "<end>")
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      if(NOT path MATCHES "\\.cpp$" OR NOT EXISTS ${path} OR path IN_LIST alone_paths)
        list(APPEND result ${path})
        continue()
      endif()
      file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR}/${name}_units ${path})
      string(APPEND batch "#include \"${relative}\"\n")
      math(EXPR count "${count} + 1")
    endif()
    if(count GREATER 0 AND (count EQUAL ZVK_UNITY_TEST_BATCH OR src STREQUAL "<end>"))
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}_units/unit_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${batch}" @ONLY)
      list(APPEND result ${unit})
      math(EXPR index "${index} + 1")
      set(batch)
      set(count 0)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# zvk_test(NAME LABEL SOURCES... [ALONE...] DEPS ... [SLICE N] [COST C]) — one GoogleTest
# executable per library, registered with CTest under a subsystem label.
# Programs whose tests take seconds each (drawing on the software rasteriser)
# run fewer tests per process (SLICE), so that their slices spread over the
# cores; COST makes CTest start such long entries first.
function(zvk_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;RESOURCE_LOCK;SLICE;COST" "SOURCES;DEPS;ALONE" ${ARGN})
  set(sources ${ARG_SOURCES} ${ARG_ALONE})
  if(ZVK_UNITY_TESTS)
    zvk_unity_sources(sources ${name} "${sources}" "${ARG_ALONE}")
  endif()
  add_executable(${name} ${sources})
  # In a unit each test file counts as an included one, where GCC warns of
  # every fixture in an anonymous namespace that a test derives from.
  if(ZVK_UNITY_TESTS)
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${name} PRIVATE zvk_options zvk_test_kit ${ARG_DEPS} GTest::gtest GTest::gmock zvk_test_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_SLICE)
    set(ARG_SLICE ${ZVK_TEST_SLICE})
  endif()
  # The headless defaults (ZVK_HEADLESS=1, SDL's dummy video and audio
  # drivers) are set by the kit's main, so a test binary run by hand behaves
  # as it does under CTest. The entries are written when the program links:
  # a suite, or a slice of a large one, per process. Tests that look at the
  # shared X screen hold a lock (LOCK) so that no other window lands on top of
  # theirs while they read pixels back.
  set(entries ${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS ${entries}
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D OUT_FILE=${entries}
      -D GROUP_SIZE=${ARG_SLICE} -D TIMEOUT=${ARG_TIMEOUT} -D LABEL=${ARG_LABEL}
      -D LOCK=${ARG_RESOURCE_LOCK} -D COST=${ARG_COST} -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -D DISCOVERY_TIMEOUT=60 -P ${ZVK_TEST_GROUPS_SCRIPT}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${entries}]==])\n"
    "  include([==[${entries}]==])\n"
    "else()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# zvk_test_paths(TARGET [INTERFACE] NAME PATH [NAME PATH]...) — the files and
# folders a test program reads or writes (its golden files, built shaders,
# libraries and helper programs), each handed to it as the definition NAME:
# PATH relative to the program's own folder, which the kit's build_path makes
# whole again at run time. The compiler cache hashes a definition as it is,
# and an absolute one made every unit that sees it a miss in any other
# checkout; relative, the command is the same in every checkout that keeps
# its build tree at the same place inside it. PATH may be a built file
# ($<TARGET_FILE:...>), whose name CMake gives only when it generates.
# INTERFACE hands the definitions to the programs that link TARGET, relative
# to each one's own folder.
function(zvk_test_paths target)
  set(args ${ARGN})
  set(scope PRIVATE)
  if(args MATCHES "^INTERFACE(;|$)")
    list(POP_FRONT args)
    set(scope INTERFACE)
    set(out "$<TARGET_PROPERTY:RUNTIME_OUTPUT_DIRECTORY>")
    set(folder "$<IF:$<BOOL:${out}>,${out},$<TARGET_PROPERTY:BINARY_DIR>>")
  else()
    get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT folder)
      get_target_property(folder ${target} BINARY_DIR)
    endif()
  endif()
  list(LENGTH args count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "zvk_test_paths(${target}): NAME PATH pairs expected, got: ${args}")
  endif()
  math(EXPR count "${count} / 2")
  foreach(i RANGE 1 ${count})
    list(POP_FRONT args name path)
    if(scope STREQUAL "INTERFACE" OR path MATCHES "\\$<")
      set(relative "$<PATH:RELATIVE_PATH,${path},${folder}>")
    else()
      file(RELATIVE_PATH relative ${folder} ${path})
      if(relative STREQUAL "")
        set(relative .)
      endif()
    endif()
    target_compile_definitions(${target} ${scope} ${name}="${relative}")
  endforeach()
endfunction()

# zvk_glsl_shaders(TARGET OUTPUT_DIR SOURCES...) — test shaders: GLSL compiled
# to SPIR-V at build time, one <name>.spv per source in OUTPUT_DIR, each
# checked by spirv-val for the Vulkan version the tests' devices are made for.
function(zvk_glsl_shaders target out_dir)
  find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
  find_program(SPIRV_VAL spirv-val REQUIRED)
  set(outputs)
  foreach(src IN LISTS ARGN)
    get_filename_component(name ${src} NAME)
    set(out ${out_dir}/${name}.spv)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.2 --quiet -o ${out} ${src}
      COMMAND ${SPIRV_VAL} --target-env vulkan1.2 ${out}
      DEPENDS ${src} VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()

# zvk_vulkan_test_shaders(TARGET TESTS...) — the GPU tests of one folder on the
# kit's Vulkan fixture: the folder's GLSL test shaders (in shaders/, if any)
# built before the tests, and the fixture told where they and the folder are.
function(zvk_vulkan_test_shaders target)
  set(shader_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/*)
  if(sources)
    zvk_glsl_shaders(${target} ${shader_dir} ${sources})
  endif()
  foreach(t IN LISTS ARGN)
    if(sources)
      add_dependencies(${t} ${target})
    endif()
    zvk_test_paths(${t} RHI_TEST_SHADER_DIR ${shader_dir}
      RHI_TEST_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR} RHI_TEST_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
