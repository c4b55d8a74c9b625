// VorlaneFFIPrims' call-outs and call log as the module file sees them: the
// primitives of its export table, the log entry offered by name, the module
// state that initialiseModule sets, and the failure mapping the module's
// files share.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// The last FFI error raised (never cleared), whether calls are logged, and
// the instance size of class ExternalFunction as the module found it: a
// library function's name lies in the slot of that index, its module in the
// next one.
extern vlInt ffiLastError;
extern vlInt ffiLogEnabled;
extern vlInt externalFunctionInstSize;

// Fails the primitive for FFI error e: codes -5 and -10 fail with 5 and 10,
// the others past the image's primitive error table (e + 2 + its size), so
// that the image tells them from its own failure names. Answers 0.
vlInt ffiFail(vlInt reason);

void primitiveCallout(void);
void primitiveCalloutWithArgs(void);
void primitiveLoadSymbolFromModule(void);
void primitiveForceLoad(void);
void primitiveLogCallsTo(void);

// The call log: a null name or length 0 closes it (1); otherwise the named
// file is opened for appending (1) or refused (0, the previous log stays).
vlInt ffiLogFileNameOfLength(const char* name, vlInt length);
// One line per call: 1 when written, 0 while no log is open.
vlInt ffiLogCallOfLength(const char* name, vlInt length);
// ffiLogFileNameOfLength for a terminated name, also switching the logging
// of calls on or off; offered to other modules by name.
vlInt ffiLogCallsTo(const char* fileName);

}  // extern "C"
