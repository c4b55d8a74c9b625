// The classes of an image as declared in source: inheritance resolved, full
// instance-variable lists, and the name queries the compiler asks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "imgbuild/method_model.h"

namespace imgbuild {

struct ClassInfo {
  ClassDefinition def;
  int superclass = -1;                              // index in ClassModel::classes, -1 for a root
  std::vector<std::string> allInstVarNames;         // inherited first, in slot order
  std::vector<std::string> ownClassSideInstVars;    // "Foo class instanceVariableNames: ..."
  std::vector<std::string> allMetaInstVarNames;     // the metaclass's: Class's, then class-side ones
  SourceLocation classSideWhere;
};

class ClassModel {
 public:
  // Orders the classes so that superclasses come first (declaration order
  // otherwise) and checks them; throws SourceError on a duplicate class, an
  // unknown superclass, an inheritance cycle, an instance variable declared
  // twice along a chain, or class-side variables of an unknown class.
  ClassModel(std::vector<ClassDefinition> definitions, std::vector<ClassSideInstVars> classSide);

  const std::vector<ClassInfo>& classes() const { return classes_; }
  int find(const std::string& name) const;  // -1 when unknown
  const ClassInfo& get(const std::string& name) const;  // throws std::out_of_range
  bool inheritsFrom(int cls, const std::string& ancestor) const;  // cls itself included
  // The class that declares class variable `name` as seen from `cls` (itself or
  // a superclass), or "" when none does.
  std::string classVariableOwner(int cls, const std::string& name) const;

 private:
  std::vector<ClassInfo> classes_;
  std::map<std::string, int> index_;
};

}  // namespace imgbuild
