// The fixture plug-ins that the test suite builds as real libraries
// (tests/plugins/): where they are, and pointing the library search there.
#pragma once

#include <string>

// The directory of the fixture libraries, with a trailing '/'.
const char* fixturePluginDirectory();
// Makes the library search look in that directory first, registers the VM's
// own export tables once per process, and switches module tracing off.
void useFixturePlugins();
// Whether the library file (a name in that directory) is loaded in this
// process right now.
bool fixtureLibraryResident(const std::string& fileName);
