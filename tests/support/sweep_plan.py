"""How a Python sweep or generator chooses its cases (the twin of SweepPlan.hpp).

A complete run (KELDOR_SWEEP_DEPTH=deep, set by `scripts/test.sh --deep`)
takes the whole list; the test command takes a bounded slice drawn from a
seed that changes with the date. The seed is printed; KELDOR_SWEEP_SEED=<seed>
replays a slice.
"""

import os
import random
import sys
import time
import zlib


class SweepPlan:
    def __init__(self, name):
        self.name = name
        text = os.environ.get('KELDOR_SWEEP_SEED', '')
        self.seed = int(text) if text else int(time.time()) // 86400
        self.deep = os.environ.get('KELDOR_SWEEP_DEPTH') == 'deep'
        self.random = random.Random(self.seed ^ zlib.crc32(name.encode()))
        print('sweep %s: %s run, seed %d (replay: KELDOR_SWEEP_SEED=%d)'
              % (name, 'complete' if self.deep else 'slice', self.seed, self.seed), file=sys.stderr)

    def slice(self, items, count):
        """The items to run, in their order: all of them in a complete run or
        when there are no more than count, else count drawn from the seed."""
        items = list(items)
        if self.deep or len(items) <= count:
            return items
        draw = random.Random('%d/%s/%d' % (self.seed, self.name, len(items)))
        keep = set(draw.sample(range(len(items)), count))
        return [item for i, item in enumerate(items) if i in keep]

    def chosen(self, item_name, fraction):
        """Whether a named item is in the slice: stable when items are added."""
        if self.deep or fraction >= 1:
            return True
        return random.Random('%d/%s/%s' % (self.seed, self.name, item_name)).random() < fraction
