// Blocks compiled with their methods: every block a method creates, nested
// ones included, gets a block header that the dispatch code leads to, with
// its start pc, argument count and stack check; and the machine-code pcs of
// a block's sends map to the bytecode pcs after them through its header. The
// blocks and sends expected come from the builder's bytecodes, walked here
// with the descriptor table's lengths, not from the compiler. (The test heap
// has no special selectors: the sources send keyword messages only.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jit/block_compilation.h"
#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/method_map.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/exec/method_header.h"

namespace {

using imgbuild::BytecodeSet;

struct BlockFact {
  vlInt startPC;  // 0-based
  vlInt numArgs;
  vlInt span;
  std::vector<vlInt> sendPCs;      // sends directly in the block (not in nested ones)
  std::vector<vlInt> backwardPCs;  // its loops' backward jumps
};

// The blocks of a primary-set method, in start-pc order, with their sends.
std::vector<BlockFact> blocksOf(vlInt method) {
  std::vector<BlockFact> blocks;
  vlInt end = numBytesOf(method);
  for (vlInt pc = startPCOfMethod(method); pc < end;) {
    vlInt b = fetchByteofObject(pc, method);
    const BytecodeDescriptor* d = &generatorTable[static_cast<size_t>(b)];
    if (d->createsBlock) {
      blocks.push_back({pc + 4, fetchByteofObject(pc + 1, method) & 15, d->spanFunction(d, pc, 0, method), {}, {}});
    } else if (d->hasMapEntry) {
      // The innermost block holding pc, if any.
      BlockFact* holder = nullptr;
      for (BlockFact& f : blocks)
        if (pc >= f.startPC && pc < f.startPC + f.span) holder = &f;
      bool backward = isBranch(d) && d->spanFunction(d, pc, 0, method) < 0;
      if (holder && !isBranch(d)) holder->sendPCs.push_back(pc);
      if (holder && backward) holder->backwardPCs.push_back(pc);
    }
    pc += d->numBytes;
  }
  return blocks;
}

class BlockCompilation : public CodeZoneTest {
 protected:
  JexMethod* compiledEntry(const std::string& source) {
    vlInt m = installedMethod(*compiledByBuilder(source, BytecodeSet::Primary), true);
    vlInt result = compileJexMethod(m, nilObj);
    EXPECT_FALSE(result >= -8 && result < 0) << "refused with " << result;
    if (result >= -8 && result < 0) return nullptr;
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(result)));
  }
};

TEST_F(BlockCompilation, EveryBlockHasAHeaderTheDispatchLeadsTo) {
  struct Case {
    size_t blocks;
    const char* source;
    std::vector<bool> framed;  // per block in start-pc order
  } cases[] = {
      {1, "one ^[:x | x]", {false}},
      {1, "constant ^[3]", {false}},
      {1, "copied: n ^[:x | x plus: n]", {true}},
      {3, "three ^Array with: [1] with: [:p | p foo] with: [:p :q | p bar: q]", {false, true, true}},
      {3, "nest: n ^[:x | [:y | [:z | x foo: y bar: z baz: n]]]", {true, true, true}},
      {2, "nlr: c c each: [:e | e isBig ifTrue: [^e]]. ^[:u | u]", {true, false}},
      {4, "four ^{[1]. [2]. [3]. [4]}", {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    JexMethod* entry = compiledEntry(c.source);
    ASSERT_NE(nullptr, entry);
    ASSERT_NE(0, entry->blockEntryOffset);
    std::vector<BlockFact> blocks = blocksOf(entry->methodObject);
    ASSERT_EQ(c.blocks, blocks.size());
    // Even with one block the dispatch loads the start pc: each block's
    // check compares it before the body runs.
    const uint8_t* dispatch = reinterpret_cast<const uint8_t*>(entry) + entry->blockEntryOffset;
    EXPECT_EQ(0x8B, dispatch[2]);
    for (size_t i = 0; i < blocks.size(); i++) {
      SCOPED_TRACE("block " + std::to_string(i));
      auto* header = static_cast<JexBlockHeader*>(findMethodForStartBcpcinHomeMethod(blocks[i].startPC, entry));
      ASSERT_NE(nullptr, header);
      EXPECT_EQ(blocks[i].startPC, header->startpc);
      EXPECT_EQ(blocks[i].numArgs, header->numArgs);
      EXPECT_EQ(EntryBlock, entryType(header));
      EXPECT_EQ(reinterpret_cast<uvlIntptr_t>(entry), reinterpret_cast<uvlIntptr_t>(header) - header->homeOffset);
      EXPECT_EQ(c.framed[i], entryStackCheckOffset(header) != 0);
    }
    EXPECT_EQ(nullptr, findMethodForStartBcpcinHomeMethod(blocks.back().startPC + 1, entry));
    EXPECT_EQ(entry, findMethodForStartBcpcinHomeMethod(startPCOfMethod(entry->methodObject), entry));
  }
}

// Send sites of a block map to the pc after their bytecode through the
// block's header, its backward jumps both ways, its stack check to its start
// pc; and the method's own sites are not the block's.
TEST_F(BlockCompilation, ABlocksSendsMapToItsBytecodesThroughItsHeader) {
  const char* sources[] = {
      "sends ^[:x | x foo. x bar: 1. x]",
      "inner: n self zork. ^[:x | x foo. [:y | y bar: x] run: n. x baz]",
      "loop: c ^[:x | | s | s := c first. c each: [:e | e plus: x]. [s isNil] whileFalse: [s := s bar: x]. s]",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    JexMethod* entry = compiledEntry(source);
    ASSERT_NE(nullptr, entry);
    std::vector<uvlIntptr_t> sites;
    forEachMapEntryOf(
        entry,
        [](unsigned kind, uvlIntptr_t mcpc, void* arg) {
          if (kind == IsSendCall) static_cast<std::vector<uvlIntptr_t>*>(arg)->push_back(mcpc);
        },
        &sites);
    size_t mapped = 0;
    for (const BlockFact& block : blocksOf(entry->methodObject)) {
      auto* header = static_cast<JexBlockHeader*>(findMethodForStartBcpcinHomeMethod(block.startPC, entry));
      ASSERT_NE(nullptr, header);
      uvlIntptr_t at = reinterpret_cast<uvlIntptr_t>(header);
      if (entryStackCheckOffset(header) != 0) {
        EXPECT_EQ(block.startPC, bytecodePCForstartBcpcin(at + entryStackCheckOffset(header), block.startPC, header));
      }
      // Each send of the block is one of the sites, in order, after the header.
      std::vector<vlInt> answers;
      for (uvlIntptr_t site : sites) {
        if (site < at) {
          EXPECT_EQ(0, bytecodePCForstartBcpcin(site, block.startPC, header));
          continue;
        }
        vlInt bcpc = bytecodePCForstartBcpcin(site, block.startPC, header);
        if (bcpc != 0) answers.push_back(bcpc);
      }
      ASSERT_GE(answers.size(), block.sendPCs.size());
      for (size_t k = 0; k < block.sendPCs.size(); k++) {
        const BytecodeDescriptor* d = &generatorTable[static_cast<size_t>(fetchByteofObject(block.sendPCs[k], entry->methodObject))];
        EXPECT_EQ(block.sendPCs[k] + d->numBytes, answers[k]);
        mapped++;
      }
    }
    EXPECT_GT(mapped, 0u);
    // A loop's backward jump in a block maps both ways.
    size_t loops = 0;
    for (const BlockFact& block : blocksOf(entry->methodObject)) {
      auto* header = static_cast<JexBlockHeader*>(findMethodForStartBcpcinHomeMethod(block.startPC, entry));
      for (vlInt bcpc : block.backwardPCs) {
        uvlIntptr_t mcpc = mcPCForBackwardBranchstartBcpcin(bcpc, block.startPC, header);
        ASSERT_NE(0u, mcpc);
        EXPECT_EQ(bcpc, bytecodePCForstartBcpcin(mcpc, block.startPC, header));
        EXPECT_EQ(0u, mcPCForBackwardBranchstartBcpcin(bcpc, startPCOfMethod(entry->methodObject), entry));
        loops++;
      }
    }
    EXPECT_EQ(std::string(source).rfind("loop", 0) == 0, loops > 0);
  }
}

}  // namespace

namespace {

// Full blocks of the alternate set compiled on their own: flagged as full
// blocks, entered at their two entries (the switching one moves the closure
// into SendNumArgsReg, the other loads 0 there), framed exactly when they
// send or have temporaries beyond their arguments, and their sends map to
// the bytecode pcs after them from the block's first bytecode.
TEST_F(BlockCompilation, FullBlocksCompileWithTheirOwnEntriesAndMap) {
  struct Case {
    const char* source;
    vlInt numCopied;
    bool framed;
  } cases[] = {
      {"fid ^[:x | x]", 0, false},
      {"fself ^[a]", 0, false},
      {"fcopied: n ^[:x | x foo: n]", 1, true},
      {"fsends ^[:x | x foo. x bar: 2. x]", 0, true},
      {"ftemps ^[:x | | t | t := x foo. t]", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto code = compiledByBuilder(c.source, BytecodeSet::Alternate);
    std::shared_ptr<imgbuild::CompiledCode> blockCode;
    for (const imgbuild::Literal& l : code->literals)
      if (l.kind == imgbuild::Literal::Kind::Block) blockCode = l.block;
    ASSERT_NE(nullptr, blockCode);
    vlInt block = installedMethod(*blockCode, true);
    linkToOuterCode(block, *code);
    JexMethod* entry = jexFullBlockMethodnumCopied(block, c.numCopied);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(entry, jexFullBlockMethodnumCopied(block, c.numCopied)) << "compiled once";
    EXPECT_EQ(EntryMethod, jexEntryType(entry));
    EXPECT_TRUE(jexIsFullBlock(entry));
    EXPECT_EQ(nilObj, entry->selector);
    EXPECT_EQ(c.framed, jexStackCheckOffset(entry) != 0);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(entry);
    // mov ebx, edx at the switching entry, either encoding.
    const uint8_t* sw = base + jbEntryOffset;
    EXPECT_TRUE((sw[0] == 0x89 && sw[1] == 0xD3) || (sw[0] == 0x8B && sw[1] == 0xDA));
    EXPECT_LT(jbNoSwitchEntryOffset, jbEntryOffset);
    vlInt startBcpc = startPCOfMethod(block);
    std::vector<vlInt> sendEnds;
    for (vlInt pc = startBcpc; pc < numBytesOf(block);) {
      const BytecodeDescriptor* d = &generatorTable[static_cast<size_t>(256 + fetchByteofObject(pc, block))];
      if (d->hasMapEntry && !isBranch(d)) sendEnds.push_back(pc + d->numBytes);
      pc += d->numBytes;
    }
    std::vector<uvlIntptr_t> sites;
    forEachMapEntryOf(
        entry,
        [](unsigned kind, uvlIntptr_t mcpc, void* arg) {
          if (kind == IsSendCall) static_cast<std::vector<uvlIntptr_t>*>(arg)->push_back(mcpc);
        },
        &sites);
    ASSERT_EQ(sendEnds.size(), sites.size());
    for (size_t k = 0; k < sites.size(); k++) EXPECT_EQ(sendEnds[k], bytecodePCForstartBcpcin(sites[k], startBcpc, entry));
    if (c.framed) {
      EXPECT_EQ(startBcpc, bytecodePCForstartBcpcin(reinterpret_cast<uvlIntptr_t>(entry) + jexStackCheckOffset(entry),
                                                    startBcpc, entry));
    }
  }
}

}  // namespace

namespace {

// The alternate set's embedded closure (250), which the image builder does
// not emit: its operands with and without prefixes give the block's start,
// arguments and copied values. Hand-made methods with two literals (the
// bytecodes start at 12): receiver pushed, a closure made, returned.
TEST_F(BlockCompilation, TheAlternateSetsEmbeddedClosuresCompileAsBlocks) {
  struct Case {
    const char* what;
    vlInt startPC;
    vlInt numArgs;
    std::vector<uint8_t> bytecodes;
  } cases[] = {
      // [:x | x] : 250 with byte1 = 1 argument, body of 2 bytes.
      {"one argument", 15, 1, {250, 0x01, 2, 64, 94, 92}},
      // [:a .. :i | a] with eight copied values: extA 17 adds 8 arguments
      // (17 mod 16) and 8 copied values (17 div 16); byte1 bits 6-7 count
      // the prefix.
      {"arguments and copied values from prefixes", 25, 9,
       {76, 76, 76, 76, 76, 76, 76, 76, 224, 17, 250, 0x41, 2, 64, 94, 92}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imgbuild::CompiledCode code;
    code.set = BytecodeSet::Alternate;
    code.literals.resize(2);
    code.numTemps = 0;
    code.bytecodes = c.bytecodes;
    vlInt m = installedMethod(code, true);
    vlInt result = compileJexMethod(m, nilObj);
    ASSERT_FALSE(result >= -8 && result < 0) << result;
    JexMethod* entry = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(result)));
    auto* header = static_cast<JexBlockHeader*>(findMethodForStartBcpcinHomeMethod(c.startPC, entry));
    ASSERT_NE(nullptr, header);
    EXPECT_EQ(c.numArgs, header->numArgs);
    EXPECT_EQ(nullptr, findMethodForStartBcpcinHomeMethod(c.startPC - 1, entry));
  }
}

}  // namespace
