// The window-system dispatch and its two back ends: the null system's fixed
// answers, and SDL2's event translation and rings, fed with SDL_PushEvent
// through SDL's own dummy video driver (a real window of SDL's, shown nowhere).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/modules/plugin_registry.h"
#include "platform/window/sdl2_internal.h"
#include "platform/window/window_system.h"

namespace {

// Drives the window-system calls once through the null back end and then through SDL2. The
// fixture's tests push hand-built SDL events, let ioProcessEvents translate them into records, and
// read the records back with ioGetNextEvent until one has type 0. The window, its texture, the
// button state and the recorded events are globals shared by the tests. The first choice of back
// end holds for the whole process, so the null tests and the SDL2 tests need separate processes.
TEST(NullWindowSystem, AnswersItsFixedValues) {
  ioInitWindowSystem(1);
  ASSERT_STREQ("null", ioWindowSystemName());
  EXPECT_EQ(0, ioGetWindowWidth());
  EXPECT_EQ(0, ioGetWindowHeight());
  // The size set here is remembered and answered back, although the call itself answers 0.
  EXPECT_EQ(0, ioSetWindowWidthHeight(640, 480));
  EXPECT_EQ(640, ioGetWindowWidth());
  EXPECT_EQ(480, ioGetWindowHeight());
  // Width 1080 in the high half, height 1920 in the low half.
  EXPECT_EQ(0x04380780, ioScreenSize());
  // Compared exactly: the literal is the double nearest to 16/9, which is also 1920 / 1080 from
  // the two halves above.
  EXPECT_EQ(1.7777777777777777, ioScreenScaleFactor());
  EXPECT_EQ(32, ioScreenDepth());
  for (vlInt depth : {1, 8, 16, 32, 7}) EXPECT_EQ(1, ioHasDisplayDepth(depth)) << depth;
  EXPECT_STREQ("", ioGetWindowLabel());
  EXPECT_EQ(1, dropInit());
  EXPECT_EQ(1, dropShutdown());
  EXPECT_EQ(nullptr, dropRequestFileName(1));
  EXPECT_EQ(0, clipboardSize());
  EXPECT_EQ(0, clipboardReadIntoAt(4, 0, 0));
  EXPECT_EQ(0, ioMousePoint());
  EXPECT_EQ(0, ioGetButtonState());
  EXPECT_EQ(0, ioProcessEvents());
  InputEvent event;
  // Both words are preset to values the call would not produce, so that a write, or the lack of
  // one, shows.
  event.type = 77;
  event.timeStamp = 5;
  EXPECT_EQ(0, ioGetNextEvent(&event));
  EXPECT_EQ(0, event.type);
  EXPECT_EQ(5, event.timeStamp) << "only the type word is written";
  // A second choice keeps the first.
  ioInitWindowSystem(0);
  EXPECT_STREQ("null", ioWindowSystemName());
}

TEST(NullWindowSystem, RegistersNoSdlPrimitives) {
  // The same tables are registered as in the SDL2 fixture, where this primitive is found; here the
  // choice of the null system must leave it unknown.
  ioInitializeInternalPluginPrimitives();
  ioInitWindowSystem(1);
  EXPECT_EQ(nullptr, findInternalFunctionIn("primitivePollVMSDL2Event", "", 0, nullptr));
}

// SDL2 with its dummy driver: one window, events pushed into SDL's queue.
class Sdl2Events : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the window system starts, because SDL reads the variable when its video
    // part is initialised.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ioInitializeInternalPluginPrimitives();
    ioInitWindowSystem(0);
    ASSERT_STREQ("sdl2", ioWindowSystemName());
    ASSERT_NE(0u, SDL_WasInit(SDL_INIT_VIDEO)) << SDL_GetError();
    // Brings the window into being at 64 by 48 and depth 32; the event helpers below need its
    // windowID.
    ioSetDisplayMode(64, 48, 32, 0);
    ASSERT_NE(nullptr, window) << SDL_GetError();
    drain();
  }

  // Throws away what creating the window or an earlier test left behind, so that each test counts
  // only its own records.
  static void drain() {
    ioProcessEvents();
    InputEvent event;
    do ioGetNextEvent(&event);
    while (event.type != 0);
  }

  // Unlike drain, this does not call ioProcessEvents: a test must do so first, or its pushed
  // events are still in SDL's queue and the result is empty.
  static std::vector<InputEvent> read() {
    std::vector<InputEvent> events;
    for (;;) {
      InputEvent event;
      ioGetNextEvent(&event);
      if (event.type == 0) return events;
      events.push_back(event);
    }
  }

  static SDL_Event key(Uint32 type, SDL_Keycode sym, Uint16 mod) {
    SDL_Event e{};
    e.type = type;
    // An event for another window makes no record, so the helpers all stamp the fixture's window.
    e.key.windowID = windowID;
    // SDL_PushEvent overwrites this stamp with SDL's own tick count, so no test may expect 1234 to
    // come back.
    e.key.timestamp = 1234;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
  }
};

TEST_F(Sdl2Events, FindsItsPrimitivesUnderTheVmsOwnModule) {
  vlInt depth = 0;
  for (const char* name : {"primitiveIsVMDisplayUsingSDL2", "primitivePollVMSDL2Event", "primitiveSetVMSDL2Input"}) {
    EXPECT_NE(nullptr, findInternalFunctionIn(name, "", 0, &depth)) << name;
    EXPECT_EQ(1, depth) << name;
  }
}

// Each row: the SDL events pushed, then every record expected as
// {type, word 2 .. word 6} (the time stamp and window index are left out).
struct EventCase {
  const char* name;
  std::vector<SDL_Event> pushed;
  std::vector<std::vector<int32_t>> expected;
};

SDL_Event textEvent(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = windowID;
  // The event starts zeroed and the last byte of the array is never written, so even a text that
  // fills it stays terminated.
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

// A negative y is a turn downwards and a negative x one to the left, as the rows of the table
// below show.
SDL_Event wheel(Sint32 x, Sint32 y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = windowID;
  e.wheel.x = x;
  e.wheel.y = y;
  return e;
}

SDL_Event button(Uint32 type, Uint8 which, int x, int y, Uint8 clicks) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = windowID;
  e.button.button = which;
  e.button.x = x;
  e.button.y = y;
  e.button.clicks = clicks;
  return e;
}

SDL_Event motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = windowID;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

SDL_Event windowEvent(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = windowID;
  e.window.event = what;
  return e;
}

TEST_F(Sdl2Events, TranslateAsTheImageExpects) {
  int w = 0, h = 0;
  // The resize record carries the window as a rectangle, left, top, right and bottom, so the
  // expected corners are worked out from the real position and output size.
  SDL_GetRendererOutputSize(windowRenderer, &w, &h);
  int x = 0, y = 0;
  SDL_GetWindowPosition(window, &x, &y);
  // A keyboard record is {2, key, 1 down or 0 character or 2 up, modifiers, character code, 0},
  // with modifiers 1 shift, 2 control and 4 alt added up. A mouse record is {1, x, y, buttons
  // held, modifiers, clicks}. In the buttons row the mask goes 4 for left, 4 + 2 = 6 with right, 2
  // after left is released, 2 + 1 = 3 with middle, and stays 3 for the fourth button, which has no
  // bit.
  const std::vector<EventCase> cases = {
      {"control-c: key down and a character",
       {key(SDL_KEYDOWN, 'c', KMOD_LCTRL)},
       {{2, 99, 1, 2, 99, 0}, {2, 99, 0, 2, 99, 0}}},
      {"plain c: key down, then the text's character",
       {key(SDL_KEYDOWN, 'c', 0), textEvent("c")},
       {{2, 99, 1, 0, 99, 0}, {2, 99, 0, 0, 99, 0}}},
      {"shift alone makes no character", {key(SDL_KEYDOWN, 'c', KMOD_LSHIFT)}, {{2, 99, 1, 1, 99, 0}}},
      {"AltGr (right alt) leaves the character to the text",
       {key(SDL_KEYDOWN, 'q', KMOD_RALT | KMOD_LCTRL)},
       {{2, 'q', 1, 6, 'q', 0}}},
      {"right arrow", {key(SDL_KEYDOWN, SDLK_RIGHT, 0)}, {{2, 0x4000004F, 1, 0, 29, 0}, {2, 29, 0, 0, 29, 0}}},
      {"escape: a key down only, also with control",
       {key(SDL_KEYDOWN, SDLK_ESCAPE, 0), key(SDL_KEYDOWN, SDLK_ESCAPE, KMOD_RCTRL)},
       {{2, 27, 1, 0, 27, 0}, {2, 27, 1, 2, 27, 0}}},
      {"key up of an arrow has no code", {key(SDL_KEYUP, SDLK_UP, 0)}, {{2, 0, 2, 0, 0, 0}}},
      {"key up of a letter", {key(SDL_KEYUP, 'a', KMOD_LALT)}, {{2, 'a', 2, 4, 'a', 0}}},
      {"F1 maps to no code and no character", {key(SDL_KEYDOWN, SDLK_F1, 0)}, {{2, SDLK_F1, 1, 0, 0, 0}}},
      {"text of two code points", {textEvent("\xC3\xA9z")}, {{2, 0xE9, 0, 0, 0xE9, 0}, {2, 'z', 0, 0, 'z', 0}}},
      {"one notch down: control-down keystrokes",
       {wheel(0, -1)},
       {{2, 31, 1, 2, 31, 0}, {2, 31, 0, 2, 31, 0}, {2, 31, 2, 2, 31, 0}}},
      {"left and up in one event",
       {wheel(-1, 1)},
       {{2, 28, 1, 2, 28, 0}, {2, 28, 0, 2, 28, 0}, {2, 28, 2, 2, 28, 0},
        {2, 30, 1, 2, 30, 0}, {2, 30, 0, 2, 30, 0}, {2, 30, 2, 2, 30, 0}}},
      {"buttons: left is 4, right 2, middle 1; up clears",
       {button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20, 1), button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 11, 21, 2),
        button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 12, 22, 1), button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, 2, 1),
        button(SDL_MOUSEBUTTONDOWN, 4, 1, 2, 1)},
       {{1, 10, 20, 4, 0, 1}, {1, 11, 21, 6, 0, 2}, {1, 12, 22, 2, 0, 1}, {1, 1, 2, 3, 0, 1}, {1, 1, 2, 3, 0, 1}}},
      {"motion", {motion(5, 7)}, {{1, 5, 7, 0, 0, 0}}},
      {"resize and close", {windowEvent(SDL_WINDOWEVENT_RESIZED), windowEvent(SDL_WINDOWEVENT_CLOSE),
                            windowEvent(SDL_WINDOWEVENT_ENTER)},
       {{5, 1, x, y, x + w, y + h}, {5, 2, 0, 0, 0, 0}}},
  };
  for (const EventCase& c : cases) {
    // The buttons row ends with right and middle still held, so without this reset the motion row
    // would report 3 instead of 0.
    buttonState = 0;
    // Each event is copied because SDL_PushEvent takes a writable pointer and stamps the event; 1
    // means it was queued, 0 that a filter dropped it.
    for (SDL_Event e : c.pushed) ASSERT_EQ(1, SDL_PushEvent(&e)) << c.name;
    ioProcessEvents();
    std::vector<InputEvent> got = read();
    // A fatal check, since the loop below indexes the expected records by the position in got.
    ASSERT_EQ(c.expected.size(), got.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      std::vector<int32_t> words = {got[i].type, got[i].words[0], got[i].words[1], got[i].words[2],
                                    got[i].words[3], got[i].words[4]};
      EXPECT_EQ(c.expected[i], words) << c.name << ", record " << i;
      EXPECT_EQ(0, got[i].words[5]) << "window index";
    }
  }
}

TEST_F(Sdl2Events, WheelKeysCarryNoTimeStampAndKeysCarrySdls) {
  // SDL's ticks count milliseconds from its start, so the wait keeps the stamp from being 0, which
  // is what the wheel records are told apart by.
  SDL_Delay(2);
  SDL_Event e = key(SDL_KEYDOWN, 'x', 0);
  SDL_PushEvent(&e);
  e = wheel(0, 1);
  SDL_PushEvent(&e);
  SDL_Event stamped;
  // Peeking leaves the event queued for ioProcessEvents and shows the stamp that SDL_PushEvent
  // gave it.
  ASSERT_EQ(1, SDL_PeepEvents(&stamped, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN));
  ASSERT_NE(0u, stamped.key.timestamp);
  ioProcessEvents();
  std::vector<InputEvent> got = read();
  // One record for the key down, then down, character and up for the single wheel notch.
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(static_cast<int32_t>(stamped.key.timestamp), got[0].timeStamp);
  for (size_t i = 1; i < 4; i++) EXPECT_EQ(0, got[i].timeStamp);
}

TEST_F(Sdl2Events, DropRecordsThePathAtThePointer) {
  // SDL's drop event carries no coordinates; the record takes 100, 50 from this earlier motion,
  // which itself becomes got[0].
  SDL_Event m = motion(100, 50);
  SDL_PushEvent(&m);
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  // Allocated by SDL's own allocator, because the receiver of a drop event has to release the name
  // with SDL_free.
  e.drop.file = SDL_strdup("/tmp/dropped file.txt");
  e.drop.windowID = 0;  // drops are taken from any window
  SDL_PushEvent(&e);
  ioProcessEvents();
  std::vector<InputEvent> got = read();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ((std::vector<int32_t>{3, 4, 100, 50, 0, 1}),
            (std::vector<int32_t>{got[1].type, got[1].words[0], got[1].words[1], got[1].words[2], got[1].words[3],
                                  got[1].words[4]}));
  ASSERT_NE(nullptr, dropRequestFileName(1));
  EXPECT_STREQ("/tmp/dropped file.txt", dropRequestFileName(1));
  EXPECT_EQ(nullptr, dropRequestFileName(2));
}

// 300 key presses between two reads leave the newest 255 records; motion at
// a full ring is dropped itself and the ring stays as it was.
TEST_F(Sdl2Events, TheRingKeepsTheNewest255AndDropsMotionWhenFull) {
  for (int i = 0; i < 300; i++) {
    // A key up makes a single record, so 300 events are exactly 300 records.
    SDL_Event e = key(SDL_KEYUP, 0x1000 + i, 0);
    SDL_PushEvent(&e);
    if (i % 50 == 49) ioProcessEvents();  // SDL's own queue is bounded too
  }
  for (int i = 0; i < 300; i++) {
    SDL_Event e = motion(i, i);
    SDL_PushEvent(&e);
    if (i % 50 == 49) ioProcessEvents();
  }
  std::vector<InputEvent> got = read();
  ASSERT_EQ(255u, got.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(EventTypeKeyboard, got[i].type) << i;
    // Of the 300 records the oldest 300 - 255 = 45 are gone, so the first one left is key 0x1000 +
    // 45 and the last 0x1000 + 299.
    EXPECT_EQ(static_cast<int32_t>(0x1000 + 45 + i), got[i].words[0]) << i;
  }
  // The point packs x into the high 16 bits and y into the low 16.
  EXPECT_EQ(299 * 65536 + 299, ioMousePoint()) << "the position follows motion even when its record is dropped";
}

TEST_F(Sdl2Events, OtherWindowsAndUnknownEventsGoRaw) {
  SDL_Event other = key(SDL_KEYDOWN, 'c', KMOD_LCTRL);
  other.key.windowID = windowID + 100;
  SDL_PushEvent(&other);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  ioProcessEvents();
  EXPECT_TRUE(read().empty());
  // The modifiers sit above the three button bits: control is 2, shifted up by 3 gives 16, with no
  // button held.
  EXPECT_EQ(2 * 8, ioGetButtonState()) << "the modifiers follow keys of any window";
}

TEST_F(Sdl2Events, ClipboardReadAnswersTheBytesCopied) {
  ASSERT_EQ(0, SDL_SetClipboardText("abc"));
  if (vlSDL2WindowSystem.clipboardSize() != 3) GTEST_SKIP() << "the dummy driver keeps no clipboard";
  char buffer[8] = "xxxxxxx";
  // Seven bytes are asked for from index 1 on, but only the clipboard's three are copied and
  // counted. No terminator is added, so the x after them survives.
  EXPECT_EQ(3, clipboardReadIntoAt(7, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(buffer)), 1));
  EXPECT_STREQ("xabcxxx", buffer);
}

TEST_F(Sdl2Events, ShowDisplayRecreatesOnlyTheTexture) {
  std::vector<uint32_t> bits(64 * 48, 0xFF102030);
  vlInt address = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(bits.data()));
  SDL_Window* first = window;
  ioShowDisplay(address, 64, 48, 32, 0, 64, 0, 48);
  SDL_Texture* texture = windowTexture;
  ASSERT_NE(nullptr, texture);
  // Only the band from row 3 to row 9 is shown this time; the size of the Form, not of the band,
  // decides whether the texture is kept.
  ioShowDisplay(address, 64, 48, 32, 0, 64, 3, 9);
  EXPECT_EQ(texture, windowTexture) << "same size, same texture";
  std::vector<uint32_t> larger(80 * 40, 0xFF405060);
  ioShowDisplay(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(larger.data())), 80, 40, 32, 0, 80, 0, 40);
  EXPECT_EQ(first, window);
  EXPECT_EQ(80, windowTextureWidth);
  EXPECT_EQ(40, windowTextureHeight);
  // A Form of another depth holds too few bytes for a 32-bit copy.
  ioShowDisplay(address, 200, 200, 8, 0, 200, 0, 200);
  // A 32-bit copy of 200 by 200 would read 160000 bytes, while bits holds 64 * 48 * 4 = 12288. The
  // width still at 80 shows that the call left the texture alone.
  EXPECT_EQ(80, windowTextureWidth);
}

}  // namespace
