// What the sanitizers are told to overlook when the installer itself runs in a sanitizer build (its
// tests start it as a process): the font libraries' insides and glibc's time zone lock, as in the window
// tests. Pango's own threads initialise fontconfig and sort fonts, handing their results over through
// GLib's locks and fontconfig's atomics in code that is not instrumented; the analytics events and the
// log's thread both take the time zone lock unseen; fontconfig loses a few hundred bytes each time it
// loads a configuration. Built into the executable of a sanitizer build only. Nothing else is suppressed.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so.1\n"
           "race:libpangoft2-1.0.so.0\n"
           "race:libharfbuzz.so.0\n"
           "race:TextMeasurer::\n"
           "race:tzset_internal\n"
           "race:__tzfile_read\n";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n";
}
