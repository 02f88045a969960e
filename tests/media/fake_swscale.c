/* A stand-in for libswscale that exports only its version function: the loader tests use it
   to show what happens with a library that lacks entry points or has another version. */
unsigned swscale_version(void) {
    return (FAKE_MAJOR << 16) | (7 << 8) | 100;
}
