// The security back end: switches, the three directories read once from the
// user's settings, and the path test on normalised, link-resolved paths.
#include "plugins/SecurityPlugin/security_back_end.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/paths.h"
#include "platform/startup/command_line.h"

extern "C" {

// Answers whether a path, the image or a socket may be used, from three switches and three
// directories kept as shared state. ioInitSecurity fills the directories from defaults, the
// documents folder and the settings file; secSetDirectories may replace them afterwards. While
// file access is on, the create, delete, rename, list and open queries answer 1 without looking at
// the path. Once it is off, they go through liesIn, which compares the link-resolved forms of path
// and directory. The disable calls clear a switch, and no function here sets one again.
vlInt allowFileAccess = 1;
vlInt allowSocketAccess = 1;
vlInt allowImageWrite = 1;
// The three buffers start zeroed, and liesIn refuses an empty directory, so no path lies in them
// until they are filled.
char secureUserDirectoryUTF8[SecDirectoryBytes];
char untrustedUserDirectoryUTF8[SecDirectoryBytes];
char resourceDirectoryUTF8[SecDirectoryBytes];

}  // extern "C"

namespace {

void store(char* destination, const std::string& text) {
  // A directory that does not fit holds nothing rather than a cut path,
  // which would name another directory.
  if (text.size() >= SecDirectoryBytes) {
    destination[0] = '\0';
    return;
  }
  // The test above leaves room for the terminator that the + 1 copies.
  memcpy(destination, text.c_str(), text.size() + 1);
}

// The absolute form of path, split into segments without empty and "."
// ones. A ".." segment either drops the segment before it (resolveDotDot,
// for the settings) or refuses the path.
bool segmentsOf(const std::string& path, bool resolveDotDot, std::vector<std::string>& segments) {
  // C calls such as realpath stop at a zero byte, so they would look at a shorter path than the
  // one being judged.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::string absolute = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    absolute = std::string(cwd) + "/" + path;
  }
  segments.clear();
  size_t start = 0;
  // The bound includes size() so that the last segment also ends the loop: its end is size(),
  // which puts start one past it. "/a//b" yields "", "a", "", "b", of which a and b are kept.
  while (start <= absolute.size()) {
    size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    std::string segment = absolute.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Dropping a segment by text can disagree with the file system when that segment is a link:
      // if /a/l leads to /x/y, then /a/l/../f is /x/f and not /a/f.
      if (!resolveDotDot) return false;
      // At the root there is nothing to drop, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  return true;
}

// Joins the first count segments; with a and b, a count of 1 gives "/a" and 0 gives "/".
std::string joined(const std::vector<std::string>& segments, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; i++) path += "/" + segments[i];
  return path.empty() ? "/" : path;
}

// The path with every symbolic link of its existing part resolved. The part
// that does not exist yet is kept as written; it must really be missing (a
// dangling link there could lead anywhere).
bool canonicalOf(const std::string& path, std::string& out) {
  std::vector<std::string> segments;
  if (!segmentsOf(path, false, segments)) return false;
  // Tries the longest prefix first, down to the root at 0. For /d/new/f where only /d exists,
  // counts 3 and 2 fail, 1 resolves /d, and "/new/f" is appended below.
  for (size_t existing = segments.size() + 1; existing-- > 0;) {
    char resolved[PATH_MAX];
    if (realpath(joined(segments, existing).c_str(), resolved) == nullptr) continue;
    out = resolved;
    if (existing < segments.size()) {
      struct stat info;
      std::string next = (out == "/" ? "" : out) + "/" + segments[existing];
      // lstat looks at the link itself, so a dangling link that realpath could not follow is found
      // here and refused. An error other than ENOENT, such as a denied search, leaves the question
      // open and is refused too.
      if (lstat(next.c_str(), &info) == 0 || errno != ENOENT) return false;
    }
    for (size_t i = existing; i < segments.size(); i++) out += (out == "/" ? "" : "/") + segments[i];
    return true;
  }
  return false;
}

// Both sides are resolved at each call, so a directory that is itself reached through a link still
// matches. A path or directory that cannot be resolved answers false.
bool liesIn(const char* path, vlInt size, const char* directory) {
  if (path == nullptr || size <= 0 || directory == nullptr || directory[0] == '\0') return false;
  if (static_cast<size_t>(size) >= SecDirectoryBytes) return false;
  std::string canonicalPath, canonicalDirectory;
  if (!canonicalOf(std::string(path, static_cast<size_t>(size)), canonicalPath)) return false;
  if (!canonicalOf(directory, canonicalDirectory)) return false;
  // The root needs its own case: its one character is already the slash that the test below
  // expects after the prefix.
  if (canonicalDirectory == "/") return true;
  size_t n = canonicalDirectory.size();
  // The prefix has to end at a segment border: with /home/u as the directory, /home/u/f and
  // /home/u itself match, but /home/u2/f does not.
  return canonicalPath.compare(0, n, canonicalDirectory) == 0 &&
         (canonicalPath.size() == n || canonicalPath[n] == '/');
}

std::string userName() {
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return "";
  // pw_name points into the local buffer; the returned string is a copy.
  return found->pw_name;
}

// An unset variable becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string environment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// The documents folder: XDG_DOCUMENTS_DIR of the user's directory settings,
// else $HOME/Documents; empty without a home.
std::string documentsFolder() {
  std::string home = environment("HOME");
  if (home.empty()) return "";
  std::string folder = home + "/Documents";
  if (FILE* dirs = fopen((home + "/.config/user-dirs.dirs").c_str(), "re")) {
    char line[SecDirectoryBytes];
    while (fgets(line, sizeof line, dirs) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      const std::string key = "XDG_DOCUMENTS_DIR=";
      if (text.compare(0, key.size(), key) != 0) continue;
      std::string value = text.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // With a home of /home/u, "$HOME/Docs" becomes /home/u/Docs. A value that is still not
      // absolute is ignored, and of several usable lines the last one counts.
      if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
      if (!value.empty() && value[0] == '/') folder = value;
    }
    fclose(dirs);
  }
  return folder;
}

// %NAME% references replaced by the environment's values (USERNAME, which
// this system does not set, is the user's name); unknown ones stay as written.
std::string expandReferences(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
    // A '%' without a partner, or directly followed by another, is copied alone and the scan goes
    // on at the next character, so in "%%A%" the second '%' can still open a reference.
    if (close == std::string::npos || close == i + 1) {
      out += text[i++];
      continue;
    }
    std::string name = text.substr(i + 1, close - i - 1);
    const char* value = getenv(name.c_str());
    if (value != nullptr) {
      out += value;
    } else if (name == "USERNAME") {
      out += userName();
    } else {
      out += text.substr(i, close - i + 1);
    }
    // Goes past the closing '%' even for an unknown name, so that sign cannot open the next
    // reference.
    i = close + 1;
  }
  return out;
}

// Absolute, with "." and ".." resolved by the text alone; a trailing '/'
// stays. Empty for an empty path.
std::string fullPathOf(const std::string& path) {
  std::vector<std::string> segments;
  if (!segmentsOf(path, true, segments)) return "";
  std::string full = joined(segments, segments.size());
  // Splitting into segments loses the trailing slash, so it is put back here; the root already
  // ends in one.
  if (path.back() == '/' && full != "/") full += '/';
  return full;
}

// The values of the user's settings file, one key=value a line.
void readSettings(std::string& secure, std::string& untrusted, std::string& resource) {
  // The arguments come in holding defaults, and a missing file, an unknown key or an empty value
  // leaves them as they are.
  std::string home = environment("HOME");
  if (home.empty()) return;
  FILE* settings = fopen((home + "/.config/Vorlane/registry.conf").c_str(), "re");
  if (settings == nullptr) return;
  char line[SecDirectoryBytes];
  while (fgets(line, sizeof line, settings) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Only the first '=' separates, so a value may contain more of them.
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string key = text.substr(0, equals), value = text.substr(equals + 1);
    if (value.empty()) continue;
    if (value.back() != '/') value += '/';
    if (key == "SecureDirectory") secure = value;
    if (key == "UserDirectory") untrusted = value;
    if (key == "ResourceDirectory") resource = value;
  }
  fclose(settings);
}

}  // namespace

extern "C" {

// The order sets the precedence: built-in defaults, then the documents folder, then the settings
// file. References are expanded before the path is made absolute, so "." and ".." segments brought
// in by a variable's value are resolved as well.
vlInt ioInitSecurity(void) {
  const char* imageFolder = vlGetCurrentImagePath();
  std::string imageDirectory = imageFolder != nullptr ? imageFolder : "";
  std::string secure = imageDirectory + userName();
  std::string untrusted = "/My Vorlane/%USERNAME%";
  std::string resource = imageDirectory;
  if (resource.size() > 1 && resource.back() == '/') resource.pop_back();
  std::string documents = documentsFolder();
  if (!documents.empty()) untrusted = documents + (documents.back() == '/' ? "" : "/") + "My Vorlane";
  readSettings(secure, untrusted, resource);
  store(untrustedUserDirectoryUTF8, untrusted.empty() ? "" : fullPathOf(expandReferences(untrusted)));
  store(secureUserDirectoryUTF8, secure.empty() ? "" : fullPathOf(expandReferences(secure)));
  store(resourceDirectoryUTF8, resource.empty() ? "" : fullPathOf(expandReferences(resource)));
  return 1;
}

// A null argument keeps the current directory. The text is stored as given, without expanding
// references or making it absolute.
void secSetDirectories(const char* secure, const char* untrusted, const char* resource) {
  if (secure != nullptr) store(secureUserDirectoryUTF8, secure);
  if (untrusted != nullptr) store(untrustedUserDirectoryUTF8, untrusted);
  if (resource != nullptr) store(resourceDirectoryUTF8, resource);
}

vlInt ioHasFileAccess(void) { return allowFileAccess; }

vlInt ioDisableFileAccess(void) {
  allowFileAccess = 0;
  return 0;
}

// The size is passed on because liesIn takes exactly that many bytes of path. The delete and
// rename queries share this rule.
vlInt ioCanCreatePathOfSize(const char* path, vlInt size) {
  return allowFileAccess || liesIn(path, size, untrustedUserDirectoryUTF8) ? 1 : 0;
}
vlInt ioCanDeletePathOfSize(const char* path, vlInt size) { return ioCanCreatePathOfSize(path, size); }
vlInt ioCanDeleteFileOfSize(const char* path, vlInt size) { return ioCanCreatePathOfSize(path, size); }
vlInt ioCanRenameFileOfSize(const char* path, vlInt size) { return ioCanCreatePathOfSize(path, size); }

// The resource directory may be listed with file access off, though nothing may be created or
// deleted there on its account.
vlInt ioCanListPathOfSize(const char* path, vlInt size) {
  return allowFileAccess || liesIn(path, size, untrustedUserDirectoryUTF8) || liesIn(path, size, resourceDirectoryUTF8)
             ? 1
             : 0;
}

vlInt ioCanOpenFileOfSizeWritable(const char* path, vlInt size, vlInt writable) {
  if (allowFileAccess || liesIn(path, size, untrustedUserDirectoryUTF8)) return 1;
  // The resource directory counts for reading only; a nonzero writable leaves just the user
  // directory tested above.
  return !writable && liesIn(path, size, resourceDirectoryUTF8) ? 1 : 0;
}
vlInt ioCanOpenAsyncFileOfSizeWritable(const char* path, vlInt size, vlInt writable) {
  return ioCanOpenFileOfSizeWritable(path, size, writable);
}

// The file type queries depend on neither the switch nor the path.
vlInt ioCanGetFileTypeOfSize(const char*, vlInt) { return 1; }
vlInt ioCanSetFileTypeOfSize(const char*, vlInt) { return 1; }

// Image writing has its own switch, so turning file access off does not change this answer.
vlInt ioCanWriteImage(void) { return allowImageWrite; }
vlInt ioCanRenameImage(void) { return allowImageWrite; }
vlInt ioDisableImageWrite(void) {
  allowImageWrite = 0;
  return 0;
}

vlInt ioHasSocketAccess(void) { return allowSocketAccess; }
vlInt ioDisableSocketAccess(void) {
  allowSocketAccess = 0;
  return 0;
}
// Type, address and port play no part: one switch decides for all sockets.
vlInt ioCanCreateSocketOfType(vlInt, vlInt) { return allowSocketAccess; }
vlInt ioCanConnectToPort(vlInt, vlInt) { return allowSocketAccess; }
vlInt ioCanListenOnPort(vlInt, vlInt) { return allowSocketAccess; }

}  // extern "C"
