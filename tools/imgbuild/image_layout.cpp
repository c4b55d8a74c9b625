// Lays out the object graph of a bootable image from classes and methods.
//
// Invariants the VM relies on and this file keeps:
//  - nil, false, true, the free-lists object and the hidden-roots object come
//    first, in that order;
//  - every class (and metaclass) stands in the class table at the index equal
//    to its identity hash, the kernel classes at their fixed indices;
//  - method dictionaries have a power-of-two number of selector slots and each
//    selector sits where the VM's hashed probe (hash & mask, then onwards)
//    finds it; every selector has a non-zero identity hash;
//  - instances are built with exactly the slots their class's format declares.
#include "imgbuild/image_layout.h"

#include "imgbuild/compiler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace imgbuild {


// Builds the heap of a new image from a class model and compiled methods, and returns it as an
// object space with the special objects and the last hash. Layout does the work in phases that run
// in a fixed order and pass ids on through its members. Class indices come first, because objects
// record the index of their class; class objects are then created empty, so that globals and
// literals can refer to them, and are filled once the methods exist. Symbols pass through one
// table, and stringHash places them by content when that table is written at the end.
uint32_t stringHash(const std::string& text) {
  uint32_t h = static_cast<uint32_t>(text.size()) & 0x3FFFFF;
  // Masking at each step keeps 22 bits, so h * 31 + c cannot overflow 32 bits. For "ab" h starts
  // at 2, becomes 2 * 31 + 97 = 159 and ends as 159 * 31 + 98 = 5027. The unsigned char makes
  // bytes above 127 add positive values.
  for (unsigned char c : text) h = (h * 31 + c) & 0x3FFFFF;
  return h;
}

namespace {

using namespace fmt;

// Classes whose index the VM knows.
const std::map<std::string, uint32_t> kFixedClassIndices = {
    {"SmallInteger", kSmallIntegerClassIndex},
    {"Character", kCharacterClassIndex},
    {"LargeNegativeInteger", kLargeNegativeIntegerClassIndex},
    {"LargePositiveInteger", kLargePositiveIntegerClassIndex},
    {"Float", kFloatClassIndex},
    {"Message", kMessageClassIndex},
    {"Context", kContextClassIndex},
    {"BlockClosure", kBlockClosureClassIndex},
    {"FullBlockClosure", kFullBlockClosureClassIndex},
    {"Array", kArrayClassIndex},
    {"String", kByteStringClassIndex},
};

// Kernel classes the image cannot do without, with the leading instance
// variables the VM (or this builder) reads by position, and the shape.
struct Requirement {
  const char* name;
  // These names must open the class's full variable list, inherited ones included, in exactly this
  // order.
  std::vector<const char*> leading;
  bool exactFixedCount;  // the VM allocates instances with exactly these slots
  int shape;             // -1: any; else a ClassShape value of the effective shape
};
// An empty name list with the exact flag set means that the class may have no instance variables
// at all, as for Array or True. With the flag off, a kernel may add variables after the leading
// ones, as Process does when it declares a name.
const Requirement kRequired[] = {
    {"UndefinedObject", {}, true, -1},
    {"True", {}, true, -1},
    {"False", {}, true, -1},
    {"SmallInteger", {}, true, -1},
    {"Character", {}, true, -1},
    {"Float", {}, true, static_cast<int>(ClassShape::VariableWord)},
    {"LargePositiveInteger", {}, true, static_cast<int>(ClassShape::VariableByte)},
    {"LargeNegativeInteger", {}, true, static_cast<int>(ClassShape::VariableByte)},
    {"Array", {}, true, static_cast<int>(ClassShape::Variable)},
    {"String", {}, true, static_cast<int>(ClassShape::VariableByte)},
    {"Symbol", {}, true, static_cast<int>(ClassShape::VariableByte)},
    {"ByteArray", {}, true, static_cast<int>(ClassShape::VariableByte)},
    {"Message", {"selector", "args", "lookupClass"}, true, static_cast<int>(ClassShape::Fixed)},
    {"Context", {"sender", "pc", "stackp", "method", "closureOrNil", "receiver"}, true,
     static_cast<int>(ClassShape::Variable)},
    {"BlockClosure", {"outerContext", "startpcOrMethod", "numArgs"}, true,
     static_cast<int>(ClassShape::Variable)},
    {"FullBlockClosure", {"outerContext", "startpcOrMethod", "numArgs", "receiver"}, true,
     static_cast<int>(ClassShape::Variable)},
    {"CompiledMethod", {}, true, static_cast<int>(ClassShape::CompiledMethod)},
    {"CompiledBlock", {}, true, static_cast<int>(ClassShape::CompiledMethod)},
    {"Association", {"key", "value"}, false, static_cast<int>(ClassShape::Fixed)},
    {"MethodDictionary", {"tally", "array"}, true, static_cast<int>(ClassShape::Variable)},
    {"Dictionary", {"tally", "array"}, false, static_cast<int>(ClassShape::Fixed)},
    {"SystemDictionary", {"tally", "array"}, false, static_cast<int>(ClassShape::Fixed)},
    {"Behavior", {"superclass", "methodDict", "format"}, false, -1},
    {"Class", {"superclass", "methodDict", "format"}, false, static_cast<int>(ClassShape::Fixed)},
    {"Metaclass", {"superclass", "methodDict", "format"}, false, static_cast<int>(ClassShape::Fixed)},
    {"LinkedList", {"firstLink", "lastLink"}, false, static_cast<int>(ClassShape::Fixed)},
    {"Semaphore", {"firstLink", "lastLink", "excessSignals"}, false, static_cast<int>(ClassShape::Fixed)},
    {"Process", {"nextLink", "suspendedContext", "priority", "myList"}, false,
     static_cast<int>(ClassShape::Fixed)},
    {"ProcessorScheduler", {"quiescentProcessLists", "activeProcess"}, false,
     static_cast<int>(ClassShape::Fixed)},
    {"Point", {"x", "y"}, false, static_cast<int>(ClassShape::Fixed)},
};
// Optional classes: checked when present.
const Requirement kOptional[] = {
    {"Mutex", {"firstLink", "lastLink", "owner"}, false, static_cast<int>(ClassShape::Fixed)},
    {"Bitmap", {}, true, static_cast<int>(ClassShape::VariableWord)},
};

// The position is the meaning: element 0 belongs to error code 1, so "bad receiver" is code 2.
// Names may be added at the end, but not reordered.
const char* const kErrorNames[] = {
    nullptr,  // 1: generic failure answers nil
    "bad receiver", "bad argument", "bad index", "bad number of arguments",
    "inappropriate operation", "unsupported operation", "no modification",
    "insufficient object memory", "insufficient C memory", "not found", "bad method",
    "internal error in named primitive machinery", "object may move",
    "resource limit exceeded", "object is pinned", "primitive write beyond end of object",
};

// Answers 1 for 0 and 1, and 8 for 5. The hashed tables below take their sizes from here.
uint32_t pow2AtLeast(size_t n) {
  uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// State of a single build. Objects are named by their ids in out_.space, and classes by their
// position c in the model, which indexes all the per-class vectors. run moves the result out, so
// an instance serves once.
class Layout {
 public:
  // Only references are kept, so the program and its class model must outlive this object.
  explicit Layout(const ImageProgram& p) : prog_(p), model_(*p.classes) {}
  LaidOutImage run();

 private:
  using Side = bool;  // true: class side
  ObjectSpace& sp() { return out_.space; }
  const ClassInfo& info(int c) const { return model_.classes()[c]; }
  // For classes the builder cannot go on without; optional ones are looked up with model_.find and
  // tested for a negative answer.
  int require(const char* name) const {
    int c = model_.find(name);
    if (c < 0) throw LayoutError(std::string("the kernel defines no class ") + name);
    return c;
  }
  // Reports the error at the place in the sources where class c is defined.
  [[noreturn]] void fail(int c, const std::string& message) const {
    throw SourceError(info(c).def.where, message);
  }

  // The phases are declared in the order in which run calls them; each uses members filled by the
  // ones before it.
  void computeShapes();
  void checkRequirements();
  void assignClassIndices();
  void createPermanentObjects();
  void createClasses();
  void createGlobals();
  void installMethods();
  void fillClasses();
  void createSpecialObjects();
  void createSymbolTable();

  ObjId intern(const std::string& text);
  ObjId newString(const std::string& text);
  ObjId newArray(const std::vector<Oop>& elements);
  ObjId newInstance(int cls, size_t indexable = 0);
  // Slots 0 and 1 are key and value, which the requirements on Association guarantee.
  ObjId newAssociation(Oop key, Oop value);
  ObjId newDictionary(int cls, const std::vector<std::pair<uint32_t, Oop>>& hashedElements);
  ObjId fillDictionary(ObjId dict, const std::vector<std::pair<uint32_t, Oop>>& hashedElements);
  ObjId newSemaphore();
  // setIvar writes a variable of an instance of cls; setMetaIvar writes a variable of the class
  // object cls itself, whose layout is given by its metaclass.
  void setIvar(ObjId obj, int cls, const char* name, Oop value);
  void setMetaIvar(ObjId obj, int cls, const char* name, Oop value);
  Oop integerLiteral(const Literal& lit);
  Oop floatObject(double d);
  Oop resolve(const Literal& lit, ObjId code, ObjId outer, int cls, Side classSide,
              const CompiledCode& owner);
  ObjId buildCode(const CompiledCode& code, ObjId outer, int cls, Side classSide);
  ObjId newContext(ObjId method, const CompiledCode& code, Oop receiver);
  ObjId newProcess(ObjId context, int priority, const char* name);
  uint32_t instSpec(int c) const;
  uint32_t classIndexOf(int c) const { return classIndex_[c]; }

  const ImageProgram& prog_;
  const ClassModel& model_;
  LaidOutImage out_;
  // Passed to nextHash for each new symbol; its value at the end is handed on as the image's last
  // hash.
  uint32_t hashState_ = 0x2B1D3A57;

  std::vector<int> shape_;  // effective ClassShape per class
  // Index in the class table for each class and for its metaclass. These double as the identity
  // hashes of the class objects.
  std::vector<uint32_t> classIndex_, metaIndex_;
  std::vector<ObjId> classObj_, metaObj_;
  std::vector<ObjId> pages_;
  // Holds each symbol made so far, so that equal texts give one object and symbols can be compared
  // by identity.
  std::map<std::string, ObjId> symbols_;
  std::map<std::string, ObjId> globals_;                 // name -> association
  std::map<std::pair<int, std::string>, ObjId> poolVars_;  // (class, name) -> association
  std::vector<ObjId> pools_;                              // class pool dictionary or nil id
  // One association per metaclass, used by class-side methods in place of a global, since
  // metaclasses have no global name.
  std::vector<ObjId> metaBindings_;
  // Selector and code object for each class and side, in order of first definition, with one entry
  // per selector.
  std::map<std::pair<int, Side>, std::vector<std::pair<std::string, ObjId>>> methods_;
  ObjId smalltalk_ = 0, scheduler_ = 0, schedulerAssoc_ = 0, bootMethod_ = 0;
  int cMetaclass_ = -1, cClass_ = -1, cSymbol_ = -1, cString_ = -1, cArray_ = -1;
  int cAssociation_ = -1, cDictionary_ = -1;
};

// ---- Classes: shapes, requirements, indices -------------------------------------

void Layout::computeShapes() {
  const auto& cs = model_.classes();
  shape_.resize(cs.size());
  // Relies on a superclass standing before its subclasses in the model, since shape_[sup] must be
  // final when a subclass reads it.
  for (size_t c = 0; c < cs.size(); ++c) {
    const auto& d = cs[c].def;
    ClassShape s = d.shape;
    int sup = cs[c].superclass;
    // A plain subclass of an indexable or raw class keeps its superclass's shape.
    if (s == ClassShape::Fixed && sup >= 0 && shape_[sup] != static_cast<int>(ClassShape::Fixed))
      s = static_cast<ClassShape>(shape_[sup]);
    // The body of such an object is raw data with no pointer slots in front, so there is no place
    // for named variables, inherited ones included.
    bool raw = s == ClassShape::VariableByte || s == ClassShape::VariableWord ||
               s == ClassShape::CompiledMethod;
    if (raw && !cs[c].allInstVarNames.empty())
      fail(static_cast<int>(c), "class " + d.name + " holds bytes or words and cannot have instance variables");
    // The value of an immediate is in the pointer itself; there is no heap object to hold a
    // variable.
    if ((d.name == "SmallInteger" || d.name == "Character") && !cs[c].allInstVarNames.empty())
      fail(static_cast<int>(c), "immediate class " + d.name + " cannot have instance variables");
    shape_[c] = static_cast<int>(s);
  }
}

// Derives the instance format from the effective shape and the number of all variables, inherited
// ones included. newInstance and the format word of the class both use it, so instances and their
// class agree.
uint32_t Layout::instSpec(int c) const {
  const auto& name = info(c).def.name;
  if (name == "SmallInteger" || name == "Character") return kImmediateInstSpec;
  size_t n = info(c).allInstVarNames.size();
  switch (static_cast<ClassShape>(shape_[c])) {
    // A Fixed class without variables has empty instances and gets the zero-sized format; one
    // variable is enough to make it fixed pointers.
    case ClassShape::Fixed: return n > 0 ? kFixedPointers : kZeroSized;
    // Array, with no named variables, becomes indexable pointers; Context, with six, becomes fixed
    // and indexable.
    case ClassShape::Variable: return n > 0 ? kFixedAndIndexable : kIndexablePointers;
    case ClassShape::Weak: return kWeak;
    case ClassShape::Ephemeron: return kEphemeron;
    case ClassShape::VariableWord: return kThirtyTwoBit;
    case ClassShape::VariableByte: return kBytes;
    case ClassShape::CompiledMethod: return kCompiledMethod;
  }
  return kZeroSized;
}

void Layout::checkRequirements() {
  auto check = [&](const Requirement& r, int c) {
    const auto& ivars = info(c).allInstVarNames;
    const auto& name = info(c).def.name;
    // Positions matter because these variables are later read and written by slot number. A
    // Process that declared priority before suspendedContext would be refused here.
    for (size_t i = 0; i < r.leading.size(); ++i)
      if (i >= ivars.size() || ivars[i] != r.leading[i])
        fail(c, "class " + name + " must have instance variable '" + r.leading[i] +
                    "' at position " + std::to_string(i + 1));
    if (r.exactFixedCount && ivars.size() != r.leading.size())
      fail(c, "class " + name + " must have exactly " + std::to_string(r.leading.size()) +
                  " instance variables");
    // The comparison uses the effective shape, so a plain subclass that took over a variable shape
    // from its superclass passes.
    if (r.shape >= 0 && shape_[c] != r.shape) fail(c, "class " + name + " has the wrong shape for the VM");
  };
  for (const auto& r : kRequired) check(r, require(r.name));
  for (const auto& r : kOptional)
    if (int c = model_.find(r.name); c >= 0) check(r, c);
  // These positions are used by the later phases without further lookup, so this method has to run
  // before any object is created.
  cMetaclass_ = require("Metaclass");
  cClass_ = require("Class");
  cSymbol_ = require("Symbol");
  cString_ = require("String");
  cArray_ = require("Array");
  cAssociation_ = require("Association");
  cDictionary_ = require("Dictionary");
  if (!model_.inheritsFrom(cClass_, "Behavior") || !model_.inheritsFrom(cMetaclass_, "Behavior"))
    fail(cClass_, "Class and Metaclass must inherit from Behavior");
  if (!model_.inheritsFrom(require("SystemDictionary"), "Dictionary"))
    fail(require("SystemDictionary"), "SystemDictionary must inherit from Dictionary");
  // setIvar silently skips a variable the class does not declare. Without this test a kernel
  // lacking thisClass would yield metaclasses that do not know their class.
  const auto& metaVars = info(cMetaclass_).allInstVarNames;
  if (std::find(metaVars.begin(), metaVars.end(), "thisClass") == metaVars.end())
    fail(cMetaclass_, "class Metaclass must have an instance variable 'thisClass'");
  // As with thisClass, a missing name would be skipped without notice when the classes are filled.
  const auto& classVars = info(cClass_).allInstVarNames;
  if (std::find(classVars.begin(), classVars.end(), "name") == classVars.end())
    fail(cClass_, "class Class must have an instance variable 'name'");
}

void Layout::assignClassIndices() {
  size_t n = model_.classes().size();
  // 0 means not yet assigned; the loop below gives such classes the next free index.
  classIndex_.assign(n, 0);
  metaIndex_.assign(n, 0);
  std::set<uint32_t> used = {0, 1, 2, 3, kForwarderClassIndex, kClassTablePageClassIndex,
                             kWordObjectClassIndex, kMachineCodeClassIndex};
  // The whole range up to the last hidden index is reserved, so ordinary classes begin after it.
  for (uint32_t i = 0; i <= kLastHiddenClassIndex; ++i) used.insert(i);
  for (size_t c = 0; c < n; ++c)
    if (auto it = kFixedClassIndices.find(info(static_cast<int>(c)).def.name); it != kFixedClassIndices.end())
      classIndex_[c] = it->second;
  // Reserved for all the fixed classes, whether or not the kernel defines them, so that no other
  // class ends up at an index the VM takes for one of these.
  for (const auto& [name, index] : kFixedClassIndices) used.insert(index);
  uint32_t next = kLastHiddenClassIndex + 1;
  auto take = [&]() {
    while (used.count(next)) ++next;
    used.insert(next);
    return next;
  };
  // A fixed class takes an index only for its metaclass. Any other class takes two, its own and
  // then its metaclass's, which are adjacent unless a reserved index lies between them.
  for (size_t c = 0; c < n; ++c) {
    if (classIndex_[c] == 0) classIndex_[c] = take();
    metaIndex_[c] = take();
  }
  // next is the highest index handed out, so one test after the loop covers all of them.
  if (next >= kClassTablePageSize * kClassTableMaxPages) throw LayoutError("too many classes for the class table");
}

// ---- Objects ----------------------------------------------------------------------

ObjId Layout::intern(const std::string& text) {
  // Returning the symbol already made keeps symbols unique, which method lookup by identity
  // depends on.
  if (auto it = symbols_.find(text); it != symbols_.end()) return it->second;
  ObjId id = sp().addBytes(classIndexOf(cSymbol_), std::vector<uint8_t>(text.begin(), text.end()));
  // The hash is set at once because callers use it straight away to place the symbol in a
  // dictionary.
  sp().at(id).hash = nextHash(hashState_);
  symbols_[text] = id;
  return id;
}

// Makes a new object at each call, unlike intern, so two equal string literals stay distinct.
ObjId Layout::newString(const std::string& text) {
  return sp().addBytes(classIndexOf(cString_), std::vector<uint8_t>(text.begin(), text.end()));
}

ObjId Layout::newArray(const std::vector<Oop>& elements) {
  ObjId id = sp().addPointers(kArrayClassIndex, kIndexablePointers, elements.size());
  sp().at(id).slots = elements;
  return id;
}

// Asks for the named variables plus the indexable slots: a MethodDictionary, with 2 variables, and
// a capacity of 8 gets 10.
ObjId Layout::newInstance(int cls, size_t indexable) {
  uint32_t spec = instSpec(cls);
  // Formats above kEphemeron have no pointer slots to size; bytes, words and code are built
  // through addBytes, addWords and add.
  if (spec > kEphemeron) throw std::logic_error("newInstance of a raw class");
  return sp().addPointers(classIndexOf(cls), spec, info(cls).allInstVarNames.size() + indexable);
}

void Layout::setIvar(ObjId obj, int cls, const char* name, Oop value) {
  const auto& ivars = info(cls).allInstVarNames;
  auto it = std::find(ivars.begin(), ivars.end(), name);
  // A name the class does not declare is ignored. This lets a kernel leave out optional variables,
  // such as the name of a Process; the ones that must exist are tested in checkRequirements.
  if (it != ivars.end()) sp().setSlot(obj, it - ivars.begin(), value);
}

// Searches the variables on the class side of cls, because obj is the class itself and so an
// instance of its metaclass.
void Layout::setMetaIvar(ObjId obj, int cls, const char* name, Oop value) {
  const auto& ivars = info(cls).allMetaInstVarNames;
  auto it = std::find(ivars.begin(), ivars.end(), name);
  if (it != ivars.end()) sp().setSlot(obj, it - ivars.begin(), value);
}

ObjId Layout::newAssociation(Oop key, Oop value) {
  ObjId a = newInstance(cAssociation_);
  sp().setSlot(a, 0, key);
  sp().setSlot(a, 1, value);
  return a;
}

// A hashed collection as the kernel's Dictionary keeps it: tally, and an Array
// in which each element sits at (hash \\ size) + 1 or the next free index.
ObjId Layout::newDictionary(int cls, const std::vector<std::pair<uint32_t, Oop>>& hashedElements) {
  return fillDictionary(newInstance(cls), hashedElements);
}

// Fills a dictionary that already exists. Smalltalk needs this, since it is itself one of the
// globals and must have an id before its entries are collected. Keys must be distinct, as no
// lookup for an equal key is made.
ObjId Layout::fillDictionary(ObjId dict, const std::vector<std::pair<uint32_t, Oop>>& hashedElements) {
  size_t n = hashedElements.size();
  // The capacity exceeds n in every case, so at least one slot stays nil and the probe below ends.
  // For 3 elements, 3 + 1 + 1 = 5 gives 8; for none the minimum of 4 applies.
  uint32_t capacity = pow2AtLeast(std::max<size_t>(4, n + n / 3 + 1));
  std::vector<Oop> slots(capacity, sp().nil());
  for (const auto& [hash, element] : hashedElements) {
    // With 8 slots a hash of 13 starts at 5, counted from 0. If that is taken, 6, 7 and then 0 are
    // tried.
    uint32_t i = hash % capacity;
    while (slots[i] != sp().nil()) i = (i + 1) % capacity;
    slots[i] = element;
  }
  ObjId array = newArray(slots);
  sp().setSlot(dict, 0, Oop::smallInteger(static_cast<int32_t>(n)));
  sp().setSlot(dict, 1, Oop::ref(array));
  return dict;
}

ObjId Layout::newSemaphore() {
  int cls = require("Semaphore");
  ObjId s = newInstance(cls);
  // The count must be a SmallInteger from the start, so it is set to 0 here instead of being left
  // as it was created.
  sp().setSlot(s, kSemExcessSignals, Oop::smallInteger(0));
  return s;
}

// These must be the first objects added to the space, because the rest of the builder refers to
// them by constant ids.
void Layout::createPermanentObjects() {
  ObjId nil = sp().addPointers(classIndexOf(require("UndefinedObject")), kZeroSized, 0);
  ObjId f = sp().addPointers(classIndexOf(require("False")), kZeroSized, 0);
  ObjId t = sp().addPointers(classIndexOf(require("True")), kZeroSized, 0);
  ObjId freeLists = sp().addWords(kWordObjectClassIndex, std::vector<uint32_t>(kNumFreeLists, 0));
  ObjId roots = sp().addPointers(kClassTablePageClassIndex, kIndexablePointers, kClassTableRootSlots);
  // The ids follow from the order of the five calls above, so a change in that order is caught
  // here and not in a broken image.
  if (nil != kNilId || f != kFalseId || t != kTrueId || freeLists != kFreeListsId || roots != kHiddenRootsId)
    throw std::logic_error("permanent objects out of order");
  // At least two pages: the VM counts pages up to the first nil from slot 2 on.
  uint32_t highest = 0;
  for (size_t c = 0; c < classIndex_.size(); ++c) highest = std::max({highest, classIndex_[c], metaIndex_[c]});
  // Pages are counted from the highest index in use: if that is kClassTablePageSize itself, it
  // needs page 1 and hence two pages.
  uint32_t numPages = std::max<uint32_t>(2, highest / kClassTablePageSize + 1);
  for (uint32_t p = 0; p < numPages; ++p) {
    ObjId page = sp().addPointers(kClassTablePageClassIndex, kIndexablePointers, kClassTablePageSize);
    sp().setSlot(roots, p, Oop::ref(page));
    pages_.push_back(page);
  }
}

void Layout::createClasses() {
  size_t n = model_.classes().size();
  classObj_.resize(n);
  metaObj_.resize(n);
  size_t metaSlots = info(cMetaclass_).allInstVarNames.size();
  // Enters a class in the table and gives it the index as its identity hash in one step, so the
  // two cannot differ. Index kClassTablePageSize + 5 lands in slot 5 of page 1.
  auto enter = [&](uint32_t index, ObjId cls) {
    sp().at(cls).hash = index;
    sp().setSlot(pages_[index / kClassTablePageSize], index % kClassTablePageSize, Oop::ref(cls));
  };
  for (size_t c = 0; c < n; ++c) {
    // Metaclasses are instances of Metaclass, while a class is an instance of its own metaclass
    // and so carries metaIndex_[c] as class index. Only the slots are reserved here; fillClasses
    // writes them.
    metaObj_[c] = sp().addPointers(classIndexOf(cMetaclass_), kFixedPointers, metaSlots);
    classObj_[c] = sp().addPointers(metaIndex_[c], kFixedPointers, info(static_cast<int>(c)).allMetaInstVarNames.size());
    enter(classIndex_[c], classObj_[c]);
    enter(metaIndex_[c], metaObj_[c]);
    // SmallInteger is entered a second time, at its alternate index. Its hash stays that of the
    // first entry, which lets a scan of the table recognise the duplicate.
    if (classIndex_[c] == kSmallIntegerClassIndex)
      sp().setSlot(pages_[0], kSmallIntegerAltClassIndex, Oop::ref(classObj_[c]));
  }
}

void Layout::createGlobals() {
  size_t n = model_.classes().size();
  smalltalk_ = newInstance(require("SystemDictionary"));
  scheduler_ = newInstance(require("ProcessorScheduler"));
  std::vector<std::pair<uint32_t, Oop>> entries;
  // Makes the one association for a name and records it twice: in globals_, where literals find
  // it, and in the entries for Smalltalk. Code and dictionary thus share it, and an assignment
  // through one is seen through the other.
  auto global = [&](const std::string& name, ObjId value) {
    ObjId key = intern(name);
    ObjId assoc = newAssociation(Oop::ref(key), Oop::ref(value));
    globals_[name] = assoc;
    entries.push_back({sp().at(key).hash, Oop::ref(assoc)});
    return assoc;
  };
  for (size_t c = 0; c < n; ++c) global(info(static_cast<int>(c)).def.name, classObj_[c]);
  global("Smalltalk", smalltalk_);
  schedulerAssoc_ = global("Processor", scheduler_);
  // Declared globals start as nil. A name that is already bound, to a class for instance, keeps
  // its value.
  for (const auto& name : prog_.globals)
    if (!globals_.count(name)) global(name, kNilId);
  // The capacity depends on the number of entries, so the dictionary is filled only after the last
  // global is made.
  fillDictionary(smalltalk_, entries);

  pools_.assign(n, kNilId);
  metaBindings_.resize(n);
  for (size_t c = 0; c < n; ++c) {
    const auto& vars = info(static_cast<int>(c)).def.classVarNames;
    // The key is nil because there is no global name to give; the value slot alone identifies the
    // metaclass.
    metaBindings_[c] = newAssociation(sp().nil(), Oop::ref(metaObj_[c]));
    if (vars.empty()) continue;
    std::vector<std::pair<uint32_t, Oop>> poolEntries;
    for (const auto& v : vars) {
      ObjId key = intern(v);
      ObjId assoc = newAssociation(Oop::ref(key), sp().nil());
      // Class variables are found by declaring class and name, so two classes may use the same
      // name for separate variables.
      poolVars_[{static_cast<int>(c), v}] = assoc;
      poolEntries.push_back({sp().at(key).hash, Oop::ref(assoc)});
    }
    pools_[c] = newDictionary(cDictionary_, poolEntries);
  }
}

Oop Layout::integerLiteral(const Literal& lit) {
  const auto& m = lit.magnitude;
  // Four bytes of magnitude fit an int64_t in either sign, so nothing overflows before the range
  // test. Longer magnitudes go straight to the large integer path.
  if (m.size() <= 4) {
    int64_t v = 0;
    for (size_t i = 0; i < m.size(); ++i) v |= static_cast<int64_t>(m[i]) << (8 * i);
    // The sign is applied before the range test, so the lowest SmallInteger, whose magnitude is
    // one more than that of the highest, still becomes an immediate.
    if (lit.negative) v = -v;
    if (v >= kMinSmallInteger && v <= kMaxSmallInteger) return Oop::smallInteger(static_cast<int32_t>(v));
  }
  std::vector<uint8_t> bytes = m;
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  // Zeros at the end are high-order zeros and have been dropped above; at least four bytes are
  // kept. A magnitude of 01 00 00 00 40 00 ends up with five.
  if (bytes.size() < 4) bytes.resize(4, 0);
  uint32_t cls = lit.negative ? kLargeNegativeIntegerClassIndex : kLargePositiveIntegerClassIndex;
  return Oop::ref(sp().addBytes(cls, std::move(bytes)));
}

Oop Layout::floatObject(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // The low half of the bit pattern goes into the first word: 1.0 is 0x3FF0000000000000 and is
  // stored as 0 and then 0x3FF00000.
  return Oop::ref(sp().addWords(kFloatClassIndex, {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)}));
}

// Turns a compiler literal into a heap value. code is the object whose literal is being filled,
// outer the code around it or the nil id for a method, and owner supplies the source position for
// errors and the selector. Strings, arrays and floats give new objects at each call; symbols and
// variables give shared ones.
Oop Layout::resolve(const Literal& lit, ObjId code, ObjId outer, int cls, Side classSide,
                    const CompiledCode& owner) {
  using K = Literal::Kind;
  switch (lit.kind) {
    case K::Nil: return Oop::ref(kNilId);
    case K::True: return Oop::ref(kTrueId);
    case K::False: return Oop::ref(kFalseId);
    case K::Integer: return integerLiteral(lit);
    case K::Float: return floatObject(lit.number);
    case K::Character:
      if (lit.value < 0 || lit.value > static_cast<int64_t>(kMaxCharacterCode))
        throw SourceError(owner.where, "character literal out of range");
      return Oop::character(static_cast<uint32_t>(lit.value));
    case K::String: return Oop::ref(newString(lit.text));
    case K::Symbol: return Oop::ref(intern(lit.text));
    case K::Array: {
      std::vector<Oop> elements;
      // Nested arrays are resolved by recursion, so the inner elements exist before the array that
      // holds them.
      for (const auto& e : lit.elements) elements.push_back(resolve(e, code, outer, cls, classSide, owner));
      return Oop::ref(newArray(elements));
    }
    case K::ByteArray: return Oop::ref(sp().addBytes(classIndexOf(require("ByteArray")), lit.bytes));
    case K::Variable: {
      // An empty owner means a global; otherwise the owner names the class that declares the
      // variable. The literal is the association, not its value, so code sees later assignments.
      if (lit.owner.empty()) {
        auto it = globals_.find(lit.text);
        if (it == globals_.end()) throw SourceError(owner.where, "undeclared global " + lit.text);
        return Oop::ref(it->second);
      }
      auto it = poolVars_.find({model_.find(lit.owner), lit.text});
      if (it == poolVars_.end())
        throw SourceError(owner.where, "class " + lit.owner + " declares no class variable " + lit.text);
      return Oop::ref(it->second);
    }
    case K::MethodClass:
      // The instance side uses the association that also serves as the class's global, the class
      // side the one made for its metaclass.
      return Oop::ref(classSide ? metaBindings_[cls] : globals_.at(info(cls).def.name));
    // An empty text stands for the selector of the code being built.
    case K::Selector: return Oop::ref(intern(lit.text.empty() ? owner.selector : lit.text));
    case K::Block:
      if (!lit.block) throw std::logic_error("block literal without code");
      // The object now being filled is passed as the outer code of the block, which ties the chain
      // from inner to outer code together.
      return Oop::ref(buildCode(*lit.block, code, cls, classSide));
    case K::OuterCode:
      if (outer == kNilId) throw std::logic_error("outer-code literal outside a block");
      return Oop::ref(outer);
  }
  return Oop::ref(kNilId);
}

// Creates the code object for a method or block and, through resolve, those of the blocks inside
// it. All limits are tested before the object is added.
ObjId Layout::buildCode(const CompiledCode& code, ObjId outer, int cls, Side classSide) {
  auto tooLarge = [&](const std::string& what) {
    throw SourceError(code.where, "method " + code.selector + " has too many " + what + " for a method header");
  };
  if (code.literals.size() > kMaxLiterals) tooLarge("literals");
  // Arguments count among the temporaries, so numTemps may not be below numArgs.
  if (code.numTemps > static_cast<int>(kMaxTemps) || code.numTemps < code.numArgs) tooLarge("temporaries");
  if (code.numArgs > static_cast<int>(kMaxArgs) || code.numArgs < 0) tooLarge("arguments");
  if (code.primitive < 0 || code.primitive > 0xFFFF) throw SourceError(code.where, "primitive number out of range");
  bool alternate = code.set == BytecodeSet::Alternate;
  if (code.primitive != 0) {
    // The code must start with the callPrimitive bytecode of its set, followed by the number with
    // its low byte first: 261 needs the bytes 5 and 1. A mismatch is an error in the compiler, not
    // in the source.
    uint8_t call = alternate ? kAlternateCallPrimitive : kPrimaryCallPrimitive;
    const auto& b = code.bytecodes;
    if (b.size() < 3 || b[0] != call || b[1] != (code.primitive & 0xFF) || b[2] != (code.primitive >> 8))
      throw std::logic_error("primitive method " + code.selector + " does not begin with its callPrimitive");
  }
  HeapObject o;
  o.classIndex = classIndexOf(require(code.isBlock ? "CompiledBlock" : "CompiledMethod"));
  o.kind = BodyKind::CompiledCode;
  // One slot more than there are literals, since slot 0 holds the header; literal i goes to slot i
  // + 1.
  o.slots.assign(code.literals.size() + 1, sp().nil());
  o.slots[0] = {methodHeader(alternate, code.numArgs, code.numTemps, code.largeFrame, code.primitive != 0,
                             static_cast<uint32_t>(code.literals.size())),
                false};
  o.bytes = code.bytecodes;
  // The object enters the space before its literals are resolved, because a nested block refers
  // back to it by id.
  ObjId id = sp().add(std::move(o));
  for (size_t i = 0; i < code.literals.size(); ++i)
    sp().setSlot(id, i + 1, resolve(code.literals[i], id, outer, cls, classSide, code));
  return id;
}

void Layout::installMethods() {
  for (const auto& code : prog_.methods) {
    int cls = model_.find(code->className);
    if (cls < 0) throw SourceError(code->where, "method " + code->selector + " for unknown class " + code->className);
    ObjId m = buildCode(*code, kNilId, cls, code->classSide);
    auto& list = methods_[{cls, code->classSide}];
    // A later definition of the same selector replaces the earlier one, so each method dictionary
    // gets one entry per selector.
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == code->selector; });
    if (it != list.end()) it->second = m;
    else list.push_back({code->selector, m});
  }
  if (!prog_.boot) throw LayoutError("no initial method");
  // The initial method is built as if it belonged to UndefinedObject, matching its nil receiver.
  // It is kept out of methods_ and so out of the method dictionaries.
  bootMethod_ = buildCode(*prog_.boot, kNilId, require("UndefinedObject"), false);
}

void Layout::fillClasses() {
  size_t n = model_.classes().size();
  int cMethodDict = require("MethodDictionary");
  auto methodDict = [&](int cls, Side side) {
    // A side without methods gets an empty list here and still receives a dictionary, with a
    // capacity of 1.
    const auto& entries = methods_[{cls, side}];
    // Room to grow, and a power of two as the VM's probe mask requires.
    uint32_t capacity = pow2AtLeast(std::max<size_t>(1, entries.size() + entries.size() / 3 + 1));
    ObjId dict = newInstance(cMethodDict, capacity);
    std::vector<Oop> values(capacity, sp().nil());
    for (const auto& [selector, method] : entries) {
      ObjId sym = intern(selector);
      // Masking works as a remainder because the capacity is a power of two: hash 13 with capacity
      // 8 gives 5. The capacity exceeds the number of entries, so the probe finds a nil slot.
      uint32_t i = sp().at(sym).hash & (capacity - 1);
      while (sp().slot(dict, kMethodDictFirstSelectorSlot + i) != sp().nil()) i = (i + 1) & (capacity - 1);
      sp().setSlot(dict, kMethodDictFirstSelectorSlot + i, Oop::ref(sym));
      // The method must have the same position in the values array as its selector has among the
      // selector slots, since lookup uses one index for both.
      values[i] = Oop::ref(method);
    }
    sp().setSlot(dict, 0, Oop::smallInteger(static_cast<int32_t>(entries.size())));
    sp().setSlot(dict, kMethodDictArraySlot, Oop::ref(newArray(values)));
    return dict;
  };
  auto names = [&](const std::vector<std::string>& vars) {
    std::vector<Oop> strings;
    for (const auto& v : vars) strings.push_back(Oop::ref(newString(v)));
    return Oop::ref(newArray(strings));
  };
  // Collected in a pass of its own, so that each class has its full list of direct subclasses when
  // it is filled.
  std::vector<std::vector<Oop>> subclasses(n);
  for (size_t c = 0; c < n; ++c)
    if (int s = info(static_cast<int>(c)).superclass; s >= 0) subclasses[s].push_back(Oop::ref(classObj_[c]));

  for (size_t c = 0; c < n; ++c) {
    int ci = static_cast<int>(c);
    const auto& ci_info = info(ci);
    ObjId cls = classObj_[c], meta = metaObj_[c];
    // Negative for a root class. Its superclass is then nil, but its metaclass inherits from
    // Class, so that root classes too answer the messages of Class.
    int sup = ci_info.superclass;
    // The class: an instance of its metaclass, whose variables begin with Class's.
    setMetaIvar(cls, ci, "superclass", sup >= 0 ? Oop::ref(classObj_[sup]) : sp().nil());
    setMetaIvar(cls, ci, "methodDict", Oop::ref(methodDict(ci, false)));
    // Uses the same specification and variable count as newInstance, so instances made at run time
    // have the layout of those made here.
    setMetaIvar(cls, ci, "format",
                Oop::smallInteger(static_cast<int32_t>(
                    classFormat(instSpec(ci), static_cast<uint32_t>(ci_info.allInstVarNames.size())))));
    setMetaIvar(cls, ci, "instanceVariables", names(ci_info.def.instVarNames));
    setMetaIvar(cls, ci, "subclasses", Oop::ref(newArray(subclasses[c])));
    setMetaIvar(cls, ci, "name", Oop::ref(intern(ci_info.def.name)));
    setMetaIvar(cls, ci, "classPool", Oop::ref(pools_[c]));
    setMetaIvar(cls, ci, "environment", Oop::ref(smalltalk_));
    if (!ci_info.def.package.empty()) setMetaIvar(cls, ci, "category", Oop::ref(newString(ci_info.def.package)));
    // The metaclass: an instance of Metaclass.
    setIvar(meta, cMetaclass_, "superclass", Oop::ref(sup >= 0 ? metaObj_[sup] : classObj_[cClass_]));
    setIvar(meta, cMetaclass_, "methodDict", Oop::ref(methodDict(ci, true)));
    // The count equals the number of slots given to the class object in createClasses; the two
    // must stay the same.
    setIvar(meta, cMetaclass_, "format",
            Oop::smallInteger(static_cast<int32_t>(
                classFormat(kFixedPointers, static_cast<uint32_t>(ci_info.allMetaInstVarNames.size())))));
    setIvar(meta, cMetaclass_, "instanceVariables", names(ci_info.ownClassSideInstVars));
    setIvar(meta, cMetaclass_, "thisClass", Oop::ref(cls));
  }
}

ObjId Layout::newContext(ObjId method, const CompiledCode& code, Oop receiver) {
  uint32_t numSlots = code.largeFrame ? kLargeContextSlots : kSmallContextSlots;
  // Temporaries live in the slots from kCtxFirstTemp on, so only the remainder of the context is
  // available to them.
  if (static_cast<uint32_t>(code.numTemps) > numSlots - kCtxFirstTemp)
    throw SourceError(code.where, "method " + code.selector + " has more temporaries than its context holds");
  // newInstance adds the named variables itself, so only the slots after them are requested.
  ObjId ctx = newInstance(require("Context"), numSlots - kCtxFirstTemp);
  // The pc is 1-based from the header slot; a primitive's callPrimitive is skipped.
  uint32_t pc = 4 * static_cast<uint32_t>(code.literals.size()) + 5 + (code.primitive ? 3 : 0);
  // With 3 literals the pc is 4 * 3 + 5 = 17, the first bytecode; with a primitive it is 20, past
  // the three bytes of callPrimitive.
  sp().setSlot(ctx, kCtxPc, Oop::smallInteger(static_cast<int32_t>(pc)));
  // Arguments and temporaries lie at the bottom of the stack, so the stack pointer starts at their
  // number.
  sp().setSlot(ctx, kCtxStackp, Oop::smallInteger(code.numTemps));
  sp().setSlot(ctx, kCtxMethod, Oop::ref(method));
  sp().setSlot(ctx, kCtxReceiver, receiver);
  return ctx;
}

ObjId Layout::newProcess(ObjId context, int priority, const char* name) {
  int cls = require("Process");
  ObjId p = newInstance(cls);
  sp().setSlot(p, kProcSuspendedContext, Oop::ref(context));
  sp().setSlot(p, kProcPriority, Oop::smallInteger(priority));
  // Set by name, since a kernel may do without this variable; the slots above are at required
  // positions.
  setIvar(p, cls, "name", Oop::ref(newString(name)));
  return p;
}

void Layout::createSpecialObjects() {
  // For classes a kernel may leave out, such as Mutex; their entry is then nil.
  auto classOrNil = [&](const char* name) {
    int c = model_.find(name);
    return c >= 0 ? Oop::ref(classObj_[c]) : sp().nil();
  };
  // Entries that are not assigned below remain nil.
  std::vector<Oop> so(kSpecialObjectsCount, sp().nil());
  so[kSpNil] = Oop::ref(kNilId);
  so[kSpFalse] = Oop::ref(kFalseId);
  so[kSpTrue] = Oop::ref(kTrueId);
  so[kSpSchedulerAssociation] = Oop::ref(schedulerAssoc_);
  so[kSpClassBitmap] = classOrNil("Bitmap");
  so[kSpClassSmallInteger] = classOrNil("SmallInteger");
  so[kSpClassByteString] = classOrNil("String");
  so[kSpClassArray] = classOrNil("Array");
  so[kSpSmalltalk] = Oop::ref(smalltalk_);
  so[kSpClassFloat] = classOrNil("Float");
  so[kSpClassMethodContext] = classOrNil("Context");
  so[kSpClassPoint] = classOrNil("Point");
  so[kSpClassLargePositiveInteger] = classOrNil("LargePositiveInteger");
  so[kSpClassMessage] = classOrNil("Message");
  so[kSpClassCompiledMethod] = classOrNil("CompiledMethod");
  so[kSpLowSpaceSemaphore] = Oop::ref(newSemaphore());
  so[kSpClassSemaphore] = classOrNil("Semaphore");
  so[kSpClassCharacter] = classOrNil("Character");
  so[kSpSelectorDoesNotUnderstand] = Oop::ref(intern("doesNotUnderstand:"));
  so[kSpSelectorCannotReturn] = Oop::ref(intern("cannotReturn:"));
  std::vector<Oop> specials;
  for (const auto& s : kSpecialSelectors) {
    // Selector and argument count alternate in one flat array: selector i is at 2 * i and its
    // count at 2 * i + 1, counted from 0.
    specials.push_back(Oop::ref(intern(s.selector)));
    specials.push_back(Oop::smallInteger(s.numArgs));
  }
  so[kSpSpecialSelectors] = Oop::ref(newArray(specials));
  so[kSpSelectorMustBeBoolean] = Oop::ref(intern("mustBeBoolean"));
  so[kSpClassByteArray] = classOrNil("ByteArray");
  so[kSpClassProcess] = classOrNil("Process");
  so[kSpTimerSemaphore] = Oop::ref(newSemaphore());
  so[kSpInterruptSemaphore] = Oop::ref(newSemaphore());
  so[kSpSelectorCannotInterpret] = Oop::ref(intern("cannotInterpret:"));
  so[kSpClassBlockClosure] = classOrNil("BlockClosure");
  so[kSpExternalObjects] = Oop::ref(newArray({}));
  so[kSpClassMutex] = classOrNil("Mutex");
  so[kSpFinalizationSemaphore] = Oop::ref(newSemaphore());
  so[kSpClassLargeNegativeInteger] = classOrNil("LargeNegativeInteger");
  so[kSpClassExternalAddress] = classOrNil("ExternalAddress");
  so[kSpClassExternalStructure] = classOrNil("ExternalStructure");
  so[kSpClassExternalData] = classOrNil("ExternalData");
  so[kSpClassExternalFunction] = classOrNil("ExternalFunction");
  so[kSpClassExternalLibrary] = classOrNil("ExternalLibrary");
  so[kSpSelectorAboutToReturn] = Oop::ref(intern("aboutToReturn:through:"));
  so[kSpSelectorRunWithIn] = Oop::ref(intern("run:with:in:"));
  std::vector<Oop> errors;
  for (const char* e : kErrorNames) errors.push_back(e ? Oop::ref(intern(e)) : sp().nil());
  so[kSpPrimErrTable] = Oop::ref(newArray(errors));
  so[kSpClassQuorl] = classOrNil("Quorl");
  so[kSpSelectorInvokeCallback] = Oop::ref(intern("invokeCallbackContext:"));
  so[kSpClassUnsafeQuorl] = classOrNil("UnsafeQuorl");
  so[kSpSelectorUnknownBytecode] = Oop::ref(intern("unusedBytecode"));
  out_.specialObjects = newArray(so);

  // The scheduler: one empty run queue per priority, the main process active,
  // and, when the kernel has an idle loop, an idle process ready at the lowest priority.
  int cList = require("LinkedList");
  std::vector<Oop> queues;
  // Element p is the queue for priority p + 1. The queues must be separate objects, hence a new
  // list for each.
  for (int p = 0; p < kNumPriorities; ++p) queues.push_back(Oop::ref(newInstance(cList)));
  sp().setSlot(scheduler_, kSchedRunQueues, Oop::ref(newArray(queues)));
  ObjId bootContext = newContext(bootMethod_, *prog_.boot, sp().nil());
  ObjId main = newProcess(bootContext, kUserPriority, "main");
  // The active process is referred to by the scheduler alone and stands in no run queue.
  sp().setSlot(scheduler_, kSchedActiveProcess, Oop::ref(main));
  int cSched = require("ProcessorScheduler");
  const auto& schedMethods = methods_[{cSched, false}];
  auto idle = std::find_if(schedMethods.begin(), schedMethods.end(),
                           [](const auto& e) { return e.first == "idleProcess"; });
  if (idle != schedMethods.end()) {
    const CompiledCode* code = nullptr;
    // The search runs on to the last match, because installMethods also lets the last definition
    // win; the code found here then belongs to the installed method.
    for (const auto& m : prog_.methods)
      if (m->className == "ProcessorScheduler" && !m->classSide && m->selector == "idleProcess") code = m.get();
    // The context is built directly, with no sender to supply arguments.
    if (code->numArgs != 0) fail(cSched, "ProcessorScheduler>>idleProcess must take no arguments");
    ObjId process = newProcess(newContext(idle->second, *code, Oop::ref(scheduler_)), kIdlePriority, "idle");
    // The bits of a reference are the id of the object it refers to.
    ObjId queue = queues[kIdlePriority - 1].bits;
    // As the only process in the queue it is both first and last link, and its own list variable
    // has to name the same queue.
    sp().setSlot(queue, kListFirstLink, Oop::ref(process));
    sp().setSlot(queue, kListLastLink, Oop::ref(process));
    sp().setSlot(process, kProcMyList, Oop::ref(queue));
  }
}

// Symbol's class variable SymbolTable (when the kernel declares it) holds every
// symbol, each at (content hash \\ size) + 1 or the next free index, so that
// interning at run time finds the builder's symbols; SymbolTally counts them.
void Layout::createSymbolTable() {
  std::string owner = model_.classVariableOwner(cSymbol_, "SymbolTable");
  if (owner.empty()) return;
  // Interning may not add symbols from here on: they would miss the table.
  std::vector<std::pair<std::string, ObjId>> all(symbols_.begin(), symbols_.end());
  // More than twice as many slots as symbols keep probes short and leave free ones to end them: 3
  // symbols ask for 7 and get 8.
  uint32_t capacity = pow2AtLeast(all.size() * 2 + 1);
  std::vector<Oop> slots(capacity, sp().nil());
  for (const auto& [text, sym] : all) {
    // The place comes from the text and not from the identity hash, since a lookup at run time
    // starts from a string. "ab" hashes to 5027, which is index 3 of 8.
    uint32_t i = stringHash(text) % capacity;
    while (slots[i] != sp().nil()) i = (i + 1) % capacity;
    slots[i] = Oop::ref(sym);
  }
  int ownerClass = model_.find(owner);
  // The association was made in createGlobals and methods may already refer to it, so only its
  // value is replaced.
  sp().setSlot(poolVars_.at({ownerClass, "SymbolTable"}), kAssociationValueSlot, Oop::ref(newArray(slots)));
  if (auto it = poolVars_.find({ownerClass, "SymbolTally"}); it != poolVars_.end())
    sp().setSlot(it->second, kAssociationValueSlot, Oop::smallInteger(static_cast<int32_t>(all.size())));
}

LaidOutImage Layout::run() {
  if (!prog_.classes) throw std::logic_error("no classes");
  // Shapes must be known before they are checked, and indices before any object is created.
  // Literals need the globals, method dictionaries need the methods, and the symbol table needs
  // all symbols.
  computeShapes();
  checkRequirements();
  assignClassIndices();
  createPermanentObjects();
  createClasses();
  createGlobals();
  installMethods();
  fillClasses();
  createSpecialObjects();
  createSymbolTable();
  // Read after the last symbol has been made, so that it reflects all the hashes given out.
  out_.lastHash = hashState_;
  return std::move(out_);
}

}  // namespace

LaidOutImage layOutImage(const ImageProgram& program) { return Layout(program).run(); }

}  // namespace imgbuild
