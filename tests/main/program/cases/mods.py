"""The mods folder and the Mods tab: mods.json with two copies running,
mod ids that are paths, mod settings by keys, a player's own files."""
import hashlib
import json
import os
import signal
import shutil
import subprocess
import time
import zipfile

from ..harness.base import PLAYS_ON, RUN_TIMEOUT, STEP_TIMEOUT, case, check, check_normal_end, lines, read_text, step
from ..harness.display import XServer, xdotool
from ..harness.pictures import window_matches
from ..harness.sandbox import store_rom
from ..harness.inputs import press_keys
from ..harness.mod_files import enabled_mods, mods_json, write_mods_json
from ..harness.menus import (close_window, ended_by, exit_from_settings, launcher_shown, press_start_game, settings_at,
    settings_box, wait_steady, wait_until, walk_settings_tabs)


@case
def case_mods_two_copies(box):
    """Two copies of the program on one data folder, as a player who started
    it twice has them. Copy B shows the launcher (it has read the mod list,
    nothing enabled); copy A then enables Lantern in its Mods tab, closes the
    modal and exits. B, which never saw Lantern enabled, starts the game (a
    start asks for the list's game mode to be kept) and is ended by SIGTERM,
    writing what it has pending. The list keeps A's Lantern, and B, which
    changed nothing in it, leaves the file byte for byte as A wrote it."""
    settings_box(box)
    xa, xb = XServer(1280, 720), XServer(1280, 720)
    b = None
    try:
        b = box.start(display=xb.display, env=box.env(xb.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
        check(launcher_shown(xb, b, step()), f"copy B shows the launcher (launcher_start.actual.png):\n{b.log()}")

        def drive(proc):
            seen = {"launcher": launcher_shown(xa, proc, step())}
            if seen["launcher"] and walk_settings_tabs(xa.display, proc, "mods"):
                press_keys(xa.display, proc, step(), "Down", "Right", "Return")
                seen["enabled"] = wait_until(lambda: enabled_mods(box) == ["lantern"], proc, step())
                press_keys(xa.display, proc, step(), "Escape")
                seen["closed"] = window_matches(xa.display, proc, "launcher_closed.png", step())
                seen["ended"] = seen["closed"] and exit_from_settings(xa.display, proc)
            return seen
        code, _, err, seen = box.run(display=xa.display, during=drive)
        check(seen.get("enabled"), f"copy A's Mods tab enables Lantern: mods.json holds {enabled_mods(box)}:\n{err}")
        check(seen.get("ended"), f"copy A closes the modal and \"Exit\" ends it:\n{err}")
        check_normal_end(code, err, "copy A")
        with open(mods_json(box), "rb") as f:
            after_a = f.read()

        press_start_game(xb.display, b)
        check(b.wait_for("Initializing runtime heap", step(), output=True), f"copy B starts the game:\n{b.log()}")
        b.send_signal(signal.SIGTERM)
        code, _, err = b.finish(time.monotonic() + RUN_TIMEOUT)
        b = None
        check_normal_end(code, err, "copy B")
    finally:
        if b is not None:
            b.kill()
        xa.close()
        xb.close()
    check(enabled_mods(box) == ["lantern"], f"copy B keeps copy A's Lantern: mods.json holds {enabled_mods(box)}")
    with open(mods_json(box), "rb") as f:
        check(f.read() == after_a, "copy B, which changed nothing in the mod list, leaves mods.json as A wrote it")


def write_folder_mod(mods, folder, mod_id, options):
    os.makedirs(os.path.join(mods, folder), exist_ok=True)
    with open(os.path.join(mods, folder, "mod.json"), "w") as f:
        json.dump({"game_id": "zvk", "id": mod_id, "display_name": folder.title(), "version": "1.0.0",
                   "authors": ["Ann"], "minimum_runtime_version": "0.1.0", "config_schema": {"options": options}}, f)


def configure_first_mod(box, keys, saved, look=lambda seen, when: None):
    """From the launcher along the tab bar to Mods, into the list, over the
    enable toggle to Configure, then the keys on the mod's page; ends the
    run with SIGTERM once the mod's settings file `saved` is there.
    `look`(seen, when) looks at the data folder "before" the walk and
    "after" it. Gives (exit code, stdout, stderr, seen); seen["saved"]
    holds the file's text."""
    with XServer() as x:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not seen["launcher"]:
                return seen
            look(seen, "before")
            walk_settings_tabs(x.display, proc, "mods")
            press_keys(x.display, proc, step(), "Down", "Right", "Right", "Return", *keys)
            wait_until(lambda: read_text(saved) is not None, proc, step())
            seen["saved"] = read_text(saved)
            look(seen, "after")
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            return seen
        return box.run(display=x.display, during=drive)


@case
def case_mod_id_path(box):
    """A mod whose id is "../general" would name general.json as its
    settings file. It is refused when the mods are opened, with one line;
    Configure on the first listed mod (Lantern, given options here) and
    Escape write that mod's own settings file, and general.json stays as the
    start left it."""
    settings_box(box)
    mods = os.path.join(box.data, "mods")
    options = [{"id": "bright", "name": "Bright", "type": "Bool", "default": True}]
    for folder, mod_id in (("lantern", "lantern"), ("evil", "../general")):
        write_folder_mod(mods, folder, mod_id, options)
    general = os.path.join(box.data, "general.json")
    lantern = os.path.join(box.data, "mod_config", "lantern.json")
    _, out, err, seen = configure_first_mod(box, ["Escape"], lantern,
                                            lambda seen, when: seen.update({f"general_{when}": read_text(general)}))
    seen["lantern"] = seen.get("saved")
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    # One line at each scan of the mods folder (the start, and the menu's).
    refusal = (f"Error opening mod {os.path.join(mods, 'evil')}: Mod's mod.json has an invalid schema "
               "(id \"../general\" is not a plain file name)")
    refusals = [l for l in lines(out) if l.startswith("Error opening mod ")]
    check(refusals and all(l == refusal for l in refusals), f"a line refuses the mod at each scan, not {refusals}")
    check(seen.get("lantern") and '"mod_id": "lantern"' in seen["lantern"],
          f"Configure and Escape saved Lantern's own settings, not {seen.get('lantern')}:\n{err}")
    check(seen.get("general_before") is not None and seen.get("general_after") == seen.get("general_before"),
          f"general.json is what the start left:\n{seen.get('general_before')}\nnow:\n{seen.get('general_after')}")


@case
def case_mod_settings_keys(box):
    """A folder mod with one Number option, then one with one String option,
    as the first listed mod: Configure, Down from Back onto the option, and
    Escape, which closes the mod's page while its key is still on its way up
    from the option. The page saves the mod's settings, and the program goes
    on to a normal end."""
    settings_box(box)
    mods = os.path.join(box.data, "mods")
    kinds = {"number": {"id": "speed", "name": "Speed", "type": "Number", "min": 0, "max": 10, "step": 1,
                        "default": 5},
             "text": {"id": "tag", "name": "Tag", "type": "String", "default": "x"}}
    for mod_id, option in kinds.items():
        for other in kinds:
            shutil.rmtree(os.path.join(mods, other), ignore_errors=True)
        write_folder_mod(mods, mod_id, mod_id, [option])
        saved = os.path.join(box.data, "mod_config", mod_id + ".json")
        code, _, err, seen = configure_first_mod(box, ["Down", "Escape"], saved)
        check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
        check(seen.get("saved") is not None, f"Escape on {mod_id}'s page saved its settings:\n{err}")
        check_normal_end(code, err, f"the run with {mod_id}'s page")


# A modder's texts in Japanese with emoji, and a name and an author with no
# place to break, longer than the details pane is wide.
LONG_NAME = "Lanternoftheendlessunbrokencorridorsthatnevercometoanend"
LONG_AUTHOR = "Annabellewhowritesherwholenamewithoutanyspacesandneverstopsforbreathfromthestarttotheveryend"
SCRIPT_MODS = [
    ("kaze", {"display_name": "風の灯り", "authors": ["山田 花子"],
              "short_description": "暗い廊下を照らす 🔦", "description": "暗い廊下を照らすランタン 🔦✨ 한국어 中文"}),
    ("long", {"display_name": LONG_NAME, "authors": [LONG_AUTHOR],
              "short_description": "Lights every corridor", "description": "Lights every corridor."}),
]


def script_mods(box, chosen=SCRIPT_MODS):
    """The ROM stored and these mods (id, texts) in the mods folder, none
    enabled."""
    store_rom(box)
    mods = os.path.join(box.seed_data(), "mods")
    for mod_id, texts in chosen:
        os.makedirs(os.path.join(mods, mod_id))
        with open(os.path.join(mods, mod_id, "mod.json"), "w", encoding="utf-8") as f:
            json.dump(dict({"game_id": "zvk", "id": mod_id, "version": "1.0.0", "minimum_runtime_version": "0.1.0"},
                           **texts), f, ensure_ascii=False)
    write_mods_json(box, [], [m[0] for m in chosen])


def on_first_mod(box, then):
    """Runs the program into the Mods tab's list, its first entry selected,
    where then(x, proc, seen) goes on; a SIGTERM ends the run. Checks that
    the launcher showed; gives the exit code, the log and what was seen."""
    with XServer() as x:
        def drive(proc):
            seen = settings_at(x, proc, "mods")
            if seen["at tab"]:
                press_keys(x.display, proc, step(), "Down")
                then(x, proc, seen)
                proc.send_signal(signal.SIGTERM)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    return code, err, seen


@case
def case_mods_any_script(box):
    """Two folder mods: one whose name, author and description are written
    in Japanese with emoji (and a few words of Korean and Chinese), one whose
    name and author are single words wider than the details pane. In the
    Mods tab every character draws its own glyph, none as a box
    (mods_any_script.png); on the second mod its name and author wrap inside
    the details pane while the list row clips the name
    (mods_long_names.png)."""
    script_mods(box)

    def then(x, proc, seen):
        seen["script"] = window_matches(x.display, proc, "mods_any_script.png", step())
        if seen["script"]:
            press_keys(x.display, proc, step(), "Down")
            seen["long"] = window_matches(x.display, proc, "mods_long_names.png", step())
    code, err, seen = on_first_mod(box, then)
    check(seen.get("script"), f"the Japanese mod draws its glyphs (mods_any_script.actual.png):\n{err}")
    check(seen.get("long"), f"the long name and author wrap in the details pane (mods_long_names.actual.png):\n{err}")
    check("draws as a box" not in err, f"no character is drawn as a box:\n{err}")
    check_normal_end(code, err)


# The one CJK face tools/deps installs.
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


@case
def case_mods_font_changed_while_shown(box):
    """The font the mods' Japanese, Korean and Chinese texts draw from (a
    copy of the CJK face, read by fontconfig in place of the installed one)
    is cut to 100 bytes while the Mods tab shows them, then another font is
    copied over it. The program goes on: a third mod's details, whose
    characters and sizes were not drawn before, draw every glyph from the
    face as it was read (mods_font_changed.png), none as a box, and a
    SIGTERM closes the program normally. The golden is remade with
    ZVK_UPDATE_GOLDEN=1 (look at it before committing)."""
    fonts = os.path.join(box.root, "fonts")
    os.makedirs(fonts)
    cjk = os.path.join(fonts, os.path.basename(CJK_FONT))
    shutil.copyfile(CJK_FONT, cjk)
    box.font_dirs = [fonts if d == os.path.dirname(CJK_FONT) else d for d in box.font_dirs]
    script_mods(box, SCRIPT_MODS + [("yuki", {"display_name": "雪の夜", "authors": ["김 민준"],
                                              "short_description": "静かな雪",
                                              "description": "雪が静かに降る夜 눈 내리는 밤 下雪的夜晚"})])

    def then(x, proc, seen):
        seen["shown"] = wait_steady(proc, step(), lambda shown: "settings" in shown)
        if seen["shown"]:
            os.truncate(cjk, 100)
            shutil.copyfile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", cjk)
            press_keys(x.display, proc, step(), "Down", "Down")
            seen["third"] = window_matches(x.display, proc, "mods_font_changed.png", step())
    code, err, seen = on_first_mod(box, then)
    check(seen.get("shown"), f"the Mods tab shows the first mod:\n{err}")
    check(seen.get("third"), f"the third mod draws its glyphs once the font changed (mods_font_changed.actual.png):\n{err}")
    check("draws as a box" not in err, f"no character is drawn as a box:\n{err}")
    check_normal_end(code, err)


def zip_mod(path, mod_id, version="1.0.0"):
    """A .zmod archive holding only its manifest."""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mod.json", json.dumps({"game_id": "zvk", "id": mod_id, "display_name": mod_id.title(),
                                           "version": version, "authors": ["Ann"],
                                           "minimum_runtime_version": "0.1.0"}))
    return path


def file_hash(path):
    """The hash of the file's bytes."""
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def folder_hashes(folder):
    """Every file below the folder (relative name) with the hash of its bytes."""
    out = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            out[os.path.relpath(path, folder)] = file_hash(path)
    return out


@case
def case_mods_folder_player_files(box):
    """A mods folder holding, beside real mods, files of the player's own
    with the names an installer might leave: x.zmod.old (an older x, the
    player's backup), mymod.zmod.old, notes.new, readme.txt and its .old.
    A start, "Install Mods" with a new mod (the dialog answers from its
    script) and the Refresh button beside it leave every one of them, and
    every mod, byte for byte; the new mod is installed and listed."""
    store_rom(box)
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods)
    zip_mod(os.path.join(mods, "x.zmod"), "x", "2.0.0")
    zip_mod(os.path.join(mods, "x.zmod.old"), "x", "1.0.0")
    zip_mod(os.path.join(mods, "mymod.zmod"), "mymod")
    shutil.copyfile(os.path.join(mods, "mymod.zmod"), os.path.join(mods, "mymod.zmod.old"))
    for name, text in (("notes.new", "my notes"), ("readme.txt", "read me"), ("readme.txt.old", "read me, before")):
        with open(os.path.join(mods, name), "w") as f:
            f.write(text)
    before = folder_hashes(mods)
    packs = os.path.join(box.root, "packs")
    os.makedirs(packs)
    fresh = zip_mod(os.path.join(packs, "fresh.zmod"), "fresh")
    script = os.path.join(box.root, "dialog.txt")
    with open(script, "w") as f:
        f.write(fresh + "\n")
    installed = os.path.join(mods, "fresh.zmod")
    with XServer() as x:
        def scans(proc):
            return sum(1 for l in proc.output().splitlines() if l == "Opening mod mymod")

        def drive(proc):
            seen = settings_at(x, proc, "mods")
            if not seen["at tab"]:
                return seen
            seen["started"] = folder_hashes(mods)
            # From the tab bar down into the list of two (mymod and x), past
            # it to "Install Mods" below; the dialog's answer is installed at
            # once and the list scanned again.
            press_keys(x.display, proc, step(), "Down", "Down", "Down", "Return")
            seen["installed"] = wait_until(lambda: os.path.isfile(installed) and scans(proc) >= 2, proc, step())
            if not seen["installed"]:
                return seen
            # The focus stays on "Install Mods": right to Refresh.
            press_keys(x.display, proc, step(), "Right", "Return")
            seen["refreshed"] = wait_until(lambda: scans(proc) >= 3, proc, step())
            seen["after"] = folder_hashes(mods)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            return seen
        code, out, err, seen = box.run(display=x.display, during=drive,
                                       env=box.env(x.display, ZVK_DIALOG_SCRIPT=script))
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("started") == before, f"the start leaves the mods folder as it was:\n{before}\nnow:\n{seen.get('started')}\n{out}")
    check(seen.get("installed"), f"Install Mods puts fresh.zmod in the mods folder and scans it again:\n{out}\n{err}")
    check(seen.get("refreshed"), f"Refresh scans the mods folder again:\n{out}\n{err}")
    want = dict(before, **{"fresh.zmod": file_hash(fresh)})
    check(seen.get("after") == want, f"the install and the scans leave every other file as it was:\n{want}\nnow:\n{seen.get('after')}\n{out}")
    check(not any(l.startswith(("Removed ", "Restored ")) for l in lines(out)), f"no scan settles a player's file:\n{out}")
    check(not any("Error opening mod" in l and "x.zmod" in l for l in lines(out)), f"x.zmod opens at every scan:\n{out}")


def install_from_mods_tab(x, proc):
    """From the launcher by keys to the Mods tab, then down past the one mod
    listed to "Install Mods" and Return: the dialog answers from its script.
    The seen dict of the walk."""
    seen = settings_at(x, proc, "mods")
    if seen["at tab"]:
        press_keys(x.display, proc, step(), "Down", "Down", "Return")
    return seen


def hidden_leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("."))


@case
def case_mods_update_keeps_other_copy_file(box):
    """Two copies of the program on one data folder, the mods folder holding
    same-v1.zmod (id same, 1.0.0). Copy A installs same-v2.zmod (2.0.0) and
    stands at "Overwrite Mods?"; meanwhile copy B installs its own
    same-v1.zmod (3.0.0), answering its own question with Overwrite. When
    A's player then answers Overwrite, A installs same-v2.zmod and keeps
    B's same-v1.zmod (3.0.0) byte for byte, saying which file it kept and
    why; no hidden file of either install is left."""
    store_rom(box)
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods)
    zip_mod(os.path.join(mods, "same-v1.zmod"), "same", "1.0.0")
    drops = {}
    for who, name, version in (("a", "same-v2.zmod", "2.0.0"), ("b", "same-v1.zmod", "3.0.0")):
        os.makedirs(os.path.join(box.root, who))
        path = zip_mod(os.path.join(box.root, who, name), "same", version)
        script = os.path.join(box.root, f"dialog-{who}.txt")
        with open(script, "w") as f:
            f.write(path + "\n")
        drops[who] = (path, script)

    kept = "Kept same-v1.zmod beside same-v2.zmod: it was changed after this install was prepared"
    seen = {}
    with XServer() as xa, XServer() as xb:
        a = box.start(display=xa.display, env=box.env(xa.display, ZVK_DIALOG_SCRIPT=drops["a"][1]))
        b = None
        try:
            seen["a at tab"] = install_from_mods_tab(xa, a)["at tab"]
            seen["a asks"] = seen["a at tab"] and a.wait_status("prompt Overwrite Mods?", step()) is not None
            if seen["a asks"]:
                b = box.start(display=xb.display, env=box.env(xb.display, ZVK_DIALOG_SCRIPT=drops["b"][1]))
                seen["b asks"] = (install_from_mods_tab(xb, b)["at tab"]
                                  and b.wait_status("prompt Overwrite Mods?", step()) is not None)
                if seen["b asks"]:
                    # The question's focus starts on Cancel; Overwrite is left of it.
                    press_keys(xb.display, b, step(), "Left", "Return")
                    seen["b installed"] = wait_until(
                        lambda: file_hash(os.path.join(mods, "same-v1.zmod")) == file_hash(drops["b"][0]), b, step())
                if seen.get("b installed"):
                    press_keys(xa.display, a, step(), "Left", "Return")
                    seen["a told"] = a.wait_status("prompt Mods Installed", step()) is not None
                    seen["a said"] = a.wait_for("[ZVK] Installing mods: " + kept, step()) is not None
                    seen["a done"] = wait_until(lambda: os.path.isfile(os.path.join(mods, "same-v2.zmod")), a, step())
            seen["files"] = sorted(os.listdir(mods))
            for proc in (a, b):
                if proc is not None and proc.poll() is None:
                    proc.send_signal(signal.SIGTERM)
            code_a, _, err_a = a.finish(time.monotonic() + RUN_TIMEOUT)
            code_b, _, err_b = b.finish(time.monotonic() + RUN_TIMEOUT) if b is not None else (0, "", "")
            b = None
        finally:
            a.kill()
            if b is not None:
                b.kill()
    check(seen.get("a asks"), f"copy A asks before it replaces same 1.0.0:\n{a.log()}")
    check(seen.get("b asks"), "copy B asks before it replaces same-v1.zmod")
    check(seen.get("b installed"), "copy B's Overwrite puts its same-v1.zmod (3.0.0) in place")
    check(seen.get("a told"), f"copy A tells its player, under \"Mods Installed\", that a file was not replaced:\n{err_a}")
    check(seen.get("a said"), f"copy A names the file it kept and why:\n{err_a}")
    check(seen.get("a done"), "copy A installs same-v2.zmod")
    check(seen.get("files") == ["same-v1.zmod", "same-v2.zmod"],
          f"both files stand and no install left a hidden file: {seen.get('files')}")
    check(file_hash(os.path.join(mods, "same-v1.zmod")) == file_hash(drops["b"][0]), "same-v1.zmod is B's 3.0.0, byte for byte")
    check(file_hash(os.path.join(mods, "same-v2.zmod")) == file_hash(drops["a"][0]), "same-v2.zmod is A's 2.0.0, byte for byte")
    check_normal_end(code_a, err_a, "copy A")
    check_normal_end(code_b, err_b, "copy B")


@case
def case_mods_install_presents(box):
    """"Install Mods" with a container of one mod and 1,000 small native
    libraries: while its files are staged and put in place the window keeps
    presenting frames (the UI stands steady, the notice up, before the
    install's work is done), and then every file is in the mods folder and
    no hidden file of the install is left."""
    mods, script = many_libraries(box, 1000)
    with XServer() as x:
        def drive(proc):
            seen = install_notice(x, proc)
            if not seen["at tab"]:
                return seen
            noticed = proc.status_seen
            seen["done"] = seen["notice"] and proc.wait_status("install work done", step()) is not None
            # Frames presented between the notice and the install's end: a
            # window held by the install presents none. How many depends on
            # the machine's speed, so one is enough.
            seen["frames"] = sum(line.startswith("presented ") for line in proc.status()[noticed:proc.status_seen])
            seen["installed"] = wait_until(lambda: len(os.listdir(mods)) == 1002, proc, step())
            seen["files"] = os.listdir(mods)
            proc.send_signal(signal.SIGTERM)
            return seen
        code, out, err, seen = box.run(display=x.display, during=drive, env=box.env(x.display, ZVK_DIALOG_SCRIPT=script))
    check(seen.get("at tab"), f"the keys reach the Mods tab:\n{err}")
    check(seen.get("notice"), f"Install Mods puts up its notice:\n{err}")
    check(seen.get("done"), f"the install's work ends:\n{err}")
    check(seen.get("frames", 0) >= 1, f"the window presents frames while the install works:\n{err}")
    check(seen.get("installed"), f"the mod and its 1,000 libraries are installed: {len(seen.get('files', []))} files")
    check(not hidden_leftovers(mods), f"no hidden file of the install is left: {hidden_leftovers(mods)}")
    check_normal_end(code, err)


def many_libraries(box, count):
    """A stored ROM, a mods folder holding x.zmod, and a dialog script that
    picks a container of the mod "many" and `count` small native
    libraries: the mods folder and the script."""
    store_rom(box)
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods)
    zip_mod(os.path.join(mods, "x.zmod"), "x")
    container = os.path.join(box.root, "many.zip")
    inner = zip_mod(os.path.join(box.root, "many.zmod"), "many")
    with zipfile.ZipFile(container, "w") as z:
        z.write(inner, "many.zmod")
        for i in range(count):
            z.writestr(f"lib{i}.so", "ELF" + "x" * 200)
    script = os.path.join(box.root, "dialog.txt")
    with open(script, "w") as f:
        f.write(container + "\n")
    return mods, script


def install_notice(x, proc):
    """"Install Mods" from the Mods tab: the seen dict, "notice" once its
    notice is up."""
    seen = install_from_mods_tab(x, proc)
    seen["notice"] = seen["at tab"] and proc.wait_status("prompt Installing Mods", step()) is not None
    return seen


@case
def case_mods_install_pipe(box):
    """"Install Mods" picking a named pipe that nothing writes to: the
    install answers within seconds with "Error Installing Mods" and the
    line that says the pipe is no file, and the program ends normally at
    its close."""
    store_rom(box)
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods)
    zip_mod(os.path.join(mods, "x.zmod"), "x")
    pipe = os.path.join(box.root, "pipe.zmod")
    os.mkfifo(pipe)
    script = os.path.join(box.root, "dialog.txt")
    with open(script, "w") as f:
        f.write(pipe + "\n")
    with XServer() as x:
        def drive(proc):
            seen = install_notice(x, proc)
            if seen["notice"]:
                # A read blocked on the pipe never answers: no writer comes
                # until the case lets it go below.
                seen["answered"] = proc.wait_status("prompt Error Installing Mods", step()) is not None
            if not seen.get("answered"):
                # A reader waiting at the pipe is let go, so the run ends.
                try:
                    os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:
                    pass
            proc.send_signal(signal.SIGTERM)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive, env=box.env(x.display, ZVK_DIALOG_SCRIPT=script))
    check(seen.get("notice"), f"Install Mods puts up its notice:\n{err}")
    check(seen.get("answered"), f"the install answers at once with its error:\n{err}")
    check("[ZVK] Installing mods: pipe.zmod was not installed: it's a named pipe, not a file." in lines(err),
          f"the error says the pipe is no file:\n{err}")
    check(sorted(os.listdir(mods)) == ["x.zmod"], f"nothing is installed: {sorted(os.listdir(mods))}")
    check_normal_end(code, err)


@case
def case_mods_close_during_install(box):
    """The window closed while "Install Mods" stages a container of 3,000
    files: the program ends "closed normally" (no sanitizer report, no
    crash) in the close's time, without the install's work done, and the
    next start settles every file it made: no hidden file is left and it
    says what it removed."""
    mods, script = many_libraries(box, 3000)
    with XServer() as x:
        def drive(proc):
            seen = install_notice(x, proc)
            # Staged files under way: the close falls between the install's
            # file steps.
            seen["staging"] = seen["notice"] and wait_until(lambda: hidden_leftovers(mods), proc, step())
            if seen["staging"]:
                seen["ended"] = close_window(x.display, proc)
                seen["at close"] = sorted(os.listdir(mods))
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive, env=box.env(x.display, ZVK_DIALOG_SCRIPT=script))
    check(seen.get("at tab"), f"the keys reach the Mods tab:\n{err}")
    check(seen.get("staging"), f"the install stages its files:\n{err}")
    check(seen.get("ended"), f"the close ends the program during the install:\n{err}")
    at_close = seen.get("at close", [])
    check("lib2999.so" not in at_close and len(at_close) < 3002,
          f"the install was still working at the close ({len(at_close)} files)")
    check_normal_end(code, err)
    check("ERROR: AddressSanitizer" not in err and "runtime error:" not in err, f"no sanitizer report:\n{err}")

    with XServer() as x:
        def again(proc):
            shown = launcher_shown(x, proc, step())
            return {"launcher": shown, "ended": shown and close_window(x.display, proc)}
        code, out, err, seen = box.run(display=x.display, during=again, env=box.env(x.display))
    check(seen.get("launcher"), f"the next start shows the launcher:\n{err}")
    check(not hidden_leftovers(mods), f"the next start leaves no hidden file: {hidden_leftovers(mods)[:5]}")
    check(any(l.endswith("left by an unfinished install") for l in lines(out)),
          f"the next start says what it settled:\n{out[-2000:]}")
    check("x.zmod" in os.listdir(mods), "the installed mod stays")
    check_normal_end(code, err, "the next start")


def chooser_up(display):
    """Whether the system's file chooser ("Open File") is on the display."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Open File$"],
                       env=dict(os.environ, DISPLAY=display), capture_output=True, text=True, timeout=STEP_TIMEOUT)
    return bool(r.stdout.split())


@case
def case_mods_chooser_sigterm(box):
    """SIGTERM while the system's file chooser of "Install Mods" is up (no
    headless mode, so the real chooser comes): the chooser goes, the signal
    is taken and the program ends normally, its end-of-run writes made, well
    before a second signal would be needed."""
    store_rom(box)
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods)
    zip_mod(os.path.join(mods, "x.zmod"), "x")
    # No desktop session here: the chooser keeps its settings in memory and
    # leaves out the accessibility bridge.
    env = box.env(None, ZVK_HEADLESS="0", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    with XServer() as x:
        env["DISPLAY"] = x.display

        def drive(proc):
            seen = settings_at(x, proc, "mods")
            if seen["at tab"]:
                # Down past the one mod listed to "Install Mods"; the UI
                # that takes the Return waits in the chooser, so the key is
                # not waited for as taken.
                press_keys(x.display, proc, step(), "Down", "Down")
                xdotool(x.display, "key", "Return")
            seen["chooser"] = seen["at tab"] and wait_until(lambda: chooser_up(x.display), proc, step())
            proc.send_signal(signal.SIGTERM)
            seen["ended"] = ended_by(proc, step())
            seen["chooser gone"] = not chooser_up(x.display)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive, env=env)
    check(seen.get("at tab"), f"the keys reach the Mods tab:\n{err}")
    check(seen.get("chooser"), f"Install Mods puts up the system's file chooser:\n{err}")
    check(seen.get("ended"), f"SIGTERM ends the program while the chooser is up:\n{err}")
    check(seen.get("chooser gone"), "the chooser goes with the program")
    check("[ZVK] SIGTERM received: closing" in err, f"the signal is taken:\n{err}")
    check("[ZVK] file dialog: open files: closed, the program is ending" in err, f"the chooser is closed:\n{err}")
    check_normal_end(code, err)
