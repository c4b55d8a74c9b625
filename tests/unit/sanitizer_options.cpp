// The sanitized build's run-time options for the unit tests. Tests of the
// VM's fault paths expect the real signal to reach the process, so the
// address sanitizer leaves the fault signals alone.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
#endif
