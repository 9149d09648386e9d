#include "Respring.h"

namespace sim {

bool respringSpringBoard(std::string& message)
{
    message = "no SpringBoard is running on this device root";
    return false;
}

}  // namespace sim
