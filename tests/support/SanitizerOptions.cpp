// ThreadSanitizer settings for every test program (read only by a -fsanitize=thread build).
//
// Libraries that are not instrumented synchronise in ways the sanitizer cannot see, so the
// races it reports inside them are not ours:
// - FFmpeg's libraries and x264: reference counts and frame-thread hand-offs use atomics;
// - Qt's thread pool, which Qt Gui uses to convert and scale images while painting: its tasks
//   are handed over under Qt's own futex-based locks. Qt Gui's calls into the sanitizer's
//   allocation and copy hooks are ignored for that reason, and reports whose stacks pass
//   through the pool's classes are dropped; this program's own threads never run there.
// Tests start helper programs while threads run; the sanitizer must not end the test for it.

extern "C" const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libavformat.so\n"
           "race:libavfilter.so\n"
           "race:libswscale.so\n"
           "race:libswresample.so\n"
           "race:libx264.so\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "race:QThreadPoolPrivate\n"
           "race:QThreadPoolThread\n"
           "race:QRunnable\n"
           "race:QWaitCondition\n"
           "mutex:QWaitCondition\n";
}

extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
