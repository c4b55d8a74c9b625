// Texts that identify this build, produced when the program is built.
#pragma once

extern "C" {

// The interpreter identification (attribute 1004).
extern const char interpreterVersion[];
// "Zerva built for unix on <date> <time> Compiler: <version>" (attribute 1006).
extern const char vmBuildString[];
// Interpreter and JIT build identifications (attributes 1007 and 1008).
extern const char __interpBuildInfo[];
extern const char __jexitBuildInfo[];
// Origin " Commit: " commit " Date: " date " By: " author (attribute 1009).
extern const char vlBuildInformation[];

}  // extern "C"
