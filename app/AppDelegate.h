// The settings app's application delegate: builds the one window and the navigation
// stack around the colour settings screen. It keeps the window in its `window`.
#pragma once

// Builds and registers the class AppDelegate (a UIResponder).
void registerAppDelegateClass();
