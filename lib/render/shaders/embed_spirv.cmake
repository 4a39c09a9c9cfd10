# Writes OUTPUT, a C++ file defining NAMESPACE::NAME (render::shaders by
# default) over the bytes of INPUT; HEADER declares it (render/fixed_shaders.h
# by default), which keeps the constant's linkage external.
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE render::shaders)
endif()
if(NOT DEFINED HEADER)
  set(HEADER render/fixed_shaders.h)
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\nnamespace {\nalignas(4) const unsigned char kSpirv[${size}] = {\n${bytes}\n};\n}  // namespace\n"
  "// Declared here too, so the definition has external linkage whatever header declares it.\n"
  "extern const render::ShaderBlob ${NAME};\n"
  "const render::ShaderBlob ${NAME}{nullptr, 0, kSpirv, sizeof(kSpirv), \"${ENTRY}\"};\n}  // namespace ${NAMESPACE}\n")
