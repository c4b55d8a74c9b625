// The registry of the export tables linked into the program.
#pragma once

extern "C" {

// Registers the VM's own and every internal plug-in's export table.
void ioInitializeInternalPluginPrimitives(void);

}  // extern "C"
