// The geometry of a send site in machine code, read by the linker, the
// unlinker, the collectors' literal maps and the diagnostics. A send is
//
//   mov ecx, tag        B9 tag32     the inline-cache tag (a class tag, or the
//                                    selector while the site is unlinked)
//   call target         E8 rel32     ends at the return address
//
// so the tag word lies 9 bytes before the return address and ends 5 before
// it, and the call's displacement is the word that ends at it.
#pragma once

#include <cstdint>

#include "vm/layout/code_words.h"
#include "vm/vltypes.h"

constexpr uint8_t CallOpcode = 0xE8;
constexpr uint8_t MoveCwECXOpcode = 0xB9;
constexpr int SendSiteCallSize = 5;
constexpr int SendSiteTagSize = 5;
// Offsets from the return address.
constexpr int SendSiteCallOffset = -SendSiteCallSize;          // the call opcode
constexpr int SendSiteTagEndOffset = -SendSiteCallSize;        // the end of the mov's tag word
constexpr int SendSiteTagOffset = SendSiteTagEndOffset - 4;    // the tag word itself
constexpr int SendSiteTagOpcodeOffset = SendSiteTagOffset - 1; // the mov's opcode
static_assert(SendSiteTagOffset == -9 && SendSiteTagOpcodeOffset == -SendSiteCallSize - SendSiteTagSize);

inline bool sendSiteHasCall(uvlIntptr_t returnAddress) {
  return codeByteAt(returnAddress + SendSiteCallOffset) == CallOpcode;
}
inline uvlInt sendSiteTag(uvlIntptr_t returnAddress) { return codeWordAt(returnAddress + SendSiteTagOffset); }
inline void sendSiteTagput(uvlIntptr_t returnAddress, uvlInt tag) { codeWordAtput(returnAddress + SendSiteTagOffset, tag); }
// Where the call goes, and re-aiming it.
inline uvlIntptr_t sendSiteCallTarget(uvlIntptr_t returnAddress) { return returnAddress + codeWordBefore(returnAddress); }
inline void sendSiteCallTargetput(uvlIntptr_t returnAddress, uvlIntptr_t target) {
  codeWordBeforeput(returnAddress, static_cast<uvlInt>(target - returnAddress));
}
