#!/usr/bin/env python3
"""A scene of many filled polygons rendered by the image's VectorCanvas (the K2D
rasteriser) beside cairo drawing the same scene, at anti-aliasing levels 1 and
4; prints milliseconds per scene for both and their ratio. Wall time in the
image, process time for cairo: on a loaded machine run it more than once.

Run: python3 bench/k2d/polygons_vs_cairo.py [--build build] [--polygons 300] [--repeats 10]
(Python's cairo from Debian's python3-cairo; the system Python is used when
the running one lacks it.)
"""
import argparse
import os
import random
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
W, H = 640, 480


def scene(count):
    rng = random.Random(7)
    shapes = []
    for _ in range(count):
        cx, cy, r = rng.randrange(W), rng.randrange(H), rng.randrange(10, 80)
        n = rng.randrange(3, 9)
        points = [(cx + rng.randrange(-r, r), cy + rng.randrange(-r, r)) for _ in range(n)]
        shapes.append((points, 0xFF000000 | rng.randrange(1 << 24)))
    return shapes


def program(shapes, level, repeats):
    data = " ".join("#(%d %s)" % (colour, " ".join("%d %d" % p for p in pts)) for pts, colour in shapes)
    return """Object subclass: #Bench
\tinstanceVariableNames: ''
\tclassVariableNames: ''
\tpackage: 'Bench'!

!Bench class methodsFor: 'running'!
main
\t| f c ms polygons |
\tpolygons := #(%s) collect: [:row |
\t\t{row first. (1 to: row size - 1 // 2) collect: [:k | (row at: 2 * k) @ (row at: 2 * k + 1)]}].
\tf := Form width: %d height: %d depth: 32.
\tms := Time millisecondsToRun: [1 to: %d do: [:i |
\t\tc := VectorCanvas on: f aaLevel: %d bufferSize: 65536.
\t\tpolygons do: [:each | c fillPolygon: each last color: each first].
\t\tc render]].
\tTranscript show: 'ms ', ms printString; cr.
\t^ 0! !
""" % (data, W, H, repeats, level)


def zervaw_ms(build, shapes, level, repeats, work):
    source = os.path.join(work, "polygons-%d.st" % level)
    image = os.path.join(work, "polygons-%d.image" % level)
    with open(source, "w") as out:
        out.write(program(shapes, level, repeats))
    subprocess.run([os.path.join(build, "tools", "imgbuild", "imgbuild"), "build", "-o", image, "--entry",
                    "Bench main", "--kernel", os.path.join(ROOT, "kernel"), source], check=True)
    out = subprocess.run([os.path.join(build, "zervaw"), "-headless", image], stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    return int(out.split("ms ")[1].split()[0]) / repeats


def cairo_ms(cairo, shapes, level, repeats):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    start = time.process_time()
    for _ in range(repeats):
        ctx = cairo.Context(surface)
        ctx.set_antialias(cairo.ANTIALIAS_NONE if level == 1 else cairo.ANTIALIAS_GRAY)
        for points, colour in shapes:
            ctx.set_source_rgb(((colour >> 16) & 255) / 255, ((colour >> 8) & 255) / 255, (colour & 255) / 255)
            ctx.move_to(*points[0])
            for p in points[1:]:
                ctx.line_to(*p)
            ctx.close_path()
            ctx.fill()
        surface.flush()
    return (time.process_time() - start) * 1000 / repeats


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--polygons", type=int, default=300)
    parser.add_argument("--repeats", type=int, default=10)
    parser.add_argument("--work", default="/tmp/k2d-bench")
    args = parser.parse_args()
    try:
        import cairo
    except ImportError:
        if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
            return subprocess.run(["/usr/bin/python3"] + sys.argv).returncode
        sys.exit("Python's cairo is missing (apt-get install python3-cairo)")
    os.makedirs(args.work, exist_ok=True)
    shapes = scene(args.polygons)
    print("%d polygons on %dx%d, ms per scene" % (args.polygons, W, H))
    print("%-6s %10s %10s %8s" % ("level", "zervaw", "cairo", "ratio"))
    for level in (1, 4):
        ours = zervaw_ms(args.build, shapes, level, args.repeats, args.work)
        theirs = cairo_ms(cairo, shapes, level, args.repeats)
        print("%-6d %10.2f %10.2f %8.2f" % (level, ours, theirs, ours / theirs if theirs else float("inf")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
