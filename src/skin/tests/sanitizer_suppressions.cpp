// What the sanitizers are told to overlook in the skin tests: only the font libraries' own insides.
//
// Thread sanitizer: Pango starts a thread of its own that initialises fontconfig while a font map is being
// made, and fontconfig publishes its caches and locks through atomics in code that is not instrumented, so
// the sanitizer sees their first use on that thread as unsynchronised. Our code shares nothing with that
// thread.
//
// Leak sanitizer: fontconfig loses a few hundred bytes each time it loads a configuration (Pango's own
// initialisation and the framework's one configuration, made once per process): a small program that only
// calls FcInitLoadConfigAndFonts shows the same loss.
//
// Nothing else is suppressed.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so.1\n"
           "race:libpangoft2-1.0.so.0\n";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n";
}
