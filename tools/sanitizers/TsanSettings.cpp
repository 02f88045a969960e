// ThreadSanitizer settings, compiled into every program and test program of a
// -fsanitize=thread build (see quillet_sanitizer_settings in cmake/Warnings.cmake).
//
// Libraries that are not instrumented synchronise in ways the sanitizer cannot see, so the
// races it reports inside them are not ours:
// - FFmpeg's libraries and x264: reference counts and frame-thread hand-offs use atomics.
//   Only races whose innermost frame is inside one of them are suppressed (race_top), and
//   the C library calls that uninstrumented code makes itself (the memcpy and free of
//   buffers handed between frame threads) are not watched (ignore_noninstrumented_modules;
//   called_from_lib cannot serve here, since the loader closes the libraries at exit). The
//   project's own callbacks that FFmpeg calls (the AVIO read and seek functions, the
//   interrupt callback, the log callback) sit on top of FFmpeg's frames and stay checked:
//   tsan_canary proves it;
// - Qt Core and Qt Gui: posted events, deferred deletes and Qt's thread pool (which Qt Gui
//   converts and scales images in while painting) are handed over under Qt's own futex-based
//   locks. The calls these two libraries make into the sanitizer's hooks (allocation, copies,
//   locks) are ignored; this program's own code stays fully checked, and its threads and
//   locks are standard ones the sanitizer sees;
// - GLib, whose main loop Qt Multimedia's sound thread runs: its wake-up descriptors.
// Tests start helper programs while threads run; the sanitizer must not end the test for it.

extern "C" const char* __tsan_default_suppressions() {
    return "race_top:libavcodec.so\n"
           "race_top:libavutil.so\n"
           "race_top:libavformat.so\n"
           "race_top:libavfilter.so\n"
           "race_top:libswscale.so\n"
           "race_top:libswresample.so\n"
           "race_top:libx264.so\n"

           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}

extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0:ignore_noninstrumented_modules=1";
}
