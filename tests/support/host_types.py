"""The values of KELDOR_HostType, read from the public header, for the
generators that must name every host type the library knows."""
import functools
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'Interfaces', 'KELDOR', 'public',
                      'KELDOR_HostType.hpp')


@functools.lru_cache(maxsize=None)
def header_host_types():
    """{value: name} with the first name the header gives each value
    (without the prefix KELDOR_HOSTTYPE_)."""
    with open(HEADER) as f:
        text = f.read()
    named = {}
    for name, value in re.findall(r'KELDOR_HOSTTYPE_(\w+)\s*=\s*(\d+)', text):
        named.setdefault(int(value), name)
    return named
