#!/usr/bin/env python3
"""Vector scenes rendered by the image's VectorCanvas (the K2D rasteriser) beside
cairo drawing the same scenes.

The driver writes a Smalltalk program that renders each scene onto a white
32-bit Form and prints its pixels, builds its image with imgbuild and runs it.
Each scene is rendered at anti-aliasing levels 1 and 4, with built-in fills,
with the same colours as external fills the image computes, and with a work
buffer of the smallest size, which must grow. Cairo's anti-aliased rendering
is the oracle: a pixel that cairo covers wholly or not at all must match at
either level (within what the level's 4-bit colour accumulation loses); at
level 1 a pixel that an edge crosses must lie between the two colours; at
level 4 it must be within a quarter of the colour range of cairo's, and on
average within a tenth. External fills and the grown buffer must give what
the built-in fills give.
"""
import argparse
import math
import os
import subprocess
import sys

SKIP = 77
W, H = 48, 40

# Shapes: ("rect", x0, y0, x1, y1, argb), ("poly", points, argb),
# ("line", x0, y0, x1, y1, width, argb), ("oval", x0, y0, x1, y1, argb).
SCENES = {
    "rectangle": [("rect", 5, 4, 30, 21, 0xFF2040C0)],
    "polygon_and_line": [
        ("rect", 5, 4, 30, 21, 0xFF2040C0),
        ("poly", [(24, 6), (44, 14), (36, 36), (14, 30)], 0xFFD02020),
        ("line", 3, 37, 45, 25, 3, 0xFF108010),
    ],
    # Fills made by the canvas: a linear gradient ramp of 64 steps across a
    # rectangle, a radial one in an oval, a tiled 4 x 4 checker bitmap.
    "fills": [
        ("rect", 2, 2, 46, 18, ("linear", (4, 0), (40, 0), 0xFF0000FF, 0xFFFF8000)),
        ("oval", 4, 16, 28, 38, ("radial", (16, 27), 12, 0xFFFFFFFF, 0xFF004000)),
        ("rect", 30, 20, 46, 38, ("bitmap", (30, 20), 4, 0xFF202020, 0xFFE0E0A0)),
    ],
    # A rectangle with a border of wide lines, and a shape of three
    # quadratic segments (start, via, end each).
    # Bitmap fills from a 16-bit Form (clamped: its edge pixels continue) and
    # from an 8-bit one through a colour map (tiled).
    "deep_bitmaps": [
        ("rect", 2, 2, 30, 20, ("bitmap16", (6, 5), 5)),
        ("rect", 20, 16, 46, 38, ("bitmap8", (21, 17), 3)),
    ],
    "border_and_curves": [
        ("framed", 4, 4, 26, 20, 3, 0xFFE0C000, 0xFF303090),
        ("curves", [(28, 6), (46, 8), (44, 26), (44, 26), (40, 38), (24, 34), (24, 34), (20, 20), (28, 6)],
         0xFF20A040),
    ],
    # Edges that start far above and left of the clip: their first visible
    # line is reached in one step.
    "far_points": [
        ("poly", [(-30000, -90000), (40, 20), (8, 36)], 0xFF7030A0),
        ("poly", [(47, -5000), (44, 39), (30, 10)], 0xFF30A070),
        ("rect", 2, 30, 12, 38, 0xFFA0A020),
    ],
    "oval_over_triangle": [
        ("poly", [(2, 38), (24, 2), (46, 38)], 0xFF806000),
        ("oval", 10, 12, 40, 34, 0xFF00A0C0),
    ],
}


def smalltalk_point(p):
    return "(%d @ %d)" % p


def shape_source(shape, fill):
    kind = shape[0]
    if kind == "framed":
        _, x0, y0, x1, y1, w, _, _ = shape
        return "c fillRectangle: (%d @ %d corner: %d @ %d) color: %s borderWidth: %d borderColor: 16r%08X." % (
            x0, y0, x1, y1, fill, w, shape[-2])
    if kind == "curves":
        points = " . ".join(smalltalk_point(p) for p in shape[1])
        return "c fillBezierShape: {%s} color: %s." % (points, fill)
    if kind == "rect":
        _, x0, y0, x1, y1, _ = shape
        return "c fillRectangle: (%d @ %d corner: %d @ %d) color: %s." % (x0, y0, x1, y1, fill)
    if kind == "oval":
        _, x0, y0, x1, y1, _ = shape
        return "c fillOval: (%d @ %d corner: %d @ %d) color: %s." % (x0, y0, x1, y1, fill)
    if kind == "poly":
        points = " . ".join(smalltalk_point(p) for p in shape[1])
        return "c fillPolygon: {%s} color: %s." % (points, fill)
    _, x0, y0, x1, y1, width, _ = shape
    return "c drawLineFrom: %d @ %d to: %d @ %d width: %d color: %s." % (x0, y0, x1, y1, width, fill)


RAMP = 64


def ramp_colours(a, b, n=RAMP):
    def mix(i):
        return sum(round(((a >> s) & 255) + (((b >> s) & 255) - ((a >> s) & 255)) * i / (n - 1)) << s
                   for s in (24, 16, 8, 0))
    return [mix(i) for i in range(n)]


def checker(size, a, b):
    return [[a if (x + y) % 2 == 0 else b for x in range(size)] for y in range(size)]


def pixels16(size):
    """A size x size 16-bit Form's pixels: 5-bit channels, one of them 0 (transparent)."""
    return [[0 if (x, y) == (1, 1) else ((x * 7) % 32) << 10 | ((y * 5) % 32) << 5 | ((x + y) * 3) % 32
             for x in range(size)] for y in range(size)]


def widened16(p):
    if p == 0:
        return 0
    r, g, b = (p >> 10) & 31, (p >> 5) & 31, p & 31
    return 0xFF000000 | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2))


def pixels8(size):
    return [[(x * 3 + y * 5) % 7 for x in range(size)] for y in range(size)]


COLOUR_MAP = [0xFF000000 | (i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (i * 53 % 256) for i in range(256)]


def deep_tile(fill):
    """The ARGB pixels of a deep bitmap fill, its origin and whether it repeats."""
    kind, origin, size = fill
    if kind == "bitmap16":
        return [[widened16(p) for p in row] for row in pixels16(size)], origin, False
    return [[COLOUR_MAP[p] for p in row] for row in pixels8(size)], origin, True


def fill_source(fill):
    """Smalltalk for a fill made on the canvas c, or the colour itself."""
    if isinstance(fill, int):
        return "16r%08X" % fill
    kind = fill[0]
    if kind == "bitmap16":
        _, origin, size = fill
        rows = pixels16(size)
        words = " ".join("16r%08X" % (row[x] << 16 | (row[x + 1] if x + 1 < size else 0))
                         for row in rows for x in range(0, size, 2))
        return ("(c bitmapFill: (Form width: %d height: %d depth: 16 bits: (Bitmap withAll: #(%s))) "
                "origin: %s tile: false)" % (size, size, words, smalltalk_point(origin)))
    if kind == "bitmap8":
        _, origin, size = fill
        words = " ".join("16r%08X" % sum(row[x + i] << (24 - 8 * i) for i in range(4) if x + i < size)
                         for row in pixels8(size) for x in range(0, size, 4))
        cmap = " ".join("16r%08X" % c for c in COLOUR_MAP)
        return ("(c bitmapFill: (Form width: %d height: %d depth: 8 bits: (Bitmap withAll: #(%s))) "
                "colorMap: (Bitmap withAll: #(%s)) origin: %s tile: true)" % (size, size, words, cmap,
                                                                             smalltalk_point(origin)))
    if kind == "bitmap":
        _, origin, size, a, b = fill
        words = " ".join("16r%08X" % p for row in checker(size, a, b) for p in row)
        return ("(c bitmapFill: (Form width: %d height: %d depth: 32 bits: (Bitmap withAll: #(%s))) "
                "origin: %s tile: true)" % (size, size, words, smalltalk_point(origin)))
    ramp = "(Bitmap withAll: #(%s))" % " ".join("16r%08X" % p for p in ramp_colours(fill[3], fill[4]))
    if kind == "linear":
        return "(c linearGradient: %s from: %s direction: %s)" % (ramp, smalltalk_point(fill[1]), smalltalk_point(fill[2]))
    return "(c radialGradient: %s center: %s radius: %d)" % (ramp, smalltalk_point(fill[1]), fill[2])


def program():
    lines = []
    for name, shapes in SCENES.items():
        for level in (1, 4):
            for variant, size in (("builtin", 4096), ("external", 4096), ("grown", 256)):
                body = []
                for shape in shapes:
                    colour = fill_source(shape[-1])
                    solid = isinstance(shape[-1], int)
                    fill = "(c externalFill: [:p | %s])" % colour if variant == "external" and solid else colour
                    body.append("\t" + shape_source(shape, fill))
                lines.append("\tf := Form width: %d height: %d depth: 32. f fillWithValue: 16rFFFFFFFF." % (W, H))
                lines.append("\tc := VectorCanvas on: f aaLevel: %d bufferSize: %d." % (level, size))
                lines.extend(body)
                lines.append("\tc render.")
                lines.append("\tself print: f as: '%s %d %s' buffer: c workBufferSize." % (name, level, variant))
    return """Object subclass: #Tests
\tinstanceVariableNames: ''
\tclassVariableNames: ''
\tpackage: 'Tests'!

!Tests class methodsFor: 'running'!
print: aForm as: title buffer: size
\tTranscript show: 'scene ', title, ' ', size printString; cr.
\t0 to: aForm height - 1 do: [:y |
\t\t0 to: aForm width - 1 do: [:x | Transcript show: ((aForm pixelValueAt: x @ y) printString: 16); show: ' '].
\t\tTranscript cr]!

main
\t| f c |
%s
\t^ 0! !
""" % "\n".join(lines)


def run_image(args):
    os.makedirs(args.work, exist_ok=True)
    source = os.path.join(args.work, "vector_scenes-%s.st" % args.set)
    image = os.path.join(args.work, "vector_scenes-%s.image" % args.set)
    with open(source, "w") as out:
        out.write(program())
    built = subprocess.run([args.imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", args.set,
                            "--kernel", args.kernel, source], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if built.returncode != 0:
        sys.exit("FAIL: the scene program did not build:\n" + built.stdout.decode(errors="replace"))
    ran = subprocess.run([os.path.abspath(args.zervaw), "-headless", os.path.abspath(image)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    text = ran.stdout.decode(errors="replace")
    if ran.returncode != 0:
        sys.exit("FAIL: the scene program ended with status %d:\n%s" % (ran.returncode, text[-3000:]))
    scenes, rows, title = {}, None, None
    for line in text.splitlines():
        if line.startswith("scene "):
            _, name, level, variant, size = line.split()
            title = (name, int(level), variant)
            rows = []
            scenes[title] = (rows, int(size))
        elif rows is not None and line.strip():
            rows.append([int(word, 16) for word in line.split()])
    return scenes


def cairo_scene(cairo, shapes, level):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    for shape in shapes:
        set_source(cairo, ctx, shape[-1], level)
        kind = shape[0]
        if kind == "rect":
            _, x0, y0, x1, y1, _ = shape
            ctx.rectangle(x0, y0, x1 - x0, y1 - y0)
        elif kind == "oval":
            # The rasteriser's oval: 16 quadratic segments through points of
            # the ellipse truncated to whole pixels before scaling.
            _, x0, y0, x1, y1, _ = shape
            cx, rx, cy, ry = int((x1 + x0) / 2), int((x1 - x0) / 2), int((y1 + y0) / 2), int((y1 - y0) / 2)

            def at(j):
                a = math.radians(j * 11.25)
                return (int(cx + rx * round(math.cos(a), 12)), int(cy + ry * round(math.sin(a), 12)))
            ctx.move_to(*at(0))
            for k in range(16):
                s0, mid, s2 = at(2 * k), at(2 * k + 1), at(2 * k + 2)
                via = tuple(2 * m - int((a + b) / 2) for m, a, b in zip(mid, s0, s2))
                c1 = tuple(a + 2 * (v - a) / 3 for a, v in zip(s0, via))
                c2 = tuple(b + 2 * (v - b) / 3 for b, v in zip(s2, via))
                ctx.curve_to(c1[0], c1[1], c2[0], c2[1], s2[0], s2[1])
            ctx.close_path()
        elif kind == "framed":
            # The area, then the strokes of its sides above it, as one path:
            # the rasteriser draws where they overlap once.
            _, x0, y0, x1, y1, w, border, _ = shape
            ctx.rectangle(x0, y0, x1 - x0, y1 - y0)
            ctx.fill()
            ctx.set_source_rgba(*rgba(border))
            corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
            ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
            for i in range(4):
                sweep(ctx, corners[i], corners[(i + 1) % 4], w, level)
            ctx.fill()
            continue
        elif kind == "curves":
            pts = shape[1]
            ctx.move_to(*pts[0])
            for i in range(0, len(pts), 3):
                s0, via, s2 = pts[i:i + 3]
                c1 = tuple(a + 2 * (v - a) / 3 for a, v in zip(s0, via))
                c2 = tuple(b + 2 * (v - b) / 3 for b, v in zip(s2, via))
                ctx.curve_to(c1[0], c1[1], c2[0], c2[1], s2[0], s2[1])
            ctx.close_path()
        elif kind == "poly":
            ctx.move_to(*shape[1][0])
            for p in shape[1][1:]:
                ctx.line_to(*p)
            ctx.close_path()
        else:
            # A stroke of width w is a w x w square swept along the line, its
            # top left corner half the width (in whole sub-pixels) above and
            # left of the line.
            _, x0, y0, x1, y1, w, _ = shape
            sweep(ctx, (x0, y0), (x1, y1), w, level)
        ctx.fill()
    surface.flush()
    data = surface.get_data()
    stride = surface.get_stride()
    return [[int.from_bytes(bytes(data[y * stride + 4 * x:y * stride + 4 * x + 4]), sys.byteorder)
             for x in range(W)] for y in range(H)]


def sweep(ctx, p0, p1, w, level):
    """The path of a w x w square swept from p0 to p1."""
    h = (w * level // 2) / level
    corners = [(x + dx, y + dy) for x, y in (p0, p1) for dx in (-h, w - h) for dy in (-h, w - h)]
    hull = convex_hull(corners)
    ctx.move_to(*hull[0])
    for p in hull[1:]:
        ctx.line_to(*p)
    ctx.close_path()


def rgba(argb):
    return (((argb >> 16) & 255) / 255, ((argb >> 8) & 255) / 255, (argb & 255) / 255, (argb >> 24) / 255)


def set_source(cairo, ctx, fill, level):
    if isinstance(fill, int):
        ctx.set_source_rgba(*rgba(fill))
        return
    kind = fill[0]
    if kind in ("bitmap", "bitmap16", "bitmap8"):
        if kind == "bitmap":
            _, origin, size, a, b = fill
            rows, repeat = checker(size, a, b), True
        else:
            rows, origin, repeat = deep_tile(fill)
            size = len(rows)
        tile = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
        data = tile.get_data()
        for y, row in enumerate(rows):
            for x, p in enumerate(row):
                data[y * tile.get_stride() + 4 * x:y * tile.get_stride() + 4 * x + 4] = p.to_bytes(4, sys.byteorder)
        tile.mark_dirty()
        pattern = cairo.SurfacePattern(tile)
        pattern.set_extend(cairo.EXTEND_REPEAT if repeat else cairo.EXTEND_PAD)
        pattern.set_filter(cairo.FILTER_NEAREST)
        pattern.set_matrix(cairo.Matrix(x0=-origin[0], y0=-origin[1]))
        ctx.set_source(pattern)
        return
    # The rasteriser's ramp has RAMP steps, each taking the colour of its
    # lower end: as a gradient, each step is flat.
    colours = ramp_colours(fill[3], fill[4])
    if kind == "linear":
        (ox, oy), (dx, dy) = fill[1], fill[2]
        pattern = cairo.LinearGradient(ox, oy, ox + dx, oy + dy)
    else:
        (cx, cy), r = fill[1], fill[2]
        pattern = cairo.RadialGradient(cx, cy, 0, cx, cy, r * (RAMP - 1) / RAMP)
    for i, c in enumerate(colours):
        pattern.add_color_stop_rgba(i / RAMP, *rgba(c))
        pattern.add_color_stop_rgba((i + 1) / RAMP, *rgba(c))
    pattern.set_extend(cairo.EXTEND_PAD)
    ctx.set_source(pattern)


def convex_hull(points):
    points = sorted(set(points))

    def cross(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])

    lower, upper = [], []
    for p in points:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(points):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


def channels(p):
    return [(p >> s) & 255 for s in (16, 8, 0)]


def compare(name, level, ours, aa_oracle, hard_oracle):
    """Failures of our rendering against cairo's anti-aliased (aa_oracle) and
    unantialiased (hard_oracle, telling wholly covered pixels) renderings."""
    faults = []
    edge_error, edge_count = 0, 0
    for y in range(H):
        for x in range(W):
            mine, soft = channels(ours[y][x]), channels(aa_oracle[y][x])
            diff = max(abs(a - b) for a, b in zip(mine, soft))
            pure = soft == channels(hard_oracle[y][x]) and all(
                channels(aa_oracle[yy][xx]) == soft
                for yy in range(max(0, y - 1), min(H, y + 2)) for xx in range(max(0, x - 1), min(W, x + 2)))
            if pure:
                if diff > 20:
                    faults.append("pixel %d@%d is %08X, cairo %08X (inside a region)" % (x, y, ours[y][x], aa_oracle[y][x]))
                continue
            edge_count += 1
            edge_error += diff
            if level == 4 and diff > 64:
                faults.append("edge pixel %d@%d is %08X, cairo %08X" % (x, y, ours[y][x], aa_oracle[y][x]))
    if level == 4 and edge_count and edge_error / edge_count > 26:
        faults.append("edge pixels differ from cairo by %.1f on average" % (edge_error / edge_count))
    return ["%s at level %d: %s" % (name, level, f) for f in faults[:10]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--imgbuild", required=True)
    parser.add_argument("--zervaw", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--set", default="primary")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    try:
        import cairo
    except ImportError:
        # Debian's package installs it for the system's Python, which may not
        # be the one running this.
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system) and \
                subprocess.run([system, "-c", "import cairo"], stderr=subprocess.DEVNULL).returncode == 0:
            return subprocess.run([system] + sys.argv).returncode
        print("SKIP: Python's cairo is not installed (tools/setup.sh installs it)")
        return SKIP
    scenes = run_image(args)
    faults = []
    for name, shapes in SCENES.items():
        for level in (1, 4):
            soft = cairo_scene(cairo, shapes, level)
            builtin, _ = scenes[(name, level, "builtin")]
            external, _ = scenes[(name, level, "external")]
            grown, size = scenes[(name, level, "grown")]
            faults += compare(name, level, builtin, soft, soft)
            if size <= 256 and len(shapes) > 1:
                faults.append("%s at level %d: the work buffer of 256 words did not grow" % (name, level))
            if grown != builtin:
                faults.append("%s at level %d: the grown buffer renders otherwise" % (name, level))
            # External colours are accumulated per sub-sample, built-in ones
            # per pixel: they differ in the bits that accumulation drops.
            worst = max(abs(a - b) for r1, r2 in zip(builtin, external) for p, q in zip(r1, r2)
                        for a, b in zip(channels(p), channels(q)))
            if worst > (0 if level == 1 else 16):
                faults.append("%s at level %d: external fills differ from built-in ones by %d" % (name, level, worst))
    for fault in faults:
        print("FAIL: " + fault)
    if not faults:
        print("vector scenes match cairo")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
