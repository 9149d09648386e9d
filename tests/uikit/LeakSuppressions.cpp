// Fontconfig refers to the elements of its patterns by offsets from the pattern
// rather than by pointers, so the leak checker cannot see that the font caches Pango
// keeps for the life of the process still hold them.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
