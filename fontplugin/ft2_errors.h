// The error texts of the font plug-in.
#pragma once

struct Ft2ErrorText {
  int code;
  const char* text;
};

// {code, text} rows in FreeType's order, the plug-in's 255 last, ended by a
// row of code -1 and a null text.
extern const Ft2ErrorText ft2ErrorTexts[];
