// The locale back end over a locale object of our own (newlocale from the
// environment), so that the VM's own number formatting never changes with
// the user's settings, and over localtime_r for the time zone.
#include "plugins/LocalePlugin/locale_back_end.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>
#include <vector>

namespace {

locale_t userLocale = nullptr;

locale_t theLocale() {
  if (userLocale == nullptr) vlLocInitialize();
  return userLocale;
}

const char* item(nl_item which) {
  const char* text = nl_langinfo_l(which, theLocale());
  return text != nullptr ? text : "";
}

vlInt copyText(const std::string& text, char* buffer, vlInt bufferSize) {
  vlInt n = static_cast<vlInt>(text.size()) < bufferSize ? static_cast<vlInt>(text.size()) : bufferSize;
  if (n > 0) memcpy(buffer, text.data(), static_cast<size_t>(n));
  return n;
}

// The first character of a symbol, all of its UTF-8 bytes.
std::string firstCharacter(const char* text) {
  size_t length = strlen(text);
  if (length == 0) return std::string();
  unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::string(text, n < length ? n : length);
}

struct Token {
  std::string text;
  bool literal;
  bool time;  // a part of the time of day or the zone
};

// One strftime conversion (after the % and its flags) as picture tokens.
void translate(char conversion, std::vector<Token>& out, bool unpadded);

void translateFormat(const char* format, std::vector<Token>& out) {
  for (const char* p = format; *p != 0; p++) {
    if (*p != '%') {
      if (!out.empty() && out.back().literal && !out.back().time)
        out.back().text.push_back(*p);
      else
        out.push_back({std::string(1, *p), true, false});
      continue;
    }
    p++;
    bool unpadded = false;
    while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') unpadded |= *p++ == '-';
    while (*p >= '0' && *p <= '9') p++;
    if (*p == 'E' || *p == 'O') p++;
    if (*p == 0) break;
    translate(*p, out, unpadded);
  }
}

void translate(char conversion, std::vector<Token>& out, bool unpadded) {
  auto date = [&](const char* picture) { out.push_back({picture, false, false}); };
  auto time = [&](const char* picture) { out.push_back({picture, false, true}); };
  auto lit = [&](const char* text) { out.push_back({text, true, false}); };
  switch (conversion) {
    case 'a': return date("ddd");
    case 'A': return date("dddd");
    case 'b': case 'h': return date("MMM");
    case 'B': return date("MMMM");
    case 'd': return date(unpadded ? "d" : "dd");
    case 'e': return date("d");
    case 'm': return date(unpadded ? "M" : "MM");
    case 'y': return date("yy");
    case 'Y': return date("yyyy");
    case 'D': return translateFormat("%m/%d/%y", out);
    case 'F': return translateFormat("%Y-%m-%d", out);
    case 'x': return translateFormat(nl_langinfo_l(D_FMT, theLocale()), out);
    case 'H': return time(unpadded ? "H" : "HH");
    case 'k': return time("H");
    case 'I': return time(unpadded ? "h" : "hh");
    case 'l': return time("h");
    case 'M': return time("mm");
    case 'S': return time("ss");
    case 'p': case 'P': return time("tt");
    case 'Z': case 'z': return time("");
    case 'T': return time("HH:mm:ss");
    case 'R': return time("HH:mm");
    case 'r': return time("hh:mm:ss tt");
    case 'X': {
      std::vector<Token> inner;
      translateFormat(nl_langinfo_l(T_FMT, theLocale()), inner);
      for (Token& t : inner) t.time = true;
      out.insert(out.end(), inner.begin(), inner.end());
      return;
    }
    case 'n': case 't': return lit(" ");
    case '%': return lit("%");
    default: return;  // no picture letter stands for it (day of the year, week numbers ...)
  }
}

bool onlySeparators(const std::string& text) {
  for (char c : text)
    if (c != ' ' && c != ':' && c != ',') return false;
  return true;
}

// Literal text as a picture writes it: letters between single quotes, a
// quote doubled.
std::string pictureLiteral(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (char c : text) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'';
    if (letter != quoted) {
      out.push_back('\'');
      quoted = letter;
    }
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  if (quoted) out.push_back('\'');
  return out;
}

std::string pictureOf(nl_item which, bool dateOnly) { return vlLocPictureOfStrftimeFormat(item(which), dateOnly); }

}  // namespace

std::string vlLocPictureOfStrftimeFormat(const char* format, bool dateOnly) {
  std::vector<Token> tokens;
  translateFormat(format, tokens);
  // Without the time of day, the literals around what was dropped merge; a
  // merged run of separators alone becomes one space, or nothing at an end.
  std::vector<Token> kept;
  for (Token& t : tokens) {
    if (dateOnly && t.time) {
      // Marked: the literal around a dropped part.
      if (!kept.empty() && kept.back().literal)
        kept.back().time = true;
      else
        kept.push_back({"", true, true});
      continue;
    }
    if (t.literal && !kept.empty() && kept.back().literal) {
      kept.back().text += t.text;
      continue;
    }
    kept.push_back(t);
  }
  std::string picture;
  for (size_t i = 0; i < kept.size(); i++) {
    const Token& t = kept[i];
    if (!t.literal) {
      picture += t.text;
    } else if (t.time && onlySeparators(t.text)) {
      if (i != 0 && i + 1 != kept.size()) picture += ' ';
    } else {
      picture += pictureLiteral(t.text);
    }
  }
  return picture;
}

extern "C" {

vlInt vlLocInitialize(void) {
  if (userLocale != nullptr) return 1;
  userLocale = newlocale(LC_ALL_MASK, "", nullptr);
  if (userLocale == nullptr) userLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return 1;
}

void vlLocGetCountryInto(char* buffer, vlInt size) { copyText(item(_NL_ADDRESS_COUNTRY_AB2), buffer, size); }
void vlLocGetLanguageInto(char* buffer, vlInt size) { copyText(item(_NL_ADDRESS_LANG_AB), buffer, size); }

vlInt vlLocCurrencySymbolSize(void) { return static_cast<vlInt>(strlen(item(__CURRENCY_SYMBOL))); }
void vlLocGetCurrencySymbolInto(char* buffer, vlInt size) { copyText(item(__CURRENCY_SYMBOL), buffer, size); }

vlInt vlLocDecimalSymbolSize(void) { return static_cast<vlInt>(firstCharacter(item(RADIXCHAR)).size()); }
void vlLocGetDecimalSymbolInto(char* buffer, vlInt size) { copyText(firstCharacter(item(RADIXCHAR)), buffer, size); }

vlInt vlLocDigitGroupingSymbolSize(void) { return static_cast<vlInt>(firstCharacter(item(THOUSEP)).size()); }
void vlLocGetDigitGroupingSymbolInto(char* buffer, vlInt size) {
  copyText(firstCharacter(item(THOUSEP)), buffer, size);
}

vlInt vlLocLongDateFormatSize(void) { return static_cast<vlInt>(pictureOf(_DATE_FMT, true).size()); }
void vlLocGetLongDateFormatInto(char* buffer, vlInt size) { copyText(pictureOf(_DATE_FMT, true), buffer, size); }
vlInt vlLocShortDateFormatSize(void) { return static_cast<vlInt>(pictureOf(D_FMT, false).size()); }
void vlLocGetShortDateFormatInto(char* buffer, vlInt size) { copyText(pictureOf(D_FMT, false), buffer, size); }
vlInt vlLocTimeFormatSize(void) { return static_cast<vlInt>(pictureOf(T_FMT, false).size()); }
void vlLocGetTimeFormatInto(char* buffer, vlInt size) { copyText(pictureOf(T_FMT, false), buffer, size); }

vlInt vlLocCurrencyNotation(void) {
  // CHAR_MAX (unspecified, as in the C locale) counts as a failed query.
  return static_cast<unsigned char>(item(__P_CS_PRECEDES)[0]) == 1 ? 1 : 0;
}

vlInt vlLocMeasurementMetric(void) {
  // 1 metric, 2 the US system; anything else counts as a failed query.
  return item(_NL_MEASUREMENT_MEASUREMENT)[0] == 2 ? 0 : 1;
}

vlInt vlLocDaylightSavings(void) {
  time_t now = time(nullptr);
  struct tm local;
  return localtime_r(&now, &local) != nullptr && local.tm_isdst > 0 ? 1 : 0;
}

vlInt vlLocGetTimezoneOffset(void) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<vlInt>(local.tm_gmtoff / 60);
}

vlInt vlLocGetVMOffsetToUTC(void) { return 0; }

}  // extern "C"
