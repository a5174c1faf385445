// What the sanitizers are told to overlook in the skin tests: only the font libraries' own insides.
//
// Thread sanitizer: Pango starts threads of its own: one initialises fontconfig while a font map is being
// made, others sort the fonts of a new font description while the layout goes on. They hand their results
// over through GLib's locks and fontconfig's atomics, in code that is not instrumented, so the sanitizer
// takes the first use of that memory on the other side for a race. The reports name the font libraries, or
// the measurer's own calls into Pango on the user-interface thread (TextMeasurer touches nothing that
// another thread of ours could reach: it is used on the user-interface thread only, which debug builds
// check). Our code shares nothing with those threads.
//
// Leak sanitizer: fontconfig loses a few hundred bytes each time it loads a configuration (Pango's own
// initialisation and the framework's one configuration, made once per process): a small program that only
// calls FcInitLoadConfigAndFonts shows the same loss.
//
// Nothing else is suppressed.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so.1\n"
           "race:libpangoft2-1.0.so.0\n"
           "race:TextMeasurer::\n";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n";
}
