"""Prints the folder that the interpreter running this imports installed
modules from, for an install under the prefix given (argv[1]). Part of
`cmake --install` and cpack (cmake/install_python.cmake).

- Debian's folder of its own packages for the interpreter's base prefix
  (/usr: /usr/lib/python3/dist-packages), where the .deb puts the module.
- The interpreter's own folder when it lies under the prefix: Debian's
  /usr/local/lib/python3.X/dist-packages for /usr/local, a virtual
  environment's site-packages for its prefix.
- Otherwise the prefix's lib/python3.X/site-packages, for PYTHONPATH.
"""

import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
own = os.path.normpath(sysconfig.get_path("platlib"))
if prefix == os.path.normpath(sys.base_prefix) and "deb_system" in sysconfig.get_scheme_names():
    print(sysconfig.get_path("platlib", "deb_system"))
elif own.startswith(prefix + os.sep):
    print(own)
else:
    print(sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix}))
