// ThreadSanitizer settings for every test program (read only by a -fsanitize=thread build).
//
// FFmpeg's libraries (and x264) are not instrumented: their reference counts and frame-thread
// hand-offs use atomics the sanitizer cannot see, so races reported inside them are not ours.
// Tests start helper programs while threads run; the sanitizer must not end the test for it.

extern "C" const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\nrace:libavutil.so\nrace:libavformat.so\nrace:libavfilter.so\n"
           "race:libswscale.so\nrace:libswresample.so\nrace:libx264.so\n";
}

extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
