// The compile driver: turns one CompiledMethod into one entry of the method
// zone, and holds the compile state every generator reads.
#include "jit/compiler_internal.h"

extern "C" {

vlInt methodObj;
vlInt methodHeader;
vlInt bytecodeSetOffset;
vlInt initialPC;
vlInt endPC;
vlInt methodOrBlockNumTemps;
vlInt primitiveIndex;
vlInt inBlock;
vlInt needsFrame;
vlInt useTwoPaths;
vlInt hasYoungReferent;
vlInt maxLitIndex = -1;
vlInt deadCode;
vlInt byte0, byte1, byte2, byte3;
vlInt extA, extB;

}  // extern "C"
