// The frame printers in their least form: a slot is shown by its label, its
// frame and its address; the slot's value, the frames, contexts, call stacks
// and processes come with the frame printers proper.
#include "vm/debug/frame_printers.h"

#include <cstdio>

#include "vm/debug/leak_checks.h"  // hexText

extern "C" {

void printFrameThingandFrameat(const char* text, char* fp, char* address) {
  printf("%s %s %s\n", text, hexText(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp))).text,
         hexText(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address))).text);
}

}  // extern "C"
