// Reading chunk files: every definition form, method chunks with their
// categories, sides and file positions, escapes, and malformed chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "imgbuild/compiler.h"

namespace imgbuild {
namespace {

const char* kFile =
    "\"The kernel's points\"!\n"
    "Object subclass: #Point\n"
    "\tinstanceVariableNames: 'x y'\n"
    "\tclassVariableNames: 'Origin Unit'\n"
    "\tpackage: 'Kernel'!\n"
    "Object variableSubclass: #Array instanceVariableNames: '' classVariableNames: '' package: 'K'!\n"
    "Object variableByteSubclass: #Bytes instanceVariableNames: '' classVariableNames: '' package: 'K'!\n"
    "Object variableWordSubclass: #Words instanceVariableNames: '' classVariableNames: '' package: 'K'!\n"
    "Object weakSubclass: #Weak instanceVariableNames: 'a' classVariableNames: '' package: 'K'!\n"
    "Object ephemeronSubclass: #Eph instanceVariableNames: 'k v' classVariableNames: '' package: 'K'!\n"
    "Object compiledMethodSubclass: #Code instanceVariableNames: '' classVariableNames: '' package: 'K'!\n"
    "nil subclass: #Proto instanceVariableNames: '' classVariableNames: '' poolDictionaries: '' "
    "category: 'Old'!\n"
    "Object subclass: #Cat instanceVariableNames: '' classVariableNames: '' category: 'C'!\n"
    "Point class instanceVariableNames: 'cache'!\n"
    "\n"
    "!Point methodsFor: 'accessing'!\n"
    "x\n"
    "\t^x!\n"
    "y: aNumber\n"
    "\t\"Sets y!!\"\n"
    "\ty := aNumber! !\n"
    "\n"
    "!Point class methodsFor: 'instance creation' stamp: 'zz 1/1/2020'!\n"
    "  x: ax y: ay\n"
    "\t^self new setX: ax y: ay\n"
    "! !\n";

TEST(ChunkReader, DefinitionsInFileOrder) {
  Declarations d = readChunkText(kFile, "k.st");
  // ASSERT rather than EXPECT, because the indexing below reads up to classes[8] and must not run
  // on a shorter vector.
  ASSERT_EQ(9u, d.classes.size());
  const ClassDefinition& p = d.classes[0];
  EXPECT_EQ("Point", p.name);
  EXPECT_EQ("Object", p.superclass);
  EXPECT_EQ(ClassShape::Fixed, p.shape);
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), p.instVarNames);
  EXPECT_EQ((std::vector<std::string>{"Origin", "Unit"}), p.classVarNames);
  EXPECT_EQ("Kernel", p.package);
  EXPECT_EQ(2, p.where.line);
  EXPECT_EQ(1, p.where.column);
  EXPECT_EQ("k.st", p.where.file);
  ClassShape shapes[] = {ClassShape::Fixed, ClassShape::Variable, ClassShape::VariableByte,
                         ClassShape::VariableWord, ClassShape::Weak, ClassShape::Ephemeron,
                         ClassShape::CompiledMethod, ClassShape::Fixed, ClassShape::Fixed};
  // Pairs by index in file order. The last two entries are Fixed because Proto and Cat use the
  // plain subclass: form with category: in place of package:.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(shapes[i], d.classes[i].shape) << i;
  EXPECT_EQ((std::vector<std::string>{"k", "v"}), d.classes[5].instVarNames);
  // A root class keeps the text "nil" as its superclass name instead of an empty string.
  EXPECT_EQ("nil", d.classes[7].superclass);
  EXPECT_EQ("Old", d.classes[7].package);
  EXPECT_EQ("C", d.classes[8].package);
  // The class-side declaration is kept in its own list and does not count as a tenth class.
  ASSERT_EQ(1u, d.classSideInstVars.size());
  EXPECT_EQ("Point", d.classSideInstVars[0].className);
  EXPECT_EQ((std::vector<std::string>{"cache"}), d.classSideInstVars[0].instVarNames);
  EXPECT_EQ(14, d.classSideInstVars[0].where.line);
}

TEST(ChunkReader, MethodChunks) {
  Declarations d = readChunkText(kFile, "k.st");
  // A category stays open until a blank chunk, the "! !" after a method, closes it. So the first
  // methodsFor: header gives two methods and the second gives one.
  ASSERT_EQ(3u, d.methods.size());
  const MethodChunk& x = d.methods[0];
  EXPECT_EQ("Point", x.className);
  EXPECT_FALSE(x.classSide);
  EXPECT_EQ("accessing", x.category);
  EXPECT_EQ("x\n\t^x", x.source);
  EXPECT_EQ(17, x.where.line);
  EXPECT_EQ(1, x.where.column);
  const MethodChunk& y = d.methods[1];
  EXPECT_EQ("y: aNumber\n\t\"Sets y!\"\n\ty := aNumber", y.source);
  // The doubled bang becomes one in the source, and escapedBangs records the offset of the one
  // that is left: ten characters of pattern, newline, tab, quote and "Sets y" put it at 19. The
  // compiler needs these offsets to turn source columns back into file columns.
  EXPECT_EQ((std::vector<size_t>{19}), y.escapedBangs);
  const MethodChunk& c = d.methods[2];
  EXPECT_TRUE(c.classSide);
  EXPECT_EQ("instance creation", c.category);
  EXPECT_EQ(24, c.where.line);
  EXPECT_EQ(3, c.where.column);  // leading blanks are not part of the source
  EXPECT_EQ("x: ax y: ay\n\t^self new setX: ax y: ay", c.source);
}

// Trailing white space is trimmed, except the character of a closing `$`
// literal: an odd run of `$` keeps one blank after it.
TEST(ChunkReader, TrailingCharacterLiteralKeepsItsBlank) {
  // With `$$` the second dollar is the literal's character, so both blanks after it go. In `$$$ `
  // the first two form one literal and the third quotes the blank, which must stay or the literal
  // would lose its character.
  const struct {
    const char* body;
    const char* source;
  } cases[] = {
      {"space ^ $ \n", "space ^ $ "},
      {"tab ^ $\t\t", "tab ^ $\t"},
      {"dollar ^ $$  ", "dollar ^ $$"},
      {"both ^ $$$ \n", "both ^ $$$ "},
      {"plain ^ 1 \n\t", "plain ^ 1"},
  };
  for (const auto& c : cases) {
    // The terminator follows the body directly, so the blanks under test are the last characters
    // of the chunk.
    Declarations d = readChunkText(std::string("!Foo methodsFor: 'a'!\n") + c.body + "! !", "f.st");
    ASSERT_EQ(1u, d.methods.size()) << c.body;
    EXPECT_EQ(c.source, d.methods[0].source) << c.body;
  }
}

// Old file-outs end lines with CR alone; CR LF counts as one line end.
TEST(ChunkReader, LineEndings) {
  for (const char* eol : {"\r", "\r\n"}) {
    std::string text = std::string("!Foo methodsFor: 'a'!") + eol + "one" + eol + "! !" + eol +
                       eol + "!Foo methodsFor: 'b'!" + eol + "two ^1! !";
    Declarations d = readChunkText(text, "f.st");
    ASSERT_EQ(2u, d.methods.size());
    EXPECT_EQ(2, d.methods[0].where.line);
    EXPECT_EQ(6, d.methods[1].where.line);
    EXPECT_EQ(1, d.methods[1].where.column);
  }
}

TEST(ChunkReader, ReadsFiles) {
  std::string path = ::testing::TempDir() + "chunk_reader_test.st";
  {
    std::ofstream out(path, std::ios::binary);
    // Binary mode keeps the bytes as they stand in kFile, and the enclosing block closes the
    // stream, so everything is flushed before the file is read back.
    out << kFile;
  }
  EXPECT_EQ(3u, readChunkFile(path).methods.size());
  // Besides cleaning up, this makes the same path serve as the missing file for the next check.
  std::remove(path.c_str());
  try {
    readChunkFile(path);
    FAIL() << "no error for a missing file";
  } catch (const SourceError& e) {
    // With no text to point at, the error still carries the path as its location.
    EXPECT_EQ(path, e.location.file);
    EXPECT_NE(std::string::npos, std::string(e.what()).find("cannot open file"));
  }
}

// Errors about a names list point at the opening quote of the whole string, not at the bad name:
// in both 'a a' and 'a 1b' that is column 46, after the 45 characters up to and including the
// blank behind instanceVariableNames:. Pool dictionaries are refused only when the string names
// one; the Proto definition in kFile passes an empty one and is accepted.
TEST(ChunkReader, MalformedChunks) {
  struct Case {
    const char* text;
    // Only the start of the message, so the reader may add detail after it.
    const char* expected;
  } cases[] = {
      {"Object subclass: #Foo instanceVariableNames: '' classVariableNames: ''!",
       "f.st:1:8: unrecognised definition"},
      {"Object subclass: 'Foo' instanceVariableNames: '' classVariableNames: '' package: 'K'!",
       "f.st:1:18: class name must be a symbol such as #Point"},
      {"Object subclass: #foo instanceVariableNames: '' classVariableNames: '' package: 'K'!",
       "f.st:1:18: class name must be a capitalised identifier"},
      {"Object subclass: #Foo instanceVariableNames: 'a a' classVariableNames: '' package: 'K'!",
       "f.st:1:46: instance variable 'a' is declared twice"},
      {"Object subclass: #Foo instanceVariableNames: 'a 1b' classVariableNames: '' package: 'K'!",
       "f.st:1:46: bad instance variable name '1b'"},
      {"Object subclass: #Foo instanceVariableNames: 'self' classVariableNames: '' package: 'K'!",
       "f.st:1:46: 'self' cannot be a variable name"},
      {"Object subclass: #Foo instanceVariableNames: '' classVariableNames: '' poolDictionaries: 'P' "
       "category: 'K'!",
       "f.st:1:90: pool dictionaries are not supported"},
      {"Object subclass: #Foo instanceVariableNames: 3 classVariableNames: '' package: 'K'!",
       "f.st:1:46: instance variable names must be a string"},
      {"\n\nFoo bar!", "f.st:3:5: unrecognised definition"},
      {"Foo class bar: ''!", "f.st:1:11: 'instanceVariableNames:' expected after 'class'"},
      {"3 + 4!", "f.st:1:1: class name expected"},
      {"Foo. Bar!", "f.st:1:1: class definition or 'methodsFor:' expected"},
      {"!Foo methodsFor: 'x'!\nfoo ^1", "f.st:2:1: chunk not terminated by '!'"},
      {"Object subclass: #Foo instanceVariableNames: 'a!\n", "f.st:1:46: unterminated string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      readChunkText(c.text, "f.st");
      // Does not return from the test as FAIL would, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const SourceError& e) {
      EXPECT_EQ(0u, std::string(e.what()).find(c.expected)) << e.what();
    }
  }
}

// The chunk's place in the file carries into the compiler's error positions.
TEST(ChunkReader, CompileErrorsPointIntoTheFile) {
  Declarations d = readChunkText(
      "Object subclass: #Foo instanceVariableNames: '' classVariableNames: '' package: 'K'!\n"
      "!Foo methodsFor: 'x'!\n"
      "shout\n"
      "\t^'Hi!!' , zork! !\n",
      "f.st");
  ASSERT_EQ(1u, d.methods.size());
  // Nothing is declared in this scope, so `zork` cannot resolve; the definition of Foo in the text
  // is not entered into it either.
  CompileScope scope;
  try {
    compileMethod(d.methods[0], scope, BytecodeSet::Primary);
    FAIL() << "no error";
  } catch (const SourceError& e) {
    EXPECT_STREQ("f.st:4:12: undeclared variable 'zork'", e.what());
  }
}

}  // namespace
}  // namespace imgbuild
