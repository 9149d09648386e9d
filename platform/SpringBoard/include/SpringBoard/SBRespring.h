// Respring: SpringBoard restarting in place, so that the loader runs again.
//
// A running SpringBoard records itself in the device root, at the device path
// /var/run/SpringBoard.pid, as "PID GENERATION\n", and holds an exclusive flock on the
// file while it runs, so that a file left by one that ended is told apart from a live
// one. SIGHUP asks it to restart: the main loop, at a safe point, runs the same
// executable again with the same arguments and the next generation (in
// QKT_SPRINGBOARD_GENERATION), which records itself in turn.
#pragma once

#include <objc/runtime.h>

#include <string>

inline constexpr const char* SBRespringRecordPath = "/var/run/SpringBoard.pid";

// Records this process and arranges for SIGHUP to ask for a restart. Gives a file
// descriptor that becomes readable when a restart is asked, or -1 when the record
// cannot be made (the program then runs without respring).
OBJC_EXPORT int SBRespringListen();
// This process's generation: 1 for a SpringBoard started afresh.
OBJC_EXPORT unsigned SBRespringGeneration();
// Whether a restart was asked (clears the descriptor's readiness).
OBJC_EXPORT bool SBRespringRequested();
// Runs this program again in place, with the environment the caller prepared and the
// next generation. Returns only when that fails, with the reason.
OBJC_EXPORT std::string SBRespringRestart(char** argv);
