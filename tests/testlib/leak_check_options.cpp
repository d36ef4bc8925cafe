// Linked into the compiler's test executables in a sanitizer build. The compiler's boxes keep their
// pointer in two 4-byte words, so a box may sit off an 8-byte boundary: the leak checker must look
// at unaligned words too in a process that keeps boxes, or it reports what they hold. LSAN_OPTIONS,
// when set, still decides.
extern "C" const char* __lsan_default_options() { return "use_unaligned=1"; }
