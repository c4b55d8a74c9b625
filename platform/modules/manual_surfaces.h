// Manual surfaces: blocks of native pixel memory registered with the outside
// surface module "SurfacePlugin" (bound by name when present), so that BitBlt
// can draw into them through a surface handle. The module locks a surface
// while it holds the pixels; a locked surface keeps its pixel pointer.
#pragma once

#include "vm/vltypes.h"

struct ManualSurface {
  int width;
  int height;
  int rowPitch;
  int depth;
  int isMSB;
  void* pixels;
  int isLocked;
};

// The record handed to the surface module with each surface.
struct SurfaceDispatch {
  int majorVersion;  // 1
  int minorVersion;  // 0
  int (*getSurfaceFormat)(void* surface, int* width, int* height, int* depth, int* isMSB);
  void* (*lockSurface)(void* surface, int* pitch, int x, int y, int w, int h);
  int (*unlockSurface)(void* surface, int x, int y, int w, int h);
  int (*showSurface)(void* surface, int x, int y, int w, int h);
};

extern "C" {

extern SurfaceDispatch manualSurfaceDispatch;

// Binds ioRegisterSurface, ioUnregisterSurface and ioFindSurface of
// "SurfacePlugin"; what is absent stays null.
void initSurfacePluginFunctionPointers(void);
// A surface identifier, or -1 when refused.
vlInt createManualSurface(vlInt width, vlInt height, vlInt rowPitch, vlInt depth, vlInt isMSB);
vlInt destroyManualSurface(vlInt surfaceID);
vlInt setManualSurfacePointer(vlInt surfaceID, void* pixels);

int manualSurfaceGetFormat(void* surface, int* width, int* height, int* depth, int* isMSB);
void* manualSurfaceLock(void* surface, int* pitch, int x, int y, int w, int h);
int manualSurfaceUnlock(void* surface, int x, int y, int w, int h);
int manualSurfaceShow(void* surface, int x, int y, int w, int h);

}  // extern "C"
