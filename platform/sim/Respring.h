// Respring: restarting the SpringBoard that runs on a device root, as the device does
// after an add-on is installed or removed, or when the user asks for it.
//
// A running SpringBoard records itself at the device path /var/run/SpringBoard.pid as
// "PID GENERATION\n" and holds an exclusive flock on the file while it runs; a file
// that nobody holds is a stale one. On SIGHUP it runs itself again in place (same
// process id, same arguments, same standard input and output, its window where it
// was) with the next generation, and the loader runs again. A SpringBoard that finds
// the file held by another one on the same root runs without respring.
#pragma once

#include <string>

namespace sim {

// Restarts the SpringBoard running on the device root (QKT_DEVICE_ROOT) in place:
// signals it and waits, up to 10 seconds, until the next generation has recorded
// itself. Gives false, with the reason in `message`, when none is running there ("no
// SpringBoard is running on ROOT") or it did not come back in time; true, with a line
// that says so, once it runs again.
bool respringSpringBoard(std::string& message);

}  // namespace sim
