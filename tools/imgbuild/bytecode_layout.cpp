// Laying out an instruction list as bytes: jumps and inline block bodies get
// the narrowest encoding their distance allows. Sizes only grow from one
// pass to the next, so distances only grow too and the passes converge;
// each jump's encoding is monotonic in its distance for distances of 1 up.
#include <unordered_map>

#include "imgbuild/compiler_internal.h"

namespace imgbuild {
namespace {

bool hasDistance(Op op) {
  return op == Op::Jump || op == Op::JumpTrue || op == Op::JumpFalse || op == Op::PushClosure;
}

}  // namespace

std::vector<uint8_t> layOut(const std::vector<Instr>& input, const SetTraits& traits,
                            const SourceText& src) {
  // An unconditional jump with nothing but labels before its target is
  // dropped; every other jump then spans at least one byte, so starting
  // all of them at their one-byte size never measures a distance of 0
  // that would later grow.
  std::vector<Instr> code;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i].op == Op::Jump) {
      size_t j = i + 1;
      while (j < input.size() && input[j].op == Op::Label && input[j].label != input[i].label) ++j;
      if (j < input.size() && input[j].op == Op::Label && input[j].label == input[i].label) continue;
    }
    code.push_back(input[i]);
  }
  size_t n = code.size();
  std::unordered_map<int, size_t> labelAt;
  for (size_t i = 0; i < n; ++i)
    if (code[i].op == Op::Label) labelAt[code[i].label] = i;
  std::vector<size_t> sizes(n, 1), offsets(n + 1, 0);
  std::vector<uint8_t> scratch;
  auto encode = [&](size_t i, int distance, size_t minSize) {
    scratch.clear();
    if (const char* error = traits.encode(code[i], distance, minSize, scratch))
      src.fail(code[i].pos, error);
    return scratch.size();
  };
  for (size_t i = 0; i < n; ++i)
    if (!hasDistance(code[i].op)) sizes[i] = encode(i, 0, 0);
  auto distanceOf = [&](size_t i) {
    return int(offsets[labelAt.at(code[i].label)]) - int(offsets[i] + sizes[i]);
  };
  for (bool changed = true; changed;) {
    for (size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + sizes[i];
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (!hasDistance(code[i].op)) continue;
      size_t s = encode(i, distanceOf(i), sizes[i]);
      if (s != sizes[i]) {
        sizes[i] = s;
        changed = true;
      }
    }
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    size_t s = encode(i, hasDistance(code[i].op) ? distanceOf(i) : 0, sizes[i]);
    if (s != sizes[i]) src.fail(code[i].pos, "internal error: unstable instruction size");
    out.insert(out.end(), scratch.begin(), scratch.end());
  }
  return out;
}

}  // namespace imgbuild
