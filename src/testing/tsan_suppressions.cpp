// The thread sanitizer cannot see glibc's own lock around its time zone state: tzset() (which the time
// zone of the events calls to read TZ anew) and localtime_r() on the log's thread both take that lock,
// but the sanitizer reports their accesses as a race. Nothing else is suppressed.
extern "C" const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n"
           "race:__tzfile_read\n";
}
