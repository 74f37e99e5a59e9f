#!/usr/bin/env python3
"""Makes a large HIF laid out as cameras write theirs: a grid image whose
tiles are pictures of their own (here 6 x 4 tiles of 1000 x 1000 for
6000 x 4000), each tile encoded by heif-enc.

  make_grid_hif.py SOURCE.png OUT.hif [TILE]

Needs python3, convert and heif-enc. Reads heif-enc's files with the helpers
of scripts/make-heic-data.
"""

import importlib.machinery
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("heicdata", os.path.join(HERE, "../../scripts/make-heic-data"))
spec = importlib.util.spec_from_loader("heicdata", loader)
heicdata = importlib.util.module_from_spec(spec)
loader.exec_module(heicdata)
box, full_box, extract = heicdata.box, heicdata.full_box, heicdata.extract


def main():
    source, out = sys.argv[1], sys.argv[2]
    tile = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    size = subprocess.run(["identify", "-format", "%w %h", source], capture_output=True, text=True, check=True)
    width, height = map(int, size.stdout.split())
    cols, rows = width // tile, height // tile
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["convert", source, "-crop", "%dx%d" % (tile, tile), "+repage",
                        os.path.join(tmp, "t%03d.png")], check=True)

        def encode(i):
            png, heic = os.path.join(tmp, "t%03d.png" % i), os.path.join(tmp, "t%03d.heic" % i)
            subprocess.run(["heif-enc", "-q", "85", "-o", heic, png], check=True, stdout=subprocess.DEVNULL)
            return extract(heic)

        with ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            tiles = list(pool.map(encode, range(cols * rows)))

    grid_id = len(tiles) + 1
    grid = struct.pack(">BBBBHH", 0, 0, rows - 1, cols - 1, width, height)
    payloads = [pic for _, pic in tiles] + [grid]

    ftyp = box("ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heicmiaf")
    hdlr = full_box("hdlr", 0, 0, b"\0\0\0\0pict" + b"\0" * 12 + b"\0")
    pitm = full_box("pitm", 0, 0, struct.pack(">H", grid_id))
    infes = b"".join(full_box("infe", 2, 1, struct.pack(">HH4s", i, 0, b"hvc1") + b"\0")
                     for i in range(1, len(tiles) + 1))
    infes += full_box("infe", 2, 0, struct.pack(">HH4s", grid_id, 0, b"grid") + b"\0")
    iinf = full_box("iinf", 0, 0, struct.pack(">H", len(payloads)) + infes)
    iref = full_box("iref", 0, 0, box("dimg", struct.pack(">HH", grid_id, len(tiles))
                                     + b"".join(struct.pack(">H", i) for i in range(1, len(tiles) + 1))))
    ispe = lambda w, h: full_box("ispe", 0, 0, struct.pack(">II", w, h))
    # Properties: one hvcC per tile, then the tile size, then the grid size.
    ipco = box("ipco", b"".join(h for h, _ in tiles) + ispe(tile, tile) + ispe(width, height))
    n = len(tiles)
    entries = [(i, [(i, True), (n + 1, False)]) for i in range(1, n + 1)] + [(grid_id, [(n + 2, False)])]
    ipma = full_box("ipma", 0, 0, struct.pack(">I", len(entries)) + b"".join(
        struct.pack(">HB", item, len(a)) + b"".join(bytes([i | (0x80 if e else 0)]) for i, e in a)
        for item, a in entries))
    iprp = box("iprp", ipco + ipma)

    def meta(first_byte):
        locs, pos = [], first_byte
        for i, p in enumerate(payloads, start=1):
            locs.append(struct.pack(">HHHII", i, 0, 1, pos, len(p)))
            pos += len(p)
        iloc = full_box("iloc", 0, 0, bytes([0x44, 0x00]) + struct.pack(">H", len(payloads)) + b"".join(locs))
        return full_box("meta", 0, 0, hdlr + pitm + iinf + iref + iprp + iloc)

    head = len(ftyp) + len(meta(0)) + 8
    data = b"".join(payloads)
    with open(out, "wb") as f:
        f.write(ftyp + meta(head) + struct.pack(">I4s", 8 + len(data), b"mdat") + data)


if __name__ == "__main__":
    main()
