// Manual surfaces over the outside surface module "SurfacePlugin".
#include "platform/modules/manual_surfaces.h"

#include <cstdint>
#include <cstdlib>

#include "platform/modules/module_loader.h"

namespace {

using RegisterSurface = int (*)(void* surface, SurfaceDispatch* dispatch, int* surfaceID);
using UnregisterSurface = int (*)(int surfaceID);
using FindSurface = int (*)(int surfaceID, SurfaceDispatch* dispatch, void** surface);

// All three are null until initSurfacePluginFunctionPointers finds them, so each caller tests its
// own pointer first: creation then answers -1, the other two operations 0.
RegisterSurface registerSurface;
UnregisterSurface unregisterSurface;
FindSurface findSurface;

}  // namespace

extern "C" {

// One record serves all surfaces; its functions tell them apart by the surface pointer they are
// passed.
SurfaceDispatch manualSurfaceDispatch = {1, 0, manualSurfaceGetFormat, manualSurfaceLock, manualSurfaceUnlock,
                                         manualSurfaceShow};

void initSurfacePluginFunctionPointers(void) {
  registerSurface = reinterpret_cast<RegisterSurface>(ioLoadFunctionFrom("ioRegisterSurface", "SurfacePlugin"));
  unregisterSurface = reinterpret_cast<UnregisterSurface>(ioLoadFunctionFrom("ioUnregisterSurface", "SurfacePlugin"));
  findSurface = reinterpret_cast<FindSurface>(ioLoadFunctionFrom("ioFindSurface", "SurfacePlugin"));
}

vlInt createManualSurface(vlInt width, vlInt height, vlInt rowPitch, vlInt depth, vlInt isMSB) {
  if (width < 0 || height < 0 || depth < 1 || depth > 32) return -1;
  // A row must hold every bit of its pixels: the pitch is compared with the
  // row's size rounded up to whole bytes, in 64 bits so that no width can
  // overflow the product.
  const int64_t rowBytes = (static_cast<int64_t>(width) * depth + 7) / 8;
  // For width 10 and depth 1 a row needs (10 + 7) / 8 = 2 bytes, so a pitch of 1 is refused. A
  // negative pitch fails here too, since rowBytes is never below 0.
  if (static_cast<int64_t>(rowPitch) < rowBytes) return -1;
  if (registerSurface == nullptr) return -1;
  // A new surface has no pixels and is unlocked, so manualSurfaceLock refuses it until
  // setManualSurfacePointer supplies memory.
  auto* surface = static_cast<ManualSurface*>(malloc(sizeof(ManualSurface)));
  if (surface == nullptr) return -1;
  *surface = {static_cast<int>(width), static_cast<int>(height), static_cast<int>(rowPitch), static_cast<int>(depth),
              static_cast<int>(isMSB), nullptr, 0};
  int surfaceID = -1;
  if (!registerSurface(surface, &manualSurfaceDispatch, &surfaceID)) {
    free(surface);
    return -1;
  }
  return surfaceID;
}

vlInt destroyManualSurface(vlInt surfaceID) {
  return unregisterSurface != nullptr ? unregisterSurface(static_cast<int>(surfaceID)) : 0;
}

vlInt setManualSurfacePointer(vlInt surfaceID, void* pixels) {
  if (findSurface == nullptr) return 0;
  void* found = nullptr;
  if (!findSurface(static_cast<int>(surfaceID), nullptr, &found) || found == nullptr) return 0;
  auto* surface = static_cast<ManualSurface*>(found);
  // Whoever holds the lock was given the old address, so the pointer may change only after the
  // unlock. A null pointer is accepted and makes later locks fail.
  if (surface->isLocked) return 0;
  surface->pixels = pixels;
  return 1;
}

int manualSurfaceGetFormat(void* surface, int* width, int* height, int* depth, int* isMSB) {
  const auto* s = static_cast<const ManualSurface*>(surface);
  *width = s->width;
  *height = s->height;
  *depth = s->depth;
  *isMSB = s->isMSB;
  return 1;
}

// The rectangle is ignored: a lock covers the whole surface and answers the address of its first
// row. Locks do not nest, and a refused lock leaves pitch unset.
void* manualSurfaceLock(void* surface, int* pitch, int, int, int, int) {
  auto* s = static_cast<ManualSurface*>(surface);
  if (s->isLocked || s->pixels == nullptr) return nullptr;
  s->isLocked = 1;
  *pitch = s->rowPitch;
  return s->pixels;
}

int manualSurfaceUnlock(void* surface, int, int, int, int) {
  static_cast<ManualSurface*>(surface)->isLocked = 0;
  return 1;
}

int manualSurfaceShow(void*, int, int, int, int) { return 0; }

}  // extern "C"
