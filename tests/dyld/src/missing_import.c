/* Imports a runtime function the simulated platform does not implement. */
#include <device.h>

unsigned countClasses(void)
{
    unsigned count = 0;
    objc_copyClassList(&count);
    return count;
}
