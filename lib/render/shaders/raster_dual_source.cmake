# Moves a pixel shader's second colour output (Location 1) to Location 0,
# Index 1, the slot dual-source blending reads. glslang's HLSL front end
# drops vk::index, so the decoration is rewritten on the disassembly.
# INPUT, OUTPUT: SPIR-V files; SPIRV_DIS, SPIRV_AS: the tools.
execute_process(COMMAND ${SPIRV_DIS} --raw-id ${INPUT} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot disassemble ${INPUT}")
endif()
string(REGEX MATCHALL "(%[0-9]+) = OpVariable %[0-9]+ Output" outputs "${text}")
set(target "")
foreach(o IN LISTS outputs)
  string(REGEX REPLACE " = .*" "" id "${o}")
  if(text MATCHES "OpDecorate ${id} Location 1\n")
    set(target ${id})
  endif()
endforeach()
if(target STREQUAL "")
  message(FATAL_ERROR "${INPUT} has no colour output at Location 1")
endif()
string(REPLACE "OpDecorate ${target} Location 1\n" "OpDecorate ${target} Location 0\nOpDecorate ${target} Index 1\n"
  text "${text}")
file(WRITE ${OUTPUT}.txt "${text}")
execute_process(COMMAND ${SPIRV_AS} --target-env vulkan1.0 --preserve-numeric-ids -o ${OUTPUT} ${OUTPUT}.txt RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot assemble ${OUTPUT}")
endif()
