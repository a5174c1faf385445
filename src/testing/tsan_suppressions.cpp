// The thread sanitizer cannot see glibc's own lock around its time zone state: tzset() (which the time
// zone of the events calls to read TZ anew) and localtime_r() on the log's thread both take that lock,
// but the sanitizer reports their accesses as a race. Nor can it see OpenSSL's: libcrypto is not built
// for the sanitizer, and the downloads' threads that share one client context (its certificate store
// and its lookups' cache) were once reported racing inside it. Nothing else is suppressed.
extern "C" const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n"
           "race:__tzfile_read\n"
           "race:libcrypto.so.3\n";
}
