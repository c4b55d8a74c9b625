// The reporters: where their text goes, with and without a console, and the
// answers of message boxes when no window can show them.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host/messages.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(Messages, WarningsGoToStandardOutputAndFatalTextToStandardError) {
  CaptureStdout();
  // The returned count covers the whole formatted text: "warn 42!" is 8 characters and the newline
  // makes 9.
  EXPECT_EQ(9, vlWarnPrintf("warn %d%s", 42, "!\n"));
  EXPECT_EQ("warn 42!\n", GetCapturedStdout());
  CaptureStderr();
  EXPECT_EQ(6, vlFatalErrorPrintfNoExit("%s\n", "fatal"));
  EXPECT_EQ("fatal\n", GetCapturedStderr());
}

// Runs body in a child whose standard output is closed, as when no console
// is attached, and answers what the child wrote to standard error.
template <typename Body>
std::string withoutConsole(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  // Text still waiting in stdio buffers would be copied into the child by fork and could come out
  // twice, so it is flushed first.
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    // Closing the descriptor leaves the stdout stream object in place, so the reporter has to
    // notice by itself that writing there cannot work.
    close(STDOUT_FILENO);
    body();
    // Leaving through _exit skips exit handlers and the flushing of stdio, so the child does not
    // run the test program's own shutdown.
    _exit(0);
  }
  // As long as the parent holds a write end, read would wait for more text instead of reporting
  // the end, and the loop below would hang.
  close(fds[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  // The child is reaped after the pipe is drained; waiting first could deadlock if its text filled
  // the pipe.
  waitpid(child, nullptr, 0);
  return text;
}

TEST(Messages, WithoutAConsoleAWarningGoesWholeToStandardErrorCutAt4095Bytes) {
  // Uncut, the text would be 5001 bytes, so the closing bar must be missing from what arrives.
  std::string text = withoutConsole([] { vlWarnPrintf("%s|", std::string(5000, 'w').c_str()); });
  EXPECT_EQ(std::string(4095, 'w'), text);
  EXPECT_EQ("short\n", withoutConsole([] { vlWarnPrintf("short\n"); }));
}

TEST(Messages, BoxesWithoutAWindowPrintAndAnswerTheCautiousButton) {
  struct Case {
    int type;
    int answer;
  };
  const Case cases[] = {
      {VL_MB_OK, VL_IDOK},
      {VL_MB_OKCANCEL, VL_IDCANCEL},
      {VL_MB_ABORTRETRYIGNORE | VL_MB_ICONWARNING, VL_IDABORT},
      {VL_MB_YESNOCANCEL, VL_IDCANCEL},
      {VL_MB_YESNO, VL_IDNO},
      {VL_MB_RETRYCANCEL | VL_MB_ICONERROR, VL_IDCANCEL},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    // The icon bits in some rows must not change the answer, which depends on the set of buttons.
    EXPECT_EQ(c.answer, vlMessageBox(c.type, "VM Error:", "Unable to %s [%p, %p)", "query",
                                     reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000)))
        << c.type;
    EXPECT_EQ("VM Error: Unable to query [0x1000, 0x2000)\n", GetCapturedStderr());
  }
}

int shownType;
std::string shownCaption, shownText;
int recordingShower(int type, const char* caption, const char* text) {
  shownType = type;
  shownCaption = caption;
  shownText = text;
  return VL_IDRETRY;
}
int refusingShower(int, const char*, const char*) { return 0; }

TEST(Messages, BoxesGoToTheInstalledShowerInTheForeground) {
  vlSetMessageBoxShower(recordingShower);
  // Without a shower this box would answer VL_IDABORT, so VL_IDRETRY shows that the shower's own
  // answer is passed back.
  EXPECT_EQ(VL_IDRETRY, vlMessageBox(VL_MB_ABORTRETRYIGNORE, "Vorlane Warning", "%d of %d", 1, 2));
  EXPECT_EQ(VL_MB_ABORTRETRYIGNORE | VL_MB_SETFOREGROUND, shownType);
  EXPECT_EQ("Vorlane Warning", shownCaption);
  EXPECT_EQ("1 of 2", shownText);
  // A shower that cannot show the box leaves it to standard error.
  vlSetMessageBoxShower(refusingShower);
  CaptureStderr();
  EXPECT_EQ(VL_IDABORT, vlMessageBox(VL_MB_ABORTRETRYIGNORE, "C", "t"));
  EXPECT_EQ("C t\n", GetCapturedStderr());
  // The shower is global state; left installed, it would also take the boxes of later tests.
  vlSetMessageBoxShower(nullptr);
}

TEST(Messages, LastErrorTexts) {
  CaptureStdout();
  // errno is set after the capture starts, because the capture makes system calls that may
  // overwrite it.
  errno = ENOENT;
  printLastError("open");
  EXPECT_EQ("open (2) -- No such file or directory\n", GetCapturedStdout());
  CaptureStdout();
  errno = EACCES;
  vlWin32PrintLastError("mprotect(x,y,PROT_READ|PROT_WRITE)");
  EXPECT_EQ("mprotect(x,y,PROT_READ|PROT_WRITE): Permission denied\n", GetCapturedStdout());
}

TEST(MessagesDeathTest, ErrorAbortsAndAbortMessageExitsMinusOne) {
  EXPECT_DEATH(vlError("out of memory"), "^out of memory\n$");
  // An exit status keeps the low 8 bits, so -1 is seen as 255.
  EXPECT_EXIT(abortMessage("heartbeat %s", "failed"), testing::ExitedWithCode(255),
              "Zerva! heartbeat failed\n");
}

}  // namespace
