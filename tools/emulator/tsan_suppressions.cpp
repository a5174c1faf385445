// The HTTP server library comes as Debian's shared object, built without the thread sanitizer: the
// sanitizer sees its memcpy and memcmp calls but not the locking around them, and reports races inside
// it when many TLS connections are served at once. Only calls made from that library are exempt.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
