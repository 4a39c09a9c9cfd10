# Writes OUTPUT, a C++ file defining render::shaders::NAME over the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include \"render/fixed_shaders.h\"\n\n"
  "namespace render::shaders {\nnamespace {\nalignas(4) const unsigned char kSpirv[${size}] = {\n${bytes}\n};\n}  // namespace\n"
  "// Declared here too, so the definition has external linkage whatever header declares it.\n"
  "extern const ShaderBlob ${NAME};\n"
  "const ShaderBlob ${NAME}{nullptr, 0, kSpirv, sizeof(kSpirv), \"${ENTRY}\"};\n}  // namespace render::shaders\n")
