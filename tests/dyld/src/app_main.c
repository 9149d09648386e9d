/* A program: its main hands its arguments to UIApplicationMain. */
#include <device.h>

int seenArgc;
char seenLast[32];

int main(int argc, char** argv)
{
    seenArgc = argc;
    size_t n = strlen(argv[argc - 1]);
    memcpy(seenLast, argv[argc - 1], n < 31 ? n : 31);
    return 40 + UIApplicationMain(argc, argv, (id)0, (id)0);
}
