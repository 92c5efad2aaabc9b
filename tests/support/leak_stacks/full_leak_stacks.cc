// Linked into the test binaries that load gss-ntlmssp: its frames (built without frame
// pointers, under OpenSSL) cut AddressSanitizer's quick stack walk short before the frame
// the leak suppression names, so these binaries walk allocation stacks fully. Options
// given in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options() {  // NOLINT(readability-identifier-naming)
  return "fast_unwind_on_malloc=0";
}
