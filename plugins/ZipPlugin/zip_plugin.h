// ZipPlugin: the named primitives that give the image's deflate and inflate
// streams their inner loops, and the CRC-32 and Adler-32 updates. The image
// keeps all stream state in its own objects; the primitives check every slot
// they use before touching a byte, and store the state back only on success.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry ZipPlugin_exports[];

const char* ZipPlugin_getModuleName(void);
vlInt ZipPlugin_setInterpreter(struct VirtualMachine* anInterpreter);

void primitiveDeflateBlock(void);
void primitiveDeflateUpdateHashTable(void);
void primitiveInflateDecompressBlock(void);
void primitiveUpdateAdler32(void);
void primitiveUpdateGZipCrc32(void);
void primitiveZipSendBlock(void);

}  // extern "C"
