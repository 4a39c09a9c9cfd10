"""The cases, one module per area. Importing this package imports every
module in it, so that a case in a new file registers with no list to edit."""
import importlib
import pkgutil

for _module in pkgutil.iter_modules(__path__):
    importlib.import_module(f"{__name__}.{_module.name}")
