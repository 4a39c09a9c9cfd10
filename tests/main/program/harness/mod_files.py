"""Mods a case puts in the mods folder before a start, and what the
program wrote of them in mods.json."""
import json
import os

from .pictures import png_file


# Two folder mods whose load order is not their names' order.
MODS = [("lantern", "Lantern", "Lights the way."), ("anvil", "Anvil", "Heavy and plain.")]


def lantern_thumb(x, y):
    """Lantern's thumbnail, 1024 pixels on a side as mod authors draw them,
    held at the size the list shows it: a lamp's disc over the night."""
    return (0xF0, 0xC0, 0x30) if (x - 512) ** 2 + (y - 560) ** 2 < 300 ** 2 else (0x20, 0x30, 0x60)


def add_mods(box):
    mods = os.path.join(box.seed_data(), "mods")
    for mod_id, name, description in MODS:
        os.makedirs(os.path.join(mods, mod_id))
        with open(os.path.join(mods, mod_id, "mod.json"), "w") as f:
            json.dump({"game_id": "zvk", "id": mod_id, "display_name": name, "short_description": description,
                       "version": "1.0.0", "authors": ["Ann"], "minimum_runtime_version": "0.1.0"}, f)
    with open(os.path.join(mods, "lantern", "thumb.png"), "wb") as f:
        f.write(png_file(1024, 1024, lantern_thumb))
    write_mods_json(box, [], [m[0] for m in MODS])


def mods_json(box):
    return os.path.join(box.data, "mods.json")


def write_mods_json(box, enabled, order):
    """mods.json as the program writes it: the mods enabled, the load order."""
    with open(mods_json(box), "w") as f:
        json.dump({"enabled_mods": enabled, "mod_order": order, "latest_game_mode": ""}, f)


def enabled_mods(box):
    try:
        with open(mods_json(box)) as f:
            return json.load(f).get("enabled_mods")
    except (OSError, ValueError):
        return None
