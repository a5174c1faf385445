// What the sanitizers are told to overlook in the window tests: the font libraries' own threads (see
// the skin framework's tests; Pango's font sorting thread frees HarfBuzz's shaping buffers that the
// measuring thread filled, handed over through GLib's uninstrumented locks) and glibc's time zone lock,
// which the analytics events and the log's thread both take unseen. Nothing else is suppressed.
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
