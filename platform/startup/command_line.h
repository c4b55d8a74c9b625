// The description of the run: program path and directory, options, image
// name and the image's arguments, filled once from the command line before
// the image is read; the attribute texts the image reads by number; and the
// command-line parser and program-directory lookup that fill them.
#pragma once

#include <cstddef>

#include "vm/vltypes.h"

// Sizes of the fixed buffers that hold paths and names.
constexpr size_t VL_PATH_BUFFER_SIZE = 260;
constexpr size_t VL_NAME_BUFFER_SIZE = 256;

extern "C" {

// The program path, then every recognised option and the image-name
// argument, in command-line order.
extern char** vmArgumentVector;
extern int vmArgumentCount;
// The arguments handed to the image.
extern char** vorlaneArgumentVector;
extern int vorlaneArgumentCount;

extern int headlessMode;
extern int vlVMOptionTraceModuleLoading;

extern char vmPath[VL_PATH_BUFFER_SIZE];               // program directory, trailing '/'
extern char* vorlanePlugins;                           // first plug-in directory: vmPath
extern char shortImageName[VL_PATH_BUFFER_SIZE];       // as given, or the default
extern char tempImageNameAttempt[VL_PATH_BUFFER_SIZE]; // the name the image opened under
extern char imageName[VL_PATH_BUFFER_SIZE];            // absolute path of the image
extern char imagePath[VL_PATH_BUFFER_SIZE];            // its directory, trailing '/'

// Parses the command line. Answers 0; 7 after "unknown option: %s\n"; or,
// after a message on standard error, 1 when the program directory and 8 when
// the image name does not fit its buffer.
int vorlane_parseCommandLineArguments(int argc, char** argv);

// Fills destination with the program's directory and a trailing '/', taken
// from /proc/self/exe, or from programPath when that cannot be read ("./" in
// front of a relative one). Answers 1, or 0 (destination empty) when the
// directory does not fit in size bytes.
int findExecutablePath(const char* programPath, char* destination, size_t size);

// Attributes. A number that names no attribute has no text (null), size 0 and
// copies as the empty text; failing the primitive is the primitive's affair.
const char* attributeString(int n);
int attributeSize(int n);
int getAttributeIntoLength(int n, char* buffer, int length);

int imageNameSize(void);
int imageNameGetLength(char* buffer, int length);
int imageNamePutLength(const char* source, int length);
int vmPathSize(void);
int vmPathGetLength(char* buffer, int length);
char* vlGetCurrentImagePath(void);
const char* ioGetLogDirectory(void);
int ioSetLogDirectoryOfSize(void* name, int size);

}  // extern "C"
