#!/usr/bin/env python3
"""Writes the table of SPIR-V opcode names from the core grammar, so that the
specializer's messages name an opcode the way the SPIR-V headers spell it.
The headers' own C++ file has no such function in the version we build with."""
import json
import sys

grammar_path, output_path = sys.argv[1], sys.argv[2]
with open(grammar_path, encoding="utf-8") as f:
    grammar = json.load(f)

names = {}
for inst in grammar["instructions"]:
    # Aliases share an opcode; the first spelling is the core one.
    names.setdefault(int(inst["opcode"]), inst["opname"])

lines = [
    "// Generated from spirv.core.grammar.json; do not edit.",
    '#include "render/spirv_specializer.h"',
    "",
    "#include <algorithm>",
    "#include <iterator>",
    "",
    "namespace render {",
    "namespace {",
    "struct OpcodeName {",
    "  std::uint32_t opcode;",
    "  const char* name;",
    "};",
    "constexpr OpcodeName kOpcodeNames[] = {",
]
for opcode in sorted(names):
    lines.append('    {%du, "%s"},' % (opcode, names[opcode]))
lines += [
    "};",
    "}  // namespace",
    "",
    "const char* spirvOpcodeName(std::uint32_t opcode) {",
    "  const auto* end = std::end(kOpcodeNames);",
    "  const auto* it = std::lower_bound(std::begin(kOpcodeNames), end, opcode,",
    "                                    [](const OpcodeName& n, std::uint32_t op) { return n.opcode < op; });",
    '  return it != end && it->opcode == opcode ? it->name : "OpUnknown";',
    "}",
    "",
    "}  // namespace render",
    "",
]
with open(output_path, "w", encoding="utf-8") as f:
    f.write("\n".join(lines))
