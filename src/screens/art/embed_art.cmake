# Writes a C++ source that carries the launcher's pictures and the program's
# icon as byte arrays and hands them out as the program's art. Called as a build step:
#   cmake -DART_DIR=... -DOUTPUT=... -P embed_art.cmake
set(pictures back_jpeg launcher_back.jpg front_png launcher_front.png shade_png launcher_shade.png
  logo_png launcher_logo.png icon_png program_icon.png)
set(text "// Made by the build from the pictures beside embed_art.cmake; do not edit.\n")
string(APPEND text "#include \"zvk/launcher.h\"\n\nnamespace zvk::launcher {\nnamespace {\n")
set(fields)
while(pictures)
  list(POP_FRONT pictures name file)
  file(READ "${ART_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Thirty-two bytes a line keeps the source readable by editors.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  string(APPEND text "const std::uint8_t ${name}[${size}] = {\n${bytes}\n};\n")
  list(APPEND fields "${name}")
endwhile()
string(APPEND text "}  // namespace\n\nArtPictures built_in_art() {\n  ArtPictures art;\n")
foreach(name IN LISTS fields)
  string(APPEND text "  art.${name} = ${name};\n")
endforeach()
string(APPEND text "  return art;\n}\n}  // namespace zvk::launcher\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
