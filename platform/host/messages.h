// Reporters: fatal errors, warnings, message boxes and the last system error.
// Any thread may call them; they share no state.
//
// There is no debugger-output channel on this platform: text meant for it goes
// to standard error. A message box uses SDL when the SDL2 window system is up;
// otherwise its text goes to standard error and a question that offers Abort is
// answered Abort (so a headless run never waits for an answer nobody can give).
#pragma once

#include <cstdarg>

// Message-box types and answers, with the values the image-facing code uses.
constexpr int VL_MB_OK = 0x0;
constexpr int VL_MB_OKCANCEL = 0x1;
constexpr int VL_MB_ABORTRETRYIGNORE = 0x2;
constexpr int VL_MB_YESNOCANCEL = 0x3;
constexpr int VL_MB_YESNO = 0x4;
constexpr int VL_MB_RETRYCANCEL = 0x5;
constexpr int VL_MB_BUTTONS_MASK = 0xF;
constexpr int VL_MB_ICONERROR = 0x10;
constexpr int VL_MB_ICONWARNING = 0x30;
constexpr int VL_MB_ICONINFORMATION = 0x40;
constexpr int VL_MB_TASKMODAL = 0x2000;
constexpr int VL_MB_SETFOREGROUND = 0x10000;

constexpr int VL_IDOK = 1;
constexpr int VL_IDCANCEL = 2;
constexpr int VL_IDABORT = 3;
constexpr int VL_IDRETRY = 4;
constexpr int VL_IDIGNORE = 5;
constexpr int VL_IDYES = 6;
constexpr int VL_IDNO = 7;

// Size of the buffers the formatted reporters format into.
constexpr int VL_MESSAGE_BUFFER_SIZE = 4096;

extern "C" {

// Prints "%s\n" to standard error and aborts.
[[noreturn]] void vlError(const char* message);

// Formatted warning on standard output; answers the count printed, or 0.
int vlWarnPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formatted message on standard error; the process goes on.
int vlFatalErrorPrintfNoExit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows a message box and answers the button pressed (VL_ID*).
int vlMessageBox(int type, const char* caption, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Shows the formatted text in a box captioned "Zerva!" and exits with -1.
[[noreturn]] void abortMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "%s (%ld) -- %s\n": the label, errno and its text, to standard output.
void printLastError(const char* label);

// Prints "%s: %s\n" (label, text of errno) through vlWarnPrintf.
void vlWin32PrintLastError(const char* label);

}  // extern "C"

// The window system installs the function that shows a real message box
// (answering the button pressed, or 0 when it could not show one).
using VlMessageBoxShower = int (*)(int type, const char* caption, const char* text);
void vlSetMessageBoxShower(VlMessageBoxShower shower);
