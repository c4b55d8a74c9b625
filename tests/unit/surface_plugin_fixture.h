// A stand-in for the outside surface module "SurfacePlugin", shared by the
// tests of the manual surfaces and of the primitives over them: an internal
// export table whose register, unregister and find calls keep the surfaces
// by identifier, and a switch that makes it refuse registrations.
#pragma once

#include <map>

// The surfaces the fixture holds now: identifier -> the record it was given.
extern std::map<int, void*> fixtureSurfaces;
// While non-zero the fixture refuses every registration.
extern int fixtureRefusesRegistration;

// Registers the fixture's table (once per process) and binds the manual
// surfaces to it.
void bindFixtureSurfacePlugin();
