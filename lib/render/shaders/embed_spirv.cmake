# Writes OUTPUT, a C++ file defining render::shaders::NAME over the bytes of INPUT;
# HEADER (default render/fixed_shaders.h) declares NAME.
if(NOT DEFINED HEADER)
  set(HEADER render/fixed_shaders.h)
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include \"${HEADER}\"\n\n"
  "namespace render::shaders {\nnamespace {\nalignas(4) const unsigned char kSpirv[${size}] = {\n${bytes}\n};\n}  // namespace\n"
  "const ShaderBlob ${NAME}{nullptr, 0, kSpirv, sizeof(kSpirv), \"${ENTRY}\"};\n}  // namespace render::shaders\n")
