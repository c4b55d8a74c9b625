#!/usr/bin/env python3
"""The tree's layers: every #include between folders points down, or is one of
the few upward edges the design needs, listed below with their reason.

    include_edges_test.py [SOURCE_ROOT]   check the tree (default: this checkout)
    include_edges_test.py --self-test     check the checker on a small bad tree

Fails naming each offending file and line and the rule it breaks."""

import os
import re
import sys
import tempfile

# Layers, lowest first. A file may include headers of its own layer or lower.
# The longest matching prefix decides a path's layer.
LAYERS = {
    "vm/vltypes.h": 0,                 # machine words
    "vm/bytecode_sets.h": 0,           # the two bytecode sets described once
    "vm/primitive_numbers.h": 0,       # the primitive table's numbering, shared by the JIT and the primitives
    "vm/vlassert.h": 0,                # the checked build's assertion
    "vm/layout/": 0,                   # layouts machine code and the engine share: frames, entries, sites, tags
    "platform/vlVirtualMachine.h": 0,  # the interpreter proxy's record, shared with plug-ins
    "platform/host/": 1,               # OS services: memory, files, clocks, threads, messages
    "platform/window/": 2,
    "jit/": 2,                         # the JIT's interface and the code zone
    "vm/memory/": 3,                   # object memory and the collectors
    "vm/gc/": 3,
    "vm/exec/": 4,                     # the engine
    "vm/process/": 4,
    "vm/prims/": 5,                    # primitives, the image loader, debugging aids
    "vm/image/": 5,
    "vm/debug/": 5,
    "vm/jexinterp.h": 6,               # the chief header and the process entry
    "platform/startup/": 6,
    "platform/modules/": 6,            # module binding; the proxy's table is built from every layer
    "plugins/": 6,                     # internal plug-ins, beside module binding, above the primitives
    "fontplugin/": 1,                  # a library plug-in: the proxy's record and nothing else of the VM
}

# Upward edges the design needs: (including files, included header, reason).
# Both are regular expressions matched at the start of the path.
ALLOWED_UPWARD = [
    (r"", r"platform/startup/platform_setup\.h",
     "process-wide services any layer calls: the wake-up event, the idle wait, the exit"),
    (r"", r"vm/debug/(leak_checks|trace_log)\.h",
     "the heap checks and trace logs every layer reports to"),
    (r"platform/host/", r"vm/exec/event_check\.h",
     "threads and the heartbeat request the VM thread's event check"),
    (r"vm/(memory|gc)/", r"vm/exec/event_check\.h",
     "eden past the scavenge threshold asks for a check; collections keep the long-primitive watch"),
    (r"vm/(memory|gc)/", r"vm/exec/(stack_pages|frames|contexts)\.h",
     "the collectors walk stack pages and contexts; pinning and instantiation ask whether a frame runs"),
    (r"vm/(memory|gc)/", r"vm/exec/execution_registers\.h",
     "the collectors root the registers; instantiation answers its failure in primFailCode"),
    (r"vm/gc/", r"vm/exec/(method_cache|callbacks|method_verdicts|receiver_fields)\.h",
     "collections flush the method cache, root the callback contexts and empty the verifier's verdicts; "
     "become keeps the fields of the receivers machine code runs on"),
    (r"vm/(memory|gc)/", r"vm/prims/primitive_table\.h",
     "become and instantiation answer the primitive failure codes"),
    (r"vm/gc/", r"vm/prims/(primitives|profiling)\.h",
     "collections clear the block-method memo and root the profiler's objects"),
    (r"vm/exec/", r"vm/prims/",
     "the engine runs primitives and samples the profiler"),
    (r"vm/prims/", r"platform/modules/(module_loader|plugin_registry)\.h",
     "named primitives bind their functions through the module loader"),
    (r"vm/image/", r"platform/modules/interpreter_proxy\.h",
     "the image loader hands the proxy to the plug-ins' shared pointer"),
    (r"vm/(prims|image)/", r"platform/startup/command_line\.h",
     "the attribute, image-name and path primitives and the snapshot read the run's description"),
    (r"vm/image/", r"platform/modules/module_loader\.h",
     "the snapshot binds the security and file checks by name"),
    (r"jit/", r"vm/memory/(object_format|special_objects|heap_layout)\.h",
     "the compiler reads the method it compiles and the heap's fixed objects, and tests for young referents"),
    (r"jit/(send_unlinking|code_zone_diagnostics)\.cpp", r"vm/memory/class_table\.h",
     "unlinking and the code checks ask the class table whether a cached class tag is still valid"),
    (r"jit/collector_support\.cpp", r"vm/gc/(scavenger|marking)\.h",
     "the code zone's collector support remaps and marks machine code's referents with the collectors' own routines"),
    (r"jit/code_zone_diagnostics\.cpp",
     r"vm/(debug/object_printers|exec/lookup|gc/gc_roots|memory/instantiation|prims/primitive_support)\.h",
     "the code-zone printers print through the object printers and answer the image's zone description as "
     "objects; the link check compares links with a lookup"),
    (r"platform/host/external_semaphores\.cpp", r"vm/process/scheduler\.h",
     "an external semaphore signalled on the VM thread is signalled through the scheduler"),
    (r"jit/", r"vm/exec/method_header\.h",
     "the compiler and the pc mapping read method headers and bytecode-set offsets"),
    (r"jit/", r"vm/exec/receiver_fields\.h",
     "a method's entry checks its receiver for the highest field its bytecodes name"),
    (r"platform/window/", r"platform/modules/(interpreter_proxy|plugin_registry)\.h",
     "the SDL2 back end registers its export table, and its primitives, the dropped file's handle and the "
     "null system's full display update reach the VM through the proxy, as a plug-in does"),
    (r"platform/window/", r"vm/image/image_loader\.h",
     "before the window exists the screen size is the window size saved in the image"),
]

# Edges refused whatever the layers say: (including files, included headers,
# reason, whether the edge is refused through other headers too).
FORBIDDEN = [
    (r"vm/(memory|gc)/", r"vm/exec/interpreter",
     "nothing below the engine sees the interpreter (registers: execution_registers.h)", True),
    (r"vm/(process|gc)/", r"vm/image/image_loader\.h",
     "the header flags live with their users, not with the loader", True),
    (r"vm/gc/gc_internal\.h", r"(vm/exec/interpreter|vm/prims/|platform/window/)",
     "the collectors' shared header pulls in no interpreter, primitives or display", True),
    # The proxy's table is made of the primitive support functions, so only
    # the modules folder may name them.
    (r"platform/(host|window|startup)/", r"vm/prims/primitive_support\.h",
     "the platform answers neutral values; the primitive that called it fails", True),
    (r"platform/(host|window)/", r"vm/exec/(execution_registers|interpreter|interpreter_internal)\.h",
     "the platform owns no interpreter state", True),
    # interpreter.h, which start-up includes to call interpret, names the registers.
    (r"platform/startup/", r"vm/exec/(execution_registers|interpreter_internal)\.h",
     "start-up runs the interpreter through its entry, never its registers", False),
]

SCANNED = ("vm", "platform", "jit", "plugins", "fontplugin")
SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp|inc|S)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    best = None
    for prefix, rank in LAYERS.items():
        if path == prefix or (prefix.endswith("/") and path.startswith(prefix)):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, rank)
    return None if best is None else best[1]


def read_includes(root):
    """path -> [(line number, included path)] for every source file scanned;
    includes that name no file of the tree (system, generated) are left out."""
    files = {}
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if SOURCE.search(name):
                    path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                    files[path] = []
    for path in files:
        here = os.path.dirname(path)
        with open(os.path.join(root, path), errors="replace") as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                beside = os.path.normpath(os.path.join(here, name)).replace(os.sep, "/")
                if name in files:
                    files[path].append((number, name))
                elif beside in files:
                    files[path].append((number, beside))
    return files


def check(root):
    files = read_includes(root)
    offences = []
    for path in sorted(files):
        rank = layer_of(path)
        if rank is None:
            offences.append(f"{path}: its folder has no layer (add it to LAYERS)")
            continue
        for number, target in files[path]:
            target_rank = layer_of(target)
            if target_rank is None or target_rank <= rank:
                continue
            if not any(re.match(f, path) and re.match(t, target) for f, t, _ in ALLOWED_UPWARD):
                offences.append(f"{path}:{number}: includes {target}, a higher layer")
        for from_re, to_re, reason, through in FORBIDDEN:
            if not re.match(from_re, path):
                continue
            for number, first in files[path]:
                chain = reaching(files, first, to_re) if through else [first] if re.match(to_re, first) else None
                if chain:
                    via = "" if len(chain) == 1 else " (via " + " -> ".join(chain[:-1]) + ")"
                    offences.append(f"{path}:{number}: reaches {chain[-1]}{via}: {reason}")
    return offences


# Local declarations: a source file that declares a C-linkage function or
# variable of another folder itself (instead of including the header that
# owns it) hides the call from the edges above, and with C linkage a drifted
# signature still links. Such a file includes the owner's header instead.
#
# Both scans read a file's file-scope declarations the same way: bodies and
# brace initialisers are skipped whole, extern "C" blocks and namespaces are
# opened, and each declaration is classed by its shape (a function with or
# without a body, a function pointer, a variable list), whatever its line
# breaks, pointer return types or attributes.
DEFINED_SOURCE = re.compile(r"\.(c|cc|cpp|S)$")


def strip_comments_and_strings(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", "", text, flags=re.M)  # preprocessor lines
    text = re.sub(r"'(?:\\.|[^'\\\n])'", "' '", text)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', lambda m: m.group(0) if m.group(0) == '"C"' else '""', text)


LINKAGE_BLOCK = re.compile(r'\s*extern\s+"C"\s*$')
NAMESPACE = re.compile(r"\s*(inline\s+)?namespace(\s+[\w:]+)?\s*$")
# What may stand between a function's parameter list and its body or ';'.
QUALIFIERS = r"(?:\s*(?:const|noexcept(?:\s*\([^()]*\))?|override|final|__attribute__\s*\(\(.*?\)\)|\[\[.*?\]\]))*\s*"
ATTRIBUTE = re.compile(r"__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)|\[\[.*?\]\]|\balignas\s*\([^()]*\)", re.S)


def statements(text):
    """(declaration text, has body, in an extern "C" block) for each
    file-scope declaration of text; a body or brace initialiser stands as
    '{}'."""
    found, blocks, current, i = [], [], [], 0
    while i < len(text):
        ch = text[i]
        if ch == "{":
            head = "".join(current)
            if LINKAGE_BLOCK.match(head) or NAMESPACE.match(head):
                blocks.append(bool(LINKAGE_BLOCK.match(head)))
                current, i = [], i + 1
                continue
            depth, i = 1, i + 1
            while depth and i < len(text):
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            if re.search(r"\)" + QUALIFIERS + r"$", head) and "=" not in head.split("(")[0]:
                found.append((head, True, any(blocks)))
                current = []
            else:
                current.append("{}")
            continue
        if ch == "}":
            if blocks:
                blocks.pop()
            current = []
        elif ch == ";":
            found.append(("".join(current), False, any(blocks)))
            current = []
        else:
            current.append(ch)
        i += 1
    return found


def split_top(text, separator):
    """text cut at each separator outside brackets (and, before an '=', outside
    template brackets)."""
    parts, depth, angle, start, initialiser = [], 0, 0, 0, False
    for i, ch in enumerate(text):
        depth += {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}.get(ch, 0)
        if not initialiser:
            angle += {"<": 1, ">": -1}.get(ch, 0)
        if depth == 0 and angle == 0 and ch == "=":
            initialiser = True
        if ch == separator and depth == 0 and angle == 0:
            parts.append(text[start:i])
            start, initialiser = i + 1, False
    return parts + [text[start:]]


def declared_names(statement, has_body):
    """(name, whether it is defined here, whether it is a declaration of a
    function or object with linkage) for each name the statement declares."""
    text = ATTRIBUTE.sub(" ", statement).strip()
    linkage = re.match(r'extern\s+"C"\s*', text)
    if linkage:
        text = text[linkage.end():]
    if re.match(r"(typedef|using|template\s*<|friend|static_assert)\b", text) or not text:
        return []
    if re.match(r"(struct|class|union|enum)\b[^(=]*\{\}\s*$", text):
        return []  # a type's definition, no declarator
    external = linkage is not None or re.match(r"(\w+\s+)*extern\b", text) is not None
    internal = re.match(r"(\w+\s+)*(static|inline|constexpr)\b", text) is not None
    function = re.match(r"(.*?)\b([A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)" + QUALIFIERS + r"(\{\})?$", text, re.S)
    if function and not re.search(r"[=(]", function.group(1)) and function.group(2) not in ("operator",):
        return [(function.group(2), has_body, not has_body and not internal)]
    names = []
    for declarator in split_top(text, ","):
        left = split_top(declarator, "=")
        pointer = re.search(r"\(\s*\*\s*(?:const\s+)?([A-Za-z_]\w*)\s*(\[[^\]]*\]\s*)*\)\s*\(", left[0])
        plain = re.search(r"\b([A-Za-z_]\w*)\s*(\[[^\]]*\]\s*)*$", left[0].strip())
        name = pointer.group(1) if pointer else plain.group(1) if plain and not re.search(r"[()]", left[0]) else None
        if name:
            defined = len(left) > 1 or not external
            names.append((name, defined, not defined and not internal))
    return names


def file_declarations(text):
    """(name, defined here, a C-linkage declaration) for text's file scope."""
    out = []
    for statement, has_body, in_block in statements(text):
        c_linkage = in_block or re.match(r'\s*extern\s+"C"', statement) is not None
        for name, defined, declaration in declared_names(statement, has_body):
            out.append((name, defined, declaration and c_linkage))
    return out


def local_c_declarations(text):
    """Names declared (not defined) with C linkage at file scope of text."""
    return [name for name, _, declaration in file_declarations(text) if declaration]


def defining_folders(root, texts, names):
    """name -> folders whose sources define it (a body, a file-scope
    variable, or an assembly label)."""
    found = {name: set() for name in names}
    for path, text in texts.items():
        if path.endswith(".S"):
            defined = {m.group(1) for m in re.finditer(r"^\s*([A-Za-z_]\w*):", text, re.M)}
        else:
            defined = {name for name, is_defined, _ in file_declarations(text) if is_defined}
        for name in names & defined:
            found[name].add(os.path.dirname(path))
    return found


def check_local_declarations(root):
    texts = {}
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if DEFINED_SOURCE.search(name):
                    path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                    with open(os.path.join(root, path), errors="replace") as text:
                        texts[path] = strip_comments_and_strings(text.read())
    declared = {path: local_c_declarations(text) for path, text in texts.items() if not path.endswith(".S")}
    owners = defining_folders(root, texts, {n for names in declared.values() for n in names})
    offences = []
    for path in sorted(declared):
        for name in declared[path]:
            folders = owners.get(name, set())
            if folders and os.path.dirname(path) not in folders:
                offences.append(f"{path}: declares {name} of {', '.join(sorted(folders))} itself: "
                                f"include the header that owns it")
    return offences


def reaching(files, start, to_re):
    """The shortest include chain from start to a header matching to_re, or None."""
    paths = {start: [start]}
    queue = [start]
    while queue:
        path = queue.pop(0)
        if re.match(to_re, path):
            return paths[path]
        for _, target in files.get(path, []):
            if target not in paths:
                paths[target] = paths[path] + [target]
                queue.append(target)
    return None


def self_test():
    """A small tree with one offence of each kind, and clean edges beside them."""
    tree = {
        "vm/vltypes.h": "",
        "vm/exec/interpreter.h": '#include "vm/exec/execution_registers.h"\n',
        "vm/exec/execution_registers.h": '#include "vm/vltypes.h"\n',
        "platform/startup/run.cpp": '#include "vm/exec/interpreter.h"\n',
        "platform/startup/peek.cpp": '#include "vm/exec/execution_registers.h"\n',
        "vm/exec/stack_pages.h": '#include "vm/exec/interpreter.h"\n',
        "vm/memory/ok.cpp": '#include "vm/vltypes.h"\n#include <cstdio>\n',
        "vm/memory/up.cpp": '#include "vm/vltypes.h"\n#include "vm/exec/send.h"\n',
        "vm/exec/send.h": "",
        "vm/gc/walk.cpp": '// walks pages\n#include "vm/exec/stack_pages.h"\n',
        "platform/host/fail.cpp": '#include "vm/prims/primitive_support.h"\n',
        "vm/prims/primitive_support.h": "",
        "vm/extra/new.cpp": "",
        "vm/exec/lookup.cpp": 'extern "C" {\nvlInt lookup(vlInt s) { return s; }\nvlInt cacheTag;\n}\n',
        "vm/exec/probe.cpp": 'extern "C" vlInt lookup(vlInt s);\nextern "C" {\nvlInt probe(vlInt s) { return lookup(s); }\n}\n',
        "jit/hidden.cpp": 'extern "C" {\n// engine\nvlInt lookup(vlInt s);\nextern vlInt cacheTag;\n'
                          'vlInt own(void);\nvlInt own(void) { return lookup(cacheTag); }\n}\n',
        # Definitions of every shape the scan must see: a one-line linkage
        # specification, a signature over lines with a pointer result and an
        # attribute after it, an attribute before, a function pointer, an
        # initialised variable, all after brace initialisers and a
        # preprocessor line that must not end the scope.
        "vm/prims/boxing.cpp": 'static const char braces[] = {\'{\', \'}\'};\n'
                               'extern "C" vlInt boxed(uvlInt v) { return v; }\n'
                               '#if 1\nextern "C" {\nconst char*\nnameOf(vlInt oop,\n       vlInt limit)'
                               ' __attribute__((noinline)) {\n  return braces;\n}\n'
                               '__attribute__((noinline)) vlInt hashOf(vlInt oop) noexcept { return oop; }\n'
                               'void (*boxHook)(vlInt);\nvlInt boxTable[2] = {1, 2}, boxCount;\n}\n#endif\n'
                               'extern "C" vlInt boxLimit = 4;\n',
        "jit/boxes.cpp": 'extern "C" vlInt boxed(uvlInt v);\nextern "C" {\n#if 1\n'
                         'extern "C" const char* nameOf(vlInt oop,\n  vlInt limit) __attribute__((noinline));\n#endif\n'
                         '[[gnu::hot]] vlInt hashOf(vlInt oop);\nextern void (*boxHook)(vlInt);\n'
                         'extern vlInt boxTable[], boxCount;\nstatic vlInt local(void);\n'
                         'static vlInt local(void) { return 0; }\n}\nextern "C" vlInt boxLimit;\n',
    }
    expected = [
        "platform/host/fail.cpp:1: includes vm/prims/primitive_support.h, a higher layer",
        "platform/host/fail.cpp:1: reaches vm/prims/primitive_support.h",
        "platform/startup/peek.cpp:1: reaches vm/exec/execution_registers.h: start-up",
        "vm/extra/new.cpp: its folder has no layer",
        "vm/gc/walk.cpp:2: reaches vm/exec/interpreter.h (via vm/exec/stack_pages.h)",
        "vm/memory/up.cpp:2: includes vm/exec/send.h, a higher layer",
        "jit/hidden.cpp: declares lookup of vm/exec itself",
        "jit/hidden.cpp: declares cacheTag of vm/exec itself",
    ] + [f"jit/boxes.cpp: declares {name} of vm/prims itself"
         for name in ("boxed", "nameOf", "hashOf", "boxHook", "boxTable", "boxCount", "boxLimit")]
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        offences = check(root) + check_local_declarations(root)
    missing = [e for e in expected if not any(o.startswith(e) for o in offences)]
    extra = [o for o in offences if not any(o.startswith(e) for e in expected)]
    for line in missing:
        print("not reported:", line)
    for line in extra:
        print("reported wrongly:", line)
    return 1 if missing or extra else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    offences = check(root) + check_local_declarations(root)
    for line in offences:
        print(line)
    if offences:
        print(f"{len(offences)} include edge(s) break the layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
