// FT2Plugin: font faces, glyphs, outlines, metrics, kerning and character
// maps through FreeType, bound only through the interpreter proxy's public
// header. Faces, memory blocks and the library reach the image as 4-byte
// handles holding their address; the plug-in keeps a registry of what it
// made and acts only on a handle found there (with its kind, and for a memory
// block its size), so a handle forged, copied from another run or used after
// its face was done fails instead of reaching memory the plug-in does not own.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "fontplugin/ft2_errors.h"
#include "vlVirtualMachine.h"

namespace {

// These variables are shared by the primitives below. setInterpreter fills in vm and
// initialiseModule opens library, so both must have run before a primitive is called.
VirtualMachine* vm;
FT_Library library;
// Outlives the primitive that set it: after a failure the image asks for the code through
// primitiveErrorCode, primitiveModuleErrorCode or primitiveErrorString, and
// primitiveResetErrorCode clears it.
int32_t errorCode;

// Fits the low byte that primitiveErrorCode answers, and leaves the module byte of
// primitiveModuleErrorCode at 0.
constexpr int32_t BadParameter = 255;
constexpr vlInt MaxFileNameBytes = 1000;

enum class Kind { Face, Memory, Library };
struct Native {
  Kind kind;
  size_t size;  // a memory block's bytes
};
// Keyed by address. A primitive that makes a face or block enters it here before storing its
// handle, and the entry is erased before the native object is released, so an address found here
// is still live.
std::map<void*, Native> natives;

// ---- the stack ----------------------------------------------------------

vlInt argumentCount() { return vm->methodArgumentCount(); }
vlInt receiver() { return vm->stackValue(argumentCount()); }
// Arguments count from 0 in the order they were pushed, while stackValue counts from the top. With
// three arguments the receiver is at stackValue(3), argument(0) at stackValue(2) and argument(2)
// at stackValue(0).
vlInt argument(vlInt index) { return vm->stackValue(argumentCount() - 1 - index); }

// A failure of the first checks (classes, SmallIntegers): errorCode 255.
void failBadParameter() {
  errorCode = BadParameter;
  vm->primitiveFail();
}

// A SmallInteger is a tagged value and not the address of an object, so it is ruled out before its
// class is asked for.
bool isKind(vlInt oop, const char* className) {
  return !vm->isIntegerObject(oop) && vm->isKindOf(oop, className);
}

// The answer replaces receiver and arguments; a failure to push it is 255.
void answer(vlInt result) {
  // A failed primitive must leave receiver and arguments on the stack, because the interpreter
  // then runs the method's own code with them.
  if (vm->failed()) return;
  vm->popthenPush(argumentCount() + 1, result);
}

void answerReceiver() { answer(receiver()); }

// ---- handles ------------------------------------------------------------

// The address in slot 0 of object, when it is a 4-byte handle the registry
// holds with that kind; null otherwise (nothing failed yet).
void* handleIn(vlInt object, Kind kind) {
  if (vm->isIntegerObject(object) || !vm->isPointers(object) || vm->slotSizeOf(object) < 1) return nullptr;
  vlInt handle = vm->fetchPointerofObject(0, object);
  if (vm->isIntegerObject(handle) || !vm->isBytes(handle) || vm->byteSizeOf(handle) != 4) return nullptr;
  void* pointer = nullptr;
  // Copies sizeof pointer bytes while the test above admits exactly 4, so the code relies on a
  // build with 4-byte pointers. The value is only compared with registry keys at this point and
  // not followed.
  std::memcpy(&pointer, vm->firstIndexableField(handle), sizeof pointer);
  // Uses find and not the [] operator, which would add an entry for an unknown address and so make
  // a forged handle look registered.
  auto found = natives.find(pointer);
  return found != natives.end() && found->second.kind == kind ? pointer : nullptr;
}

// Stores a handle for pointer (nil for null) into slot 0 of the receiver.
bool storeHandle(void* pointer) {
  vlInt value = vm->nilObject();
  if (pointer != nullptr) {
    value = vm->instantiateClassindexableSize(vm->classByteArray(), 4);
    if (value == 0) {
      vm->primitiveFail();
      return false;
    }
    // The allocation above may move objects, so the receiver is fetched from the stack after it,
    // not before.
    std::memcpy(vm->firstIndexableField(value), &pointer, sizeof pointer);
  }
  vm->storePointerofObjectwithValue(0, receiver(), value);
  return true;
}

// The face of the FT2Face receiver; null after failing the primitive.
FT_Face receiverFace() {
  if (!isKind(receiver(), "FT2Face")) {
    failBadParameter();
    return nullptr;
  }
  auto face = static_cast<FT_Face>(handleIn(receiver(), Kind::Face));
  // A wrong class sets errorCode to 255, but a missing or stale handle fails with errorCode as it
  // stood.
  if (face == nullptr) vm->primitiveFail();
  return face;
}

// The face of an FT2Face argument; null after failing.
FT_Face argumentFace(vlInt object) {
  if (!isKind(object, "FT2Face")) {
    failBadParameter();
    return nullptr;
  }
  auto face = static_cast<FT_Face>(handleIn(object, Kind::Face));
  if (face == nullptr) vm->primitiveFail();
  return face;
}

// A SmallInteger argument; 0 after failing with 255.
vlInt integerArgument(vlInt index) {
  vlInt value = vm->stackIntegerValue(argumentCount() - 1 - index);
  // 0 is also a proper argument, so callers test vm->failed() and not the value to learn whether
  // this went wrong.
  if (vm->failed()) errorCode = BadParameter;
  return value;
}

// True when FreeType reported no error; otherwise the error is kept and the
// primitive fails.
bool freeTypeDid(FT_Error error) {
  // Success leaves errorCode alone: an earlier error stays readable until a primitive that clears
  // it runs.
  if (error == 0) return true;
  errorCode = error;
  vm->primitiveFail();
  return false;
}

// Comes before argument() is relied on, because argument positions are worked out from the actual
// count. With the wrong count, argument(0) would name a different stack entry.
bool wantsArguments(vlInt count) {
  if (argumentCount() == count) return true;
  failBadParameter();
  return false;
}

// The face of the FT2Face receiver of a primitive of count SmallInteger
// arguments, which go into values; null after failing.
FT_Face faceWithIntegers(vlInt count, vlInt* values) {
  if (!wantsArguments(count)) return nullptr;
  // Stops at the first argument that is not a SmallInteger and leaves the later values unset, so a
  // caller must not read them after a null answer. The receiver is checked last.
  for (vlInt i = 0; i < count; i++) {
    values[i] = integerArgument(i);
    if (vm->failed()) return nullptr;
  }
  return receiverFace();
}

// ---- image objects ------------------------------------------------------

vlInt newString(const char* text, size_t length) {
  // This allocation may move objects, so text must lie outside the object memory. The callers pass
  // FreeType's strings, local buffers or the error table. The String gets no terminating zero.
  vlInt string = vm->instantiateClassindexableSize(vm->classString(), static_cast<vlInt>(length));
  if (string == 0) {
    vm->primitiveFail();
    return 0;
  }
  std::memcpy(vm->firstIndexableField(string), text, length);
  return string;
}

// A new 4-character String of an encoding tag, most significant byte first.
vlInt tagString(uint32_t tag) {
  // 0x756E6963 gives the bytes 75 6E 69 63, the String 'unic'. primitiveSetFaceCharMap does the
  // reverse.
  char text[4] = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16), static_cast<char>(tag >> 8),
                  static_cast<char>(tag)};
  return newString(text, 4);
}

vlInt integer(int64_t value) {
  // The SmallInteger range is 31 bits with sign: 0x3FFFFFFF is stored in the oop itself, while
  // 0x40000000 needs an integer object and therefore perhaps an allocation.
  if (value >= -0x40000000 && value <= 0x3FFFFFFF) return vm->integerObjectOf(static_cast<vlInt>(value));
  return vm->positive32BitIntegerFor(static_cast<uint32_t>(value));
}

// Stores an integer into slot index of object; integers that need a new
// object keep object valid across the allocation.
void storeInteger(vlInt index, vlInt object, int64_t value) {
  vm->pushRemappableOop(object);
  vlInt boxed = integer(value);
  object = vm->popRemappableOop();
  vm->storePointerofObjectwithValue(index, object, boxed);
}

// The words of a word array argument of at least count words; null after failing.
int32_t* wordsArgument(vlInt object, vlInt count) {
  // The answer points into the object itself and holds only until the next allocation. Callers
  // copy the words out, or use them, before anything can move the object.
  if (vm->isIntegerObject(object) || !vm->isWords(object) || vm->slotSizeOf(object) < count) {
    vm->primitiveFail();
    return nullptr;
  }
  return static_cast<int32_t*>(vm->firstIndexableField(object));
}

// Draws the outline now in the face's glyph slot into the Form's own bits. The glyph is the one
// last loaded, with any emboldening, transformation or translation done to it since. A negative
// pixelModeOverride takes the pixel mode from the Form's depth.
void renderInto(vlInt form, int pixelModeOverride) {
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  if (!isKind(form, "Form") || vm->slotSizeOf(form) <= 4) {
    failBadParameter();
    return;
  }
  vlInt bits = vm->fetchPointerofObject(0, form);
  vlInt width = vm->fetchPointerofObject(1, form);
  vlInt height = vm->fetchPointerofObject(2, form);
  vlInt depth = vm->fetchPointerofObject(3, form);
  // The bits must be an object of raw data: FreeType writes pixels straight into it, which would
  // destroy the oops of a pointer object.
  if (!vm->isIntegerObject(width) || !vm->isIntegerObject(height) || !vm->isIntegerObject(depth) ||
      vm->isIntegerObject(bits) || vm->isPointers(bits) || vm->firstIndexableField(bits) == nullptr) {
    vm->primitiveFail();
    return;
  }
  int64_t w = vm->integerValueOf(width), h = vm->integerValueOf(height);
  int64_t d = vm->integerValueOf(depth);
  // The depth may already be negative, for instance from an earlier rendering that stored -d
  // below, so only its size counts.
  if (d < 0) d = -d;
  if (w < 0 || h < 0 || (d != 1 && d != 8)) {
    vm->primitiveFail();
    return;
  }
  // Rows of whole words, as the Form's bits lie; computed in 64 bits, so no
  // size wraps past what the bits hold.
  int64_t pitch = d == 1 ? 4 * ((w + 31) / 32) : 4 * ((w + 3) / 4);
  // A row 33 pixels wide takes 4 * ((33 + 31) / 32) = 8 bytes at depth 1, and a row of 5 pixels
  // takes 4 * ((5 + 3) / 4) = 8 at depth 8. The bits may be larger than pitch * h but not smaller.
  int64_t bytes = vm->byteSizeOf(bits);
  if (pitch * h > bytes || pitch > INT32_MAX) {
    vm->primitiveFail();
    return;
  }
  vm->storePointerofObjectwithValue(3, form, vm->integerObjectOf(static_cast<vlInt>(-d)));
  // Describes the Form's memory to FreeType without copying it. The positive pitch means the first
  // row in memory is the top one. No allocation may come between taking buffer and the drawing.
  FT_Bitmap bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.rows = static_cast<unsigned>(h);
  bitmap.width = static_cast<unsigned>(w);
  bitmap.pitch = static_cast<int>(pitch);
  bitmap.buffer = static_cast<unsigned char*>(vm->firstIndexableField(bits));
  bitmap.num_grays = d == 1 ? 1 : 256;
  bitmap.pixel_mode = static_cast<unsigned char>(d == 1 ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY);
  if (pixelModeOverride >= 0) {
    // Only the two modes whose rows the pitch above describes: a mode of
    // wider pixels (LCD, BGRA) would draw past the end of each row.
    unsigned char mode = static_cast<unsigned char>(pixelModeOverride & 0xFF);
    // One-bit rows fit within the pitch of either depth, but gray rows do not fit a depth of 1: 32
    // pixels have a pitch of 4 bytes there, and gray needs 32.
    if ((mode != FT_PIXEL_MODE_MONO && mode != FT_PIXEL_MODE_GRAY) || (mode == FT_PIXEL_MODE_GRAY && d != 8)) {
      vm->primitiveFail();
      return;
    }
    bitmap.pixel_mode = mode;
  }
  // Draws into the bitmap as given and does not clear it first, so pixels already in the Form
  // remain around the glyph. Unlike freeTypeDid, the assignment also resets errorCode to 0 on
  // success.
  errorCode = FT_Outline_Get_Bitmap(library, &face->glyph->outline, &bitmap);
  if (errorCode != 0) vm->primitiveFail();
}

}  // namespace

extern "C" {

const char* getModuleName(void) { return "FT2Plugin Freetype-Plugin-MarlenTovesk.70 (e)"; }

vlInt setInterpreter(VirtualMachine* proxy) {
  vm = proxy;
  // Accepts a proxy of major version 1 with minor version 13 or later; 1.12 and 2.0 both answer 0.
  return proxy->majorVersion() == 1 && proxy->minorVersion() > 12 ? 1 : 0;
}

vlInt initialiseModule(void) {
  library = nullptr;
  // FreeType's own result decides the answer, 1 for ready and 0 for failed, and the error stays in
  // errorCode. The library is registered only when it was really opened.
  errorCode = FT_Init_FreeType(&library);
  if (errorCode == 0) natives[library] = {Kind::Library, 0};
  return errorCode == 0 ? 1 : 0;
}

vlInt shutdownModule(void) {
  natives.erase(library);
  // Closing the library also discards the faces opened from it. Once their entries are dropped
  // below, handles the image still holds for them fail in handleIn. If closing fails, library and
  // the face entries stay.
  errorCode = FT_Done_FreeType(library);
  if (errorCode == 0) {
    library = nullptr;
    // The faces went with the library; the memory blocks stay the image's.
    for (auto it = natives.begin(); it != natives.end();) it = it->second.kind == Kind::Face ? natives.erase(it) : ++it;
  }
  return errorCode == 0 ? 1 : 0;
}

void primitiveCopyToExternalMemory(void) {
  vlInt bytes = argument(0);
  if (!wantsArguments(1) || !isKind(receiver(), "FreeTypeExternalMemory") || vm->isIntegerObject(bytes) ||
      !vm->isBytes(bytes) || vm->firstIndexableField(bytes) == nullptr) {
    failBadParameter();
    return;
  }
  errorCode = 0;
  size_t size = static_cast<size_t>(vm->byteSizeOf(bytes));
  // malloc may answer null for a size of 0. Asking for at least 1 byte makes null mean out of
  // memory and gives an empty ByteArray a distinct address to register.
  void* block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) {
    vm->primitiveFail();
    return;
  }
  // The copy is done before storeHandle, whose allocation could move the bytes argument.
  std::memcpy(block, vm->firstIndexableField(bytes), size);
  natives[block] = {Kind::Memory, size};
  // Without a stored handle nobody could ever free the block, so both the registration and the
  // block are undone.
  if (!storeHandle(block)) {
    natives.erase(block);
    std::free(block);
    return;
  }
  answerReceiver();
}

void primitiveFreeExternalMemory(void) {
  if (!isKind(receiver(), "FreeTypeExternalMemory")) {
    failBadParameter();
    return;
  }
  errorCode = 0;
  vlInt handle = vm->fetchPointerofObject(0, receiver());
  if (handle == vm->nilObject()) {
    failBadParameter();
    return;
  }
  void* block = handleIn(receiver(), Kind::Memory);
  if (block == nullptr) {
    failBadParameter();
    return;
  }
  // The entry goes first, so any other copy of this handle in the image is refused from now on and
  // the block cannot be freed twice through it.
  natives.erase(block);
  std::free(block);
  // With nil in the slot, a second call on the same receiver ends at the nil test above with 255.
  vm->storePointerofObjectwithValue(0, receiver(), vm->nilObject());
  answerReceiver();
}

void primitiveLibraryHandle(void) {
  if (!isKind(receiver(), "FT2Library")) return failBadParameter();
  errorCode = 0;
  // storeHandle has already failed the primitive when it answers false, so nothing more is needed
  // here.
  if (storeHandle(library)) answerReceiver();
}

void primitiveVersion(void) {
  if (!isKind(receiver(), "FT2Version") || vm->slotSizeOf(receiver()) < 3) return failBadParameter();
  errorCode = 0;
  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(library, &major, &minor, &patch);
  vm->storePointerofObjectwithValue(0, receiver(), vm->integerObjectOf(major));
  vm->storePointerofObjectwithValue(1, receiver(), vm->integerObjectOf(minor));
  vm->storePointerofObjectwithValue(2, receiver(), vm->integerObjectOf(patch));
  answerReceiver();
}

void primitiveNewFaceFromFileAndIndex(void) {
  if (!wantsArguments(2)) return;
  vlInt name = argument(0);
  vlInt index = integerArgument(1);
  if (vm->failed()) return;
  if (!isKind(receiver(), "FT2Face") || vm->isIntegerObject(name) || !vm->isBytes(name) ||
      vm->firstIndexableField(name) == nullptr)
    return failBadParameter();
  errorCode = 0;
  vlInt length = vm->byteSizeOf(name);
  // The limit of 1000 bytes leaves room in the 1024-byte path buffer for the terminating zero and
  // a slightly longer resolved name.
  if (length > MaxFileNameBytes) {
    vm->primitiveFail();
    return;
  }
  char path[1024];
  if (vm->ioFilenamefromStringofLengthresolveAliases(path, static_cast<const char*>(vm->firstIndexableField(name)),
                                                     length, 1) != 0) {
    vm->primitiveFail();
    return;
  }
  // FT_New_Face reads a C string, so the last byte is made zero whatever the call above wrote,
  // which bounds the path at 1023 characters.
  path[sizeof path - 1] = 0;
  FT_Face face = nullptr;
  if (!freeTypeDid(FT_New_Face(library, path, index, &face))) return;
  natives[face] = {Kind::Face, 0};
  // A face the image has no handle to could not be closed later, so it is taken out of the
  // registry and closed at once.
  if (!storeHandle(face)) {
    natives.erase(face);
    FT_Done_Face(face);
    return;
  }
  answerReceiver();
}

void primitiveNewMemoryFaceFromExternalMemoryAndIndex(void) {
  if (!wantsArguments(3)) return;
  vlInt memory = argument(0);
  vlInt size = integerArgument(1);
  // Skipped after a failure, so the size argument's error is not followed by another check.
  vlInt index = vm->failed() ? 0 : integerArgument(2);
  if (vm->failed()) return;
  if (!isKind(receiver(), "FT2Face") || !isKind(memory, "FreeTypeExternalMemory")) return failBadParameter();
  errorCode = 0;
  void* block = handleIn(memory, Kind::Memory);
  // FreeType reads the face from the block for as long as it lives: a size
  // beyond the block would read past it.
  if (block == nullptr || size < 0 || static_cast<size_t>(size) > natives[block].size) {
    vm->primitiveFail();
    return;
  }
  FT_Face face = nullptr;
  if (!freeTypeDid(FT_New_Memory_Face(library, static_cast<const FT_Byte*>(block), size, index, &face))) return;
  natives[face] = {Kind::Face, 0};
  if (!storeHandle(face)) {
    natives.erase(face);
    FT_Done_Face(face);
    return;
  }
  answerReceiver();
}

namespace {
// Closes the receiver's face and sets its slots from 0 to lastSlotToClear to nil, or as many of
// them as it has. Slot 0 is the handle, so the receiver cannot reach the face again.
void doneFace(vlInt lastSlotToClear) {
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  // Erased before the face is closed, so no handle to it is accepted afterwards, even when
  // FT_Done_Face reports an error. For the same reason the slots are cleared before the error is
  // looked at.
  natives.erase(face);
  FT_Error error = FT_Done_Face(face);
  vlInt slots = vm->slotSizeOf(receiver());
  for (vlInt i = 0; i <= lastSlotToClear && i < slots; i++)
    vm->storePointerofObjectwithValue(i, receiver(), vm->nilObject());
  if (error != 0) {
    // The image sees 255 here and not FreeType's own code.
    errorCode = BadParameter;
    vm->primitiveFail();
    return;
  }
  answerReceiver();
}
}  // namespace

// Clears the handle and the slots up to 23, among them those primitiveLoadFaceFields fills; the
// variant below clears the handle alone.
void primitiveDoneFace(void) { doneFace(23); }
void primitiveDoneFacePreserveFields(void) { doneFace(0); }

void primitiveLoadFaceFields(void) {
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  // The highest slot written is 13 + 7 = 20, hence at least 21 slots. Slots 9, 11 and 12 are left
  // alone, and so are 13 to 20 when the face is not scalable.
  if (vm->slotSizeOf(receiver()) < 21) {
    vm->primitiveFail();
    return;
  }
  vlInt self = receiver();
  storeInteger(1, self, face->num_faces);
  storeInteger(2, self, face->face_index);
  storeInteger(3, self, face->face_flags);
  storeInteger(4, self, face->style_flags);
  storeInteger(5, self, face->num_glyphs);
  for (int i = 0; i < 2; i++) {
    const char* name = i == 0 ? face->family_name : face->style_name;
    vlInt value = vm->nilObject();
    if (name != nullptr) {
      value = newString(name, std::strlen(name));
      // newString has already failed the primitive; the slots stored before this point keep their
      // new values.
      if (value == 0) return;
    }
    // newString may have moved the receiver, so it is fetched from the stack again for the store.
    vm->storePointerofObjectwithValue(6 + i, receiver(), value);
  }
  self = receiver();
  storeInteger(8, self, face->num_fixed_sizes);
  storeInteger(10, self, face->num_charmaps);
  if (face->face_flags & FT_FACE_FLAG_SCALABLE) {
    const int64_t values[] = {face->units_per_EM,      face->ascender,          face->descender,
                              face->height,            face->max_advance_width, face->max_advance_height,
                              face->underline_position, face->underline_thickness};
    for (int i = 0; i < 8; i++) storeInteger(13 + i, self, values[i]);
  }
  answerReceiver();
}

void primitiveLoadFaceBbox(void) {
  if (!wantsArguments(1)) return;
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  vlInt rectangle = argument(0);
  if (!isKind(rectangle, "Rectangle") || vm->slotSizeOf(rectangle) < 2) return failBadParameter();
  if (!(face->face_flags & FT_FACE_FLAG_SCALABLE)) {
    vm->primitiveFail();
    return;
  }
  // Making each point may move objects, so rectangle and then origin are kept where the collector
  // updates them. They come back in reverse order, last in first out.
  vm->pushRemappableOop(rectangle);
  vlInt origin = vm->makePointwithxValueyValue(face->bbox.xMin, face->bbox.yMin);
  vm->pushRemappableOop(origin);
  vlInt corner = vm->makePointwithxValueyValue(face->bbox.xMax, face->bbox.yMax);
  origin = vm->popRemappableOop();
  rectangle = vm->popRemappableOop();
  // Tested only after both pops, so the remappable stack is balanced on failure too.
  if (origin == 0 || corner == 0) {
    vm->primitiveFail();
    return;
  }
  vm->storePointerofObjectwithValue(0, rectangle, origin);
  vm->storePointerofObjectwithValue(1, rectangle, corner);
  answerReceiver();
}

void primitiveSetPixelSizes(void) {
  vlInt size[2];
  FT_Face face = faceWithIntegers(2, size);
  if (face == nullptr) return;
  vlInt width = size[0], height = size[1];
  // The casts below would turn a negative size into a huge unsigned one. Zero is let through:
  // FreeType takes a zero width or height to be the same as the other.
  if (width < 0 || height < 0) {
    vm->primitiveFail();
    return;
  }
  if (freeTypeDid(FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(width), static_cast<FT_UInt>(height))))
    answerReceiver();
}

void primitiveSetTransform(void) {
  if (!wantsArguments(2)) return;
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  int32_t* m = wordsArgument(argument(0), 4);
  // The second argument is looked at only if the first was good, so a null d covers a failure of
  // either.
  int32_t* d = m == nullptr ? nullptr : wordsArgument(argument(1), 2);
  if (d == nullptr) return;
  // The words are xx, xy, yx, yy in 16.16 fixed point, where 0x10000 is 1.0; the delta below is in
  // 1/64 pixel. FreeType applies both to glyphs loaded later, not to the one now in the slot.
  FT_Matrix matrix = {m[0], m[1], m[2], m[3]};
  FT_Vector delta = {d[0], d[1]};
  FT_Set_Transform(face, &matrix, &delta);
  answerReceiver();
}

void primitiveSetFaceCharMap(void) {
  if (!wantsArguments(1)) return;
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  vlInt tag = argument(0);
  if (vm->isIntegerObject(tag) || !vm->isBytes(tag) || vm->byteSizeOf(tag) != 4 ||
      vm->firstIndexableField(tag) == nullptr) {
    vm->primitiveFail();
    return;
  }
  auto* b = static_cast<unsigned char*>(vm->firstIndexableField(tag));
  // Each byte is widened to uint32_t before shifting, because a first byte of 0x80 or more shifted
  // by 24 would overflow an int. The String 'unic' gives 0x756E6963.
  FT_Encoding encoding = static_cast<FT_Encoding>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) |
                                                   (uint32_t(b[2]) << 8) | b[3]);
  if (freeTypeDid(FT_Select_Charmap(face, encoding))) answerReceiver();
}

void primitiveGetFaceCharMap(void) {
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  // A face with no character map selected is not an error: the receiver is answered with its slots
  // untouched.
  if (face->charmap != nullptr) {
    if (vm->slotSizeOf(receiver()) < 25) {
      vm->primitiveFail();
      return;
    }
    vlInt encoding = tagString(face->charmap->encoding);
    if (encoding == 0) return;
    vm->storePointerofObjectwithValue(22, receiver(), encoding);
    vm->storePointerofObjectwithValue(23, receiver(), vm->integerObjectOf(face->charmap->platform_id));
    vm->storePointerofObjectwithValue(24, receiver(), vm->integerObjectOf(face->charmap->encoding_id));
  }
  answerReceiver();
}

void primitiveGetFaceCharMapsIntoArray(void) {
  if (!wantsArguments(1)) return;
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  vlInt array = argument(0);
  // The image must supply an Array of exactly num_charmaps slots, which primitiveLoadFaceFields
  // stores in slot 10.
  if (vm->isIntegerObject(array) || !vm->isPointers(array) || vm->slotSizeOf(array) != face->num_charmaps) {
    vm->primitiveFail();
    return;
  }
  for (int i = 0; i < face->num_charmaps; i++) {
    vm->pushRemappableOop(array);
    vlInt encoding = tagString(face->charmaps[i]->encoding);
    // Popped before encoding is tested, so that a failed allocation leaves no entry behind on the
    // remappable stack.
    array = vm->popRemappableOop();
    if (encoding == 0) return;
    vm->storePointerofObjectwithValue(i, array, encoding);
  }
  answerReceiver();
}

void primitiveGetFaceCharIndex(void) {
  vlInt code;
  FT_Face face = faceWithIntegers(1, &code);
  if (face == nullptr) return;
  errorCode = 0;
  // Looks the code up in the selected character map. FreeType answers 0, the missing glyph, for a
  // code the map lacks, so 0 is an ordinary answer and not a failure.
  answer(integer(FT_Get_Char_Index(face, static_cast<FT_ULong>(code))));
}

void primitiveGetFaceGlyphName(void) {
  vlInt index;
  FT_Face face = faceWithIntegers(1, &index);
  if (face == nullptr) return;
  char name[100];
  name[0] = 0;
  // FreeType cuts a longer name to fit the buffer, so at most 99 characters are answered.
  if (!freeTypeDid(FT_Get_Glyph_Name(face, static_cast<FT_UInt>(index), name, sizeof name))) return;
  name[sizeof name - 1] = 0;
  vlInt string = newString(name, std::strlen(name));
  if (string != 0) answer(string);
}

void primitiveGetPostscriptName(void) {
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  const char* name = FT_Get_Postscript_Name(face);
  // A face without a PostScript name fails the primitive, with errorCode as it stood.
  if (name == nullptr) {
    vm->primitiveFail();
    return;
  }
  vlInt string = newString(name, std::strlen(name));
  if (string != 0) answer(string);
}

void primitiveGetKerningLeftRight(void) {
  vlInt glyphs[2];
  FT_Face face = faceWithIntegers(2, glyphs);
  if (face == nullptr) return;
  errorCode = 0;
  FT_Vector kerning = {0, 0};
  // Unscaled kerning is in font units, so the answer does not depend on the pixel size set for the
  // face.
  FT_Get_Kerning(face, static_cast<FT_UInt>(glyphs[0]), static_cast<FT_UInt>(glyphs[1]), FT_KERNING_UNSCALED,
                 &kerning);
  vlInt point = vm->makePointwithxValueyValue(static_cast<vlInt>(kerning.x), static_cast<vlInt>(kerning.y));
  if (point == 0) {
    vm->primitiveFail();
    return;
  }
  answer(point);
}

void primitiveHasKerning(void) {
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  errorCode = 0;
  // Answers the flag bit itself, not 0 or 1: 64 when the face has kerning and 0 otherwise.
  answer(vm->integerObjectOf(static_cast<vlInt>(face->face_flags & FT_FACE_FLAG_KERNING)));
}

void primitiveGetSfntTableOS2(void) {
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  auto* table = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // A face without an OS/2 table answers -1 instead of failing, so the image must tell that from a
  // ByteArray.
  if (table == nullptr) {
    answer(vm->integerObjectOf(-1));
    return;
  }
  // The record as FreeType lays it out, at most the 104 bytes the image reads.
  vlInt bytes = vm->instantiateClassindexableSize(vm->classByteArray(), 104);
  if (bytes == 0) {
    vm->primitiveFail();
    return;
  }
  // The smaller of the two sizes is copied, so the copy neither reads past FreeType's record nor
  // writes past the 104 bytes.
  std::memcpy(vm->firstIndexableField(bytes), table, sizeof(TT_OS2) < 104 ? sizeof(TT_OS2) : 104);
  answer(bytes);
}

void primitiveLoadGlyph(void) {
  vlInt a[2];  // glyph index, load flags
  FT_Face face = faceWithIntegers(2, a);
  if (face == nullptr) return;
  // The face has one glyph slot, and each load replaces its contents. The outline, rendering and
  // slot primitives work on whatever was loaded last, so this or primitiveLoadCharacter must come
  // before them.
  if (freeTypeDid(FT_Load_Glyph(face, static_cast<FT_UInt>(a[0]), static_cast<FT_Int32>(a[1])))) answerReceiver();
}

void primitiveLoadCharacter(void) {
  vlInt a[2];  // character code, load flags
  FT_Face face = faceWithIntegers(2, a);
  if (face == nullptr) return;
  // Goes through the selected character map first, so the result depends on
  // primitiveSetFaceCharMap. A code the map lacks loads the missing glyph, number 0.
  if (freeTypeDid(FT_Load_Char(face, static_cast<FT_ULong>(a[0]), static_cast<FT_Int32>(a[1])))) answerReceiver();
}

void primitiveLoadGlyphSlotFromFace(void) {
  if (!wantsArguments(1)) return;
  vlInt faceObject = argument(0);
  if (!isKind(receiver(), "FT2GlyphSlot") || vm->slotSizeOf(receiver()) < 16) return failBadParameter();
  FT_Face face = argumentFace(faceObject);
  if (face == nullptr) return;
  errorCode = 0;
  FT_GlyphSlot g = face->glyph;
  vlInt format = vm->instantiateClassindexableSize(vm->classByteArray(), 4);
  if (format == 0) {
    vm->primitiveFail();
    return;
  }
  uint32_t tag = static_cast<uint32_t>(g->format);
  // Stored in the machine's byte order, unlike tagString: on a little-endian machine the format
  // tag 'outl' becomes the bytes 6C 74 75 6F.
  std::memcpy(vm->firstIndexableField(format), &tag, 4);
  vlInt slot = receiver();
  // Read from the stack again, because allocating format may have moved the face object held in
  // faceObject.
  vm->storePointerofObjectwithValue(0, slot, argument(0));
  vm->storePointerofObjectwithValue(5, slot, format);
  const int64_t values[] = {g->linearHoriAdvance,   g->linearVertAdvance,  g->advance.x,        g->advance.y};
  // The receiver is fetched anew for each store, since boxing a large value may move it. Here 1 +
  // i fills slots 1 to 4; the metrics below fill 8 to 15, which is why 16 slots are required.
  for (int i = 0; i < 4; i++) storeInteger(1 + i, receiver(), values[i]);
  storeInteger(6, receiver(), g->bitmap_left);
  storeInteger(7, receiver(), g->bitmap_top);
  const int64_t metrics[] = {g->metrics.width,        g->metrics.height,       g->metrics.horiBearingX,
                             g->metrics.horiBearingY, g->metrics.horiAdvance,  g->metrics.vertBearingX,
                             g->metrics.vertBearingY, g->metrics.vertAdvance};
  for (int i = 0; i < 8; i++) storeInteger(8 + i, receiver(), metrics[i]);
  answerReceiver();
}

// The outline primitives' start: an FT2Outline receiver of at least 5 slots
// and an FT2Face argument; the face (errorCode cleared), or null after
// failing the primitive.
static FT_Face outlineReceiverAndFace() {
  if (!wantsArguments(1)) return nullptr;
  if (!isKind(receiver(), "FT2Outline") || vm->slotSizeOf(receiver()) < 5) {
    failBadParameter();
    return nullptr;
  }
  FT_Face face = argumentFace(argument(0));
  if (face != nullptr) errorCode = 0;
  return face;
}

void primitiveLoadOutlineSizesFromFace(void) {
  FT_Face face = outlineReceiverAndFace();
  if (face == nullptr) return;
  // The image sizes its arrays from these two counts and then calls
  // primitiveLoadOutlineArraysFromFace, which demands an exact fit. The same outline must still be
  // in the slot by then.
  storeInteger(0, receiver(), face->glyph->outline.n_contours);
  storeInteger(1, receiver(), face->glyph->outline.n_points);
  answerReceiver();
}

void primitiveLoadOutlineArraysFromFace(void) {
  FT_Face face = outlineReceiverAndFace();
  if (face == nullptr) return;
  const FT_Outline& outline = face->glyph->outline;
  vlInt points = vm->fetchPointerofObject(2, receiver());
  vlInt tags = vm->fetchPointerofObject(3, receiver());
  vlInt contours = vm->fetchPointerofObject(4, receiver());
  // Contour ends are 16 bits each, two to a word, rounded up: 3 contours need (3 + 1) / 2 = 2
  // words.
  vlInt contourWords = (outline.n_contours + 1) / 2;
  // Each point needs two words and one tag byte, and the sizes must match exactly, so arrays made
  // for another glyph are refused. With no contours the contours slot is not examined.
  if (vm->isIntegerObject(points) || !vm->isWords(points) || vm->slotSizeOf(points) != 2 * outline.n_points ||
      vm->isIntegerObject(tags) || !vm->isBytes(tags) || vm->firstIndexableField(tags) == nullptr ||
      vm->byteSizeOf(tags) != outline.n_points ||
      (outline.n_contours > 0 && (vm->isIntegerObject(contours) || !vm->isWords(contours) ||
                                  vm->slotSizeOf(contours) != contourWords))) {
    vm->primitiveFail();
    return;
  }
  // These raw pointers stay good to the end of the loops because nothing in between allocates
  // objects.
  auto* p = static_cast<int32_t*>(vm->firstIndexableField(points));
  auto* t = static_cast<unsigned char*>(vm->firstIndexableField(tags));
  for (int i = 0; i < outline.n_points; i++) {
    p[2 * i] = static_cast<int32_t>(outline.points[i].x);
    p[2 * i + 1] = static_cast<int32_t>(outline.points[i].y);
    t[i] = static_cast<unsigned char>(outline.tags[i]);
  }
  if (outline.n_contours > 0) {
    auto* c = static_cast<uint16_t*>(vm->firstIndexableField(contours));
    // Each entry is the index of the last point of its contour. With an odd count the final half
    // word is left as it was.
    for (int i = 0; i < outline.n_contours; i++) c[i] = static_cast<uint16_t>(outline.contours[i]);
  }
  answerReceiver();
}

void primitiveNumberOfOutlineCountours(void) {
  if (!isKind(receiver(), "FT2GlyphSlot") || vm->slotSizeOf(receiver()) < 17) return failBadParameter();
  errorCode = 0;
  // Slot 0 of the glyph slot holds the FT2Face object that primitiveLoadGlyphSlotFromFace put
  // there, and handleIn reads the handle out of that object. The count is of the glyph loaded now,
  // which may be a later one.
  auto face = static_cast<FT_Face>(handleIn(vm->fetchPointerofObject(0, receiver()), Kind::Face));
  if (face == nullptr) {
    vm->primitiveFail();
    return;
  }
  answer(vm->integerObjectOf(face->glyph->outline.n_contours));
}

void primitiveEmboldenFaceGlyphSlotOutline(void) {
  vlInt strength;
  FT_Face face = faceWithIntegers(1, &strength);
  if (face == nullptr) return;
  // Changes the loaded outline in place, so repeated calls add up until the glyph is loaded again.
  // For a scaled glyph the strength is in 1/64 pixel, 64 being one pixel.
  if (freeTypeDid(FT_Outline_Embolden(&face->glyph->outline, strength))) answerReceiver();
}

void primitiveTransformFaceGlyphSlotOutline(void) {
  if (!wantsArguments(1)) return;
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  int32_t* m = wordsArgument(argument(0), 4);
  if (m == nullptr) return;
  // The same 16.16 layout as in primitiveSetTransform, but applied at once to the glyph already
  // loaded and not to later ones.
  FT_Matrix matrix = {m[0], m[1], m[2], m[3]};
  FT_Outline_Transform(&face->glyph->outline, &matrix);
  answerReceiver();
}

void primitiveTranslateFaceGlyphSlotOutline(void) {
  if (!wantsArguments(1)) return;
  FT_Face face = receiverFace();
  if (face == nullptr) return;
  int32_t* d = wordsArgument(argument(0), 2);
  if (d == nullptr) return;
  // The offsets are in the outline's own units, 1/64 pixel for a scaled glyph, so 64 moves it by
  // one pixel.
  FT_Outline_Translate(&face->glyph->outline, d[0], d[1]);
  answerReceiver();
}

void primitiveRenderGlyphIntoForm(void) {
  if (!wantsArguments(1)) return;
  renderInto(argument(0), -1);
  if (!vm->failed()) answerReceiver();
}

void primitiveRenderGlyphIntoFormWithRenderMode(void) {
  if (!wantsArguments(2)) return;
  vlInt mode = integerArgument(1);
  if (vm->failed()) return;
  // The mask keeps the mode from being negative, which renderInto would take as no override: -1
  // becomes 255 and is refused there.
  renderInto(argument(0), static_cast<int>(mode & 0xFF));
  if (!vm->failed()) answerReceiver();
}

// FreeType keeps the error in the low byte and the module in the next. The module part is not
// shifted down: 0x1203 answers 3 here and 0x1200, or 4608, below.
void primitiveErrorCode(void) { answer(vm->integerObjectOf(errorCode & 0xFF)); }
void primitiveModuleErrorCode(void) { answer(vm->integerObjectOf(errorCode & 0xFF00)); }

void primitiveResetErrorCode(void) {
  // Answers the whole code, both bytes together, as it was before clearing.
  int32_t previous = errorCode;
  errorCode = 0;
  answer(integer(previous));
}

void primitiveErrorString(void) {
  int code = errorCode & 0xFF;
  // The table ends at the row with a null text. A code without a row fails the primitive, and
  // errorCode is kept either way.
  for (const Ft2ErrorText* row = ft2ErrorTexts; row->text != nullptr; row++)
    if (row->code == code) {
      vlInt string = newString(row->text, std::strlen(row->text));
      if (string != 0) answer(string);
      return;
    }
  vm->primitiveFail();
}

}  // extern "C"
