"""Code mods: the README's own mod built and packed by its lines, the
program's code mappings, a trap in mod code, and calls through a table of
function pointers with return addresses as the console gives them."""
import os
import re
import signal
import shutil
import struct
import subprocess
import zipfile

from ..harness.base import (PLAYS_ON, README, SOURCE_ROOT, STEP_TIMEOUT, case, check, check_closed_normally, lines,
                            report, step)
from ..harness.display import XServer
from ..harness.mod_files import write_mods_json
from ..harness.menus import ended_by


# What our own code pages are called in /proc/<pid>/maps: the anonymous
# pages the recompiler and the thunks are written to, and the views that
# replace patched pages of the program's own code.
OUR_CODE_NAMES = ("[anon:zvk-code]", "/memfd:zvk-code")


def mappings(pid):
    """The process's mappings: (permissions, size in bytes, the name the map
    gives them, "" for plain anonymous memory, the line)."""
    found = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(None, 5)
            start, end = (int(v, 16) for v in fields[0].split("-"))
            found.append((fields[1], end - start, fields[5].strip() if len(fields) > 5 else "", line.rstrip()))
    return found


def maps_while_playing(box, env, ready=None):
    """Boots the game and reads the program's map once the game has drawn
    some frames, then ends the run with SIGTERM. `ready` (what it checks,
    a condition) must hold by then. Gives (the mappings, standard output,
    standard error)."""
    box.write_rom("synthetic.z64")
    def read_maps(proc):
        if not proc.wait_status("game frames 30", step()):
            return None, False
        seen = mappings(proc.pid), ready is None or ready[1]()
        proc.send_signal(signal.SIGTERM)
        ended_by(proc, step())
        return seen
    code, out, err, (seen, held) = box.run("--rom", "synthetic.z64", "--boot", env=env, during=read_maps)
    check(seen is not None, f"the game plays:\n{out}\n{err}")
    check(held, f"{ready[0] if ready else ''} once the game plays:\n{out}\n{err}")
    check_closed_normally(box, code, err)
    return seen, out, err


def run_build_folder():
    """The build folder tools/run makes, relative to the checkout, as the
    script itself names it, and whether it builds the code-mod packer."""
    with open(os.path.join(SOURCE_ROOT, "tools", "run")) as f:
        script = f.read()
    folder = re.search(r'build="\$\{ZVK_BUILD_DIR:-\$root/([^}"]+)\}"', script)
    targets = re.search(r"^targets=\(([^)]*)\)", script, re.MULTILINE)
    return (folder.group(1) if folder else None), bool(targets and "zvk-pack-code-mod" in targets.group(1).split())


def enable_code_mod(box, archive_variable, mod_id):
    """Puts the packed mod the build made (its path in the environment
    variable) in the mods folder as <mod_id>.zmod, the one mod enabled."""
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods, exist_ok=True)
    shutil.copy(os.environ[archive_variable], os.path.join(mods, f"{mod_id}.zmod"))
    write_mods_json(box, [mod_id], [mod_id])


@case
def case_code_mod_readme(box):
    """A newcomer follows the README's code-mod lines after a plain tools/run:
    its example mod (two functions and a static counter) built with its
    cross-compiler line and packed with its packer line, whose packer is
    the one tools/run's build makes, put in the mods folder; the synthetic
    game loads and runs it, the save folder the README names appears, and
    the file the README says stays unwritten is not there. The archive's
    entries carry real dates. The tree under test stands in for tools/run's
    build folder: its packer lies at the same place within it."""
    with open(README) as f:
        shown = [l.strip() for l in f.read().splitlines() if l.startswith("    ")]
    build = next((l for l in shown if l.startswith("mips-linux-gnu-gcc ")), None)
    pack = next((l for l in shown if l.split()[:1] and os.path.basename(l.split()[0]) == "zvk-pack-code-mod"), None)
    check(build is not None and pack is not None, "the README gives the line that builds a code mod and the one that "
          "packs it")
    run_folder, run_builds_packer = run_build_folder()
    check(run_folder is not None and run_builds_packer, "tools/run builds the code-mod packer in its build folder")
    packer = os.path.relpath(pack.split()[0], run_folder)
    check(not packer.startswith(".."), f"the README's packer {pack.split()[0]} lies in tools/run's {run_folder}")
    check(os.path.relpath(os.environ["ZVK_PACK_CODE_MOD"], os.environ["ZVK_BUILD_TREE"]) == packer,
          f"a build makes the packer at {packer} within its folder, where the README has it")
    with open(README) as f:
        text = " ".join(f.read().split())
    example = re.search(r"the example `(tests/main/mods/[a-z_]+\.c)` copied to `([a-z_]+\.c)`", text)
    folder = re.search(r"the folder `saves/([a-z_]+)` appears", text)
    unwritten = re.search(r"The file `([a-z_]+\.bin)` itself is written only when", text)
    check(example is not None and folder is not None and unwritten is not None,
          "the README names its example mod, the folder it makes and the file it leaves unwritten")
    shutil.copy(os.path.join(SOURCE_ROOT, example.group(1)), os.path.join(box.wd, example.group(2)))
    subprocess.run(build.split(), cwd=box.wd, check=True, timeout=STEP_TIMEOUT)
    subprocess.run([os.environ["ZVK_PACK_CODE_MOD"], *pack.split()[1:]], cwd=box.wd, check=True, timeout=STEP_TIMEOUT)
    archive = next(a for a in pack.split() if a.endswith(".zmod"))
    with zipfile.ZipFile(os.path.join(box.wd, archive)) as z:
        dates = [i.date_time for i in z.infolist()]
    check(all(1 <= month <= 12 and 1 <= day <= 31 for _, month, day, *_ in dates),
          f"the packer's entries carry real dates: {dates}")
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods, exist_ok=True)
    shutil.copy(os.path.join(box.wd, archive), mods)
    made = os.path.join(box.data, "saves", folder.group(1))
    with XServer() as x:
        env = box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        _, out, err = maps_while_playing(box, env, ready=(f"the mod's code ran: {made} is made",
                                                          lambda: os.path.isdir(made)))
    check(f"Loading mod {archive[:-len('.zmod')]}" in out.splitlines(), f"the mod is loaded:\n{out}\n{err}")
    check(unwritten.group(1) not in os.listdir(made),
          f"{unwritten.group(1)} stays unwritten, as the README says: {made} holds {os.listdir(made)}")


@case
def case_code_mod_packer_refusals(box):
    """The packer answers whatever a modder gives it at once and in one line,
    rc 1, writing no archive: a named pipe, a folder or a missing file given
    as the object, an object whose first relocation points past its code, and
    an id the program would refuse."""
    source = os.path.join(SOURCE_ROOT, "tests/main/mods/counter.c")
    shutil.copy(source, os.path.join(box.wd, "mod.c"))
    subprocess.run(["mips-linux-gnu-gcc", "-march=vr4300", "-mabi=32", "-fno-pic", "-mno-abicalls", "-G0", "-O2",
                    "-ffreestanding", "-c", "mod.c"], cwd=box.wd, check=True, timeout=STEP_TIMEOUT)
    with open(os.path.join(box.wd, "mod.o"), "rb") as f:
        good = f.read()
    damaged = bytearray(good)
    # The first relocation of .rel.text: its offset is the entry's first word.
    shoff, = struct.unpack_from(">I", good, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from(">HHH", good, 0x2E)
    sections = [struct.unpack_from(">IIIIII", good, shoff + i * shentsize) for i in range(shnum)]
    names_at = sections[shstrndx][4]
    def name(s):
        return good[names_at + s[0]:good.index(b"\0", names_at + s[0])].decode()
    rel = next(s for s in sections if name(s) == ".rel.text")
    damaged[rel[4]:rel[4] + 4] = b"\xff\xff\xff\xfc"
    with open(os.path.join(box.wd, "damaged.o"), "wb") as f:
        f.write(damaged)
    os.mkfifo(os.path.join(box.wd, "pipe.o"))
    os.mkdir(os.path.join(box.wd, "folder.o"))
    rows = [("pipe.o", "counter", "pipe.o can't be read: it's a named pipe, not a file"),
            ("folder.o", "counter", "folder.o can't be read: it's a folder, not a file"),
            ("missing.o", "counter", "missing.o can't be read"),
            ("damaged.o", "counter", "damaged object: relocation 0 of .rel.text"),
            ("mod.o", 'two"words', "is not letters, digits and '_'")]
    for given, mod_id, said in rows:
        run = subprocess.run([os.environ["ZVK_PACK_CODE_MOD"], given, "out.zmod", mod_id], cwd=box.wd,
                             capture_output=True, text=True, timeout=30)
        check(run.returncode == 1 and said in run.stderr and len(lines(run.stderr)) == 1,
              f"{given} as {mod_id} is refused in one line with rc 1, saying {said!r}: rc {run.returncode}, "
              f"{run.stderr!r}")
        check(not os.path.exists(os.path.join(box.wd, "out.zmod")), f"refusing {given} writes no archive")
    run = subprocess.run([os.environ["ZVK_PACK_CODE_MOD"], "mod.o", "out.zmod", "counter"], cwd=box.wd,
                         capture_output=True, text=True, timeout=30)
    check(run.returncode == 0 and zipfile.is_zipfile(os.path.join(box.wd, "out.zmod")),
          f"the undamaged object packs: rc {run.returncode}, {run.stderr!r}")


@case
def case_code_mod_maps(box):
    """A code mod built by the cross compiler (it stands in for the game's
    osSetTimer and moves the saves to a file of its own) is loaded, placed,
    recompiled and linked, and its code runs: its save folder appears. While
    the game plays no mapping of ours is writable and executable: neither
    our named code pages nor the views over the patched program code, nor
    any file's pages. The one such mapping the software Vulkan driver makes
    for its shader compiler (plain anonymous memory on a thread of its own,
    which is not ours to change) is told apart by a run of the same game
    without the mod: every plain anonymous writable and executable mapping
    of the mod's run must have its like in that run."""
    with XServer() as x:
        env = box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        plain, _, _ = maps_while_playing(box, env)
        enable_code_mod(box, "ZVK_CODE_MOD", "save_switch")
        switched = os.path.join(box.data, "saves", "save_switch")
        modded, out, err = maps_while_playing(
            box, env, ready=("the mod's code ran: its save folder is made", lambda: os.path.isdir(switched)))
    check("Loading mod save_switch" in out.splitlines(), f"the mod is loaded:\n{out}\n{err}")
    check(any(any(n in name for n in OUR_CODE_NAMES) for _, _, name, _ in modded),
          "the map shows our code pages:\n" + "\n".join(l for _, _, _, l in modded))
    plain_sizes = sorted(size for perms, size, name, _ in plain if perms.startswith("rwx") and not name)
    ours, unexplained = [], []
    for perms, size, name, line in modded:
        if not perms.startswith("rwx"):
            continue
        if name:
            ours.append(line)  # named: our code, a file's pages, a heap or a stack
        elif size in plain_sizes:
            plain_sizes.remove(size)
        else:
            unexplained.append(line)
    check(not ours, "writable and executable pages that are not the driver's:\n" + "\n".join(ours))
    check(not unexplained, "writable and executable anonymous pages beyond the driver's (a run without the mod "
          f"has {sorted(s for p, s, n, _ in plain if p.startswith('rwx') and not n)} bytes):\n" + "\n".join(unexplained))
    report(f"writable and executable mappings with the mod: {[l for p, _, _, l in modded if p.startswith('rwx')]}")


@case
def case_code_mod_trap(box):
    """A code mod built with the cross compiler's defaults divides by zero in
    its stand-in for the game's osSetTimer. The guard gcc puts after the
    division stops the game as a fault in game memory does: one line names
    the mod, the function, the trap's address and its code, the run exits 1,
    and no crash report is written."""
    with XServer() as x:
        env = box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        enable_code_mod(box, "ZVK_TRAP_MOD", "divide_trap")
        box.write_rom("synthetic.z64")
        code, out, err, _ = box.run("--rom", "synthetic.z64", "--boot", env=env)
    check("Loading mod divide_trap" in out.splitlines(), f"the mod is loaded:\n{out}\n{err}")
    trap = re.compile(r"\[ZVK\] Game trap: mod divide_trap, function mod_set_timer at 0x[0-9A-F]{8}, "
                      r"trap code 7 \(division by zero\)")
    traps = [l for l in err.splitlines() if l.startswith("[ZVK] Game trap")]
    check(len(traps) == 1 and trap.fullmatch(traps[0]),
          f"one trap line names the mod, the function, the address and the code:\n{err}")
    check(code == 1, f"the run exits {code}, not 1:\n{err}")
    check(not os.path.exists(os.path.join(box.wd, "crash_log.txt")), f"no crash report is written:\n{err}")


@case
def case_code_mod_table_calls(box):
    """A code mod built by the cross compiler at -O2 goes on through a table
    of function pointers (a tail call through the loaded entry) and picks the
    entry by where a call of its own returned to, from its own start, which
    holds only when ra is where the code sits in game RAM. It loads, with no
    recompiler refusal and no message, and the entry for a right ra runs: its
    save folder appears; the other entry's name would be refused with a
    line."""
    saves = os.path.join(box.data, "saves", "table_calls")
    with XServer() as x:
        env = box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        enable_code_mod(box, "ZVK_TABLE_MOD", "table_calls")
        _, out, err = maps_while_playing(
            box, env, ready=("the mod's code ran with ra placed right: its save folder is made",
                             lambda: os.path.isdir(saves)))
    check("Loading mod table_calls" in out.splitlines(), f"the mod is loaded:\n{out}\n{err}")
    check("cannot be recompiled" not in err, f"the recompiler takes the mod:\n{err}")
    check("runtime_change_save_file: refused" not in err, f"the entry for a wrong ra never ran:\n{err}")
