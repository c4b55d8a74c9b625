// Class declarations resolved into a hierarchy with full variable lists.
#include "imgbuild/class_model.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace imgbuild {

namespace {

// Turns the flat list of class declarations into a hierarchy in which a class is known by its
// index. The constructor checks names first, then places each class after its superclass, and then
// fills the variable lists in forward passes that copy from the superclass's finished entry. The
// metaclass lists come last because they start from the full list of Class. After that the model
// does not change, and the queries walk superclass indexes up to -1.
void checkNoDuplicates(const std::vector<std::string>& names, const SourceLocation& where,
                       const std::string& what) {
  std::set<std::string> seen;
  for (const auto& n : names)
    if (!seen.insert(n).second) throw SourceError(where, what + " '" + n + "' is declared twice");
}

}  // namespace

ClassModel::ClassModel(std::vector<ClassDefinition> definitions,
                       std::vector<ClassSideInstVars> classSide) {
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < definitions.size(); ++i) {
    const auto& d = definitions[i];
    if (!byName.emplace(d.name, i).second)
      throw SourceError(d.where, "class " + d.name + " is defined twice");
  }
  // This must run before the placing step, whose byName.at relies on a known superclass name.
  for (const auto& d : definitions)
    if (d.superclass != "nil" && !byName.count(d.superclass))
      throw SourceError(d.where, "unknown superclass " + d.superclass + " of " + d.name);

  // Superclasses first; otherwise declaration order. A cycle never reaches a root.
  std::vector<int> state(definitions.size(), 0);  // 0 new, 1 visiting, 2 placed
  // byName holds positions in the declarations, index_ positions in classes_. With B under A
  // declared before A, placing B first places A, so A gets 0 and B gets 1. Meeting a class still
  // in state 1 means the chain led back to it.
  std::function<void(size_t)> place = [&](size_t i) {
    if (state[i] == 2) return;
    const auto& d = definitions[i];
    if (state[i] == 1) throw SourceError(d.where, "class " + d.name + " inherits from itself");
    state[i] = 1;
    if (d.superclass != "nil") place(byName.at(d.superclass));
    state[i] = 2;
    ClassInfo info;
    info.def = d;
    info.superclass = d.superclass == "nil" ? -1 : index_.at(d.superclass);
    index_[d.name] = static_cast<int>(classes_.size());
    classes_.push_back(std::move(info));
  };
  for (size_t i = 0; i < definitions.size(); ++i) place(i);

  for (const auto& cs : classSide) {
    auto it = index_.find(cs.className);
    if (it == index_.end())
      throw SourceError(cs.where, "class-side variables for unknown class " + cs.className);
    auto& info = classes_[it->second];
    info.ownClassSideInstVars = cs.instVarNames;
    info.classSideWhere = cs.where;
  }

  for (auto& info : classes_) {
    if (info.superclass >= 0) info.allInstVarNames = classes_[info.superclass].allInstVarNames;
    for (const auto& n : info.def.instVarNames) info.allInstVarNames.push_back(n);
    // The full list is checked, so redeclaring an inherited instance variable fails. Class
    // variables are checked within the class only; a subclass may reuse a name, and
    // classVariableOwner then finds the nearest one.
    checkNoDuplicates(info.allInstVarNames, info.def.where, "instance variable");
    checkNoDuplicates(info.def.classVarNames, info.def.where, "class variable");
  }
  // Metaclass variables need Class's full list, known only now.
  int cls = find("Class");
  std::vector<std::string> classVars = cls >= 0 ? classes_[cls].allInstVarNames : std::vector<std::string>{};
  for (auto& info : classes_) {
    info.allMetaInstVarNames = info.superclass >= 0 ? classes_[info.superclass].allMetaInstVarNames : classVars;
    for (const auto& n : info.ownClassSideInstVars) info.allMetaInstVarNames.push_back(n);
    checkNoDuplicates(info.allMetaInstVarNames,
                      info.ownClassSideInstVars.empty() ? info.def.where : info.classSideWhere,
                      "class-side instance variable");
  }
}

int ClassModel::find(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? -1 : it->second;
}

const ClassInfo& ClassModel::get(const std::string& name) const {
  int i = find(name);
  if (i < 0) throw std::out_of_range("no class " + name);
  return classes_[i];
}

bool ClassModel::inheritsFrom(int cls, const std::string& ancestor) const {
  // A negative index, as find returns for an unknown name, skips the loop and gives false.
  for (int c = cls; c >= 0; c = classes_[c].superclass)
    if (classes_[c].def.name == ancestor) return true;
  return false;
}

std::string ClassModel::classVariableOwner(int cls, const std::string& name) const {
  for (int c = cls; c >= 0; c = classes_[c].superclass) {
    const auto& vars = classes_[c].def.classVarNames;
    if (std::find(vars.begin(), vars.end(), name) != vars.end()) return classes_[c].def.name;
  }
  return "";
}

}  // namespace imgbuild
