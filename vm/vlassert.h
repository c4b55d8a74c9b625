// The checked build's assertion: vlAssert states an invariant that is cheap
// to test where it holds; the checked build (ZERVAW_CHECKED, on in the
// sanitized build) compiles it in, the ordinary build compiles it out, so a
// vlAssert never carries behaviour. vlError (platform/host/messages.h) stays
// the always-on check for what bad input can cause.
#pragma once

#ifndef ZERVAW_CHECKED
#define ZERVAW_CHECKED 0
#endif

extern "C" {
// Prints the failed condition and where it stands, then aborts.
[[noreturn]] void vlAssertFailed(const char* condition, const char* file, int line);
}

constexpr bool vlCheckedBuild = ZERVAW_CHECKED != 0;

#if ZERVAW_CHECKED
#define vlAssert(condition) ((condition) ? static_cast<void>(0) : vlAssertFailed(#condition, __FILE__, __LINE__))
#else
// The condition is not evaluated, but still compiled, so it cannot rot.
#define vlAssert(condition) static_cast<void>(sizeof(!(condition)))
#endif
