// Source files to image: reading, class resolution, compilation, the entry point.
#include "imgbuild/kernel_loader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "imgbuild/class_model.h"
#include "imgbuild/compiler.h"

namespace imgbuild {

// Turns a build request into a laid-out image in one pass that stops at the first error. The entry
// string is parsed before any file is read, then the declarations of all files are merged, and
// only then is the class model built, so a method may come from an earlier file than its class.
// Methods are compiled in scopes drawn from that model, and compiling them also collects the names
// of new globals. The boot method is generated and compiled last, and the layout receives the
// finished program.
const char* const kImageGlobals[2] = {"Smalltalk", "Processor"};

namespace {

// The entry point as class name and unary selector.
std::pair<std::string, std::string> parseEntry(const std::string& entry) {
  // Extraction splits on white space, so 'Tests main' gives "Tests" and "main", while a third word
  // lands in extra and is refused. The identifier test matters because both words are later pasted
  // into the boot method's source; it also refuses a keyword selector, whose colon is neither
  // alphanumeric nor an underscore.
  std::istringstream in(entry);
  std::string cls, selector, extra;
  in >> cls >> selector >> extra;
  auto identifier = [](const std::string& s) {
    return !s.empty() && (std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_') &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
  };
  if (!identifier(cls) || !identifier(selector) || !extra.empty())
    throw std::runtime_error("the entry point must be a class name and a unary selector, as in 'Tests main': '" +
                             entry + "'");
  return {cls, selector};
}

std::vector<std::string> sourceFiles(const BuildRequest& request) {
  std::vector<std::string> files;
  if (!request.kernelDir.empty()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(request.kernelDir, ec))
      throw std::runtime_error(request.kernelDir + ": not a kernel directory");
    std::vector<std::string> kernel;
    // Only the directory's own entries are looked at, not subdirectories. If opening fails, ec is
    // set and the loop body does not run, hence the test after it.
    for (const auto& e : fs::directory_iterator(request.kernelDir, ec))
      if (e.path().extension() == ".st") kernel.push_back(e.path().string());
    if (ec) throw std::runtime_error(request.kernelDir + ": " + ec.message());
    // Directory iteration has no specified order; sorting makes the same kernel load in the same
    // order everywhere.
    std::sort(kernel.begin(), kernel.end());
    files = kernel;
  }
  files.insert(files.end(), request.files.begin(), request.files.end());
  if (files.empty()) throw std::runtime_error("no source files");
  return files;
}

// True when a class-side (or instance-side) method for `selector` exists in the
// class or a superclass; class-side lookup continues into Class and up.
bool understands(const ClassModel& model, const std::vector<std::shared_ptr<CompiledCode>>& methods, int cls,
                 bool classSide, const std::string& selector) {
  // Keyed by class name and side, so an instance method does not pass for a class method of the
  // same selector.
  std::set<std::pair<std::string, bool>> implementors;
  for (const auto& m : methods)
    if (m->selector == selector) implementors.insert({m->className, m->classSide});
  for (int c = cls; c >= 0; c = model.classes()[c].superclass)
    if (implementors.count({model.classes()[c].def.name, classSide})) return true;
  // A metaclass chain ends in Class, so instance methods of Class and its superclasses answer
  // class-side sends too. The recursion passes false and therefore goes one level deep at most.
  if (classSide) {
    int meta = model.find("Class");
    if (meta >= 0) return understands(model, methods, meta, false, selector);
  }
  return false;
}

}  // namespace

LaidOutImage buildImage(const BuildRequest& request) {
  auto [entryClass, entrySelector] = parseEntry(request.entry);
  Declarations all;
  for (const auto& file : sourceFiles(request)) {
    Declarations d = readChunkFile(file);
    all.classes.insert(all.classes.end(), d.classes.begin(), d.classes.end());
    all.classSideInstVars.insert(all.classSideInstVars.end(), d.classSideInstVars.begin(), d.classSideInstVars.end());
    all.methods.insert(all.methods.end(), d.methods.begin(), d.methods.end());
  }
  ClassModel model(all.classes, all.classSideInstVars);

  // A capitalised name that is no class, instance, class or image variable is
  // a global of Smalltalk, as Transcript is: the method binds its association,
  // which the layout enters into Smalltalk with nil as its value.
  std::set<std::string> globals;
  // A test with a side effect: accepting an undeclared capitalised name also records it in
  // globals. Classes and the two image globals return earlier, so they are not entered a second
  // time.
  auto isGlobal = [&](const std::string& name) {
    if (model.find(name) >= 0 ||
        std::find(std::begin(kImageGlobals), std::end(kImageGlobals), name) != std::end(kImageGlobals))
      return true;
    if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))) return false;
    globals.insert(name);
    return true;
  };
  // The owner lambda copies cls because the parameter is gone once the scope is returned; model
  // and globals are held by reference and outlive the scopes.
  auto scopeFor = [&](int cls, bool classSide) {
    CompileScope scope;
    const auto& info = model.classes()[cls];
    scope.instVarNames = classSide ? info.allMetaInstVarNames : info.allInstVarNames;
    scope.classVariableOwner = [&model, cls](const std::string& name) { return model.classVariableOwner(cls, name); };
    scope.isGlobal = isGlobal;
    return scope;
  };

  ImageProgram program;
  program.classes = &model;
  for (const auto& chunk : all.methods) {
    int cls = model.find(chunk.className);
    if (cls < 0) throw SourceError(chunk.where, "methods for unknown class " + chunk.className);
    program.methods.push_back(compileMethod(chunk, scopeFor(cls, chunk.classSide), request.set));
  }

  int entry = model.find(entryClass);
  if (entry < 0) throw std::runtime_error("the entry point's class " + entryClass + " is not defined");
  if (!understands(model, program.methods, entry, true, entrySelector))
    throw std::runtime_error(entryClass + " class does not understand #" + entrySelector);
  int sysDict = model.find("SystemDictionary");
  if (sysDict < 0) throw LayoutError("the kernel defines no class SystemDictionary (no kernel? see --kernel DIR)");
  if (!understands(model, program.methods, sysDict, false, "quitPrimitive:"))
    throw LayoutError("the kernel's SystemDictionary does not implement quitPrimitive:");

  // The initial method: class initializers in class order, the entry point,
  // then quit with its answer; it never returns.
  std::ostringstream boot;
  boot << "startUpImage\n"
       << "\t| answer |\n";
  // Just classes that define initialize on their own class side get a send, so a subclass does not
  // rerun an inherited initializer. The break keeps it to one send even if the method was read
  // twice.
  for (const auto& info : model.classes())
    for (const auto& m : program.methods)
      if (m->classSide && m->selector == "initialize" && m->className == info.def.name) {
        boot << "\t" << info.def.name << " initialize.\n";
        break;
      }
  // The answer becomes an exit status: 300 gives 44 and -1 gives 255, as Smalltalk's modulo takes
  // the divisor's sign; anything but a SmallInteger gives 0.
  boot << "\tanswer := " << entryClass << " " << entrySelector << ".\n"
       << "\tanswer := answer class == SmallInteger ifTrue: [answer \\\\ 256] ifFalse: [0].\n"
       << "\t[true] whileTrue: [Smalltalk quitPrimitive: answer]\n";
  MethodChunk chunk;
  chunk.className = "UndefinedObject";
  chunk.category = "starting up";
  chunk.source = boot.str();
  chunk.where = {"<entry point>", 1, 1};
  int undefinedObject = model.find("UndefinedObject");
  if (undefinedObject < 0) throw LayoutError("the kernel defines no class UndefinedObject");
  program.boot = compileMethod(chunk, scopeFor(undefinedObject, false), request.set);
  // Taken after the boot method is compiled, since that compilation can add names as well. The set
  // hands them over sorted and without duplicates.
  program.globals.assign(globals.begin(), globals.end());
  return layOutImage(program);
}

}  // namespace imgbuild
