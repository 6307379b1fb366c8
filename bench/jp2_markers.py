#!/usr/bin/env python3
"""Lists a JP2 file's boxes and its codestream's markers, for comparing
two files' layouts (a benchmark helper, not a test).

    bench/jp2_markers.py FILE.jp2 [--tiles N]

Prints every box (nesting, type, offset, length), the main header's
markers with their decoded fields (SIZ, COD, QCD, TLM, ...), and a summary
of the tile-parts: count, header and body sizes, PLT bytes, markers found
in tile-part headers. --tiles N also lists the first N tile-parts."""
import struct
import sys
from collections import Counter

MARKERS = {
    0xFF4F: "SOC", 0xFF51: "SIZ", 0xFF52: "COD", 0xFF53: "COC", 0xFF55: "TLM", 0xFF57: "PLM",
    0xFF58: "PLT", 0xFF5C: "QCD", 0xFF5D: "QCC", 0xFF5E: "RGN", 0xFF5F: "POC", 0xFF60: "PPM",
    0xFF61: "PPT", 0xFF63: "CRG", 0xFF64: "COM", 0xFF90: "SOT", 0xFF93: "SOD", 0xFFD9: "EOC",
    0xFF50: "CAP", 0xFF78: "CBD",
}
PROGRESSIONS = ["LRCP", "RLCP", "RPCL", "PCRL", "CPRL"]


def boxes(data, begin, end, depth, out):
    offset = begin
    while offset + 8 <= end:
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        header = 8
        if length == 1:
            length = struct.unpack(">Q", data[offset + 8:offset + 16])[0]
            header = 16
        elif length == 0:
            length = end - offset
        kind = kind.decode("latin-1")
        note = ""
        if kind == "uuid":
            note = data[offset + header:offset + header + 16].hex()
        elif kind in ("xml ", "lbl "):
            text = data[offset + header:offset + length]
            note = repr(text[:60]) + ("..." if len(text) > 60 else "") + (" ends NUL" if text.endswith(b"\0") else "")
        print(f"{'  ' * depth}{kind!r:8} at {offset:>10} length {length:>10} {note}")
        out.append((kind, offset, header, length))
        if kind in ("jp2h", "asoc", "res ", "uinf"):
            boxes(data, offset + header, offset + length, depth + 1, out)
        offset += length


def describe(code, body):
    name = MARKERS.get(code, f"{code:04X}")
    if name == "SIZ":
        f = struct.unpack(">HIIIIIIIIH", body[:36])
        return (f"{name}: image {f[1]}x{f[2]} offset {f[3]},{f[4]} tiles {f[5]}x{f[6]} offset {f[7]},{f[8]}"
                f" components {f[9]}")
    if name == "COD":
        scod, prog, layers, mct, levels, cbw, cbh, style, xform = struct.unpack(">BBHBBBBBB", body[:10])
        precincts = [(1 << (b & 15), 1 << (b >> 4)) for b in body[10:]] if scod & 1 else "max"
        return (f"{name}: Scod {scod:#x} (SOP {bool(scod & 2)}, EPH {bool(scod & 4)}) {PROGRESSIONS[prog]} "
                f"layers {layers} mct {mct} levels {levels} code-blocks {1 << (cbw + 2)}x{1 << (cbh + 2)} "
                f"style {style:#x} {'5/3' if xform else '9/7'} precincts (lowest first) {precincts}")
    if name == "QCD":
        return f"{name}: Sqcd {body[0]:#x} {len(body) - 1} bytes of steps"
    if name == "TLM":
        ztlm, stlm = body[0], body[1]
        st = (stlm >> 4) & 3
        sp = 4 if stlm & 0x40 else 2
        entries = (len(body) - 2) // (st + sp)
        return f"{name}: Ztlm {ztlm} index bytes {st} length bytes {sp} entries {entries}"
    if name == "COM":
        return f"{name}: {body[2:80]!r}"
    return f"{name}: {len(body) + 2} bytes"


def codestream(data, begin, end, tiles_listed):
    offset = begin + 2
    print("main header:")
    while offset < end:
        code, length = struct.unpack(">HH", data[offset:offset + 4])
        if code == 0xFF90:
            break
        print(f"  at {offset - begin:>8} {describe(code, data[offset + 4:offset + 2 + length])} (length {length + 2})")
        offset += 2 + length
    print(f"main header bytes: {offset - begin}")
    parts = []
    header_markers = Counter()
    while offset < end:
        code = struct.unpack(">H", data[offset:offset + 2])[0]
        if code == 0xFFD9:
            break
        if code != 0xFF90:
            print(f"unexpected marker {code:04X} at {offset - begin}")
            break
        _, _, tile, psot, tpsot, tnsot = struct.unpack(">HHHIBB", data[offset:offset + 12])
        at = offset + 12
        plt = 0
        while True:
            c, length = struct.unpack(">HH", data[at:at + 4])
            if c == 0xFF93:
                break
            header_markers[MARKERS.get(c, f"{c:04X}")] += 1
            if c == 0xFF58:
                plt += length + 2
            at += 2 + length
        header = at + 2 - offset
        parts.append((tile, tpsot, tnsot, psot, header, plt))
        if psot == 0:
            break
        offset += psot
    print(f"tile-parts: {len(parts)} of {len({p[0] for p in parts})} tiles; markers in their headers: "
          f"{dict(header_markers)}")
    if parts:
        headers = [p[4] for p in parts]
        sizes = [p[3] for p in parts]
        plts = [p[5] for p in parts]
        print(f"  header bytes min/mean/max {min(headers)}/{sum(headers) / len(headers):.0f}/{max(headers)}, "
              f"PLT bytes total {sum(plts)}, part bytes min/mean/max {min(sizes)}/{sum(sizes) / len(sizes):.0f}/"
              f"{max(sizes)}")
    for tile, tpsot, tnsot, psot, header, plt in parts[:tiles_listed]:
        print(f"  tile {tile} part {tpsot}/{tnsot} bytes {psot} header {header} PLT {plt}")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tiles_listed = int(sys.argv[sys.argv.index("--tiles") + 1]) if "--tiles" in sys.argv else 0
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data[:2] == b"\xff\x4f":
        codestream(data, 0, len(data), tiles_listed)
        return 0
    found = []
    boxes(data, 0, len(data), 0, found)
    for kind, offset, header, length in found:
        if kind == "jp2c":
            codestream(data, offset + header, offset + length, tiles_listed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
