// Preloaded into a program under test: at the first dlopen or exec the program makes,
// after it has looked up what it loads or starts and before the call acts, a folder
// of the device root is swapped for a link to a host folder (the folder kept beside it
// as NAME.kept). A program that uses what its lookup opened is not moved by the swap;
// one that names the file again by its path reaches the host folder.
//   QKT_TEST_SWAP_FOLDER  the folder in the root, by its host path
//   QKT_TEST_SWAP_LINK    the host folder the link leads to
//   QKT_TEST_SWAP_AT      "exec": at the first exec only (a program that loads
//                         libraries of the root as it starts, before it starts another)
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void swapOnce()
{
    const char* folder = std::getenv("QKT_TEST_SWAP_FOLDER");
    const char* link = std::getenv("QKT_TEST_SWAP_LINK");
    struct stat status {};
    // Once: after the swap the folder is a link, and a program this one starts swaps
    // nothing again.
    if (!folder || !link || lstat(folder, &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    if (rename(folder, (std::string(folder) + ".kept").c_str()) != 0 || symlink(link, folder) != 0)
        std::perror("swap shim");
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* dlopen(const char* file, int mode)
{
    if (const char* at = std::getenv("QKT_TEST_SWAP_AT"); !at || std::string(at) != "exec")
        swapOnce();
    return next<void* (*)(const char*, int)>("dlopen")(file, mode);
}

int execve(const char* path, char* const argv[], char* const envp[])
{
    swapOnce();
    return next<int (*)(const char*, char* const[], char* const[])>("execve")(path, argv, envp);
}

int execv(const char* path, char* const argv[])
{
    swapOnce();
    return next<int (*)(const char*, char* const[])>("execv")(path, argv);
}

int execveat(int fd, const char* path, char* const argv[], char* const envp[], int flags)
{
    swapOnce();
    return next<int (*)(int, const char*, char* const[], char* const[], int)>("execveat")(fd, path, argv, envp, flags);
}

}  // extern "C"
