#pragma once
// The desktop program on GTK 3 and WebKitGTK: one window hosting the front end.

namespace kova::app {

// Starts the program; returns the exit code when the application ends.
int run(int argc, char** argv);

}  // namespace kova::app
