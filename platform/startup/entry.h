// The program's start-up: the fixed order in which the platform, the command
// line, the window system, the clocks and threads, the image and the
// interpreter are brought up.
#pragma once

extern "C" {

// The start-up sequence. Answers 7 for an unknown option and 8 when no image
// opens; it does not return once the interpreter runs.
int vorlane_main(int argc, char** argv);

// Opens the image named on the command line (or "Zerva.image"), first as
// given, then in the program's directory, and reads it. Answers 0, or 8 when
// no image file opens (silently, unless the name could not be formed).
int vorlane_loadDefaultImage(void);

// Runs the interpreter; what the crash-catching wrapper calls.
int vorlane_doRunInterpreter(void* unused);

// Runs function(argument) and answers its result.
int vlExecuteFunctionWithCrashExceptionCatching(int (*function)(void*), void* argument);

}  // extern "C"
