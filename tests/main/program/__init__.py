"""Runs the built program the way a player does and checks what it does.

harness/ holds what every case drives the program with: base (time-outs,
checks, the case registry), display (the virtual X server and the window),
pictures (goldens), sandbox (a run of the program in a fresh HOME), inputs
(keys and the virtual pad), mod_files and menus (the routes many cases
walk). cases/ holds the cases, one file per area; a case joins the run by
its decorator where it is written, and tests/main/CMakeLists.txt gives it
its CTest entry with zvk_program_cases.
"""
